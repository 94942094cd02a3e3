// Multibyte-aware byte-string helpers, case mapping, splitting, URL coding and file helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"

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
    default:
        break;
    }
    if (trailCount) *trailCount = trail;
    return trail != 0;
}

// Multibyte text helpers. The encoding type decides which bytes start multibyte characters;
// trail bytes are never checked, and no helper reads past the end of a text cut off inside a
// character. Where a helper reads a text "up to the first NUL", a NUL byte ends the text.

// Role of the byte at index when the text (up to the first NUL) is scanned from its start:
// 0 a single-byte character, 1 the lead byte of a multibyte character, 2, 3, ... its second,
// third, ... byte; -1 at or beyond the end.
int CharKindAt(std::size_t index, const std::string& text, int encoding);

// Copies up to the first NUL with ASCII letters mapped; multibyte characters stay unchanged.
std::string ToUpperAscii(const std::string& text, int encoding);
std::string ToLowerAscii(const std::string& text, int encoding);

std::string IntToString(int value);
// "0x%X", "0x%x", "%X" or "%x" of the value's 32 bits.
std::string IntToHexString(int value, bool prefix, bool upperCase);

// Replaces every occurrence of search that starts on a character boundary; the replacement
// is never searched again. One pass over the text.
std::string ReplaceAll(const std::string& text, const std::string& search, const std::string& replacement,
                       int encoding);

// The first count characters of the text (up to the first NUL).
std::string LeftChars(const std::string& text, int count, int encoding);

// Append the pieces of text between delimiters to pieces (existing elements stay); an empty
// text gives one empty piece. An escape character drops itself and takes the character after
// it literally, except a line feed, which stays unescaped.
void SplitString(const std::string& text, std::vector<std::string>& pieces, const std::string& delimiter,
                 int encoding);
void SplitStringEscaped(const std::string& text, std::vector<std::string>& pieces, const std::string& delimiter,
                        const std::string& escapeChars, int encoding);

// Percent-encoding up to the first NUL: unreserved bytes stay, others become "%XX"; a space
// is "%20". Decoding turns "+" into a space and "%XX" into its byte; a "%" without two
// hexadecimal digits after it is kept as written.
std::string UrlEncode(const std::string& text);
std::string UrlDecode(const std::string& text);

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

// The path as the file system takes it: converted to UTF-8 from Shift-JIS or EUC-JP, then
// every "\" turned into "/" (after the conversion, since a Shift-JIS trail byte may be 0x5C).
std::string ToSystemPath(const std::string& path, int encoding);

// Files and folders; paths are in the given encoding type.
// Changes the working folder; non-zero on success.
[[nodiscard]] int SetCurrentDir(const std::string& path, int encoding);
// Creates every folder on the path ("/" or "\" separate), then creates or truncates the file
// for binary writing. The handle goes to file when asked for, else the file is closed.
// Returns true on failure.
[[nodiscard]] bool CreateFileWithFolders(const std::string& path, int encoding, platform::FileHandle* file = nullptr);
// The C library's remove result: 0 on success.
[[nodiscard]] int RemoveFile(const std::string& path, int encoding);
// Last write time in seconds since 1970 (UTC, no daylight-saving shift), and broken down into
// local time when time is given; 0 when the path is not an existing regular file.
std::int64_t GetFileTime(const std::string& path, int encoding, std::tm* time = nullptr);

// System queries.
// Full path of the running executable in UTF-8.
std::string GetExecutablePath();
// UTF-8 path of the folder standing in for a shell special folder (CSIDL id); empty when none.
std::string GetSpecialFolderPath(int csidl);
// Major and minor version of the operating system (the kernel); true on failure.
[[nodiscard]] bool GetOsVersion(int& major, int& minor);
// Adds the installed font family names (UTF-8) to fonts. The filters keep outline fonts,
// fixed-pitch fonts (dual-width CJK faces included) and fonts covering Japanese.
void EnumInstalledFonts(std::set<std::string>& fonts, bool trueTypeOnly, bool fixedPitchOnly, bool shiftJisOnly);
// Opens a file or URL with the desktop's handler (xdg-open, never a shell); parameters are
// split at blanks (double quotes group) into further arguments. Texts are in the encoding
// type given, by default the process encoding. With wait, waits for the opener to end and
// fails when it reports an error. Returns true on failure.
[[nodiscard]] bool ShellOpen(const std::string& file, const std::string& parameters, bool wait);
[[nodiscard]] bool ShellOpen(const std::string& file, const std::string& parameters, bool wait, int encoding);

// Milliseconds of the monotonic clock; unsigned 32-bit, wraps after about 49.7 days.
std::uint32_t GetTime();
// Breaks seconds since 1970-01-01 UTC down into local calendar values: full year, month
// 1-12, day 1-31, hour 0-23, minute, second.
void GetLocalDateTime(int& year, int& month, int& day, int& hour, int& minute, int& second, std::int32_t time);

} // namespace velisto
