// Field values of HTTP/1.1 heads, read alike by the client and the debug server.
#include "net/http_field.h"

namespace velisto {

std::string TrimFieldValue(const std::string& line, std::size_t from)
{
    const std::size_t start = line.find_first_not_of(" \t", from);
    if (start == std::string::npos) return std::string();
    return line.substr(start, line.find_last_not_of(" \t") + 1 - start);
}

} // namespace velisto
