// Multibyte-aware search for one character.
#include "framework/multibyte_search.h"

#include <algorithm>

#include "framework/text_encoding.h"

namespace velisto {

std::size_t FindCharMultiByte(char c, const std::string& text, std::string* before, int encoding)
{
    std::size_t end = text.find('\0');
    if (end == std::string::npos) end = text.size();
    std::size_t i = 0;
    while (i < end && text[i] != c) {
        int trail = 0;
        IsLeadByte(static_cast<unsigned char>(text[i]), encoding, &trail);
        // A character cut off by the end of the text ends the scan there.
        i = std::min(end, i + 1 + static_cast<std::size_t>(trail));
    }
    if (before) before->assign(text, 0, i);
    return i;
}

} // namespace velisto
