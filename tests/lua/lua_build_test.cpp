// The embedded Lua, luabind and LuaSocket link and work together.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <luabind/luabind.hpp>

#include <csignal>
#include <string>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include "lualib.h"
int luaopen_socket_core(lua_State* L);
}

namespace {

struct Counter {
    int value = 0;
    void Add(int n) { value += n; }
    int Get() const { return value; }
};

struct LuaState {
    lua_State* L = luaL_newstate();
    ~LuaState() { lua_close(L); }
    bool Run(const char* code) { return luaL_dostring(L, code) != 0; }
    std::string Error() { return lua_isstring(L, -1) ? lua_tostring(L, -1) : "?"; }
};

// Runs a chunk in a child process, so a chunk that overflows the C stack fails its test instead of ending
// the test program. Returns the chunk's error, empty when it ran to its end, or how the child ended.
std::string ErrorOfChunkInChild(const std::string& code)
{
    int out[2];
    if (pipe(out) != 0) return "(no pipe)";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) return "(no child)";
    if (child == 0) {
        close(out[0]);
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        std::string error;
        {
            LuaState lua;
            luaL_openlibs(lua.L);
            if (lua.Run(code.c_str())) error = lua.Error();
        }
        const bool written = write(out[1], error.data(), error.size()) == static_cast<ssize_t>(error.size());
        _exit(written ? 0 : 1);
    }
    close(out[1]);
    std::string error;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0) error.append(buffer, static_cast<std::size_t>(got));
    close(out[0]);
    int status = 0;
    if (waitpid(child, &status, 0) != child) return "(lost the child)";
    if (WIFSIGNALED(status)) return "(child killed by signal " + std::to_string(WTERMSIG(status)) + ")";
    if (WEXITSTATUS(status) != 0) return "(child exited with " + std::to_string(WEXITSTATUS(status)) + ")";
    return error;
}

TEST(LuaBuild, RegistersAClassThroughLuabind)
{
    LuaState lua;
    luaL_openlibs(lua.L);
    luabind::open(lua.L);
    luabind::module(lua.L)[luabind::class_<Counter>("Counter")
                               .def(luabind::constructor<>())
                               .def("Add", &Counter::Add)
                               .def("Get", &Counter::Get)];
    ASSERT_FALSE(lua.Run("c = Counter() c:Add(40) c:Add(2) result = c:Get()")) << lua.Error();
    EXPECT_EQ(42, luabind::object_cast<int>(luabind::globals(lua.L)["result"]));
}

TEST(LuaBuild, SocketCoreIsUsable)
{
    LuaState lua;
    luaL_openlibs(lua.L);
    ASSERT_EQ(1, luaopen_socket_core(lua.L));
    lua_setglobal(lua.L, "socket");
    ASSERT_FALSE(lua.Run("t = socket.gettime() s = assert(socket.tcp()) s:close()")) << lua.Error();
    lua_getglobal(lua.L, "t");
    EXPECT_GT(lua_tonumber(lua.L, -1), 1.0e9);
}

TEST(LuaBuild, IsVersion51)
{
    LuaState lua;
    luaL_openlibs(lua.L);
    ASSERT_FALSE(lua.Run("v = _VERSION")) << lua.Error();
    lua_getglobal(lua.L, "v");
    EXPECT_STREQ("Lua 5.1", lua_tostring(lua.L, -1));
}

} // namespace

// Numbers too large for an int (or NaN) used as table keys: Lua converts a key to an int to look for it in
// the table's array part, a conversion that must stay defined for any number (UBSan checks it in the
// fuzz build).
TEST(LuaBuild, KeysOutsideTheIntRangeAreKeysOfTheirOwn)
{
    LuaState lua;
    luaL_openlibs(lua.L);
    ASSERT_FALSE(lua.Run("t = {} "
                         "t[2^40] = 'big' t[-2^40] = 'small' t[2^31] = 'past' t[-2^31] = 'least' t[1] = 'one' "
                         "assert(t[2^40] == 'big' and t[-2^40] == 'small' and t[2^31] == 'past') "
                         "assert(t[-2^31] == 'least' and t[1] == 'one' and t[2^40 + 1] == nil and t[0/0] == nil) "
                         "assert(not pcall(function() t[0/0] = 1 end)) "
                         "n = 0 for k in pairs(t) do n = n + 1 end"))
        << lua.Error();
    lua_getglobal(lua.L, "n");
    EXPECT_EQ(5, lua_tointeger(lua.L, -1));
}

