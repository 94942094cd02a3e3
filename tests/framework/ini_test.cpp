// Ini reader: the parse state machine, trimming and the typed getters.
#include "framework/ini.h"

#include "framework/text_encoding.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ostream>
#include <string>

namespace velisto {
namespace {

using Sections = CIni::SectionMap;

// One parse scenario: the text, the encoding it is parsed under, and the whole expected section
// map, compared with ==.
struct ParseCase {
    const char* name;
    std::string text;
    int encoding;
    Sections expected;
};

// The three UTF-8 signature bytes.
const std::string kBom = "\xEF\xBB\xBF";

// Keeps test names readable in CTest.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// The rules these rows pin down: the "" section always exists, even for empty text. A repeated
// header drops the keys collected for it before. A line without '=' joins the next line into the
// key, newline included. ';' starts a comment only as a line's first non-blank. CR bytes are
// dropped anywhere. The signature is not skipped, so it swallows the first header into a key. Text
// ends at the first NUL. Trail bytes of multibyte characters never act as escape, bracket or
// semicolon, and are never trimmed.
const ParseCase kParseCases[] = {
    {"NoHeaderNoFinalLineFeed", "A=1", ENCODING_UTF8, {{"", {{"A", "1"}}}}},
    {"EmptyText", "", ENCODING_UTF8, {{"", {}}}},
    {"RepeatedHeaderReplacesEarlierKeys",
     "[S]\n key = a b \n[T]\nx=1\n[S]\ny=2\n",
     ENCODING_UTF8,
     {{"", {}}, {"S", {{"y", "2"}}}, {"T", {{"x", "1"}}}}},
    {"EscapesInSectionAndKey", "[a\\]b]\nk\\=1=2\n", ENCODING_UTF8, {{"", {}}, {"a]b", {{"k=1", "2"}}}}},
    {"BackslashInValueIsKept", "k=a\\nb \"q\" \\\n", ENCODING_UTF8, {{"", {{"k", "a\\nb \"q\" \\"}}}}},
    {"CommentOnlyAtLineStart", ";c=1\n  \t;d=2\nc=1;2\n", ENCODING_UTF8, {{"", {{"c", "1;2"}}}}},
    {"LineWithoutEqualsContinuesKey", "abc\nd=1\n", ENCODING_UTF8, {{"", {{"abc\nd", "1"}}}}},
    {"TextAfterHeaderStartsAKey", "[S] junk\nk=1\n", ENCODING_UTF8, {{"", {}}, {"S", {{"junk\nk", "1"}}}}},
    {"LineFeedInsideSectionName", "[a\nb]\nk=1", ENCODING_UTF8, {{"", {}}, {"a\nb", {{"k", "1"}}}}},
    {"CarriageReturnsIgnored",
     "\r[S\r]\r\nk\r = v\rw \r\n[T]\r\n",
     ENCODING_UTF8,
     {{"", {}}, {"S", {{"k", "vw"}}}, {"T", {}}}},
    {"InnerSpacesAndSpecialBytesInValue", "k = a = [b] ; c \n", ENCODING_UTF8, {{"", {{"k", "a = [b] ; c"}}}}},
    {"RepeatedKeyReplacesValue", "k=1\nk=2\n", ENCODING_UTF8, {{"", {{"k", "2"}}}}},
    {"KeyWithoutEqualsAtEnd", "[S]\nflag", ENCODING_UTF8, {{"", {}}, {"S", {{"flag", ""}}}}},
    {"EmptyHeaders", "[A]\n[B]\nk=1", ENCODING_UTF8, {{"", {}}, {"A", {}}, {"B", {{"k", "1"}}}}},
    {"Utf8SignatureSwallowsHeader",
     kBom + "[WINDOWS]\nWIDTH=640\n",
     ENCODING_UTF8,
     {{"", {{kBom + "[WINDOWS]\nWIDTH", "640"}}}}},
    {"Utf8SignatureSwallowsHeaderShiftJis",
     kBom + "[WINDOWS]\nWIDTH=640\n",
     ENCODING_SHIFT_JIS,
     {{"", {{kBom + "[WINDOWS]\nWIDTH", "640"}}}}},
    {"EndsAtFirstNul", std::string("a=1\nb=2\0c=3\n", 12), ENCODING_UTF8, {{"", {{"a", "1"}, {"b", "2"}}}}},
    // 0x95 0x5C is one Shift-JIS character: its trail byte is not an escape.
    {"ShiftJisTrailBackslashInKey", "\x95\x5C=1\n", ENCODING_SHIFT_JIS, {{"", {{"\x95\x5C", "1"}}}}},
    {"ShiftJisTrailBracketInSection", "[\x81\x5D]\nk=1\n", ENCODING_SHIFT_JIS, {{"", {}}, {"\x81\x5D", {{"k", "1"}}}}},
    {"ShiftJisTrailSemicolonInKey", "\x81;=1\n", ENCODING_SHIFT_JIS, {{"", {{"\x81;", "1"}}}}},
    // The second byte of a multibyte character is never trimmed, even when it is a space.
    {"TrailByteSpaceKept", "k=\x81 \n", ENCODING_SHIFT_JIS, {{"", {{"k", "\x81 "}}}}},
    {"Utf8TrailByteSpaceKept", "k=\xC0 \n", ENCODING_UTF8, {{"", {{"k", "\xC0 "}}}}},
    {"EucJpCharacter",
     "[\xC9\xBD]\n\xA4\xA2=\xA4\xA4\n",
     ENCODING_EUC_JP,
     {{"", {}}, {"\xC9\xBD", {{"\xA4\xA2", "\xA4\xA4"}}}}},
    // The text ends inside something that needs one more byte: the parse stops there.
    {"BackslashLastInKey", "[S]\nk\\", ENCODING_UTF8, {{"", {}}, {"S", {{"k", ""}}}}},
    {"BackslashLastInSection", "k=1\n[S\\", ENCODING_UTF8, {{"", {{"k", "1"}}}, {"S", {}}}},
    {"CutUtf8CharacterInValue", "k=v\xE3\x81", ENCODING_UTF8, {{"", {{"k", "v"}}}}},
    {"CutShiftJisCharacterInKey", "k=1\nab\x81", ENCODING_SHIFT_JIS, {{"", {{"k", "1"}, {"ab", ""}}}}},
};

// A value-parameterised fixture, so each table row runs as its own named test.
class IniParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(IniParseTest, ProducesSections)
{
    const ParseCase& c = GetParam();
    CIni ini;
    ini.SetEncodingType(c.encoding);
    // Every row, the cut-off ones included, expects false from Parse.
    EXPECT_FALSE(ini.Parse(c.text));
    EXPECT_EQ(ini.GetSections(), c.expected);

