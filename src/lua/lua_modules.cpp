// Native Lua modules: require's loaders of C modules and package.loadlib, through the engine's own loading,
// so that no native module ever comes from the save folder.
#include "lua/lua_chunks.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "tags/native_module.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

namespace velisto {

namespace {

// The registry table of loaded libraries by path, each kept by a userdata until the state closes.
constexpr const char* kLibrariesKey = "velisto.nativelibraries";
constexpr const char* kLibraryMeta = "velisto.nativelibrary";

enum LOAD_RESULT { LOAD_DONE, LOAD_NO_LIBRARY, LOAD_NO_FUNCTION };

using TLibraryPtr = std::shared_ptr<platform::IDynamicLibrary>;

int ReleaseLibrary(lua_State* L)
{
    auto* library = static_cast<TLibraryPtr*>(luaL_checkudata(L, 1, kLibraryMeta));
    library->~TLibraryPtr();
    return 0;
}

// The library of path, loaded once for the state; pushes nothing.
const TLibraryPtr* FindOrLoadLibrary(lua_State* L, const char* path, std::string& error)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kLibrariesKey);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        lua_newtable(L);
        lua_pushvalue(L, -1);
        lua_setfield(L, LUA_REGISTRYINDEX, kLibrariesKey);
    }
    lua_getfield(L, -1, path);
    if (auto* loaded = static_cast<const TLibraryPtr*>(lua_touserdata(L, -1))) {
        lua_pop(L, 2);
        return loaded;
    }
    lua_pop(L, 1);
    TLibraryPtr library = LoadNativeModule(path, error);
    if (!library) {
        lua_pop(L, 1);
        return nullptr;
    }
    auto* box = static_cast<TLibraryPtr*>(lua_newuserdata(L, sizeof(TLibraryPtr)));
    new (box) TLibraryPtr(std::move(library));
    if (luaL_newmetatable(L, kLibraryMeta)) {
        lua_pushcfunction(L, ReleaseLibrary);
        lua_setfield(L, -2, "__gc");
    }
    lua_setmetatable(L, -2);
    lua_setfield(L, -2, path);
    lua_pop(L, 1);
    return box;
}

// Pushes the C function symbol of the library at path, or the error text.
LOAD_RESULT LoadFunction(lua_State* L, const char* path, const char* symbol)
{
    std::string error;
    const TLibraryPtr* library = FindOrLoadLibrary(L, path, error);
    if (!library) {
        lua_pushlstring(L, error.data(), error.size());
        return LOAD_NO_LIBRARY;
    }
    void* function = (*library)->FindSymbol(symbol);
    if (!function) {
        lua_pushfstring(L, "%s: undefined symbol: %s", path, symbol);
        return LOAD_NO_FUNCTION;
    }
    lua_pushcfunction(L, reinterpret_cast<lua_CFunction>(function));
    return LOAD_DONE;
}

// "luaopen_" and the module name after its "-" mark, its dots as underscores, as Lua names them.
const char* OpenFunctionName(lua_State* L, const char* name)
{
    if (const char* mark = std::strchr(name, '-')) name = mark + 1;
    const char* underscored = luaL_gsub(L, name, ".", "_");
    const char* function = lua_pushfstring(L, "luaopen_%s", underscored);
    lua_remove(L, -2);
    return function;
}

// package.loaders[3]: the module's own file along package.cpath. Upvalue 1 is the package table.
int LoadNativeModuleFile(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const char* file = FindModuleFile(L, name, "cpath");
    if (!file) return 1;
    if (LoadFunction(L, file, OpenFunctionName(L, name)) != LOAD_DONE) return ModuleLoadError(L, name, file);
    return 1;
}

// package.loaders[4]: a submodule "a.b" from the file of its root "a" along package.cpath.
int LoadNativeModuleRoot(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const char* dot = std::strchr(name, '.');
    if (!dot) return 0;
    lua_pushlstring(L, name, static_cast<std::size_t>(dot - name));
    const char* file = FindModuleFile(L, lua_tostring(L, -1), "cpath");
    if (!file) return 1;
    const LOAD_RESULT result = LoadFunction(L, file, OpenFunctionName(L, name));
    if (result == LOAD_NO_LIBRARY) return ModuleLoadError(L, name, file);
    if (result == LOAD_NO_FUNCTION) lua_pushfstring(L, "\n\tno module '%s' in file '%s'", name, file);
    return 1;
}

// package.loadlib(path, function): the function, or nil, the error and where it failed ("open" or "init").
int LoadLibrary(lua_State* L)
{
    const char* path = luaL_checkstring(L, 1);
    const char* symbol = luaL_checkstring(L, 2);
    const LOAD_RESULT result = LoadFunction(L, path, symbol);
    if (result == LOAD_DONE) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    lua_pushstring(L, result == LOAD_NO_LIBRARY ? "open" : "init");
    return 3;
}

} // namespace

void ConfineNativeModules(lua_State* L)
{
    lua_getglobal(L, "package");
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushcfunction(L, LoadLibrary);
    lua_setfield(L, -2, "loadlib");
    lua_getfield(L, -1, "loaders");
    if (lua_istable(L, -1)) {
        const lua_CFunction loaders[] = {LoadNativeModuleFile, LoadNativeModuleRoot};
        for (int i = 0; i < 2; ++i) {
            lua_pushvalue(L, -2);
            lua_pushcclosure(L, loaders[i], 1);
            lua_rawseti(L, -2, 3 + i);
        }
    }
    lua_pop(L, 2);
}

} // namespace velisto
