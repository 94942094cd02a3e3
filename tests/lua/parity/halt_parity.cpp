// Runs Lua scripts on our VM with a halt on every line and compares what they print with Debian's lua5.1.
//   halt_parity LUA_TEST_DIR EXTRA_DIR INPUT_DIR
// Every *.lua of both folders runs once under each; a script whose output, error text, exit status or
// written files differ fails the program. Each script starts as the stand-alone interpreter starts it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

// Declared here so that posix_spawnp hands this program's own environment to the stock interpreter
// unchanged.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// What a script needs to run deterministically; scripts not listed get no arguments and empty input.
struct ScriptSetup {
    // These words go after the script name in both runs. In ours they become arg[1] onward and are
    // also pushed as the chunk's varargs.
    std::vector<std::string> args;
    std::string input;      // a file for standard input; empty for /dev/null
    bool maskTimes = false; // the script prints os.clock differences
};

// Both runners fill this, so main can compare the two runs field by field. A stock run sets status
// to -1 when lua5.1 cannot start or dies by a signal.
struct Outcome {
    std::string out, err;
    int status = 0;
    std::map<std::string, std::string> files; // what the script left in its folder
};

std::string ReadFile(const fs::path& path)
{
    // A file that cannot be opened reads as an empty string, because the stream yields no
    // characters.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::string> FilesIn(const fs::path& dir)
{
    // Keyed by bare file name and not recursive. The copied script is the same in both folders, so
    // only files a script writes can make the maps differ.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = ReadFile(entry.path());
    return files;
}

// A fresh folder holding a copy of the script, the working folder of one run.
fs::path MakeRunDir(const fs::path& root, const std::string& name, const fs::path& script)
{
    const fs::path dir = root / name;
    fs::create_directories(dir);
    // copy_file fails when the target exists, so each run name may be used only once under a root.
    fs::copy_file(script, dir / script.filename());
    return dir;
}

// Both runs read the same input; /dev/null gives end of file at once.
std::string InputPath(const ScriptSetup& setup) { return setup.input.empty() ? "/dev/null" : setup.input; }

Outcome RunStock(const fs::path& dir, const std::string& script, const ScriptSetup& setup)
{
    // The captured streams sit beside the run folder rather than inside it, so FilesIn never lists
    // them as files the script wrote.
    const fs::path outPath = dir.parent_path() / (dir.filename().string() + ".out");
    const fs::path errPath = dir.parent_path() / (dir.filename().string() + ".err");
    std::vector<std::string> words = {"lua5.1", script};
    words.insert(words.end(), setup.args.begin(), setup.args.end());
    std::vector<char*> argv;
    // argv points into the strings' buffers, so words must outlive the spawn.
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, InputPath(setup).c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The child changes into the run folder, so relative paths the script uses land there. The
    // paths opened above are absolute and do not depend on this.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    Outcome outcome;
    pid_t pid = 0;
    if (posix_spawnp(&pid, "lua5.1", &actions, nullptr, argv.data(), environ) != 0) {
        outcome.status = -1;
        outcome.err = "cannot start lua5.1 (is Debian's lua5.1 package installed?)";
    } else {
        int wstatus = 0;
        waitpid(pid, &wstatus, 0);
        // Ours only ever reports 0 or 1, so a signal death always shows as a status difference.
        outcome.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        outcome.out = ReadFile(outPath);
        outcome.err = ReadFile(errPath);
    }
    posix_spawn_file_actions_destroy(&actions);
    // The folder is listed even when the spawn failed.
    outcome.files = FilesIn(dir);
    return outcome;
}

// --- Our VM, started as lua.c starts a script -----------------------------------------------------------

struct OurRun {
    // A bare name relative to the run folder. It is used both to load the file and, prefixed with
    // "@", as the chunk name for the halts.
    std::string script;
    std::vector<std::string> args;
    int lines = 0;    // lines asked for a halt
    int haltsSet = 0; // of those, lines that got one
    int status = 0;
    std::string error; // the message the interpreter would print, traceback included
};

// The handler counts in an upvalue, so reading the count runs no Lua code (and no hook of the script).
const char kHaltCounter[] = "local n = 0\n"
                            "__halt__ = function() n = n + 1 end\n";

// Message handler for the script's pcall, as in lua.c. A non-string error object, or a missing
// debug.traceback, passes through unchanged; level 2 starts the traceback above this handler.
int Traceback(lua_State* L)
{
    if (!lua_isstring(L, 1)) return 1;
    lua_getfield(L, LUA_GLOBALSINDEX, "debug");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return 1;
    }
    lua_getfield(L, -1, "traceback");
    if (!lua_isfunction(L, -1)) {
        lua_pop(L, 2);
        return 1;
    }
    lua_pushvalue(L, 1);
    lua_pushinteger(L, 2);
    lua_call(L, 2, 1);
    return 1;
}

