// The embedded Lua, luabind and LuaSocket link and work together.
#include <gtest/gtest.h>

#include <luabind/luabind.hpp>

#include <string>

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