    // The NUL-terminated form reads the same text.
    CIni fromPointer;
    fromPointer.SetEncodingType(c.encoding);
    EXPECT_FALSE(fromPointer.Parse(c.text.c_str()));
    EXPECT_EQ(fromPointer.GetSections(), c.expected);
}

// Row names become test names, so each must be unique and made only of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, IniParseTest, testing::ValuesIn(kParseCases),
                         [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// Each Parse drops the sections from the last one; Parse(nullptr) leaves only the empty ""
// section.
TEST(IniTest, ParseReplacesEarlierContent)
{
    CIni ini;
    ini.Parse("[A]\nx=1\n");
    ini.Parse("[B]\ny=2\n");
    EXPECT_EQ(ini.GetSections(), (Sections{{"", {}}, {"B", {{"y", "2"}}}}));
    ini.Parse(nullptr);
    EXPECT_EQ(ini.GetSections(), (Sections{{"", {}}}));
}

TEST(IniTest, EncodingTypeStartsAsProcessValue)
{
    // The encoding is read at construction: restoring the process value afterwards does not change
    // what the reader already holds.
    const int saved = GetProcessEncoding();
    SetProcessEncoding(ENCODING_EUC_JP);
    CIni ini;
    SetProcessEncoding(saved);
    EXPECT_EQ(ini.GetEncodingType(), ENCODING_EUC_JP);
}

// Only tab, CR, LF and space are trimmed, from both ends; \v and \f stay. A space that is the
// trail byte of a Shift-JIS character is kept, and a lead byte whose trail is missing at the end
// is kept as it is.
TEST(IniTest, TrimIsMultibyteAware)
{
    struct Case {
        const char* name;
        int encoding;
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"AllFourSpaces", ENCODING_UTF8, "\t\r\n a b \t\r\n", "a b"},
        {"OnlySpaces", ENCODING_UTF8, " \t ", ""},
        {"VerticalTabKept", ENCODING_UTF8, "\va\f", "\va\f"},
        {"ShiftJisTrailSpace", ENCODING_SHIFT_JIS, " \x81 ", "\x81 "},
        {"ShiftJisCutAtEnd", ENCODING_SHIFT_JIS, " a\x81", "a\x81"},
        {"Utf8CutAtEnd", ENCODING_UTF8, "a\xE3\x81", "a\xE3\x81"},
    };
    for (const Case& c : cases) {
        CIni ini;
        ini.SetEncodingType(c.encoding);
        EXPECT_EQ(ini.Trim(c.text), c.expected) << c.name;
    }
}

class IniGetterTest : public testing::Test {
protected:
    void SetUp() override
    {
        // Adjacent string literals join into one text.
        ini.Parse("[S]\n"
                  "text = hello world\n"
                  "empty =\n"
                  "[FONT]\n"
                  "SIZE=24px\n"
                  "COLOR_32=1\n");
    }
    CIni ini;
};

TEST_F(IniGetterTest, Strings)
{
    EXPECT_EQ(ini.GetString("S", "text"), "hello world");
    EXPECT_EQ(ini.GetString("S", "missing"), "");
    EXPECT_EQ(ini.GetString("missing", "text"), "");
    EXPECT_EQ(ini.GetString("s", "text"), "") << "names compare as exact bytes";
    // A key that is present but empty gives "" rather than the fallback. GetIntOr and GetBoolOr
    // instead treat an empty value as absent.
    EXPECT_EQ(ini.GetStringOr("S", "empty", "fallback"), "");
    EXPECT_EQ(ini.GetStringOr("S", "missing", "fallback"), "fallback");
    EXPECT_EQ(ini.GetStringOr("missing", "text", "fallback"), "fallback");
}

TEST_F(IniGetterTest, EmptyOrAbsentNumbersGiveFallback)
{
    EXPECT_EQ(ini.GetIntOr("S", "empty", 7), 7);
    EXPECT_EQ(ini.GetIntOr("S", "missing", 7), 7);
    EXPECT_TRUE(ini.GetBoolOr("S", "empty", true));
    EXPECT_FALSE(ini.GetBoolOr("missing", "x", false));
}

TEST_F(IniGetterTest, FontHeader)
{
    // Font values come from the FONT section and read leading digits: "24px" gives 24, a missing
    // key gives 0, and an empty COLOR_32 counts as false.
    EXPECT_EQ(ini.GetFontInt("SIZE"), 24);
    EXPECT_EQ(ini.GetFontInt("MISSING"), 0);
    EXPECT_TRUE(ini.GetFontColor32());

    CIni other;
    other.Parse("[FONT]\nCOLOR_32=0\n");
    EXPECT_FALSE(other.GetFontColor32());
    other.Parse("[FONT]\nCOLOR_32=\n");
    EXPECT_FALSE(other.GetFontColor32());
}

// Within the int range the C library's atoi is the oracle.
TEST(IniTest, NumbersConvertLikeAtoi)
{
    // These cover leading \v and \f, signs, a separated or doubled sign, leading zeros ("007"
    // gives 7), a fraction, hex text ("0x10" gives 0) and non-digit multibyte bytes. The key is
    // always present and non-empty, so the fallback 99 is never used, and the bool is simply the
    // value != 0.
    const char* const values[] = {"12ab", "ab",  "-7",         "+5",          "0",   "007",  "\v\f12",  "- 3",
                                  "--3",  "1 2", "2147483647", "-2147483648", "3.9", "0x10", "\x81\x40"};
    for (const char* value : values) {
        CIni ini;
        ini.Parse(std::string("k=") + value);
        EXPECT_EQ(ini.GetIntOr("", "k", 99), std::atoi(value)) << value;
        EXPECT_EQ(ini.GetBoolOr("", "k", true), std::atoi(value) != 0) << value;
    }
}

// Out-of-range values clamp instead of wrapping: 4294967296 is 0 modulo 2^32, yet gives INT_MAX,
// so its bool is true.
TEST(IniTest, NumbersOutsideIntRangeSaturate)
{
    struct Case {
        const char* value;
        int expected;
    };
    const Case cases[] = {
        {"2147483648", INT_MAX},  {"99999999999999999999999", INT_MAX},
        {"-2147483649", INT_MIN}, {"-99999999999999999999999", INT_MIN},
        {"4294967296", INT_MAX},
    };
    for (const Case& c : cases) {
        CIni ini;
        ini.Parse(std::string("k=") + c.value);
        EXPECT_EQ(ini.GetIntOr("", "k", 0), c.expected) << c.value;
        EXPECT_TRUE(ini.GetBoolOr("", "k", false)) << c.value;
    }
}

} // namespace
} // namespace velisto
