// An interpreter whose Lua holds the engine's object as the global `engine`, and helpers that run Lua as
// a game does and read back what it returned and logged.
#pragma once

#include <string>

#include "script/interpreter_fixture.h"

namespace velisto::test {

// The engine's object as the global `engine`, and `dump`, which writes any value as one text with its keys
// sorted, so a whole table compares in one line.
inline constexpr const char* kLuaHelpers =
    "[lua]\n"
    "function grab(obj) engine = obj end\n"
    "function dump(t)\n"
    "  if type(t) ~= 'table' then return tostring(t) end\n"
    "  local keys, parts = {}, {}\n"
    "  for k in pairs(t) do keys[#keys + 1] = k end\n"
    "  table.sort(keys, function(a, b) return tostring(a) < tostring(b) end)\n"
    "  for _, k in ipairs(keys) do parts[#parts + 1] = tostring(k) .. '=' .. dump(t[k]) end\n"
    "  return '{' .. table.concat(parts, ',') .. '}'\n"
    "end\n"
    "[/lua]\n"
    "[calllua function=grab]\n";

class LuaMethodsTest : public InterpreterTest {
protected:
    // Boots the helpers followed by the script; the helpers take lines 1 to 12 and blocks 0 and 1.
    CVelisto& BootWithHelpers(const std::string& script)
    {
        CVelisto& core = Boot(kLuaHelpers + script);
        Frame();
        return core;
    }
    // What the Lua code wrote to the log.
    std::string Run(const std::string& code)
    {
        CLua& lua = LuaOf(*m_core);
        const std::size_t before = Log().size();
        EXPECT_FALSE(lua.DoString(code)) << lua.GetLastError();
        return Log().substr(before);
    }
    // The value of the Lua expression, through dump.
    std::string Dump(const std::string& expression)
    {
        CLua& lua = LuaOf(*m_core);
        lua.ClearResponse();
        EXPECT_FALSE(lua.DoString("engine:setHttpResponse(dump(" + expression + "))")) << lua.GetLastError();
        return lua.GetLastError();
    }
};

} // namespace velisto::test
