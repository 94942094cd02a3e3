// Multibyte-aware byte-string helpers: character roles, case mapping, numbers, replacing, splitting, URL coding.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "framework/text_encoding.h"

namespace velisto {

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
// Every byte A-Z (a-z) changed, whatever follows it: for protocol text, which has no script encoding.
std::string LowerAsciiBytes(std::string text);
std::string UpperAsciiBytes(std::string text);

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
void SplitString(const std::string& text, std::vector<std::string>& pieces, const std::string& delimiter, int encoding);
void SplitStringEscaped(const std::string& text, std::vector<std::string>& pieces, const std::string& delimiter,
                        const std::string& escapeChars, int encoding);

// Percent-encoding up to the first NUL: unreserved bytes stay, others become "%XX"; a space
// is "%20". Decoding turns "+" into a space and "%XX" into its byte; a "%" without two
// hexadecimal digits after it is kept as written.
// The value of a hexadecimal digit, -1 for any other character.
int HexDigitValue(char c);
std::string UrlEncode(const std::string& text);
std::string UrlDecode(const std::string& text);

} // namespace velisto