// unpack's count of results is end - start + 1, which overflows an int for the widest ranges: such a
// range, or any longer than the stack may grow, is an error, never a push past the stack's end.
TEST(LuaBuild, UnpackRefusesMoreResultsThanTheStackHolds)
{
    LuaState lua;
    luaL_openlibs(lua.L);
    ASSERT_FALSE(lua.Run("local big, least = 2^31 - 1, -2^31\n"
                         "local ranges = {{0, big}, {least, big}, {-1, big - 1}, {1, big}, {least, -1}, {1, 1e6}}\n"
                         "for _, range in ipairs(ranges) do\n"
                         "  local ok, e = pcall(unpack, {}, range[1], range[2])\n"
                         "  assert(not ok and e:find('too many results to unpack', 1, true), e)\n"
                         "end\n"
                         "assert(select('#', unpack({}, 1, 0)) == 0 and select('#', unpack({}, big, big)) == 1)\n"
                         "assert(select('#', unpack({}, least, least)) == 1 and select('#', unpack({1, 2})) == 2)\n"
                         "local a, b = unpack({'x', 'y', 'z'}, 2) assert(a == 'y' and b == 'z')"))
        << lua.Error();
}

// The pattern matcher nests a call per optional item, repetition or capture; table.insert moved the elements
// up one by one from any position below 1 (2^31, cut to an int, became -2^31); string.rep's count, cut to an
// int, wrapped and overflowed. Each is an error now, where an ordinary use keeps its result. Every case runs in
// a child process: before the mend some overflowed the C stack or an int.
TEST(LuaBuild, StringAndTableFunctionsRefuseWorkPastTheirLimits)
{
    const struct {
        const char* name;
        const char* code;
        const char* error; // nullptr: the chunk runs to its end
    } cases[] = {
        {"find, optional items", "string.find(string.rep('a', 300000), string.rep('a?', 300000))",
         "pattern too complex"},
        {"match, repetitions", "string.match(string.rep('a', 300000), string.rep('a*', 300000))",
         "pattern too complex"},
        {"gmatch, lazy repetitions", "string.gmatch(string.rep('a', 300000), string.rep('a-', 300000))()",
         "pattern too complex"},
        {"gsub, optional items", "string.gsub(string.rep('a', 300000), string.rep('a?', 300000), '')",
         "pattern too complex"},
        {"patterns within the limit",
         "local deep = string.rep('a?', 150)\n"
         "assert(string.find(string.rep('a', 150), '^' .. deep .. '$') == 1)\n"
         "assert(string.gsub('hello world', '(%w+)', '<%1>') == '<hello> <world>')",
         nullptr},
        {"insert at 0", "table.insert({1, 2}, 0, 'x')", "bad argument #2 to 'insert' (position out of bounds)"},
        {"insert at the least int", "table.insert({1, 2}, -2^31, 'x')", "position out of bounds"},
        {"insert past the largest int", "table.insert({1, 2}, 2^31, 'x')", "position out of bounds"},
        {"insert at infinity", "table.insert({}, 1/0, 'x')", "position out of bounds"},
        {"insert within the range, past the end as in 5.1",
         "local t = {1, 2}\n"
         "table.insert(t, 1, 0) table.insert(t, 4, 3) table.insert(t, 'end') table.insert(t, 9, 'far')\n"
         "table.insert(t, 2^31 - 1, 'last')\n"
         "assert(table.concat(t, ' ', 1, 5) == '0 1 2 3 end' and t[9] == 'far' and t[2^31 - 1] == 'last')",
         nullptr},
        {"rep of a count past the int range", "string.rep('ab', 2^31)", "resulting string too large"},
        {"rep one byte past the largest int", "string.rep('ab', 2^30)", "resulting string too large"},
        {"rep of an infinite count", "string.rep('x', 1/0)", "resulting string too large"},
        {"rep within the range",
         "assert(string.rep('ab', 3) == 'ababab' and string.rep('ab', 2.9) == 'abab')\n"
         "assert(string.rep('ab', 0) == '' and string.rep('ab', -2^31) == '' and string.rep('ab', 0/0) == '')\n"
         "assert(string.rep('', 2^31) == '' and string.rep('', 1/0) == '')",
         nullptr},
    };
    for (const auto& c : cases) {
        const std::string error = ErrorOfChunkInChild(c.code);
        if (c.error)
            EXPECT_THAT(error, ::testing::HasSubstr(c.error)) << c.name;
        else
            EXPECT_EQ("", error) << c.name;
    }
}
