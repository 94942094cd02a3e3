// Character-set conversion between the Japanese legacy encodings, UTF-8 and UTF-16, over iconv.
#pragma once

#include <string>
#include <string_view>

namespace velisto::platform {

enum class Charset {
    SHIFT_JIS,   // code page 932 with the NEC and IBM extensions; 0x5C stays a backslash
    EUC_JP,      // EUC-JP with the same extensions
    ISO_2022_JP, // 7-bit JIS with escape sequences
    UTF8,
    UTF16LE, // bytes, little-endian
};

// Converts a whole text. Never stops at bad input: an invalid or unmappable input sequence
// becomes U+FFFD when the target is UTF-8 or UTF-16 and "?" when it is a legacy charset,
// and the conversion goes on after it. Invalid UTF-8 is replaced per maximal ill-formed
// subsequence; an invalid byte of a legacy charset is replaced on its own.
// Thread-safe: the converters are cached per thread.
std::string ConvertCharset(std::string_view text, Charset from, Charset to);

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

} // namespace velisto::platform
