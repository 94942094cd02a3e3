// The multibyte-aware character search: lead bytes stepped over whole, NUL and cut-off texts.
#include <gtest/gtest.h>

#include <string>

#include "framework/multibyte_search.h"
#include "framework/text_encoding.h"

namespace velisto {
namespace {

TEST(FindCharMultiByteTest, StepsOverWholeCharactersOnly)
{
    using namespace std::string_literals;
    // The search returns the index of the first '.' that is not a byte inside a multibyte
    // character. With no such '.', it returns the index of the first NUL, or else the length. Lead
    // bytes depend on the encoding, so the same bytes split differently under Shift-JIS and UTF-8.
    // A lead byte whose character is cut off by the end or a NUL does not step past it.
    struct Case {
        const char* name;
        std::string text;
        int encoding;
        std::size_t position;
    } const cases[] = {
        {"plain", "ab.cd", ENCODING_SHIFT_JIS, 2},
        {"absent gives the end", "abcd", ENCODING_SHIFT_JIS, 4},
        {"empty", "", ENCODING_UTF8, 0},
        {"sjis trail byte is not a match", "\x82.x.y", ENCODING_SHIFT_JIS, 3},
        {"sjis single-byte katakana is no lead", "\xB1.", ENCODING_SHIFT_JIS, 1},
        {"same bytes as utf-8 split at once", "\x82.x", ENCODING_UTF8, 1},
        {"euc-jp pair stepped over", "\xA4.\x2E", ENCODING_EUC_JP, 2},
        {"utf-8 three-byte character", "\xE3\x81\x82.", ENCODING_UTF8, 3},
        {"stops at the first NUL", "ab\0.c"s, ENCODING_SHIFT_JIS, 2},
        {"lead byte cut off by the end", "ab\x82", ENCODING_SHIFT_JIS, 3},
        {"lead byte cut off by NUL", "a\xE3\0."s, ENCODING_UTF8, 2},
    };
    for (const auto& c : cases) {
        // Starts non-empty to show that the prefix output is replaced, not appended to.
        std::string before = "stale";
        EXPECT_EQ(FindCharMultiByte('.', c.text, &before, c.encoding), c.position) << c.name;
        EXPECT_EQ(before, c.text.substr(0, c.position)) << c.name;
        // A null prefix pointer is accepted and gives the same position.
        EXPECT_EQ(FindCharMultiByte('.', c.text, nullptr, c.encoding), c.position) << c.name;
    }
}

} // namespace
} // namespace velisto
