// Fuzz target: pluto.unpersist over any bytes, with a permanents table; the state must work on after it.
// No Lua function read from the data runs: a restore function fails at its call, so the target tests
// the reader, not the code a stream may carry.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lua/lua_persist.h"

extern "C" {
#include "lauxlib.h"
#include "lualib.h"
}

namespace {

void RefuseLuaCalls(lua_State* L, lua_Debug* ar)
{
    if (lua_getinfo(L, "S", ar) && std::strcmp(ar->what, "Lua") == 0) luaL_error(L, "no code from the data runs");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    velisto::OpenPersistence(L);
    lua_getglobal(L, "pluto");
    lua_getfield(L, -1, "unpersist");
    lua_newtable(L);
    lua_getglobal(L, "print");
    lua_setfield(L, -2, "print");
    lua_pushlstring(L, reinterpret_cast<const char*>(data), size);
    lua_sethook(L, RefuseLuaCalls, LUA_MASKCALL, 0);
    (void)lua_pcall(L, 2, 1, 0);
    lua_sethook(L, nullptr, 0, 0);
    lua_settop(L, 0);
    // The collector runs again and collects whatever was made; more Lua runs.
    lua_gc(L, LUA_GCCOLLECT, 0);
    if (luaL_dostring(L, "local t = {} for i = 1, 100 do t[i] = {i} end return #t") != 0 || lua_tointeger(L, -1) != 100)
        __builtin_trap();
    lua_close(L);
    return 0;
}
