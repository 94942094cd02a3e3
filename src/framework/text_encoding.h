// Encoding types of texts: the process-wide type, lead bytes, and conversions between the types.
#pragma once

#include <string>

namespace velisto {

// Encoding types of texts: the process-wide one, and the one every helper takes as an argument.
enum : int { ENCODING_SHIFT_JIS = 0, ENCODING_EUC_JP = 1, ENCODING_UTF8 = 2 };

int GetProcessEncoding();
void SetProcessEncoding(int encoding);

// True when the byte starts a multibyte character in the encoding; trailCount gets its trail bytes.
inline bool IsLeadByte(unsigned char byte, int encoding, int* trailCount = nullptr)
{
    int trail = 0;
    switch (encoding) {
    case ENCODING_SHIFT_JIS:
        if (static_cast<unsigned char>((byte ^ 0x20) - 0xA1) < 60) trail = 1;
        break;
    case ENCODING_EUC_JP:
        if ((byte >= 0xA1 && byte <= 0xF4) || byte == 0x8E) trail = 1;
        break;
    case ENCODING_UTF8:
        if (byte & 0x80) {
            // Leading one bits minus one; a stray continuation byte is a sequence of its own.
            int ones = 0;
            for (unsigned bit = 0x80; bit && (byte & bit); bit >>= 1) ++ones;
            if (trailCount) *trailCount = ones - 1;
            return true;
        }
        break;
    default: break;
    }
    if (trailCount) *trailCount = trail;
    return trail != 0;
}

// Conversions. Types are the encoding types above plus ENCODING_JIS (ISO-2022-JP), which the
// conversions accept and the other helpers treat as single-byte text. Invalid or unmappable
// input becomes U+FFFD in UTF-8 and UTF-16 results and "?" in the others; conversion goes on.
// Unknown types, and equal types, return the text unchanged.
constexpr int ENCODING_JIS = 3;
std::string ConvertEncoding(const std::string& text, int fromType, int toType);
std::string ConvertSjisToUtf8(const std::string& text);
std::string ConvertUtf8ToSjis(const std::string& text);
std::u16string ConvertUtf8ToUtf16(const std::string& text);
std::string ConvertUtf16ToUtf8(const std::u16string& text);

} // namespace velisto
