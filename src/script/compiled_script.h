// Reader of compiled scripts ("KSB"): block and label records after a magic and a record count.
#pragma once

#include <cstddef>
#include <cstdint>

#include "framework/script_block.h"

namespace velisto {

// True when the bytes begin with "KSB" and byte 4 is 0; anything else is a text script.
bool IsCompiledScript(const std::uint8_t* data, std::size_t size);

// Appends the blocks and sets the labels of the records. Every length and count is checked
// against the bytes present: a record that runs past the end stops the reading, and what was
// read before it stays. Returns true when the data was cut short (or is not a compiled script).
[[nodiscard]] bool ReadCompiledScript(const std::uint8_t* data, std::size_t size, ScriptBlockList& blocks,
                                      ScriptLabelMap& labels);

} // namespace velisto
