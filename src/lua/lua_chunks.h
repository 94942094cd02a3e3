// Loading the Lua chunks and modules scripts ask for: precompiled chunks only from the game's own files,
// native modules never from the save folder.
#pragma once

#include <cstddef>
#include <string>

struct lua_State;

namespace velisto {

// Lua 5.1's bytecode checker does not make hostile bytecode safe, so a precompiled chunk is trusted only
// as far as the game's own files are: those of its packs and of its folder, outside a save folder of its
// own (players share saves) but for what the game installed there. True when the file open on the
// descriptor, opened by the name given, may hold one (CSaveFolder::GetCodeOrigin).
bool IsGameChunkFile(int descriptor, const std::string& openedName);

// True when the bytes begin as a precompiled chunk does.
bool IsPrecompiledChunk(const char* data, std::size_t size);

// luaL_loadbuffer that refuses a precompiled chunk (a Lua error value on the stack, LUA_ERRSYNTAX)
// unless allowBinary.
int LoadChunk(lua_State* L, const char* data, std::size_t size, const char* name, bool allowBinary);

// Source text from a string: named name, or with none after its text as Lua names string chunks. A
// precompiled chunk is refused under unnamed (a "=" name), never named by its raw bytes.
int LoadStringChunk(lua_State* L, const char* text, std::size_t size, const char* name, const char* unnamed);

// For require's loaders, whose upvalue 1 is the package table: pushes the first file along package[pathField]
// that opens for name and returns it; else nullptr, with the text of the files tried pushed, as Lua's own.
const char* FindModuleFile(lua_State* L, const char* name, const char* pathField);

// Raises require's error for a module file that was found but failed to load, its reason on the stack top.
int ModuleLoadError(lua_State* L, const char* name, const char* file);

// Replaces the base library's loadstring, load, loadfile and dofile, and require's loader of Lua files,
// with forms that refuse precompiled chunks unless they come from a game file (IsGameChunkFile); source
// text loads as before.
void ConfineBinaryChunks(lua_State* L);

// Replaces require's loaders of native modules and package.loadlib with forms that load through
// LoadNativeModule: the same search and names as Lua's own, but never a module from the save folder.
void ConfineNativeModules(lua_State* L);

} // namespace velisto
