// The methods of "CLua" that reach the stage's surfaces, the input's key and mouse state and the touch handler.
#include <luabind/luabind.hpp>

#include <cmath>
#include <cstdint>
#include <map>

#include "display/surface_manager.h"
#include "framework/input.h"
#include "framework/touch.h"
#include "lua/lua_binding.h"
#include "lua/lua_values.h"
#include "script/velisto.h"
#include "stage/stage.h"

namespace velisto {

using namespace lua_values;

namespace {

// Lua numbers hold every integer up to this size exactly; larger touch ids could not come back as keys.
constexpr std::int64_t kExactIntegerLimit = std::int64_t{1} << 53;
// Filled with the id cast to long long, and logged once for each touch that GetTouchPoint skips.
constexpr const char* kTouchIdTooLarge = "getTouchPoint: touch id %lld cannot be a Lua number; that touch is left out";

// A Lua number as an int; anything else, a NaN, an infinity or a value out of range is refused rather
// than cut to some other key. True on failure.
bool ToInt(const luabind::object& value, int& result)
{
    // A non-number never reaches ToInt32, so result keeps the caller's default; for a number,
    // ToInt32's true result is passed on as the failure.
    return !lua_values::IsNumber(value) || lua_values::ToInt32(value, result);
}

// The key queries: the override table first, then the polled state of the frame.
luabind::object QueryKey(CLua& lua, const luabind::object& value, const char* method, bool (CVelistoInput::*query)(int))
{
    // Shared by the five key queries; method names the Lua function in the bad-argument report.
    CVelisto* owner = lua.GetOwner();
    if (!owner) return luabind::object();
    int code = 0;
    if (ToInt(value, code)) {
        lua.ReportBadArgument(value.interpreter(), method);
        return luabind::object();
    }
    // query is a member pointer such as &CVelistoInput::IsDown, called on the owner's input with
    // the converted code; its bool goes back to Lua as a boolean.
    return luabind::object(lua.GetState(), (owner->GetInput().*query)(code));
}

} // namespace

// Acquires the named surface with false as the second argument; BindSurfaceAsync makes the same
// call with true.
void CLua::BindSurface(const Object& value)
{
    if (!m_owner) return;
    if (!IsText(value)) {
        ReportBadArgument(value.interpreter(), "bindSurface");
        return;
    }
    // The manager keeps the use; the surface itself is not needed here.
    m_owner->GetStage().GetSurfaceManager()->Acquire(ToText(value), false);
}

void CLua::BindSurfaceAsync(const Object& value)
{
    if (!m_owner) return;
    if (!IsText(value)) {
        ReportBadArgument(value.interpreter(), "bindSurfaceAsync");
        return;
    }
    m_owner->GetStage().GetSurfaceManager()->Acquire(ToText(value), true);
}

void CLua::UnbindSurface(const Object& value)
{
    if (!m_owner) return;
    if (!IsText(value)) {
        ReportBadArgument(value.interpreter(), "unbindSurface");
        return;
    }
    m_owner->GetStage().GetSurfaceManager()->Unbind(ToText(value));
}

void CLua::ClearSurfaceLoadQueue()
{
    if (!m_owner) return;
    m_owner->GetStage().GetSurfaceManager()->ClearRequests();
}

CLua::Object CLua::IsLoadingSurface(const Object& value)
{
    if (!m_owner) return Object();
    CSurfaceManager& manager = *m_owner->GetStage().GetSurfaceManager();
    // A text argument asks about that one name; any other value, nil included, asks whether any
    // request is pending, and nothing is reported as a bad argument.
    const bool loading = IsText(value) ? manager.IsQueued(ToText(value)) : manager.HasPending();
    return Object(m_state, loading);
}

// Each Lua name maps to one input query: isPush to IsTriggered, isDown to IsDown, isDownEdge to
// IsPressed, isUpEdge to IsReleased, isDecide to IsClicked.
CLua::Object CLua::IsPush(const Object& value) { return QueryKey(*this, value, "isPush", &CVelistoInput::IsTriggered); }
CLua::Object CLua::IsDown(const Object& value) { return QueryKey(*this, value, "isDown", &CVelistoInput::IsDown); }
CLua::Object CLua::IsDownEdge(const Object& value)
{
    return QueryKey(*this, value, "isDownEdge", &CVelistoInput::IsPressed);
}
CLua::Object CLua::IsUpEdge(const Object& value)
{
    return QueryKey(*this, value, "isUpEdge", &CVelistoInput::IsReleased);
}
CLua::Object CLua::IsDecide(const Object& value)
{
    return QueryKey(*this, value, "isDecide", &CVelistoInput::IsClicked);
}

CLua::Object CLua::GetMousePoint()
{
    if (!m_owner) return Object();
    const TPoint<float> cursor = m_owner->GetInput().GetCursor();
    Object point = luabind::newtable(m_state);
    // The cursor's floats are widened to double as they are, with no rounding, unlike the touch
    // points below.
    point["x"] = static_cast<double>(cursor.GetX());
    point["y"] = static_cast<double>(cursor.GetY());
    return point;
}

CLua::Object CLua::GetTouchCount()
{
    if (!m_owner) return Object();
    return Object(m_state, static_cast<double>(m_owner->GetTouch().GetTouchCount()));
}

CLua::Object CLua::GetTouchPoint()
{
    if (!m_owner) return Object();
    const CVelistoInput& input = m_owner->GetInput();
    const float scale = input.GetScale();
    const float offsetX = input.GetOffsetX();
    const float offsetY = input.GetOffsetY();
    // The touch handler fills a local map ordered by id, and the loop reads that map.
    std::map<std::int64_t, TouchTrack> tracks;
    m_owner->GetTouch().CopyTracks(tracks);
    Object points = luabind::newtable(m_state);
    for (const auto& [id, track] : tracks) {
        // Ids from -2^53 to 2^53 inclusive pass. One past, such as 2^53 + 1, would become the same
        // double as 2^53 and share its key, so it is logged and skipped.
        if (id > kExactIntegerLimit || id < -kExactIntegerLimit) {
            char text[160];
            std::snprintf(text, sizeof text, kTouchIdTooLarge, static_cast<long long>(id));
            Log(m_state, 1, text, false);
            continue;
        }
        const TPoint<int>& at = track.current.position;
        // In single precision, as the mouse is converted; halves go up.
        const float x = std::floor((static_cast<float>(at.GetX()) - offsetX) * scale + 0.5f);
        // Example: a raw x of 31 with offsetX 10 and scale 0.5 gives 21 * 0.5 = 10.5, plus 0.5 is
        // 11, floored to 11; a raw 30 gives 10.0 + 0.5, floored to 10.
        const float y = std::floor((static_cast<float>(at.GetY()) - offsetY) * scale + 0.5f);
        Object point = luabind::newtable(m_state);
        point["x"] = static_cast<double>(x);
        point["y"] = static_cast<double>(y);
        // Each point is keyed by its touch id as a Lua number, which is exact for any id within
        // the limit checked above.
        points[static_cast<double>(id)] = point;
    }
    return points;
}

void CLua::SetUseMultiTouch(const Object& value)
{
    if (!m_owner) return;
    int mode = 0;
    if (ToInt(value, mode)) {
        ReportBadArgument(value.interpreter(), "setUseMultiTouch");
        return;
    }
    // mode reaches SetMaxTouches unchanged; a non-number, NaN or out-of-range value is refused
    // before the call.
    m_owner->GetTouch().SetMaxTouches(mode);
}

void CLua::SetUseTouchHold(const Object& value)
{
    if (!m_owner) return;
    if (luabind::type(value) != LUA_TBOOLEAN) {
        ReportBadArgument(value.interpreter(), "setUseTouchHold");
        return;
    }
    // Only a real boolean is accepted, so 0 or nil is refused rather than read as false; true
    // becomes 1 and false 0.
    m_owner->GetTouch().SetLongPressEnabled(luabind::object_cast<bool>(value) ? 1 : 0);
}

void CLua::SetFlickSensitivity(const Object& value)
{
    if (!m_owner) return;
    int pixels = 0;
    if (ToInt(value, pixels)) {
        ReportBadArgument(value.interpreter(), "setFlickSensitivity");
        return;
    }
    m_owner->GetTouch().SetFlickThreshold(pixels);
}

void CLua::OverrideKey(const Object& value)
{
    if (!m_owner) return;
    lua_State* L = value.interpreter();
    if (luabind::type(value) != LUA_TTABLE) {
        ReportBadArgument(L, "overrideKey");
        return;
    }
    int key = -1;
    int status = -1;
    // Entries whose key is not text, or whose name is neither key nor status, are skipped. A key
    // or status given as a non-number is skipped too and keeps its -1.
    for (luabind::iterator entry(value), end; entry != end; ++entry) {
        const luabind::object name = entry.key();
        if (!IsText(name)) continue;
        const std::string field = ToText(name);
        int* target = field == "key" ? &key : field == "status" ? &status : nullptr;
        const luabind::object item = *entry;
        if (!target || luabind::type(item) != LUA_TNUMBER) continue;
        // A number no int holds names no key and no state: refused, not cut to another.
        if (ToInt(item, *target)) {
            ReportBadArgument(L, "overrideKey");
            return;
        }
    }
    // A key of -1, given or absent, means every code; any other value outside 0 to
    // INPUT_CODE_COUNT - 1 is refused before any override is written.
    if (key != -1 && (key < 0 || key >= INPUT_CODE_COUNT)) {
        ReportBadArgument(L, "overrideKey");
        return;
    }
    // Without status the word is 0. Otherwise it is the status's low six bits with bit 0 set:
    // status 6 gives 7, status 64 gives 1, and status -2 gives 63.
    const std::uint32_t word = status == -1 ? 0 : ((static_cast<std::uint32_t>(status) & 63u) | 1u);
    CVelistoInput& input = m_owner->GetInput();
    if (key != -1) {
        input.SetOverride(key, word);
        return;
    }
    // With no key, every code from 0 to INPUT_CODE_COUNT - 1 gets the same word.
    for (int code = 0; code < INPUT_CODE_COUNT; ++code) input.SetOverride(code, word);
}

} // namespace velisto
