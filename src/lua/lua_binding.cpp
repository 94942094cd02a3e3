// The interpreter's Lua state: construction, chunks, calls by dotted name, the filters and Lua's debug lines.
#include "lua/lua_binding.h"

#include <luabind/luabind.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "framework/file.h"
#include "framework/script_block.h"
#include "framework/string_util.h"
#include "framework/text_encoding.h"
#include "lua/lua_chunks.h"
#include "lua/lua_persist.h"
#include "lua/lua_values.h"
#include "script/velisto.h"
#include "tags/debug_tags.h"

extern "C" {
#include "lauxlib.h"
#include "lualib.h"
int luaopen_socket_core(lua_State* L);
}

namespace velisto {

namespace {

using lua_values::ErrorText;

constexpr const char* kFunctionNotFound = "指定されたfunctionが見つかりません";
constexpr const char* kNoState = "the Lua state could not be created";
constexpr const char* kNotANumber = "%s: the filter returned a %s value, not a number";

// Runs protected: walks the dotted name's parts (the arguments) from the global table with ordinary
// indexing, so a metamethod may run and may fail. Leaves the value found, or nil.
// Plain C API only: an error unwinds this frame with a long jump.
int LookUpParts(lua_State* L)
{
    const int parts = lua_gettop(L);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    for (int i = 1; i <= parts; ++i) {
        lua_pushvalue(L, i);
        lua_gettable(L, -2);
        lua_remove(L, -2);
        if (!lua_toboolean(L, -1)) {
            lua_pushnil(L);
            return 1;
        }
    }
    return 1;
}

// Tables a name from outside data never walks through, by the names the libraries registered them under.
constexpr const char* kOutsideLibraries[] = {"os", "io", "debug", "package", "pluto", "socket", "socket.core"};

bool IsOutsideLibrary(lua_State* L, int index)
{
    index = index < 0 ? lua_gettop(L) + index + 1 : index;
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    bool outside = lua_rawequal(L, -1, index) != 0;
    for (const char* name : kOutsideLibraries) {
        if (outside) break;
        lua_getfield(L, -1, name);
        outside = lua_rawequal(L, -1, index) != 0;
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return outside;
}

// Runs protected: names (1..n) -> the Lua function the game's plain tables hold under them, or nil. Raw
// reads only, so no metamethod of the game runs on the way.
int LookUpGameParts(lua_State* L)
{
    const int parts = lua_gettop(L);
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    for (int i = 1; i <= parts; ++i) {
        if (!lua_istable(L, -1) || IsOutsideLibrary(L, -1)) {
            lua_pushnil(L);
            return 1;
        }
        lua_pushvalue(L, i);
        lua_rawget(L, -2);
        lua_remove(L, -2);
    }
    if (!lua_isfunction(L, -1) || lua_iscfunction(L, -1)) lua_pushnil(L);
    return 1;
}

// Runs protected: table (1), key (2) -> table[key], metamethods included.
int LookUpField(lua_State* L)
{
    lua_settop(L, 2);
    lua_gettable(L, 1);
    return 1;
}

// A filter's number as an integer, rounded to the nearest one (a tie to the even one), as the engine's
// Lua has always converted numbers; past the integers it saturates, and NaN is 0.
int RoundVerdict(lua_Number number)
{
    if (number != number) return 0;
    const double rounded = std::nearbyint(number);
    if (rounded >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (rounded <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(rounded);
}

void PushParameters(lua_State* L, const CScriptBlock::ParameterMap& parameters)
{
    lua_createtable(L, 0, static_cast<int>(parameters.size()));
    for (const auto& [key, value] : parameters) {
        lua_pushlstring(L, key.data(), key.size());
        lua_pushlstring(L, value.data(), value.size());
        lua_rawset(L, -3);
    }
}

} // namespace

bool CLua::CReference::IsSet() const { return m_ref != LUA_NOREF && m_ref != LUA_REFNIL; }

void CLua::CReference::Set(lua_State* L, int index)
{
    Reset(L);
    lua_pushvalue(L, index);
    m_ref = luaL_ref(L, LUA_REGISTRYINDEX);
}

void CLua::CReference::Reset(lua_State* L)
{
    if (L && IsSet()) luaL_unref(L, LUA_REGISTRYINDEX, m_ref);
    m_ref = LUA_NOREF;
}

void CLua::CReference::Push(lua_State* L) const { lua_rawgeti(L, LUA_REGISTRYINDEX, m_ref); }

CLua::CLua() = default;

std::shared_ptr<ILuaHost> MakeLua(CVelisto& owner) { return std::make_shared<CLua>(owner); }

CLua& LuaOf(CVelisto& owner) { return static_cast<CLua&>(owner.GetLua()); }

CLua::CLua(CVelisto& owner)
    : m_persistKey(std::make_unique<CPersistKey>(CPersistKey::InstallationKeyPath())), m_state(luaL_newstate()),
      m_owner(&owner)
{
    // Without a state every call fails with kNoState; nothing can be logged yet, the owner is being built.
    if (!m_state) return;
    luaL_openlibs(m_state);
    ConfineBinaryChunks(m_state);
    ConfineNativeModules(m_state);
    luabind::open(m_state);
    RegisterClass();
    luaopen_socket_core(m_state);
    lua_setglobal(m_state, "socket");
    OpenPersistence(m_state, *m_persistKey);
    ConfinePackagePaths();
    lua_settop(m_state, 0);
}

CLua::~CLua()
{
    m_tagFilter.Reset(m_state);
    m_eventFilter.Reset(m_state);
    m_logFilter.Reset(m_state);
    m_self.Reset(m_state);
    if (m_state) lua_close(m_state);
}

// Modules load only from the game folder, never from the system's Lua folders; with no game folder known
// Lua files come from the working folder and native modules from nowhere.
void CLua::ConfinePackagePaths()
{
    std::string folder = GetGameFolder();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const std::string path =
        (folder.empty() ? "./" : folder) + "?.lua;" + (folder.empty() ? "./" : folder) + "?/init.lua";
    const std::string cpath = folder.empty() ? std::string() : folder + "?.so";
    lua_getglobal(m_state, "package");
    if (!lua_istable(m_state, -1)) return;
    lua_pushlstring(m_state, path.data(), path.size());
    lua_setfield(m_state, -2, "path");
    lua_pushlstring(m_state, cpath.data(), cpath.size());
    lua_setfield(m_state, -2, "cpath");
    lua_pop(m_state, 1);
}

void CLua::PushSelf(lua_State* L) const { m_self.Push(L); }

bool CLua::ProtectedCall(int arguments, int results)
{
    if (lua_pcall(m_state, arguments, results, 0) == 0) return false;
    m_response = ErrorText(m_state);
    lua_pop(m_state, 1);
    return true;
}

bool CLua::DoString(const std::string& chunk)
{
    if (!m_state) {
        m_response = kNoState;
        return true;
    }
    const int top = lua_gettop(m_state);
    // Script and tool text is source: a precompiled chunk never comes from a string.
    bool failed = LoadStringChunk(m_state, chunk.data(), chunk.size(), nullptr, "=(string)") != 0;
    if (failed) {
        m_response = ErrorText(m_state);
    } else {
        failed = ProtectedCall(0, 0);
    }
    lua_settop(m_state, top);
    return failed;
}

bool CLua::CallFunction(const std::string& name, const std::map<std::string, std::string>& parameters)
{
    return Call(name, parameters, LookUpParts);
}

bool CLua::CallGameFunction(const std::string& name, const std::map<std::string, std::string>& parameters)
{
    return Call(name, parameters, LookUpGameParts);
}

bool CLua::Call(const std::string& name, const std::map<std::string, std::string>& parameters,
                int (*lookUp)(lua_State*))
{
    if (!m_state) {
        m_response = kNoState;
        return true;
    }
    // A copy: the function may change the hook text the name came from.
    std::vector<std::string> parts;
    SplitString(std::string(name), parts, ".", m_owner ? m_owner->GetScriptEncoding() : ENCODING_UTF8);
    bool found = !name.empty();
    for (const std::string& part : parts) found = found && !part.empty();
    const int top = lua_gettop(m_state);
    if (found) {
        lua_pushcfunction(m_state, lookUp);
        for (const std::string& part : parts) lua_pushlstring(m_state, part.data(), part.size());
        found = lua_pcall(m_state, static_cast<int>(parts.size()), 1, 0) == 0 && lua_isfunction(m_state, -1);
    }
    if (!found) {
        lua_settop(m_state, top);
        m_response = kFunctionNotFound;
        if (m_owner && m_owner->GetScriptEncoding() == ENCODING_SHIFT_JIS) m_response = ConvertUtf8ToSjis(m_response);
        return true;
    }
    PushSelf(m_state);
    if (!parameters.empty()) PushParameters(m_state, parameters);
    const bool failed = ProtectedCall(parameters.empty() ? 1 : 2, 0);
    lua_settop(m_state, top);
    return failed;
}

bool CLua::TakeVerdict(const char* filter, int& result)
{
    if (lua_type(m_state, -1) != LUA_TNUMBER) {
        char text[128];
        std::snprintf(text, sizeof text, kNotANumber, filter, luaL_typename(m_state, -1));
        m_response = text;
        return true;
    }
    result = RoundVerdict(lua_tonumber(m_state, -1));
    return false;
}

bool CLua::TagFilter(const CScriptBlock& block, int& result)
{
    result = 0;
    if (!m_state || !m_tagFilter.IsSet()) return false;
    const int top = lua_gettop(m_state);
    lua_pushcfunction(m_state, LookUpField);
    m_tagFilter.Push(m_state);
    lua_pushlstring(m_state, block.GetName().data(), block.GetName().size());
    bool failed = ProtectedCall(2, 1);
    if (!failed && lua_isfunction(m_state, -1)) {
        PushSelf(m_state);
        PushParameters(m_state, block.GetParameters());
        failed = ProtectedCall(2, 1) || TakeVerdict("TagFilter", result);
    }
    lua_settop(m_state, top);
    return failed;
}

bool CLua::EventFilter(const CScriptBlock& block, int& result)
{
    result = 0;
    if (!m_state || !m_eventFilter.IsSet()) return false;
    const int top = lua_gettop(m_state);
    m_eventFilter.Push(m_state);
    PushSelf(m_state);
    lua_pushlstring(m_state, block.GetName().data(), block.GetName().size());
    PushParameters(m_state, block.GetParameters());
    const bool failed = ProtectedCall(3, 1) || TakeVerdict("EventFilter", result);
    lua_settop(m_state, top);
    return failed;
}

bool CLua::LogFilter(const std::string& line, int& result)
{
    result = 0;
    if (!m_state || !m_logFilter.IsSet() || m_inLogFilter) return false;
    const int top = lua_gettop(m_state);
    m_logFilter.Push(m_state);
    PushSelf(m_state);
    lua_pushlstring(m_state, line.data(), line.size());
    m_inLogFilter = true;
    const bool failed = ProtectedCall(2, 1) || TakeVerdict("LogFilter", result);
    m_inLogFilter = false;
    lua_settop(m_state, top);
    // A failing log filter goes at once, so its error line and every later line are written.
    if (failed) m_logFilter.Reset(m_state);
    return failed;
}

void CLua::Log(lua_State* L, int level, const std::string& text, bool raw)
{
    if (!m_owner || !m_owner->GetDebugTags().Writes(level)) return;
    std::string line(2 * m_owner->GetCallStack().size(), ' ');
    std::string file;
    int callerLine = 0;
    if (raw) {
        // No position.
    } else if (CallerInFile(L, file, callerLine)) {
        line += file + "(" + std::to_string(callerLine) + "): ";
    } else {
        line += "Lua: ";
    }
    line += text;
    line += '\n';
    m_owner->GetDebugTags().WriteConsole(line);
}

bool CLua::CallerInFile(lua_State* L, std::string& file, int& line)
{
    lua_Debug caller{};
    if (!L || !lua_getstack(L, 1, &caller) || !lua_getinfo(L, "Sl", &caller) || caller.source[0] != '@') return false;
    file = caller.source + 1;
    line = caller.currentline;
    return true;
}

void CLua::ReportError(lua_State* L, const std::string& message)
{
    if (!m_owner) return;
    Log(L, 1, m_owner->GetScriptEncoding() == ENCODING_SHIFT_JIS ? ConvertUtf8ToSjis(message) : message, false);
}

} // namespace velisto
