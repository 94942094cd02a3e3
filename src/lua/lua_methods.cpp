// The class "CLua" as scripts see it: registration of its 43 methods and those that drive the interpreter.
#include <luabind/luabind.hpp>

#include <cmath>
#include <cstdio>

#include "framework/script_block.h"
#include "framework/system_util.h"
#include "lua/lua_binding.h"
#include "lua/lua_values.h"
#include "script/velisto.h"
#include "tags/debug_tags.h"

namespace velisto {

namespace {

using lua_values::IsTable;
using lua_values::IsText;
using lua_values::kBadArgument;
using lua_values::ToText;

// Numbers become integer texts; a double keeps millisecond times exact far past what a float holds.
std::string NumberText(double number)
{
    // The 512-byte buffer holds any "%.0f" of a floored double; even the largest double prints as
    // 309 digits.
    char text[512];
    // Adding zero turns a negative zero into zero.
    std::snprintf(text, sizeof text, "%.0f", std::floor(number) + 0.0);
    return text;
}

// Every CLua instance prints as the same fixed text under Lua's tostring, whatever its state.
std::string DescribeEngineObject(const CLua&) { return "Engine Object"; }

} // namespace

// Called once the Lua state exists; the class has to be registered before the object below can
// wrap this pointer as a CLua.
void CLua::RegisterClass()
{
    using luabind::class_;
    // The default constructor is what a script calls as CLua(); per the header such an instance
    // has no interpreter, so its methods return at their m_owner checks.
    luabind::module(m_state)[class_<CLua>("CLua")
                                 .def(luabind::constructor<>())
                                 .def("__tostring", &DescribeEngineObject)
                                 .def("include", &CLua::Include)
                                 .def("debug", &CLua::Debug)
                                 .def("debugSkip", &CLua::DebugSkip)
                                 .def("setHttpResponse", &CLua::SetHttpResponse)
                                 .def("now", &CLua::Now)
                                 .def("random", &CLua::Random)
                                 .def("convertEncoding", &CLua::ConvertEncoding)
                                 .def("file", &CLua::File)
                                 .def("isFileExists", &CLua::IsFileExists)
                                 .def("setMagicPath", &CLua::SetMagicPath)
                                 .def("tag", &CLua::Tag)
                                 .def("enqueueTag", &CLua::EnqueueTag)
                                 .def("var", &CLua::Var)
                                 .def("setTagFilter", &CLua::SetTagFilter)
                                 .def("setEventFilter", &CLua::SetEventFilter)
                                 .def("setLogFilter", &CLua::SetLogFilter)
                                 .def("getScriptStatus", &CLua::GetScriptStatus)
                                 .def("setScriptStatus", &CLua::SetScriptStatus)
                                 .def("getScriptWaitReason", &CLua::GetScriptWaitReason)
                                 .def("getScriptStack", &CLua::GetScriptStack)
                                 .def("setScriptStack", &CLua::SetScriptStack)
                                 .def("getScriptBlock", &CLua::GetScriptBlock)
                                 .def("restoreFontCache", &CLua::RestoreFontCache)
                                 .def("setEventHandler", &CLua::SetEventHandler)
                                 .def("bindSurface", &CLua::BindSurface)
                                 .def("bindSurfaceAsync", &CLua::BindSurfaceAsync)
                                 .def("unbindSurface", &CLua::UnbindSurface)
                                 .def("clearSurfaceLoadQueue", &CLua::ClearSurfaceLoadQueue)
                                 .def("isLoadingSurface", &CLua::IsLoadingSurface)
                                 .def("isPush", &CLua::IsPush)
                                 .def("isDown", &CLua::IsDown)
                                 .def("isDownEdge", &CLua::IsDownEdge)
                                 .def("isUpEdge", &CLua::IsUpEdge)
                                 .def("isDecide", &CLua::IsDecide)
                                 .def("getMousePoint", &CLua::GetMousePoint)
                                 .def("getTouchCount", &CLua::GetTouchCount)
                                 .def("getTouchPoint", &CLua::GetTouchPoint)
                                 .def("setUseMultiTouch", &CLua::SetUseMultiTouch)
                                 .def("setUseTouchHold", &CLua::SetUseTouchHold)
                                 .def("setFlickSensitivity", &CLua::SetFlickSensitivity)
                                 .def("overrideKey", &CLua::OverrideKey)
                                 .def("callShellExecute", &CLua::CallShellExecute)
                                 .def("writeClipboard", &CLua::WriteClipboard)];
    // Wraps the engine's own instance, pushes it and keeps it as a registry reference in m_self
    // for PushSelf; the pop leaves the stack as it was found.
    luabind::object self(m_state, this);
    self.push(m_state);
    m_self.Set(m_state, -1);
    lua_pop(m_state, 1);
}

void CLua::ReportBadArgument(lua_State* L, const char* method) { ReportError(L, std::string(method) + kBadArgument); }

// Returns true only when the value is neither text nor table; a table with no usable entries still
// yields a block with no name and no parameters.
bool CLua::ToScriptBlock(const Object& value, CScriptBlock& block)
{
    lua_State* L = value.interpreter();
    std::string source;
    int line = 0;
    if (m_owner->GetDebugTags().GetMode() != 0 && CallerInFile(L, source, line)) {
        block.SetLine(-line);
        block.SetSourceName(source);
    } else {
        block.SetLine(-1);
    }
    if (IsText(value)) {
        block.SetName(ToText(value));
        return false;
    }
    if (!IsTable(value)) return true;
    // Only key 1 names the tag; other numeric keys, and entries whose key or value has another
    // type, are skipped without error. Example: {"wait", time=500.7} gives name "wait" and
    // parameter time="500".
    for (luabind::iterator entry(value), end; entry != end; ++entry) {
        const luabind::object key = entry.key();
        const luabind::object item = *entry;
        if (luabind::type(key) == LUA_TNUMBER && IsText(item)) {
            if (luabind::object_cast<double>(key) == 1.0) block.SetName(ToText(item));
        } else if (IsText(key) && IsText(item)) {
            block.SetParameter(ToText(key), ToText(item));
        } else if (IsText(key) && luabind::type(item) == LUA_TNUMBER) {
            block.SetParameter(ToText(key), NumberText(luabind::object_cast<double>(item)));
        }
    }
    return false;
}

void CLua::Debug(const Object& value)
{
    // With debug mode off, calls return silently, even with a bad argument.
    if (!m_owner || m_owner->GetDebugTags().GetMode() == 0) return;
    lua_State* L = value.interpreter();
    if (IsText(value)) {
        Log(L, 0, ToText(value), false);
        return;
    }
    if (!IsTable(value)) {
        ReportBadArgument(L, "debug");
        return;
    }
    // Without a data entry the empty text is logged, at level 0 unless level is given, and not
    // raw.
    int level = 0;
    std::string data;
    bool raw = false;
    // Any entry outside the three known keys and types aborts the whole call, and nothing is
    // logged. Example: {level=2, data="x"} logs "x" at level 2 with the caller's line; {level=2,
    // colour="red"} logs nothing.
    for (luabind::iterator entry(value), end; entry != end; ++entry) {
        const luabind::object key = entry.key();
        const luabind::object item = *entry;
        const std::string name = IsText(key) ? ToText(key) : std::string();
        if (name == "level" && luabind::type(item) == LUA_TNUMBER && !lua_values::ToInt32(item, level)) {
            // A level that is no 32-bit integer falls through to the argument error.
        } else if (name == "data" && IsText(item)) {
            data = ToText(item);
        } else if (name == "raw" && luabind::type(item) == LUA_TBOOLEAN) {
            raw = luabind::object_cast<bool>(item);
        } else {
            ReportBadArgument(L, "debug");
            return;
        }
    }
    Log(L, level, data, raw);
}

void CLua::SetHttpResponse(const Object& value)
{
    if (!m_owner) return;
    if (!IsText(value)) {
        ReportBadArgument(value.interpreter(), "setHttpResponse");
        return;
    }
    // This is the same text GetLastError returns, so a later failed call or ClearResponse replaces
    // it.
    m_response = ToText(value);
}

CLua::Object CLua::Now()
{
    // The mask keeps the low 31 bits of the time, so scripts see 0 to 2147483647, never a negative
    // value.
    if (!m_owner) return Object();
    // A double holds every millisecond count exactly.
    return Object(m_state, static_cast<double>(GetTime() & 0x7FFFFFFFu));
}

CLua::Object CLua::Random()
{
    if (!m_owner) return Object();
    return Object(m_state, static_cast<double>(m_owner->NextRandom()));
}

// Dispatched at once through the interpreter, unlike EnqueueTag, which appends the block to the
// caret's pending list.
void CLua::Tag(const Object& value)
{
    if (!m_owner) return;
    CScriptBlock block;
    if (ToScriptBlock(value, block)) {
        ReportBadArgument(value.interpreter(), "tag");
        return;
    }
    m_owner->DispatchTag(block, false);
}

void CLua::EnqueueTag(const Object& value)
{
    if (!m_owner) return;
    CScriptBlock block;
    if (ToScriptBlock(value, block)) {
        ReportBadArgument(value.interpreter(), "tag");
        return;
    }
    m_owner->GetCaret().pendingBlocks.push_back(std::move(block));
}

CLua::Object CLua::Var(const Object& value)
{
    if (!m_owner) return Object();
    lua_State* L = value.interpreter();
    if (!IsText(value)) {
        ReportBadArgument(L, "var");
        return Object();
    }
    // The result is built on the calling interpreter from whatever Evaluate returns for the
    // expression text.
    return Object(L, m_owner->GetVariables().Evaluate(ToText(value)));
}

void CLua::SetTagFilter(const Object& value)
{
    if (!m_owner) return;
    // The tag filter takes a table, while the event and log filters below take functions.
    if (!IsTable(value)) {
        ReportBadArgument(value.interpreter(), "setTagFilter");
        return;
    }
    // Pushed and referenced from the registry so Lua's collector keeps the value after the script
    // drops it; the pop rebalances the stack.
    value.push(m_state);
    m_tagFilter.Set(m_state, -1);
    lua_pop(m_state, 1);
}

void CLua::SetEventFilter(const Object& value)
{
    if (!m_owner) return;
    if (luabind::type(value) != LUA_TFUNCTION) {
        ReportBadArgument(value.interpreter(), "setEventFilter");
        return;
    }
    // Same registry pattern as the tag filter, for a function value.
    value.push(m_state);
    m_eventFilter.Set(m_state, -1);
    lua_pop(m_state, 1);
}

void CLua::SetLogFilter(const Object& value)
{
    if (!m_owner) return;
    if (luabind::type(value) != LUA_TFUNCTION) {
        ReportBadArgument(value.interpreter(), "setLogFilter");
        return;
    }
    // Same registry pattern, for the log filter's function.
    value.push(m_state);
    m_logFilter.Set(m_state, -1);
    lua_pop(m_state, 1);
}

CLua::Object CLua::GetScriptStatus()
{
    if (!m_owner) return Object();
    // The interpreter's status is handed to Lua as a number.
    return Object(m_state, static_cast<double>(m_owner->GetStatus()));
}

// Directly, without the entry actions or hooks of a state change.
void CLua::SetScriptStatus(const Object& value)
{
    if (!m_owner) return;
    if (luabind::type(value) != LUA_TNUMBER) {
        ReportBadArgument(value.interpreter(), "setScriptStatus");
        return;
    }
    std::int32_t state = 0;
    // A number that passes the type check still fails here when it is no 32-bit integer, with the
    // same error text.
    if (lua_values::ToInt32(value, state)) {
        ReportBadArgument(value.interpreter(), "setScriptStatus");
        return;
    }
    // Set on the caret itself.
    m_owner->GetCaret().SetStatus(state);
}

void CLua::SetEventHandler(const Object& value)
{
    if (!m_owner) return;
    if (!IsTable(value)) {
        ReportBadArgument(value.interpreter(), "setEventHandler");
        return;
    }
    // Each recognised key names the hook text to store; an entry whose value is not text, or whose
    // name matches no slot, changes nothing.
    CLuaHooks& hooks = m_owner->GetHooks();
    // onClickWait and onClickWaitIn both set CLICK_WAIT_IN; given both, the one the table walk
    // visits last wins, and Lua's table order is not fixed.
    const std::pair<const char*, CLuaHooks::HOOK> slots[] = {
        {"onEnterFrame", CLuaHooks::ENTER_FRAME},
        {"onClickWait", CLuaHooks::CLICK_WAIT_IN},
        {"onClickWaitIn", CLuaHooks::CLICK_WAIT_IN},
        {"onClickWaitOut", CLuaHooks::CLICK_WAIT_OUT},
        {"onSave", CLuaHooks::SAVE},
        {"onLoad", CLuaHooks::LOAD},
        {"onDebugSkipOut", CLuaHooks::DEBUG_SKIP_OUT},
    };
    for (luabind::iterator entry(value), end; entry != end; ++entry) {
        const luabind::object item = *entry;
        // The value is checked before the key, so a non-text key with a non-text value is skipped
        // without reaching the cast.
        if (!IsText(item)) continue;
        // A key that is no text raises luabind's cast error, as the binding always has.
        const std::string key = luabind::object_cast<std::string>(entry.key());
        for (const auto& [name, hook] : slots) {
            if (key == name) hooks.Set(hook, ToText(item));
        }
    }
}

} // namespace velisto
