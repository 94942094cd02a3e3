// The method of the class "CLua" that overrides key states for the rest of a frame: tests and games
// drive the input through it.
#include <luabind/luabind.hpp>

#include <cstdint>
#include <string>

#include "framework/input.h"
#include "lua/lua_binding.h"
#include "lua/lua_values.h"
#include "script/velisto.h"

namespace velisto {

using namespace lua_values;

void CLua::OverrideKey(const Object& value)
{
    if (!m_owner) return;
    lua_State* L = value.interpreter();
    const std::string badArgument = std::string("overrideKey") + kBadArgument;
    if (!IsTable(value)) {
        ReportError(L, badArgument);
        return;
    }
    std::int32_t key = -1;
    std::int32_t status = -1;
    for (luabind::iterator entry(value), end; entry != end; ++entry) {
        const luabind::object name = entry.key();
        const luabind::object item = *entry;
        if (!IsText(name) || !IsNumber(item)) continue;
        const std::string text = ToText(name);
        std::int32_t* slot = text == "key" ? &key : text == "status" ? &status : nullptr;
        if (slot && ToInt32(item, *slot)) {
            ReportError(L, badArgument);
            return;
        }
    }
    // Bit 0 marks the override; the state bits above it answer the queries.
    const std::uint32_t word = status == -1 ? 0u : (static_cast<std::uint32_t>(status) & 63u) | 1u;
    CVelistoInput& input = m_owner->GetInput();
    if (key == -1) {
        for (int code = 0; code < INPUT_CODE_COUNT; ++code) input.SetOverride(code, word);
        return;
    }
    if (key < 0 || key >= INPUT_CODE_COUNT) {
        ReportError(L, badArgument);
        return;
    }
    input.SetOverride(key, word);
}

} // namespace velisto
