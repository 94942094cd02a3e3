// Lua methods on files, texts and the desktop, called as a game calls them: Lua source files from disk and
// packs, whole files, path aliases, encoding conversion, shell open and the clipboard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>

#include "framework/dynamic_variables.h"
#include "framework/file.h"
#include "framework/pack_file.h"
#include "framework/pack_fixture.h"
#include "framework/setting_keys.h"
#include "platform/clipboard.h"
#include "platform/native_window.h"
#include "script/lua_fixture.h"

namespace velisto::test {
namespace {

// "日本語のテキストです" in each encoding (Python's codecs wrote these bytes).
const std::string kSjis = "\x93\xFA\x96\x7B\x8C\xEA\x82\xCC\x83\x65\x83\x4C\x83\x58\x83\x67\x82\xC5\x82\xB7";
// Together with the two lines beside it, this is the same text in another encoding. Round trips
// between these four fixtures must match byte for byte.
const std::string kEuc = "\xC6\xFC\xCB\xDC\xB8\xEC\xA4\xCE\xA5\xC6\xA5\xAD\xA5\xB9\xA5\xC8\xA4\xC7\xA4\xB9";
const std::string kJis = "\x1B\x24\x42\x46\x7C\x4B\x5C\x38\x6C\x24\x4E\x25\x46\x25\x2D\x25\x39\x25\x48\x24\x47\x24\x39"
                         "\x1B\x28\x42";
const std::string kUtf8 = "日本語のテキストです";
// The length argument keeps the embedded zero bytes, which a plain literal would cut at the first
// one.
const std::string kBinary("\0a\0\xFF\xFE\0", 6);

// Every byte as a decimal escape, so any bytes make a Lua string literal.
std::string LuaLiteral(const std::string& bytes)
{
    // Decimal escapes read up to three digits. Each one is followed by a backslash or the closing
    // quote, so none runs into the next: the bytes "a", 0 become the literal "\97\0".
    std::string literal = "\"";
    for (unsigned char byte : bytes) literal += "\\" + std::to_string(byte);
    return literal + "\"";
}

// Logged by the file method when no readable file or pack entry matches.
constexpr const char* kLuaFileNotFound = "Lua: 指定されたファイルが見つかりません\n";
// Logged by include when neither a disk file nor a pack entry can be read, including paths outside
// the read roots.
constexpr const char* kIncludeMissing = "Lua: includeで対象のファイルが見つかりません\n";

// The game folder is the fixture's, confined with its save folder; a folder beside them stands for the rest of
// the system. The bytes of pack entries are kept in src/.
class LuaSystemMethodsTest : public LuaMethodsTest {
protected:
    // The folders must exist before any file is written into them.
    void SetUp() override
    {
        LuaMethodsTest::SetUp();
        std::filesystem::create_directories(m_dir / "save");
        std::filesystem::create_directories(m_dir / "src");
        std::filesystem::create_directories(m_dir / "data/x");
        // Only the game folder and its save folder can be read. Files in m_outside, or reached
        // through "..", are refused as missing.
        SetReadRoots({m_dir.Path().string(), m_dir / "save"});
        // The root pack's path is set before any pack is built, so packs made later are the ones
        // the engine reads.
        SetRootPackName(m_dir / "root.pfs");
    }

    void MakeRootPack(std::initializer_list<std::pair<const char*, std::string>> entries)
    {
        // The same generator run as MakePacks, with one pack named root.pfs.
        MakePacks({{"root.pfs", {entries.begin(), entries.end()}}});
    }

