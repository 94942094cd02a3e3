// Searching a byte text for a single-byte character without matching inside multibyte characters.
#pragma once

#include <cstddef>
#include <string>

namespace velisto {

// Position of the first byte equal to c, scanning the text (up to its first NUL) from the start and
// stepping over every multibyte character of the encoding whole; the position of the end (the first
// NUL, or the size) when c does not occur. before, when given, receives the text before that position.
std::size_t FindCharMultiByte(char c, const std::string& text, std::string* before, int encoding);

} // namespace velisto
