// Reading a block's attribute texts as numbers, colours and flags, for every tag and layer.
#include "framework/script_attributes.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace velisto::attributes {

namespace {

// The C locale's blanks are the space and the bytes from tab through carriage return ('\t' to
// '\r'), as isspace takes them.
bool IsCSpace(unsigned char byte) { return byte == ' ' || (byte >= '\t' && byte <= '\r'); }

} // namespace

std::int32_t ParseInt(const std::string& text)
{
    std::size_t i = 0;
    while (i < text.size() && IsCSpace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // A negative number may reach 2147483648, one past INT_MAX; it is held in 64 bits so its
    // negation gives exactly INT_MIN.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(INT_MIN) : INT_MAX;
    std::int64_t magnitude = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        magnitude = magnitude * 10 + (text[i] - '0');
        // Stopping once the limit is reached keeps magnitude from growing however many digits
        // follow: "99999999999" gives 2147483647, and "-3000000000" gives INT_MIN.
        if (magnitude >= limit) {
            magnitude = limit;
            break;
        }
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::int32_t ReadInt(const CScriptBlock& block, const std::string& key) { return ParseInt(block.GetParameter(key)); }

double ParseReal(const std::string& text) { return std::atof(text.c_str()); }

double ReadReal(const CScriptBlock& block, const std::string& key) { return ParseReal(block.GetParameter(key)); }

std::uint32_t ParseHex(const std::string& text)
{
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), nullptr, 16);
    // strtoull reports ERANGE past 64 bits, and an unsigned value between 32 and 64 bits is
    // clamped here as well. Text with a '-' keeps the wrapped negation, cut to 32 bits: "-1" gives
    // 0xFFFFFFFF.
    if (errno == ERANGE || (text.find('-') == std::string::npos && value > 0xFFFFFFFFull)) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(value);
}

std::uint32_t ReadHex(const CScriptBlock& block, const std::string& key) { return ParseHex(block.GetParameter(key)); }

bool IsOpaqueColorText(const std::string& text)
{
    const bool prefixed = text.size() == 8 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    // Only the length decides: "FF0000" and "0xFF0000" are opaque, while "80FF0000" keeps its own
    // alpha byte.
    return prefixed || text.size() == 6;
}

std::uint32_t ParseColor(const std::string& text)
{
    const std::uint32_t color = ParseHex(text);
    // "FF8000" parses to 0x00FF8000 and comes out as 0xFFFF8000.
    return IsOpaqueColorText(text) ? color | 0xFF000000u : color;
}

bool IsFlagOn(const std::string& text) { return text != "0"; }

bool ReadFlag(const CScriptBlock& block, const std::string& key, bool absent)
{
    // An absent key gives the caller's default, but a key that is present with an empty value is
    // on.
    if (!block.HasParameter(key)) return absent;
    return IsFlagOn(block.GetParameter(key));
}

} // namespace velisto::attributes