    // Packs in the game folder, each with its entries' names and bytes, made in one run of the generator.
    void MakePacks(const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>& packs)
    {
        // Builds a JSON list of packs, each with an output path, a pack version of 6 and its
        // entries. Every entry's bytes are first written to src/entryN. The counter runs across
        // all packs, so no two entries share a source file. Names go as hex, so an empty name or
        // any bytes pass through JSON unchanged.
        std::string json = "[";
        int made = 0;
        for (const auto& [pack, entries] : packs) {
            // After the opening bracket the string has length 1, so a separator goes only before
            // the second pack and later ones.
            json += std::string(json.size() > 1 ? ", " : "") + "{\"out\": \"" + (m_dir / pack) +
                "\", \"version\": 6, \"entries\": [";
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const std::string bytes = "src/entry" + std::to_string(made++);
                Write(bytes, entries[i].second);
                json += std::string(i ? ", " : "") + "{\"name_hex\": \"" + pack_test::ToHex(entries[i].first) +
                    "\", \"file\": \"" + (m_dir / bytes) + "\"}";
            }
            json += "]}";
        }
        Write("src/packs.json", json + "]");
        const std::string command = VELISTO_PYTHON " " +
            Quote(std::string(VELISTO_SOURCE_DIR) + "/tests/tools/make_pack.py") + " --json " +
            Quote(m_dir / "src/packs.json");
        // "made" is echoed only when the generator exits with success. A failed run fails here
        // with the command shown, and ASSERT ends only this helper.
        ASSERT_NE(std::string::npos, RunCommand(command + " && echo made").find("made")) << command;
    }

