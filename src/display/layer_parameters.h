// The sixteen display attributes every layer tag shares, and how their texts become property values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "display/display_object.h"
#include "framework/script_block.h"

namespace velisto {

// Applies each common attribute the block carries to the target, in a fixed order; absent ones leave
// the property as it is, and words or part counts it does not know are ignored. Never fails.
void ApplyLayerParameters(const std::shared_ptr<IDisplayObject>& target, const CScriptBlock& block);

// The C library's strtoul in base 16 ("0x" optional, invalid text 0), kept to 32 bits: larger values
// give the largest one, and a leading "-" wraps as strtoul does.
std::uint32_t ParseHexAttribute(const std::string& text);

} // namespace velisto