// Calls debug.sethalt(chunkname, line) once per line and counts each non-nil result as a halt set.
// Each pass pops the result and the debug table, so the stack stays balanced. An error here rises
// out of Main to lua_cpcall.
void SetHaltOnEveryLine(lua_State* L, OurRun& run)
{
    const std::string chunk = "@" + run.script;
    for (int line = 1; line <= run.lines; ++line) {
        lua_getfield(L, LUA_GLOBALSINDEX, "debug");
        lua_getfield(L, -1, "sethalt");
        lua_pushstring(L, chunk.c_str());
        lua_pushinteger(L, line);
        lua_call(L, 2, 1);
        if (!lua_isnil(L, -1)) ++run.haltsSet;
        lua_pop(L, 2);
    }
}

// The stand-alone interpreter's pmain and handle_script, with the halts set between loading and running.
int Main(lua_State* L)
{
    // The light userdata that lua_cpcall passes as Main's only argument.
    OurRun& run = *static_cast<OurRun*>(lua_touserdata(L, 1));
    lua_gc(L, LUA_GCSTOP, 0);
    luaL_openlibs(L);
    lua_gc(L, LUA_GCRESTART, 0);
    // The counter must exist before the script runs. A failure here raises, and RunOurs reports it
    // through cpStatus.
    if (luaL_loadbuffer(L, kHaltCounter, sizeof kHaltCounter - 1, "=halt counter") != 0) lua_error(L);
    lua_call(L, 0, 0);

    // Built as lua.c builds it: arg[-1] is the interpreter name, arg[0] the script, arg[1] onward
    // the words. The two hash slots hold the indexes -1 and 0.
    lua_createtable(L, static_cast<int>(run.args.size()), 2);
    lua_pushstring(L, "lua5.1");
    lua_rawseti(L, -2, -1);
    lua_pushstring(L, run.script.c_str());
    lua_rawseti(L, -2, 0);
    for (std::size_t i = 0; i < run.args.size(); ++i) {
        lua_pushstring(L, run.args[i].c_str());
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    lua_setglobal(L, "arg");

    int status = luaL_loadfile(L, run.script.c_str());
    if (status == 0) {
        // Halts go in after the load, once the chunk exists, and before any of its lines runs.
        SetHaltOnEveryLine(L, run);
        for (const std::string& word : run.args) lua_pushstring(L, word.c_str());
        const int nargs = static_cast<int>(run.args.size());
        const int base = lua_gettop(L) - nargs;
        lua_pushcfunction(L, Traceback);
        // base is the function's slot below its arguments. Inserting the handler there puts it
        // under the function, where lua_pcall's handler index expects it.
        lua_insert(L, base);
        status = lua_pcall(L, nargs, LUA_MULTRET, base);
        lua_remove(L, base);
        // As lua.c does, a failed run gets a full collection.
        if (status != 0) lua_gc(L, LUA_GCCOLLECT, 0);
    }
    // Load errors such as a syntax error or a missing file land here too, with their message on
    // top. Status 1 matches what lua5.1 exits with on an error.
    if (status != 0) {
        const char* message = lua_tostring(L, -1);
        run.error = message ? message : "(error object is not a string)";
        run.status = 1;
    }
    // The script's error is kept in run rather than raised, so cpStatus reports only failures of
    // Main's own steps.
    return 0;
}

// Reads n straight from the handler's first upvalue. Gives -1 when __halt__ is gone or is a
// function without upvalues, which main then reports as no halt reached.
long HaltCount(lua_State* L)
{
    lua_getfield(L, LUA_GLOBALSINDEX, "__halt__");
    long count = -1;
    if (lua_isfunction(L, -1) && lua_getupvalue(L, -1, 1)) {
        count = static_cast<long>(lua_tointeger(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return count;
}

// Runs with standard input and output switched to files; returns the number of halts reached.
Outcome RunOurs(const fs::path& dir, OurRun& run, const ScriptSetup& setup, long& halts)
{
    const fs::path outPath = dir.parent_path() / (dir.filename().string() + ".out");
    const fs::path home = fs::current_path();
    // The working folder, fd 1 and stdin all belong to the whole process, so each is switched here
    // and restored below.
    fs::current_path(dir);
    // Flushed first so the harness's earlier lines go to the real output, not the script's file.
    std::fflush(stdout);
    const int savedOut = dup(1);
    const int outFd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(outFd, 1);
    close(outFd);
    // io.read in the script now reads the setup's input.
    if (!std::freopen(InputPath(setup).c_str(), "r", stdin)) std::perror("stdin");

    lua_State* L = luaL_newstate();
    const int cpStatus = lua_cpcall(L, Main, &run);
    lua_sethook(L, nullptr, 0, 0); // a script's own hook must not see our reading of the count
    halts = HaltCount(L);
    Outcome outcome;
    if (cpStatus != 0) {
        outcome.status = 1;
        const char* message = lua_tostring(L, -1);
        outcome.err = std::string("lua5.1: ") + (message ? message : "?") + "\n";
    }
    // Closing before the flush and restore means anything written while the state closes still
    // lands in the script's output file.
    lua_close(L);

    std::fflush(stdout);
    dup2(savedOut, 1);
    close(savedOut);
    // Later runs, and the harness itself, do not keep reading the previous input.
    if (!std::freopen("/dev/null", "r", stdin)) std::perror("stdin");
    fs::current_path(home);

    outcome.out = ReadFile(outPath);
    if (run.status != 0) {
        outcome.status = 1;
        // The "lua5.1: " prefix matches what the stock interpreter writes, so matching errors
        // compare equal.
        outcome.err = "lua5.1: " + run.error + "\n";
    }
    outcome.files = FilesIn(dir);
    return outcome;
}

int CountLines(const fs::path& path)
{
    const std::string text = ReadFile(path);
    // Newlines plus one, so "a\nb\n" counts 3 lines. A trailing newline asks for one line more
    // than the file has.
    return static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// Timings are the one thing a run cannot repeat: the fourth tab-separated field of every line.
std::string MaskTimes(const std::string& text)
{
    std::string masked;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        std::size_t field = 0;
        for (int tabs = 0; tabs < 3 && field != std::string::npos; ++tabs) {
            field = line.find('\t', field == 0 && tabs == 0 ? 0 : field + 1);
        }
        if (field != std::string::npos) {
            const std::size_t next = line.find('\t', field + 1);
            line.replace(field + 1, (next == std::string::npos ? line.size() : next) - field - 1, "<time>");
        }
        masked += line;
        if (end < text.size()) masked += '\n';
        start = end + 1;
    }
    return masked;
}

// Keyed by file name, so a script of the same name in both folders gets the same setup.
std::map<std::string, ScriptSetup> Setups(const fs::path& testDir, const fs::path& inputDir)
{
    std::map<std::string, ScriptSetup> setups;
    setups["echo.lua"].args = {"one", "two words", "3"};
    setups["fib.lua"].maskTimes = true;
    setups["globals.lua"].input = (inputDir / "bisect_listing.txt").string();
    setups["table.lua"].input = (inputDir / "globals_of_bisect.txt").string();
    // xd.lua reads life.lua from the test folder as its input.
    setups["xd.lua"].input = (testDir / "life.lua").string();
    setups["luac.lua"].args = {"luac.lua"}; // it writes luac.out, compared like the output
    return setups;
}

std::string Quote(const std::string& text, std::size_t limit = 400)
{
    // For example, 1000 bytes of output show as their first 400 bytes followed by "...(1000
    // bytes)".
    return text.size() <= limit ? text : text.substr(0, limit) + "...(" + std::to_string(text.size()) + " bytes)";
}

} // namespace

int main(int argc, char** argv)
{
    // Exit status 2 means a usage or setup error; 1 means a difference or no scripts at all.
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s LUA_TEST_DIR EXTRA_DIR INPUT_DIR\n", argv[0]);
        return 2;
    }
    const fs::path testDir = fs::absolute(argv[1]), extraDir = fs::absolute(argv[2]), inputDir = fs::absolute(argv[3]);
    std::vector<fs::path> scripts;
    for (const fs::path& dir : {testDir, extraDir}) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.path().extension() == ".lua") scripts.push_back(entry.path());
        }
    }
    // Sorting the full paths keeps the run order and the report the same from one run to the next.
    std::sort(scripts.begin(), scripts.end());
    const auto setups = Setups(testDir, inputDir);

    char pattern[] = "/tmp/halt-parity-XXXXXX";
    // mkdtemp fills in the XXXXXX in place. Every run folder goes under this root, which is
    // removed at the end.
    if (!mkdtemp(pattern)) return 2;
    const fs::path root = pattern;
    int failed = 0, passed = 0;
    for (const fs::path& script : scripts) {
        const std::string name = script.filename().string();
        const auto found = setups.find(name);
        const ScriptSetup setup = found == setups.end() ? ScriptSetup{} : found->second;

        // Joining the folder name and the stem keeps same-named scripts from the two folders in
        // separate run folders.
        const std::string tag = script.parent_path().filename().string() + "-" + script.stem().string();
        Outcome stock = RunStock(MakeRunDir(root, tag + "-stock", script), name, setup);
        OurRun run;
        run.script = name;
        run.args = setup.args;
        run.lines = CountLines(script);
        long halts = 0;
        Outcome ours = RunOurs(MakeRunDir(root, tag + "-ours", script), run, setup, halts);
        // Only standard output is masked; error text must match exactly.
        if (setup.maskTimes) {
            stock.out = MaskTimes(stock.out);
            ours.out = MaskTimes(ours.out);
        }

        std::vector<std::string> faults;
        if (ours.out != stock.out)
            faults.push_back("output\n  ours:  " + Quote(ours.out) + "\n  stock: " + Quote(stock.out));
        if (ours.err != stock.err)
            faults.push_back("error\n  ours:  " + Quote(ours.err) + "\n  stock: " + Quote(stock.err));
        if (ours.status != stock.status) {
            faults.push_back("exit status " + std::to_string(ours.status) + " / " + std::to_string(stock.status));
        }
        if (ours.files != stock.files) faults.push_back("the files written differ");
        // A run that matches the stock output still fails if no halt was set or the handler never
        // ran, because then the halts were never exercised.
        if (run.haltsSet == 0 || halts <= 0) faults.push_back("no halt was set or reached");

        std::printf("%-28s %s  halts set on %d of %d lines, reached %ld times%s\n", (tag + ":").c_str(),
                    faults.empty() ? "same" : "DIFFERS", run.haltsSet, run.lines, halts,
                    setup.maskTimes ? " (times masked)" : "");
        for (const std::string& fault : faults) std::printf("    %s\n", fault.c_str());
        (faults.empty() ? passed : failed)++;
    }
    std::error_code error;
    // The error_code overload keeps a failed cleanup from throwing.
    fs::remove_all(root, error);
    std::printf("%d passed, %d failed\n", passed, failed);
    // An empty set of scripts counts as a failure.
    return failed == 0 && passed > 0 ? 0 : 1;
}
