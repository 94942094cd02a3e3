// Field values of HTTP/1.1 heads, read alike by the client and the debug server.
#pragma once

#include <cstddef>
#include <string>

namespace velisto {

// The value of a field line that starts at index from (after the colon): blanks and tabs around it are no
// part of it, so "Content-Length: 5 " is a length of 5.
std::string TrimFieldValue(const std::string& line, std::size_t from = 0);

} // namespace velisto
