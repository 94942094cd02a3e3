// Tests of the multibyte byte-string helpers: character roles, case, replacing, splitting, URL coding.
#include "framework/string_util.h"
#include "framework/text_encoding.h"

#include <climits>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace velisto {
namespace {

// With this value no byte is a lead byte, so case mapping reaches every byte and ReplaceAll
// matches at any position.
constexpr int kSingleByte = 9; // any type that is not an encoding

// IsLeadByte returns whether a byte opens a multibyte character and writes how many trail bytes
// follow. The cases sit at the edges: in Shift_JIS, 0x81, 0x9F, 0xE0 and 0xFC lead, while 0x80,
// 0xA0, 0xDF and 0xFD do not. In EUC-JP, 0xA1, 0xF4 and 0x8E lead but 0xF5 and 0x8F do not. In
// UTF-8 the trail count follows the lead byte, and a stray continuation byte is a lead with no
// trails.
TEST(StringUtilTest, IsLeadByteFollowsTheTablePerEncoding)
{
    struct Case {
        const char* name;
        int encoding;
        unsigned char byte;
        bool lead;
        int trail;
    };
    const Case cases[] = {
        {"sjis_81", ENCODING_SHIFT_JIS, 0x81, true, 1},
        {"sjis_9f", ENCODING_SHIFT_JIS, 0x9F, true, 1},
        {"sjis_e0", ENCODING_SHIFT_JIS, 0xE0, true, 1},
        {"sjis_fc", ENCODING_SHIFT_JIS, 0xFC, true, 1},
        {"sjis_80", ENCODING_SHIFT_JIS, 0x80, false, 0},
        {"sjis_a0", ENCODING_SHIFT_JIS, 0xA0, false, 0},
        {"sjis_df_halfwidth", ENCODING_SHIFT_JIS, 0xDF, false, 0},
        {"sjis_fd", ENCODING_SHIFT_JIS, 0xFD, false, 0},
        {"sjis_backslash", ENCODING_SHIFT_JIS, 0x5C, false, 0},
        {"euc_a1", ENCODING_EUC_JP, 0xA1, true, 1},
        {"euc_f4", ENCODING_EUC_JP, 0xF4, true, 1},
        {"euc_8e", ENCODING_EUC_JP, 0x8E, true, 1},
        {"euc_a0", ENCODING_EUC_JP, 0xA0, false, 0},
        {"euc_f5", ENCODING_EUC_JP, 0xF5, false, 0},
        {"euc_8f", ENCODING_EUC_JP, 0x8F, false, 0},
        {"utf8_ascii", ENCODING_UTF8, 0x41, false, 0},
        {"utf8_c3", ENCODING_UTF8, 0xC3, true, 1},
        {"utf8_e3", ENCODING_UTF8, 0xE3, true, 2},
        {"utf8_f0", ENCODING_UTF8, 0xF0, true, 3},
        {"utf8_stray_continuation", ENCODING_UTF8, 0x80, true, 0},
        {"other_type_81", kSingleByte, 0x81, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Preset to -1 so the check proves the count is written even when IsLeadByte returns
        // false.
        int trail = -1;
        EXPECT_EQ(IsLeadByte(c.byte, c.encoding, &trail), c.lead);
        EXPECT_EQ(trail, c.trail);
    }
}

// CharKindAt gives 0 for a single-byte character and n for the n-th byte of a multibyte one. It
// gives -1 at or past the end and from the first NUL on. A three-byte UTF-8 character then A
// yields 1, 2, 3, 0, then -1 one past the end. A lead byte cut off by the end still reads as 1.
TEST(StringUtilTest, CharKindAtScansFromTheStart)
{
    struct Case {
        const char* name;
        std::string text;
        int encoding;
        std::vector<int> kinds; // for indices 0 .. text length (one past the end)
    };
    const Case cases[] = {
        {"utf8_three_byte_then_ascii",
         "\xE3\x81\x82"
         "A",
         ENCODING_UTF8,
         {1, 2, 3, 0, -1}},
        {"sjis_trail_5c_then_backslash", "\x95\x5C\\", ENCODING_SHIFT_JIS, {1, 2, 0, -1}},
        // Every byte is a possible lead byte: only a scan from the start tells roles apart.
        {"sjis_leads_as_trails",
         "\x81\x81\x81\x41"
         "a",
         ENCODING_SHIFT_JIS,
         {1, 2, 1, 2, 0, -1}},
        {"euc",
         "\xA4\xA2"
         "A",
         ENCODING_EUC_JP,
         {1, 2, 0, -1}},
        {"single_byte_type", "\x81\x81", kSingleByte, {0, 0, -1}},
        {"nul_ends_text", std::string("a\0b", 3), ENCODING_UTF8, {0, -1, -1, -1}},
        {"cut_off_lead", "a\x81", ENCODING_SHIFT_JIS, {0, 1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t i = 0; i < c.kinds.size(); ++i) EXPECT_EQ(CharKindAt(i, c.text, c.encoding), c.kinds[i]) << i;
        // An index far beyond the text also yields -1.
        EXPECT_EQ(CharKindAt(1000, c.text, c.encoding), -1);
    }
}

// Only ASCII letters standing as whole characters change: letter-like trail bytes and multibyte
// characters pass through. Output ends at the first NUL, and a lead byte cut off by the end is
// copied as is. With the non-encoding type every byte stands alone, so 0x61 after 0x83 becomes
// 0x41.
TEST(StringUtilTest, CaseMappingTouchesOnlyAsciiLettersOutsideMultibyteCharacters)
{
    struct Case {
        const char* name;
        std::string text;
        int encoding;
        std::string upper;
        std::string lower;
    };
    // The ascii row puts @ [ ` { beside the letter ranges, showing that the bytes just outside
    // them stay.
    const Case cases[] = {
        {"ascii", "abcXYZ-09@[`{", ENCODING_UTF8, "ABCXYZ-09@[`{", "abcxyz-09@[`{"},
        // Trail bytes 0x61 and 0x41 look like letters; the characters must survive.
        {"sjis_letter_like_trails",
         "\x83\x61\x83\x41"
         "aA",
         ENCODING_SHIFT_JIS,
         "\x83\x61\x83\x41"
         "AA",
         "\x83\x61\x83\x41"
         "aa"},
        {"utf8_accented",
         "\xC3\xA9"
         "e",
         ENCODING_UTF8,
         "\xC3\xA9"
         "E",
         "\xC3\xA9"
         "e"},
        {"single_byte_type_maps_every_byte", "\x83\x61", kSingleByte, "\x83\x41", "\x83\x61"},
        {"stops_at_nul", std::string("ab\0cd", 5), ENCODING_UTF8, "AB", "ab"},
        {"cut_off_lead", "a\x83", ENCODING_SHIFT_JIS, "A\x83", "a\x83"},
        {"empty", "", ENCODING_UTF8, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToUpperAscii(c.text, c.encoding), c.upper);
        EXPECT_EQ(ToLowerAscii(c.text, c.encoding), c.lower);
    }
}

TEST(StringUtilTest, NumberFormatting)
{
    EXPECT_EQ(IntToString(0), "0");
    EXPECT_EQ(IntToString(-42), "-42");
    // INT_MIN is included because its magnitude does not fit in an int.
    EXPECT_EQ(IntToString(INT_MIN), "-2147483648");
    EXPECT_EQ(IntToString(INT_MAX), "2147483647");

    // The "0x" prefix stays lower-case even with upper digits, and no zero padding is added, so 0
    // gives "0x0". Negatives print as their 32-bit two's-complement pattern: -1 as FFFFFFFF and
    // INT_MIN as 80000000.
    struct Case {
        int value;
        bool prefix;
        bool upper;
        const char* expected;
    };
    const Case cases[] = {
        {255, true, true, "0xFF"},
        {255, false, false, "ff"},
        {255, true, false, "0xff"},
        {255, false, true, "FF"},
        {0, true, true, "0x0"},
        {-1, false, true, "FFFFFFFF"},
        {INT_MIN, true, false, "0x80000000"},
    };
    for (const Case& c : cases) EXPECT_EQ(IntToHexString(c.value, c.prefix, c.upper), c.expected) << c.value;
}

// A match counts only where it begins at a character start, and inserted text is not searched
// again: "aaa" with a→aa yields six a's. A Shift_JIS trail 0x5C stays while lone backslashes
// change, and a match that would begin on a trail byte is skipped. The non-encoding type lets that
// same search match.
TEST(StringUtilTest, ReplaceAllMatchesOnlyAtCharacterStarts)
{
    struct Case {
        const char* name;
        std::string text, search, replacement;
        int encoding;
        std::string expected;
    };
    const Case cases[] = {
        {"sjis_trail_5c_kept",
         "\x95\x5C"
         "\\x\\",
         "\\", "/", ENCODING_SHIFT_JIS,
         "\x95\x5C"
         "/x/"},
        {"sjis_match_starting_on_trail",
         "\x81\x81"
         "A",
         "\x81"
         "A",
         "!", ENCODING_SHIFT_JIS,
         "\x81\x81"
         "A"},
        {"sjis_match_on_lead",
         "\x81\x41"
         "\x81\x41",
         "\x81\x41", "x", ENCODING_SHIFT_JIS, "xx"},
        {"utf8_trail_byte_search", "e\xC3\xA9", "\xA9", "!", ENCODING_UTF8, "e\xC3\xA9"},
        {"single_byte_type_matches_anywhere",
         "\x81\x81"
         "A",
         "\x81"
         "A",
         "!", kSingleByte, "\x81!"},
        {"replacement_is_not_searched_again", "aaa", "a", "aa", ENCODING_UTF8, "aaaaaa"},
        {"longer_search", "one two one", "one", "1", ENCODING_UTF8, "1 two 1"},
        {"no_match", "abc", "x", "y", ENCODING_UTF8, "abc"},
        {"empty_text", "", "x", "y", ENCODING_UTF8, ""},
        // The text is scanned as it is being rewritten: a replacement ending in a lead byte
        // turns the next byte into a trail byte.
        {"replacement_lead_byte_absorbs_next", "\\\\", "\\", "\x95", ENCODING_SHIFT_JIS, "\x95\\"},
        // Past a NUL every position counts as a character start.
        {"after_nul", std::string("\x81\0\\", 3), "\\", "/", ENCODING_SHIFT_JIS, std::string("\x81\0/", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReplaceAll(c.text, c.search, c.replacement, c.encoding), c.expected);
    }
}

// A multibyte character counts as one: a two-byte Shift_JIS character then "ab" with count 2 gives
// the character and "a". Zero or a negative count gives empty text, and a count too large gives
// all of it. The text ends at the first NUL, and a character cut short by the end comes back as
// far as it goes.
TEST(StringUtilTest, LeftCharsCountsMultibyteCharactersAsOne)
{
    struct Case {
        const char* name;
        std::string text;
        int count;
        int encoding;
        std::string expected;
    };
    const Case cases[] = {
        {"sjis",
         "\x95\x5C"
         "ab",
         2, ENCODING_SHIFT_JIS,
         "\x95\x5C"
         "a"},
        {"utf8", "\xE3\x81\x82\xE3\x81\x84", 1, ENCODING_UTF8, "\xE3\x81\x82"},
        {"zero", "abc", 0, ENCODING_UTF8, ""},
        {"negative", "abc", -3, ENCODING_UTF8, ""},
        {"more_than_there_is", "ab", 10, ENCODING_UTF8, "ab"},
        {"stops_at_nul", std::string("ab\0c", 4), 5, ENCODING_UTF8, "ab"},
        {"cut_off_lead", "a\xE3\x81", 2, ENCODING_UTF8, "a\xE3\x81"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LeftChars(c.text, c.count, c.encoding), c.expected);
    }
}

// n delimiters give n+1 pieces, empty ones included, and empty text gives one empty piece. A
// delimiter byte inside a multibyte character does not cut. In SplitStringEscaped, any character
// listed in escapes makes the next character literal and is itself dropped. An escape before a
// line feed is dropped while the line feed still cuts, and a final lone escape is dropped.
TEST(StringUtilTest, SplitStringAndEscapes)
{
    using Pieces = std::vector<std::string>;
    struct Case {
        const char* name;
        std::string text, delimiter, escapes;
        int encoding;
        Pieces expected;
    };
    const Case cases[] = {
        {"empty_piece_between", "a,b,,c", ",", "", ENCODING_UTF8, {"a", "b", "", "c"}},
        {"empty_text", "", ",", "", ENCODING_UTF8, {""}},
        {"trailing_delimiter", "a,", ",", "", ENCODING_UTF8, {"a", ""}},
        {"leading_delimiter", ",a", ",", "", ENCODING_UTF8, {"", "a"}},
        {"long_delimiter", "a::b", "::", "", ENCODING_UTF8, {"a", "b"}},
        {"delimiter_cut_off_by_end", "a:", "::", "", ENCODING_UTF8, {"a", ""}},
        {"utf8", "\xE3\x81\x82,\xE3\x81\x84", ",", "", ENCODING_UTF8, {"\xE3\x81\x82", "\xE3\x81\x84"}},
        {"sjis_trail_is_not_delimiter", "\x95\x5C\\x", "\\", "", ENCODING_SHIFT_JIS, {"\x95\x5C", "x"}},
        {"cut_off_lead", "a\x81", ",", "", ENCODING_SHIFT_JIS, {"a\x81"}},
        {"escaped_delimiter", "a\\,b,c", ",", "\\", ENCODING_UTF8, {"a,b", "c"}},
        {"escaped_escape", "a\\\\b", ",", "\\", ENCODING_UTF8, {"a\\b"}},
        {"escape_before_line_feed", "a\\\nb", "\n", "\\", ENCODING_UTF8, {"a", "b"}},
        {"escape_as_last_byte", "ab\\", ",", "\\", ENCODING_UTF8, {"ab"}},
        {"two_escape_characters", "a^,b\\,c,d", ",", "\\^", ENCODING_UTF8, {"a,b,c", "d"}},
        {"sjis_trail_is_not_escape", "\x95\x5C,a", ",", "\\", ENCODING_SHIFT_JIS, {"\x95\x5C", "a"}},
        // The escaped character is taken whole, so its 0x5C trail byte escapes nothing.
        {"escaped_multibyte_character", "\\\x95\x5C,a", ",", "\\", ENCODING_SHIFT_JIS, {"\x95\x5C", "a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pieces pieces;
        // An empty escapes field selects plain SplitString, so no row runs SplitStringEscaped
        // without escapes.
        if (c.escapes.empty())
            SplitString(c.text, pieces, c.delimiter, c.encoding);
        else
            SplitStringEscaped(c.text, pieces, c.delimiter, c.escapes, c.encoding);
        EXPECT_EQ(pieces, c.expected);
    }
}

// Both functions append to the vector they get, so "keep" stays first.
TEST(StringUtilTest, SplitStringAppendsToExistingPieces)
{
    std::vector<std::string> pieces{"keep"};
    SplitString("a b", pieces, " ", ENCODING_UTF8);
    SplitStringEscaped("c", pieces, " ", "\\", ENCODING_UTF8);
    EXPECT_EQ(pieces, (std::vector<std::string>{"keep", "a", "b", "c"}));
}

// Cases and results written by Python's urllib.parse (tests/data/make_url_encode.py).
TEST(StringUtilTest, UrlCodingMatchesPythonUrllib)
{
    // Rows are tab-separated as kind, name, input and expected, with input and expected in hex so
    // any byte survives the file, a NUL or tab included.
    std::ifstream fixture(std::string(VELISTO_TEST_DATA) + "/url_encode.tsv");
    ASSERT_TRUE(fixture) << "missing url_encode.tsv";
    std::string line;
    int encodeRows = 0, decodeRows = 0;
    while (std::getline(fixture, line)) {
        std::istringstream fields(line);
        std::string kind, name, input, expected;
        std::getline(fields, kind, '\t');
        std::getline(fields, name, '\t');
        std::getline(fields, input, '\t');
        std::getline(fields, expected, '\t');
        SCOPED_TRACE(kind + " " + name);
        const std::string bytes = test::FromHex(input);
        // Encode rows also check that decoding the encoding gives the input back, and every other
        // kind counts as a decode row.
        if (kind == "encode") {
            ++encodeRows;
            EXPECT_EQ(UrlEncode(bytes), test::FromHex(expected));
            EXPECT_EQ(UrlDecode(UrlEncode(bytes)), bytes);
        } else {
            ++decodeRows;
            EXPECT_EQ(test::ToHex(UrlDecode(bytes)), expected);
        }
    }
    // More than five rows of each kind are required, so an empty or cut-short fixture cannot pass
    // with no checks.
    EXPECT_GT(encodeRows, 5);
    EXPECT_GT(decodeRows, 5);
}

TEST(StringUtilTest, UrlCodingStopsAtNul)
{
    // Encoding stops at the first NUL, dropping c, and the space becomes %20.
    EXPECT_EQ(UrlEncode(std::string("a b\0c", 5)), "a%20b");
    // Decoding also stops at a raw NUL, yet %00 yields a NUL inside the result: x%00y gives three
    // bytes.
    EXPECT_EQ(UrlDecode(std::string("%41\0%42", 7)), "A");
    EXPECT_EQ(UrlDecode("x%00y"), std::string("x\0y", 3));
}

} // namespace
} // namespace velisto