    CTempDir m_outside;
};

// A disk file runs in place of its pack copy. A disk chunk that raises at run time falls back to
// the pack copy without a log, after its own appends took effect. A disk file that fails to
// compile never runs, and the pack copy runs instead. Errors are logged only when there is no copy
// to fall back on, named by file and line from disk or by chunk string from a pack.
TEST_F(LuaSystemMethodsTest, IncludeRunsTheDiskFileElseThePackCopy)
{
    struct Case {
        const char* name;
        const char* ran; // what the chunks that ran appended
        std::string log;
    };
    // Each chunk appends its tag and a semicolon to the global included, so the dump shows which
    // chunks ran and in what order.
    const auto appends = [](const char* what) { return std::string("included = included .. '") + what + ";'\n"; };
    Write("disk.lua", appends("disk") + "engine:debug('from disk')\n");
    Write("both.lua", appends("disk"));
    Write("broken.lua", appends("before") + "error('broke')\n");
    Write("syntax.lua", appends("never") + "included = )\n");
    Write("lonely.lua", appends("lonely") + "error('alone')\n");
    WriteFileBytes(m_outside / "out.lua", appends("outside"));
    MakeRootPack({{"packed.lua", "\n" + appends("pack") + "engine:debug('from pack')\n"},
                  {"both.lua", appends("pack")},
                  {"broken.lua", appends("pack")},
                  {"syntax.lua", appends("pack")},
                  {"packbroken.lua", appends("packbroken") + "error('pb')\n"}});
    const Case cases[] = {
        {"disk.lua", "disk;", "disk.lua(2): from disk\n"},
        {"packed.lua", "pack;", "Lua: from pack\n"},
        {"both.lua", "disk;", ""},
        {"broken.lua", "before;pack;", ""},
        {"syntax.lua", "pack;", ""},
        {"lonely.lua", "lonely;", "Lua: lonely.lua:2: alone\n"},
        {"packbroken.lua", "packbroken;", "Lua: [string \"packbroken.lua\"]:2: pb\n"},
        {"none.lua", "", kIncludeMissing},
        {"../outside/out.lua", "", kIncludeMissing},
    };
    BootWithHelpers("[stop]\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets included in the same chunk, so a refused include leaves it empty.
        EXPECT_EQ(c.log, Run(std::string("included = '' engine:include('") + c.name + "')"));
        EXPECT_EQ(c.ran, Dump("included"));
    }
    const std::string outside = (m_outside / "out.lua");
    // An absolute path outside the read roots is refused like a missing file.
    EXPECT_EQ(kIncludeMissing, Run("included = '' engine:include('" + outside + "')")) << "read roots hold";
    EXPECT_EQ("", Dump("included"));
    EXPECT_EQ("Lua: includeの引数が不正です\n", Run("engine:include(5)"));

    // A file that includes itself ends in Lua's own depth limit, logged once; every level before returns.
    Write("self.lua", "depth = depth + 1 engine:include('self.lua')\n");
    const std::string log = Run("depth = 0 engine:include('self.lua')");
    // The log must start with that one message and hold exactly one newline, its last character:
    // the error is reported once, not once per level.
    EXPECT_EQ(0u, log.find("self.lua(1): self.lua:1: chunk has too many syntax levels")) << log;
    EXPECT_EQ(log.find('\n'), log.size() - 1) << log;
    // Runs the range check inside the same Lua state, so depth is the count the recursion reached.
    // A failing assert makes DoString report an error, shown with its last error.
    ASSERT_FALSE(LuaOf(*m_core).DoString("assert(depth > 10 and depth <= 200, depth)"))
        << LuaOf(*m_core).GetLastError();
}

// Compiled chunks run from the game folder, the root pack and packs in the game folder, and from
// copies the game made itself with its file copy tag. A compiled chunk in the save folder is
// refused, also when reached through an alias. Packs in the save folder are not searched. Plain
// Lua source in the save folder still runs.
TEST_F(LuaSystemMethodsTest, IncludeRunsPrecompiledChunksOnlyFromTheGamesOwnFiles)
{
    // The game and save folders must be set before boot for the engine to tell them apart.
    SetGameFolder(m_dir.Path().string());
    CDynamicVariables::GetInstance().SetString(settings::kSaveDataPath, m_dir / "save");
    BootWithHelpers("[stop]\n");
    // Compiled as a game's build would, by Lua's own dump.
    ASSERT_EQ("",
              Run("local f = assert(io.open('chunk.bin', 'wb'))\n"
                  "f:write(string.dump(function() included = included .. 'compiled;' end)) f:close()"));
    const std::string compiled = ReadFileBytes(m_dir / "chunk.bin");
    // string.dump output begins with the escape byte of Lua's binary signature. This proves
    // chunk.bin is compiled code, not source.
    ASSERT_EQ('\033', compiled.at(0));
    Write("compiled.luac", compiled);
    Write("save/shared.luac", compiled);
    Write("save/settings.lua", "included = included .. 'source;'\n");
    // The root pack, a folder pack in the game folder, and those a shared save folder could bring along.
    MakePacks({{"root.pfs", {{"packed.luac", compiled}}},
               {"game.pfs", {{"x.luac", compiled}}},
               {"save/x.luac.pfs", {{"", compiled}}},
               {"save/sub.pfs", {{"x.luac", compiled}}},
               {"save/self.luac", {{"", compiled}}}});
    // Alias shared points at the save folder, so ":shared/shared.luac" reaches the same refused
    // file.
    ASSERT_EQ("", Run("engine:setMagicPath({'shared', 'save'})"));
    // What the game copies into its save folder itself is its own while it is the file written.
    for (const auto& [from, to] :
         {std::pair{"compiled.luac", "save/installed.luac"}, std::pair{"compiled.luac", "save/changed.luac"},
          std::pair{"game.pfs", "save/installed.pfs"}}) {
        // The copy goes through the engine's own file tag, which is what marks the destination as
        // the game's own.
        const std::string log =
            Run(std::string("engine:tag{'file', command = 'copy', src = '") + from + "', dst = '" + to + "'}");
        ASSERT_TRUE(std::filesystem::exists(m_dir / to)) << log;
    }
    // An identical file in its place is another file.
    Write("save/changed.new", compiled);
    std::filesystem::rename(m_dir / "save/changed.new", m_dir / "save/changed.luac");
    constexpr const char* kRefusedChunk = "precompiled chunk refused";
    struct Case {
        const char* name;
        const char* ran;
        const char* logged;
    } cases[] = {
        {"compiled.luac", "compiled;", ""},         {"packed.luac", "compiled;", ""},
        {"game/x.luac", "compiled;", ""},           {"save/settings.lua", "source;", ""},
        {"save/shared.luac", "", kRefusedChunk},    {":shared/shared.luac", "", kRefusedChunk},
        {"save/x.luac", "", kIncludeMissing},       {"save/sub/x.luac", "", kIncludeMissing},
        {"save/self.luac", "", "save/self.luac"},   {"save/installed.luac", "compiled;", ""},
        {"save/installed/x.luac", "compiled;", ""}, {"save/changed.luac", "", kRefusedChunk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string log = Run(std::string("included = '' engine:include('") + c.name + "')");
        EXPECT_NE(std::string::npos, log.find(c.logged)) << log;
        EXPECT_EQ(*c.logged == '\0', log.empty()) << log;
        EXPECT_EQ(c.ran, Dump("included"));
    }
    // loadfile and dofile judge the file they open alike.
    for (const char* call : {"assert(loadfile(path))()", "dofile(path)"}) {
        SCOPED_TRACE(call);
        EXPECT_EQ("", Run("included = '' path = '" + (m_dir / "save/installed.luac") + "' " + call));
        EXPECT_EQ("compiled;", Dump("included"));
        EXPECT_EQ("",
                  Run("included = '' path = '" + (m_dir / "save/changed.luac") + "' ok, e = pcall(function() " + call +
                      " end)"));
        EXPECT_EQ("", Dump("included"));
        EXPECT_NE(std::string::npos, Dump("e").find(kRefusedChunk)) << Dump("e");
    }
}

// file returns the bytes, embedded zeros included, and isFileExists agrees with it for every path.
// A miss logs from file but not from isFileExists. An alias to a folder outside the read roots, an
// unknown alias, and a path with ".." are all refused. The ".." is refused even though it would
// lead back to a readable file.
TEST_F(LuaSystemMethodsTest, FileAndIsFileExistsReadLooseFilesPacksAndAliases)
{
    struct Case {
        const char* name;
        std::string bytes; // "nil": not found
        std::string log;
    };
    Write("loose.bin", kBinary);
    Write("data/x/b.txt", "under an alias");
    WriteFileBytes(m_outside / "secret.txt", "outside");
    MakeRootPack({{"packed.bin", kBinary + "pack"}});
    BootWithHelpers("[stop]\n");
    // Alias o points outside the read roots, so it reaches nothing.
    EXPECT_EQ("",
              Run("engine:setMagicPath{'a', 'data/x'} engine:setMagicPath{'o', '" + m_outside.Path().string() + "'}"));
    const Case cases[] = {
        {"loose.bin", kBinary, ""},
        {"packed.bin", kBinary + "pack", ""},
        {":a/b.txt", "under an alias", ""},
        {":o/secret.txt", "nil", kLuaFileNotFound},
        {":none/b.txt", "nil", kLuaFileNotFound},
        {"none.bin", "nil", kLuaFileNotFound},
        {"data/../loose.bin", "nil", kLuaFileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.log, Run(std::string("got = engine:file('") + c.name + "')"));
        // The dump of a string is its raw bytes and the dump of nil is "nil", which lets one
        // column hold both.
        EXPECT_EQ(c.bytes, Dump("got"));
        EXPECT_EQ("", Run(std::string("exists = engine:isFileExists('") + c.name + "')"));
        // isFileExists must say true exactly where file returned bytes.
        EXPECT_EQ(c.bytes == "nil" ? "false" : "true", Dump("exists"));
    }
    EXPECT_EQ("Lua: fileの引数が不正です\n", Run("got = engine:file(nil)"));
    EXPECT_EQ("nil", Dump("got"));
    EXPECT_EQ("Lua: isFileExistsの引数が不正です\n", Run("got = engine:isFileExists({})"));
    EXPECT_EQ("nil", Dump("got"));
}

// Extra fields are ignored. A folder that is not a string, or is empty, removes the alias. A
// non-table argument is refused.
TEST_F(LuaSystemMethodsTest, SetMagicPathAddsReplacesAndRemovesAliases)
{
    struct Case {
        const char* argument;
        const char* alias; // the folder of alias a afterwards; nullptr: none
        std::string log;
    };
    const Case cases[] = {
        {"{'a', 'data/x'}", "data/x", ""},
        {"{'a', 'data/y', extra = 'z'}", "data/y", ""},
        {"{[1] = 'a', [2] = 5}", nullptr, ""},
        {"{'a', 'data/x'}", "data/x", ""},
        {"{'a', ''}", nullptr, ""},
        {"'a'", nullptr, "Lua: setMagicPathの引数が不正です\n"},
    };
    BootWithHelpers("[stop]\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        EXPECT_EQ(c.log, Run(std::string("engine:setMagicPath(") + c.argument + ")"));
        std::string folder;
        // GetPackAlias returns false when the alias exists and then fills folder.
        EXPECT_EQ(c.alias == nullptr, GetPackAlias("a", folder));
        if (c.alias) {
            EXPECT_EQ(c.alias, folder);
        }
    }
    // With no first element the alias is registered under the empty name, which the check below
    // finds.
    EXPECT_EQ("", Run("engine:setMagicPath{[2] = 'data/x'}"));
    std::string folder;
    EXPECT_FALSE(GetPackAlias("", folder)) << "an absent alias name is the empty name";
}

// Encoding names are read in lower case only. A source name that is absent, or in upper case,
// makes the source encoding detected, so "EUC" still converts Shift-JIS bytes. A target that is
// absent or in upper case is refused and the result is nil. Zero bytes pass through unchanged.
TEST_F(LuaSystemMethodsTest, ConvertEncodingBetweenTheFourEncodings)
{
    struct Case {
        const char* name;
        const char* from; // nullptr: absent
        const char* to;
        std::string source;
        std::string result; // "nil": refused
        bool refused;
    };
    const Case cases[] = {
        {"Shift-JIS to UTF-8", "sjis", "utf8", kSjis, kUtf8, false},
        {"UTF-8 to EUC-JP", "utf8", "euc", kUtf8, kEuc, false},
        {"EUC-JP to JIS", "euc", "jis", kEuc, kJis, false},
        {"JIS to Shift-JIS", "jis", "sjis", kJis, kSjis, false},
        {"EUC-JP detected", nullptr, "utf8", kEuc, kUtf8, false},
        {"Shift-JIS detected", nullptr, "utf8", kSjis, kUtf8, false},
        {"upper case names are no name: detected", "EUC", "utf8", kSjis, kUtf8, false},
        {"zero bytes stay", "utf8", "utf8", kBinary, kBinary, false},
        {"no target", "sjis", nullptr, kSjis, "", true},
        {"upper case target", "sjis", "UTF8", kSjis, "", true},
    };
    BootWithHelpers("[stop]\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // LuaLiteral lets the source carry any bytes, the JIS escapes and zeros included.
        std::string table = "{source = " + LuaLiteral(c.source);
        if (c.from) table += std::string(", from = '") + c.from + "'";
        if (c.to) table += std::string(", to = '") + c.to + "'";
        EXPECT_EQ(c.refused ? "Lua: convertEncodingの引数が不正です\n" : "",
                  Run("result = engine:convertEncoding(" + table + "})"));
        EXPECT_EQ(c.refused ? "nil" : c.result, Dump("result"));
    }
    EXPECT_EQ("Lua: convertEncodingの引数が不正です\n", Run("result = engine:convertEncoding('utf8')"));
    EXPECT_EQ("nil", Dump("result"));
}

// A stand-in opener first on PATH writes its arguments one a line, so the test sees the argv it got.
TEST_F(LuaSystemMethodsTest, CallShellExecuteStartsTheOpenerWithAnArgv)
{
    struct Case {
        const char* argument;
        const char* argv; // what the opener got; nullptr: it did not run
        const char* log;
    };
    // The file goes to the opener as its only argument, with shell characters untouched. The
    // option is ignored for a document or link, and also when it is not a string. A file starting
    // with "-" is prefixed with "./", so the opener cannot take it as an option. A failing exit of
    // the opener is logged. With no file, the opener is not started.
    const Case cases[] = {
        {"{file = 'doc.txt', option = 'a \"b c\" ;touch pwned $(touch pwned2)', block = true}", "doc.txt\n", ""},
        {"{file = 'http://example.com/?q=1&r=`id`', block = true}", "http://example.com/?q=1&r=`id`\n", ""},
        {"{file = '-x', block = true, option = 5}", "./-x\n", ""},
        {"{file = 'fail', block = true}", "fail\n", "Lua: callShellExecute: \"fail\" could not be opened\n"},
        {"{block = true}", nullptr, "Lua: callShellExecute: \"\" could not be opened\n"},
        {"'doc.txt'", nullptr, "Lua: callShellExecuteの引数が不正です\n"},
    };
    const std::string bin = m_outside / "bin";
    std::filesystem::create_directories(bin);
    const std::string argvFile = m_outside / "argv.txt";
    // The script exits 1 before writing anything unless it gets exactly one argument. It writes
    // each argument on a line and fails when the argument is "fail".
    WriteFileBytes(bin + "/xdg-open",
                   "#!/bin/sh\n[ $# -eq 1 ] || exit 1\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argvFile +
                       "'\n[ \"$1\" != fail ]\n");
    // Owner permissions include execute, which the opener and the tool need to be run.
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    const char* oldPath = std::getenv("PATH");
    const std::string path = oldPath ? oldPath : "";
    ASSERT_EQ(0, setenv("PATH", (bin + ":" + path).c_str(), 1));
    BootWithHelpers("[stop]\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument);
        std::filesystem::remove(argvFile);
        EXPECT_EQ(c.log, Run(std::string("engine:callShellExecute(") + c.argument + ")"));
        EXPECT_EQ(c.argv != nullptr, std::filesystem::exists(argvFile));
        if (c.argv) {
            EXPECT_EQ(c.argv, ReadFileBytes(argvFile));
        }
    }
    // A program of the game with an option runs with the option as its arguments; block waits for it.
    WriteFileBytes(m_dir / "tool.sh",
                   "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argvFile + "'\n");
    std::filesystem::permissions(m_dir / "tool.sh", std::filesystem::perms::owner_all);
    std::filesystem::remove(argvFile);
    EXPECT_EQ("", Run("engine:callShellExecute{file = 'tool.sh', option = 'a \"b c\" ;touch pwned', block = true}"));
    EXPECT_EQ("a\nb c\n;touch\npwned\n", ReadFileBytes(argvFile));
    setenv("PATH", path.c_str(), 1);
    // A file named pwned would exist only if some shell had run the ";touch" or "$(...)" text.
    EXPECT_FALSE(std::filesystem::exists(m_dir / "pwned")) << "no shell read the option";
    EXPECT_FALSE(std::filesystem::exists(m_dir / "pwned2"));
}

TEST_F(LuaSystemMethodsTest, WriteClipboardPutsUtf8TextUpToItsFirstZeroByte)
{
    struct Case {
        const char* name;
        int encoding;
        std::string text;
        std::string clipboard;
    };
    const Case cases[] = {
        {"UTF-8", ENCODING_UTF8, kUtf8, kUtf8},
        {"up to the zero byte", ENCODING_UTF8, std::string("ab\0cd", 5), "ab"},
        {"Shift-JIS is converted", ENCODING_SHIFT_JIS, kSjis, kUtf8},
    };
    // InitVideo returns false on success, and the clipboard needs it.
    ASSERT_FALSE(platform::InitVideo());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The process encoding is set before each boot, so the engine reads the text, and writes
        // its errors, in that encoding.
        SetProcessEncoding(c.encoding);
        BootWithHelpers("[stop]\n");
        // The clipboard always holds UTF-8. Shift-JIS input is converted, and text stops at its
        // first zero byte.
        EXPECT_EQ("", Run("engine:writeClipboard(" + LuaLiteral(c.text) + ")"));
        std::string clipboard;
        EXPECT_FALSE(platform::GetClipboardText(clipboard));
        EXPECT_EQ(c.clipboard, clipboard);
        // The argument error is in the game's encoding.
        const std::string error = "Lua: writeClipboardの引数が不正です\n";
        // The error text is converted to Shift-JIS when that is the game's encoding.
        EXPECT_EQ(c.encoding == ENCODING_SHIFT_JIS ? ConvertUtf8ToSjis(error) : error, Run("engine:writeClipboard(1)"));
        // A refused call leaves the clipboard holding the text just written.
        EXPECT_FALSE(platform::GetClipboardText(clipboard));
        EXPECT_EQ(c.clipboard, clipboard) << "the clipboard keeps its text";
    }
    // Later tests expect UTF-8, so the process encoding is put back to it.
    SetProcessEncoding(ENCODING_UTF8);
}

} // namespace
} // namespace velisto::test
