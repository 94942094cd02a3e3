// Multibyte-aware byte-string helpers: character roles, case mapping, replacing, splitting, URL coding.
#include "framework/string_util.h"

#include <algorithm>
#include <cstdio>

namespace velisto {

namespace {

// End of a text that the original callers saw as NUL-terminated.
std::size_t TextEnd(const std::string& text)
{
    const std::size_t nul = text.find('\0');
    return nul == std::string::npos ? text.size() : nul;
}

// Bytes of the character starting at i, cut at end.
std::size_t CharLength(const std::string& text, std::size_t i, std::size_t end, int encoding)
{
    int trail = 0;
    if (!IsLeadByte(static_cast<unsigned char>(text[i]), encoding, &trail)) return 1;
    return std::min<std::size_t>(1 + static_cast<std::size_t>(trail), end - i);
}

// Only single-byte characters in [first, last] move by delta; multibyte characters are copied
// whole, so their trail bytes keep their value even inside the letter range. The copy stops at the
// first NUL, which is left out of the result.
std::string MapAsciiRange(const std::string& text, int encoding, char first, char last, int delta)
{
    const std::size_t end = TextEnd(text);
    std::string result;
    result.reserve(end);
    std::size_t i = 0;
    while (i < end) {
        const std::size_t length = CharLength(text, i, end, encoding);
        const char byte = text[i];
        if (length == 1 && byte >= first && byte <= last)
            result += static_cast<char>(byte + delta);
        else
            result.append(text, i, length);
        i += length;
    }
    return result;
}

} // namespace

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A byte's role depends on every byte before it, so the scan always starts at 0. At the start of
// each step i is at most index, so the loop returns before i can pass index. Example: a lead byte
// with one trail byte at 0 and "x" at 2 gives 1 for index 0, 2 for index 1 and 0 for index 2.
int CharKindAt(std::size_t index, const std::string& text, int encoding)
{
    const std::size_t end = TextEnd(text);
    if (index >= end) return -1;
    std::size_t i = 0;
    for (;;) {
        int trail = 0;
        const std::size_t length =
            IsLeadByte(static_cast<unsigned char>(text[i]), encoding, &trail) ? 1 + static_cast<std::size_t>(trail) : 0;
        if (length == 0) {
            if (i == index) return 0;
            ++i;
        } else {
            if (index < i + length) return static_cast<int>(index - i) + 1;
            i += length;
        }
    }
}

std::string ToUpperAscii(const std::string& text, int encoding)
{
    // 'A' - 'a' is -32, so "b" maps to "B".
    return MapAsciiRange(text, encoding, 'a', 'z', 'A' - 'a');
}
std::string ToLowerAscii(const std::string& text, int encoding)
{
    return MapAsciiRange(text, encoding, 'A', 'Z', 'a' - 'A');
}

// Checks every byte of the whole string and ignores NULs and encodings, unlike ToLowerAscii.
std::string LowerAsciiBytes(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string UpperAsciiBytes(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string IntToString(int value) { return std::to_string(value); }

std::string IntToHexString(int value, bool prefix, bool upperCase)
{
    const char* format = prefix ? (upperCase ? "0x%X" : "0x%x") : (upperCase ? "%X" : "%x");
    char buffer[16];
    // The cast prints the value's 32 bits: -1 becomes "ffffffff". The widest result, "0xFFFFFFFF",
    // takes 11 bytes with its NUL, so the buffer holds it.
    std::snprintf(buffer, sizeof buffer, format, static_cast<unsigned>(value));
    return buffer;
}

std::string ReplaceAll(const std::string& text, const std::string& search, const std::string& replacement, int encoding)
{
    // An empty search would match at every position without advancing, so the text comes back
    // unchanged.
    if (search.empty()) return text;
    std::string result;
    result.reserve(text.size());
    // The scan state of the result as built so far: trail bytes still owed by its last
    // character, and whether a NUL has ended it (every later position then counts as a start).
    std::size_t owed = 0;
    bool ended = false;
    // scan follows the result as built, not the source text, so a boundary is judged on what a
    // replacement leaves behind.
    auto scan = [&](char c) {
        int trail = 0;
        if (ended) return;
        if (c == '\0')
            ended = true;
        else if (owed > 0)
            --owed;
        else if (IsLeadByte(static_cast<unsigned char>(c), encoding, &trail))
            owed = static_cast<std::size_t>(trail);
    };
    std::size_t i = 0;
    while (i < text.size()) {
        // A match may start only where the result's last character is complete, after a NUL, or at
        // a NUL itself. Example: a replacement that ends in a lead byte makes the next source byte
        // a trail byte, and no match starts there.
        const bool boundary = ended || owed == 0 || text[i] == '\0';
        // compare gives a mismatch when fewer than search.size() bytes remain.
        if (boundary && text[i] == search[0] && text.compare(i, search.size(), search) == 0) {
            result += replacement;
            for (char c : replacement) scan(c);
            i += search.size();
        } else {
            result += text[i];
            scan(text[i]);
            ++i;
        }
    }
    return result;
}

// A count of zero or less gives an empty string. Example: "a", a two-byte character and "b" with
// count 2 give the first 3 bytes.
std::string LeftChars(const std::string& text, int count, int encoding)
{
    const std::size_t end = TextEnd(text);
    std::size_t i = 0;
    for (int n = 0; n < count && i < end; ++n) i += CharLength(text, i, end, encoding);
    return text.substr(0, i);
}

void SplitString(const std::string& text, std::vector<std::string>& pieces, const std::string& delimiter, int encoding)
{
    // With no escape characters, no byte escapes anything.
    SplitStringEscaped(text, pieces, delimiter, std::string(), encoding);
}

void SplitStringEscaped(const std::string& text, std::vector<std::string>& pieces, const std::string& delimiter,
                        const std::string& escapeChars, int encoding)
{
    // The first piece is added before the scan, so an empty text yields one empty piece; bytes
    // always go into the last element.
    pieces.emplace_back();
    const std::size_t end = text.size();
    // The start of unescaped bytes that are later copied in one append; npos while none are
    // pending.
    std::size_t runStart = std::string::npos;
    auto closeRun = [&](std::size_t at) {
        if (runStart == std::string::npos) return;
        pieces.back().append(text, runStart, at - runStart);
        runStart = std::string::npos;
    };
    std::size_t i = 0;
    while (i < end) {
        if (escapeChars.find(text[i]) != std::string::npos) {
            closeRun(i);
            ++i;
            // A line feed after an escape stays what it is.
            if (i < end && text[i] == '\n') continue;
            // Begins a new run with the escaped character, and i moves past it, so that character
            // is never tested as a delimiter or an escape. An escape at the very end opens an
            // empty run.
            runStart = i;
            if (i < end) i += CharLength(text, i, end, encoding);
            continue;
        }
        // A delimiter cut off by the end of the text still counts as one.
        std::size_t matched = 0;
        while (matched < delimiter.size() && i + matched < end && text[i + matched] == delimiter[matched]) ++matched;
        // Example: with delimiter ", ", the text "a," gives the pieces "a" and "". An empty
        // delimiter never matches, so the text is never split.
        if (matched > 0 && (matched == delimiter.size() || i + matched == end)) {
            closeRun(i);
            pieces.emplace_back();
            i += matched;
            continue;
        }
        if (runStart == std::string::npos) runStart = i;
        // Stepping by whole characters keeps delimiters from matching inside a multibyte
        // character.
        i += CharLength(text, i, end, encoding);
    }
    closeRun(end);
}

std::string UrlEncode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    const std::size_t end = TextEnd(text);
    std::string result;
    // Every byte may take three, as in "%20" for a space.
    result.reserve(end * 3);
    for (std::size_t i = 0; i < end; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
            (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' || byte == '~';
        if (unreserved) {
            result += static_cast<char>(byte);
        } else {
            result += '%';
            result += kHex[byte >> 4];
            result += kHex[byte & 0x0F];
        }
    }
    return result;
}

std::string UrlDecode(const std::string& text)
{
    const std::size_t end = TextEnd(text);
    std::string result;
    result.reserve(end);
    for (std::size_t i = 0; i < end; ++i) {
        const char c = text[i];
        if (c == '+') {
            result += ' ';
            continue;
        }
        // Both digits must lie before end, so "%4" at the end of a text is kept as written.
        if (c == '%' && i + 2 < end) {
            const int high = HexDigitValue(text[i + 1]);
            const int low = HexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0) {
                // Example: "%2B" gives 43, '+'. Skipping the digits keeps that byte from being
                // read again as '+' and turned into a space.
                result += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        result += c;
    }
    return result;
}

} // namespace velisto
