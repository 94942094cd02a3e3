// Fuzz target: pluto.unpersist over any bytes, with a permanents table; the state must work on after it.
// Each input is read twice: as it stands (unsigned, or with whatever trailer it carries, checked against
// the fixed key below), and signed with that key, so the readers of code (prototypes, closures,
// coroutines) that only signed streams reach are fuzzed too. No Lua function read from the data runs: a
// restore function fails at its call, so the target tests the reader, not the code a stream may carry.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lua/lua_persist.h"
#include "platform/message_auth.h"

extern "C" {
#include "lauxlib.h"
#include "lualib.h"
}

namespace {

// The key of "this installation" here; the seed maker and the unit tests sign with the same one.
const char kFuzzKey[] = "velisto test key for persistence";
const char kFuzzMagic[] = "VSIGNED1";

void RefuseLuaCalls(lua_State* L, lua_Debug* ar)
{
    if (lua_getinfo(L, "S", ar) && std::strcmp(ar->what, "Lua") == 0) luaL_error(L, "no code from the data runs");
}

void ReadOnce(velisto::CPersistKey& key, const std::string& bytes)
{
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    velisto::OpenPersistence(L, key);
    lua_getglobal(L, "pluto");
    lua_getfield(L, -1, "unpersist");
    lua_newtable(L);
    lua_getglobal(L, "print");
    lua_setfield(L, -2, "print");
    lua_getglobal(L, "coroutine");
    lua_getfield(L, -1, "yield");
    lua_setfield(L, -3, "yield");
    lua_pop(L, 1);
    lua_pushlstring(L, bytes.data(), bytes.size());
    lua_sethook(L, RefuseLuaCalls, LUA_MASKCALL, 0);
    (void)lua_pcall(L, 2, 1, 0);
    lua_sethook(L, nullptr, 0, 0);
    lua_settop(L, 0);
    // The collector runs again and collects whatever was made; more Lua runs.
    lua_gc(L, LUA_GCCOLLECT, 0);
    if (luaL_dostring(L, "local t = {} for i = 1, 100 do t[i] = {i} end return #t") != 0 || lua_tointeger(L, -1) != 100)
        __builtin_trap();
    lua_close(L);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static velisto::CPersistKey key =
        velisto::CPersistKey::Fixed(std::vector<std::uint8_t>(kFuzzKey, kFuzzKey + velisto::platform::kSecretKeySize));
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    ReadOnce(key, bytes);
    const std::vector<std::uint8_t>* secret = nullptr;
    std::string error;
    velisto::platform::TMac mac{};
    if (key.Get(secret, error) || velisto::platform::ComputeMac(*secret, {{data, size}, {kFuzzMagic, 8}}, mac))
        __builtin_trap();
    ReadOnce(key, bytes + std::string(kFuzzMagic, 8) + std::string(mac.begin(), mac.end()));
    return 0;
}
