// Checks and conversions of the one Lua value a method of the class "CLua" takes.
#pragma once

#include <luabind/luabind.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace velisto::lua_values {

// The method's name followed by this is its argument error.
inline constexpr const char* kBadArgument = "の引数が不正です";

inline bool IsText(const luabind::object& value) { return luabind::type(value) == LUA_TSTRING; }
inline bool IsTable(const luabind::object& value) { return luabind::type(value) == LUA_TTABLE; }
inline bool IsNumber(const luabind::object& value) { return luabind::type(value) == LUA_TNUMBER; }
inline bool IsBoolean(const luabind::object& value) { return luabind::type(value) == LUA_TBOOLEAN; }
inline bool IsFunction(const luabind::object& value) { return luabind::type(value) == LUA_TFUNCTION; }

// Every byte of a Lua string, zero bytes included.
inline std::string ToText(const luabind::object& value)
{
    lua_State* L = value.interpreter();
    value.push(L);
    std::size_t size = 0;
    const char* bytes = lua_tolstring(L, -1, &size);
    std::string text(bytes ? bytes : "", bytes ? size : 0);
    lua_pop(L, 1);
    return text;
}

inline double ToNumber(const luabind::object& value) { return luabind::object_cast<double>(value); }

// A number as an integer, cut toward zero as lua_tointeger does; true when it is not finite or its
// integer part does not fit, so a value never wraps into another one.
[[nodiscard]] inline bool ToInt32(const luabind::object& value, std::int32_t& out)
{
    const double number = std::trunc(ToNumber(value));
    if (!std::isfinite(number) || number < std::numeric_limits<std::int32_t>::min() ||
        number > std::numeric_limits<std::int32_t>::max())
        return true;
    out = static_cast<std::int32_t>(number);
    return false;
}

// The error value on the stack's top as text; numbers read as their text, other values by their type.
inline std::string ErrorText(lua_State* L)
{
    if (lua_type(L, -1) == LUA_TSTRING || lua_type(L, -1) == LUA_TNUMBER) {
        std::size_t size = 0;
        const char* text = lua_tolstring(L, -1, &size);
        return std::string(text, size);
    }
    return std::string("(error object is a ") + lua_typename(L, lua_type(L, -1)) + " value)";
}

// The text under a text key of a table: only a text value counts.
inline bool FieldText(const luabind::object& key, const luabind::object& item, const char* name, std::string& out)
{
    if (!IsText(key) || !IsText(item) || ToText(key) != name) return false;
    out = ToText(item);
    return true;
}

} // namespace velisto::lua_values
