// Loading the Lua chunks scripts ask for: loadstring, load, loadfile and dofile with precompiled chunks
// refused unless they come from the game's own files.
#include "lua/lua_chunks.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/contained_path.h"
#include "framework/file.h"
#include "framework/save_folder.h"
#include "platform/file_system.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

namespace velisto {

namespace {

// The first byte of every precompiled chunk (LUA_SIGNATURE).
constexpr char kBinaryMark = '\033';

constexpr const char* kBinaryRefused =
    "%s: precompiled chunk refused: precompiled Lua loads only from the game's own folder and packs";

int RefuseBinary(lua_State* L, const char* name)
{
    // Shown as Lua shows chunk names: "=name" literally, "@file" as the file.
    if (*name == '=' || *name == '@') ++name;
    lua_pushfstring(L, kBinaryRefused, name);
    return LUA_ERRSYNTAX;
}

// load's reader: the pieces the script's function gives, the first one checked for the mark.
struct CPieceReader {
    const char* name;
    bool first = true;
};

const char* ReadPiece(lua_State* L, void* data, std::size_t* size)
{
    auto& reader = *static_cast<CPieceReader*>(data);
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
    // Slot 3 keeps the piece alive while the parser reads it.
    lua_replace(L, 3);
    const char* piece = lua_tolstring(L, 3, size);
    if (reader.first && *size > 0) {
        reader.first = false;
        if (piece[0] == kBinaryMark) {
            RefuseBinary(L, reader.name);
            lua_error(L);
        }
    }
    return piece;
}

// loadfile's reader over an open file, as Lua's own: a first line starting with "#" reads as an empty
// line, and a precompiled chunk starts at the file's first mark byte.
struct CFileChunkReader {
    std::FILE* file = nullptr;
    bool extraLine = false;
    char buffer[LUAL_BUFFERSIZE];
};

const char* ReadFileChunk(lua_State*, void* data, std::size_t* size)
{
    auto& reader = *static_cast<CFileChunkReader*>(data);
    if (reader.extraLine) {
        reader.extraLine = false;
        *size = 1;
        return "\n";
    }
    if (std::feof(reader.file)) return nullptr;
    *size = std::fread(reader.buffer, 1, sizeof reader.buffer, reader.file);
    return *size > 0 ? reader.buffer : nullptr;
}

// Places the reader at the chunk's start; true when the chunk is precompiled.
bool StartFileChunk(CFileChunkReader& reader, bool seekable)
{
    int c = std::getc(reader.file);
    if (c == '#') {
        reader.extraLine = true;
        while ((c = std::getc(reader.file)) != EOF && c != '\n') {}
        if (c == '\n') c = std::getc(reader.file);
    }
    if (c == kBinaryMark && seekable && std::fseek(reader.file, 0, SEEK_SET) == 0) {
        reader.extraLine = false;
        while ((c = std::getc(reader.file)) != EOF && c != kBinaryMark) {}
    }
    if (c != EOF) std::ungetc(c, reader.file);
    return c == kBinaryMark;
}

// Loads the file (standard input when path is null) onto the stack; a Lua status, an error value on failure.
int LoadFileChunk(lua_State* L, const char* path)
{
    const int nameIndex = lua_gettop(L) + 1;
    if (path) {
        lua_pushfstring(L, "@%s", path);
    } else {
        lua_pushliteral(L, "=stdin");
    }
    CFileChunkReader reader;
    platform::FileHandle owned;
    std::string opened;
    if (path) {
        errno = 0;
        owned = platform::OpenFileForReading(path, &opened);
        if (!owned) {
            const int error = errno;
            lua_pushfstring(L, "cannot open %s: %s", path, std::strerror(error ? error : ENOENT));
            lua_remove(L, nameIndex);
            return LUA_ERRFILE;
        }
        reader.file = owned.get();
    } else {
        reader.file = stdin;
    }
    const bool binary = StartFileChunk(reader, path != nullptr);
    // Where the file lies matters only for a precompiled chunk: source text loads from anywhere.
    const bool fromGame = binary && path && IsGameChunkFile(fileno(reader.file), opened);
    int status = 0;
    if (binary && !fromGame) {
        status = RefuseBinary(L, lua_tostring(L, nameIndex));
    } else {
        status = lua_load(L, ReadFileChunk, &reader, lua_tostring(L, nameIndex));
    }
    const bool readFailed = std::ferror(reader.file) != 0;
    if (readFailed && status == 0) {
        lua_pop(L, 1);
        lua_pushfstring(L, "cannot read %s", lua_tostring(L, nameIndex) + 1);
        status = LUA_ERRFILE;
    }
    if (!path) std::clearerr(stdin);
    lua_remove(L, nameIndex);
    return status;
}

// The loaded function, or nil and the error value.
int LoadResult(lua_State* L, int status)
{
    if (status == 0) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int GuardedLoadString(lua_State* L)
{
    std::size_t size = 0;
    const char* text = luaL_checklstring(L, 1, &size);
    return LoadResult(L, LoadStringChunk(L, text, size, luaL_optstring(L, 2, nullptr), "=(loadstring)"));
}

int GuardedLoad(lua_State* L)
{
    const char* name = luaL_optstring(L, 2, "=(load)");
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 3);
    CPieceReader reader{name};
    return LoadResult(L, lua_load(L, ReadPiece, &reader, name));
}

int GuardedLoadFile(lua_State* L)
{
    const char* path = luaL_optstring(L, 1, nullptr);
    return LoadResult(L, LoadFileChunk(L, path));
}

int GuardedDoFile(lua_State* L)
{
    const char* path = luaL_optstring(L, 1, nullptr);
    const int top = lua_gettop(L);
    if (LoadFileChunk(L, path) != 0) lua_error(L);
    lua_call(L, 0, LUA_MULTRET);
    return lua_gettop(L) - top;
}

// require's loader of Lua files (package.loaders[2]), as Lua's own: the first file along package.path,
// loaded as loadfile loads it; else the text of the files tried. Upvalue 1 is the package table.
int LoadModuleFile(lua_State* L)
{
    const char* name = luaL_checkstring(L, 1);
    const char* file = FindModuleFile(L, name, "path");
    if (!file) return 1;
    if (LoadFileChunk(L, file) != 0) return ModuleLoadError(L, name, file);
    return 1;
}

} // namespace

int ModuleLoadError(lua_State* L, const char* name, const char* file)
{
    return luaL_error(L, "error loading module '%s' from file '%s':\n\t%s", name, file, lua_tostring(L, -1));
}

const char* FindModuleFile(lua_State* L, const char* name, const char* pathField)
{
    lua_getfield(L, lua_upvalueindex(1), pathField);
    const char* templates = lua_tostring(L, -1);
    if (!templates) luaL_error(L, "'package.%s' must be a string", pathField);
    const char* asPath = luaL_gsub(L, name, ".", "/");
    lua_pushliteral(L, "");
    for (const char* at = templates; *at;) {
        while (*at == ';') ++at;
        if (!*at) break;
        const char* end = std::strchr(at, ';');
        if (!end) end = at + std::strlen(at);
        lua_pushlstring(L, at, static_cast<std::size_t>(end - at));
        const char* file = luaL_gsub(L, lua_tostring(L, -1), "?", asPath);
        lua_remove(L, -2);
        if (platform::OpenFileForReading(file)) return file;
        lua_pushfstring(L, "\n\tno file '%s'", file);
        lua_remove(L, -2);
        lua_concat(L, 2);
        at = end;
    }
    return nullptr;
}

bool IsGameChunkFile(int descriptor, const std::string& openedName)
{
    std::string reason;
    const CSaveFolder::ORIGIN origin = CSaveFolder::GetCodeOrigin(descriptor, openedName, reason);
    return origin == CSaveFolder::ORIGIN_GAME || origin == CSaveFolder::ORIGIN_INSTALLED;
}

bool IsPrecompiledChunk(const char* data, std::size_t size) { return size > 0 && data[0] == kBinaryMark; }

int LoadStringChunk(lua_State* L, const char* text, std::size_t size, const char* name, const char* unnamed)
{
    if (!name) name = IsPrecompiledChunk(text, size) ? unnamed : text;
    return LoadChunk(L, text, size, name, false);
}

int LoadChunk(lua_State* L, const char* data, std::size_t size, const char* name, bool allowBinary)
{
    if (!allowBinary && IsPrecompiledChunk(data, size)) return RefuseBinary(L, name);
    return luaL_loadbuffer(L, data, size, name);
}

void ConfineBinaryChunks(lua_State* L)
{
    static const luaL_Reg functions[] = {{"loadstring", GuardedLoadString},
                                         {"load", GuardedLoad},
                                         {"loadfile", GuardedLoadFile},
                                         {"dofile", GuardedDoFile},
                                         {nullptr, nullptr}};
    for (const luaL_Reg* f = functions; f->name; ++f) {
        lua_pushcfunction(L, f->func);
        lua_setglobal(L, f->name);
    }
    lua_getglobal(L, "package");
    if (lua_istable(L, -1)) {
        lua_getfield(L, -1, "loaders");
        if (lua_istable(L, -1)) {
            lua_pushvalue(L, -2);
            lua_pushcclosure(L, LoadModuleFile, 1);
            lua_rawseti(L, -2, 2);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

} // namespace velisto
