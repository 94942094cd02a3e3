// Loading chunks as scripts ask for them: precompiled Lua loads only from the game's own files, never from
// a string, a reader function, the save folder or anywhere else; source text loads from all of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/dynamic_variables.h"
#include "framework/file.h"
#include "framework/setting_keys.h"
#include "lua/hostile_code.h"
#include "lua/lua_chunks.h"
#include "support/test_env.h"

extern "C" {
#include "lualib.h"
}

namespace {

namespace fs = std::filesystem;

// Every refused load must contain this text in its error. The tests search for it rather than
// compare whole messages, because the chunk name and other words come before it.
constexpr const char* kRefused = "precompiled chunk refused";

// A Lua state with the standard libraries, confined as the game confines its own. It is closed
// when it goes out of scope, and copying is deleted so each state is closed exactly once.
struct ChunkState {
    lua_State* L = luaL_newstate();
    ChunkState()
    {
        luaL_openlibs(L);
        // Confinement comes after luaL_openlibs, so the libraries are already in place when it is
        // applied.
        velisto::ConfineBinaryChunks(L);
    }
    ~ChunkState() { lua_close(L); }
    ChunkState(const ChunkState&) = delete;
    ChunkState& operator=(const ChunkState&) = delete;

    // Runs a chunk; returns its error text, empty on success.
    std::string Run(const std::string& code)
    {
        // Both a load error and a runtime error leave one message on the stack. It is popped, so
        // every call leaves the stack as it found it.
        if (luaL_loadbuffer(L, code.data(), code.size(), "=test") != 0 || lua_pcall(L, 0, 0, 0) != 0) {
            std::string error = lua_isstring(L, -1) ? lua_tostring(L, -1) : "(no text)";
            lua_pop(L, 1);
            return error;
        }
        return {};
    }
    // The bytes are pushed with their length, so NUL bytes in a dumped chunk are kept.
    void SetGlobal(const char* name, const std::string& bytes)
    {
        lua_pushlstring(L, bytes.data(), bytes.size());
        lua_setglobal(L, name);
    }
    // Returns "(no string)" for nil or any value lua_tostring cannot convert. Numbers come back as
    // their text.
    std::string Global(const char* name)
    {
        lua_getglobal(L, name);
        const char* text = lua_tostring(L, -1);
        std::string value = text ? text : "(no string)";
        lua_pop(L, 1);
        return value;
    }
};

// This is the writer for lua_dump. It appends every block to the std::string passed as user data,
// and returning 0 lets the dump go on.
int AppendBytes(lua_State*, const void* bytes, std::size_t size, void* out)
{
    static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
    return 0;
}

// The function on top as a precompiled chunk, popped.
std::string Dumped(lua_State* L)
{
    std::string chunk;
    // lua_dump returns 0 on success. Any other result fails the test, but the bytes gathered so
    // far are still returned.
    EXPECT_EQ(0, lua_dump(L, AppendBytes, &chunk));
    lua_pop(L, 1);
    return chunk;
}

// Compiles the chunk return '<text>' in a separate confined state and returns its bytes. For
// example, "ran" yields a chunk that returns "ran". The text must not hold a quote, because it is
// placed between quotes unescaped.
std::string CompiledReturning(const char* text)
{
    ChunkState maker;
    EXPECT_EQ(0, luaL_loadstring(maker.L, (std::string("return '") + text + "'").c_str()));
    return Dumped(maker.L);
}

TEST(LuaChunks, StringsAndReaderFunctionsNeverLoadPrecompiledChunks)
{
    ChunkState lua;
    velisto::test::PushAddressReader(lua.L);
    const std::string hostile = Dumped(lua.L);
    // The control: loaded as the game's own file would be, in an empty environment, it reads an address.
    ASSERT_EQ(0, velisto::LoadChunk(lua.L, hostile.data(), hostile.size(), "=trusted", true));
    lua_newtable(lua.L);
    lua_setfenv(lua.L, -2);
    ASSERT_EQ(0, lua_pcall(lua.L, 0, 1, 0));
    EXPECT_TRUE(velisto::test::LooksLikeAnAddress(lua_tonumber(lua.L, -1)));
    lua_pop(lua.L, 1);

    // The bytes become Lua strings so the scripts in the rows can pass them to loadstring and
    // load.
    lua.SetGlobal("hostile", hostile);
    lua.SetGlobal("compiled", CompiledReturning("ran"));
    struct Row {
        const char* name;
        const char* load;  // an expression giving what load* returned
        const char* shown; // how the error names the chunk, nullptr: not checked
    } rows[] = {
        {"loadstring", "loadstring(hostile)", "(loadstring)"},
        {"loadstring with a chunk name", "loadstring(compiled, '=named')", "named"},
        {"loadstring of the mark alone", "loadstring('\\27')", "(loadstring)"},
        {"load in one piece", "load(function() local c = compiled compiled = nil return c end)", "(load)"},
        {"load byte by byte", "load(function() local c = hostile:sub(1, 1) hostile = hostile:sub(2) return c end)",
         nullptr},
    };
    for (const Row& row : rows) {
        // Each row must run without a Lua error, its load must return nil, and its message is kept
        // in error_text.
        EXPECT_EQ("", lua.Run(std::string("local f, e = ") + row.load + " assert(f == nil) error_text = e"))
            << row.name;
        const std::string error = lua.Global("error_text");
        EXPECT_NE(std::string::npos, error.find(kRefused)) << row.name << ": " << error;
        // Logged, the chunk's own bytes would stand for its name.
        EXPECT_EQ(std::string::npos, error.find('\033')) << row.name << ": " << error;
        if (row.shown) {
            // The message must begin at position 0 with the chunk's shown name followed by ": ".
            EXPECT_EQ(0u, error.find(std::string(row.shown) + ": ")) << row.name << ": " << error;
        }
    }
    // Source text loads as before, with the stock errors.
    EXPECT_EQ("",
              lua.Run("assert(loadstring('return 1 + 1')() == 2)\n"
                      "local parts = {'return ', '40 ', '+ 2'} local i = 0\n"
                      "assert(load(function() i = i + 1 return parts[i] end)() == 42)\n"
                      "local f, e = loadstring('return +', '=bad') assert(not f and e:find('unexpected symbol'), e)\n"
                      "f, e = load(function() return {} end) assert(not f and e:find('must return a string'), e)\n"
                      "assert(not pcall(loadstring) and not pcall(load, 'text'))"));
}

TEST(LuaChunks, FilesLoadPrecompiledChunksOnlyFromTheGamesOwnFolder)
{
    // Two separate temporary folders: one is the game folder and the other lies outside it.
    velisto::test::CTempDir game;
    velisto::test::CTempDir outside;
    fs::create_directories(game / "save");
    fs::create_directories(game / "sub");
    const std::string compiled = CompiledReturning("compiled");
    velisto::test::WriteFileBytes(game / "compiled.luac", compiled);
    velisto::test::WriteFileBytes(game / "sub/compiled.luac", compiled);
    // Lua's file loader skips a first line that starts with #. These two files check that the
    // refusal is still made after that line.
    velisto::test::WriteFileBytes(game / "shebang.luac", "#!/usr/bin/lua\n" + compiled);
    velisto::test::WriteFileBytes(game / "save/shared.luac", compiled);
    velisto::test::WriteFileBytes(game / "save/shebang.luac", "#!/usr/bin/lua\n" + compiled);
    velisto::test::WriteFileBytes(game / "save/source.lua",
                                  "#!/usr/bin/lua\nreturn 'line ' .. debug.getinfo(1, 'l').currentline");
    velisto::test::WriteFileBytes(outside / "elsewhere.luac", compiled);
    velisto::test::WriteFileBytes(outside / "source.lua", "return 'source'");
    // One link inside the game folder points outside it, and one link in the save folder points at
    // a game file. The rows expect both to be refused.
    fs::create_symlink(outside / "elsewhere.luac", game / "link.luac");
    fs::create_symlink(game / "compiled.luac", game / "save/link.luac");

    struct Row {
        const char* name;
        std::string path;
        const char* result; // nullptr: refused
    } rows[] = {
        {"game folder", game / "compiled.luac", "compiled"},
        {"game subfolder", game / "sub/compiled.luac", "compiled"},
        {"game file after a # line", game / "shebang.luac", "compiled"},
        {"save folder link into the game's files", game / "save/link.luac", nullptr},
        {"save folder", game / "save/shared.luac", nullptr},
        {"save folder after a # line", game / "save/shebang.luac", nullptr},
        {"outside", outside / "elsewhere.luac", nullptr},
        {"game folder link to outside", game / "link.luac", nullptr},
        {"source in the save folder", game / "save/source.lua", "line 2"},
        {"source outside", outside / "source.lua", "source"},
    };
    // The game folder and the save path are set before any row runs. Each row is then loaded
    // through both loadfile and dofile, and the two must agree.
    velisto::SetGameFolder(game.Path().string());
    velisto::CDynamicVariables::GetInstance().SetString(velisto::settings::kSaveDataPath, game / "save");
    for (const Row& row : rows) {
        // A fresh state per row, so one row's globals cannot affect another.
        ChunkState lua;
        lua.SetGlobal("path", row.path);
        for (const char* call : {"result = assert(loadfile(path))()", "result = dofile(path)"}) {
            const std::string error = lua.Run(call);
            if (row.result) {
                EXPECT_EQ("", error) << row.name << ": " << call;
                EXPECT_EQ(row.result, lua.Global("result")) << row.name << ": " << call;
            } else {
                EXPECT_NE(std::string::npos, error.find(kRefused)) << row.name << ": " << call << ": " << error;
            }
        }
    }
    // require finds modules along package.path and loads them the same way.
    {
        ChunkState lua;
        velisto::test::WriteFileBytes(game / "save/textmod.lua", "return 'text module'");
        // package.path becomes "<game>/?.luac;<game>/?.lua". require('sub.compiled') then finds
        // game/sub/compiled.luac, and require('save.textmod') finds game/save/textmod.lua.
        lua.SetGlobal("path", game / "?.luac;" + game / "?.lua");
        EXPECT_EQ("",
                  lua.Run("package.path = path\n"
                          "assert(require('compiled') == 'compiled' and require('sub.compiled') == 'compiled')\n"
                          "assert(require('save.textmod') == 'text module')\n"
                          "local ok, e = pcall(require, 'save.shared')\n"
                          "assert(not ok and e:find(\"error loading module 'save.shared' from file\", 1, true), e)\n"
                          "assert(e:find('precompiled chunk refused'), e)\n"
                          "ok, e = pcall(require, 'nowhere')\n"
                          "assert(not ok and e:find(\"no file '\" .. path:match('^[^;]*'):gsub('%?', 'nowhere'), 1, "
                          "true), e)"));
    }
    ChunkState lua;
    lua.SetGlobal("path", outside / "missing.lua");
    // A missing file still gives the stock "cannot open" error, not the refusal.
    EXPECT_EQ("", lua.Run("local f, e = loadfile(path) assert(not f and e:find('cannot open .*missing.lua'), e)"));

    // Saves kept in the game folder itself cannot be told from it; with no game folder nothing is the game's.
    velisto::CDynamicVariables::GetInstance().SetString(velisto::settings::kSaveDataPath, game.Path().string());
    lua.SetGlobal("path", game / "compiled.luac");
    EXPECT_EQ("", lua.Run("assert(loadfile(path)() == 'compiled')"));
    // An empty game folder means no file counts as the game's, so the same file that just loaded
    // is refused.
    velisto::SetGameFolder("");
    EXPECT_NE(std::string::npos, lua.Run("assert(loadfile(path))").find(kRefused));
}

} // namespace
