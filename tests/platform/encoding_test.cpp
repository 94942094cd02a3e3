// Conversions checked against the iconv command and Python's codecs, which we did not write.
#include "platform/encoding.h"

#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace velisto::platform {
namespace {

// The replacement character's three UTF-8 bytes. Tests look for it in converted output and strip
// it before comparing with iconv -c, which drops invalid input instead of replacing it.
const char* kFffd = "\xEF\xBF\xBD";

// The iconv command's result; with dropInvalid (-c) it leaves out what it cannot convert.
std::string IconvCommand(const std::string& bytes, const char* from, const char* to, bool dropInvalid = false)
{
    // The input reaches iconv through a file, so arbitrary bytes never enter the shell command.
    // Only the path does, inside single quotes.
    test::CTempDir dir;
    const std::string input = dir / "in";
    test::WriteFileBytes(input, bytes);
    // stderr is discarded, so a failing iconv shows up only as missing or shortened output, which
    // the comparisons then catch.
    return test::RunCommand(std::string("iconv ") + (dropInvalid ? "-c " : "") + "-f " + from + " -t " + to + " '" +
                            input + "' 2>/dev/null");
}

// Python decodes every input with errors='replace' (U+FFFD per maximal ill-formed
// subsequence) and encodes the result; one interpreter start for all inputs.
std::vector<std::string> PythonDecode(const std::vector<std::string>& inputs, const char* from, const char* to)
{
    // Each input arrives as one argv word with a leading "x", which h[1:] strips. Each result is
    // printed as hex on its own line, so output bytes that are themselves newlines cannot split a
    // result.
    std::string command =
        std::string(VELISTO_PYTHON " -c \"import sys\nfor h in sys.argv[1:]: print(bytes.fromhex(h[1:]).decode('") +
        from + "', 'replace').encode('" + to + "').hex())\"";
    // The "x" keeps an empty input as a real argument. Without it the "empty" case would vanish
    // from argv and leave Python with one line fewer than there are inputs.
    for (const std::string& input : inputs) command += " x" + test::ToHex(input);
    std::vector<std::string> outputs;
    // One line comes back per input, in order. Callers check that the count matches before
    // indexing.
    std::istringstream lines(test::RunCommand(command));
    for (std::string line; std::getline(lines, line);) outputs.push_back(test::FromHex(line));
    return outputs;
}

std::string WithoutReplacements(std::string text)
{
    // Each pass restarts from the front after erasing three bytes. For example "a", FFFD, "b",
    // FFFD becomes "ab" after two passes.
    for (std::size_t at; (at = text.find(kFffd)) != std::string::npos;) text.erase(at, 3);
    return text;
}

// Low byte first with no byte-order mark. For example 0x3042 gives 0x42 then 0x30, the form
// iconv's UTF-16LE and Python's utf-16-le use.
std::string Utf16Bytes(const std::u16string& text)
{
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// The name goes to SCOPED_TRACE, so a failure says which sample it was.
struct Sample {
    const char* name;
    std::string bytes;
};

// Shift-JIS texts where a wrong table or a wrong charset name shows.
const std::vector<Sample>& SjisSamples()
{
    // Built once, on the first call, and shared by later calls.
    static const std::vector<Sample> samples = {
        {"trail_5c", "\x95\x5C\x8E\xA6\x83\x5C\x94\x5C\x97\x5C"},    // 表示ソ能予
        {"ascii_backslash_tilde", "C:\\dir\\a~b"},                   // stay ASCII, no yen sign
        {"nec_row13", "\x87\x40\x87\x41\x87\x54\x87\x90"},           // ①②Ⅰ≒
        {"wave_dash_and_minus", "\x81\x60\x81\x7C\x81\x5F\x81\x5C"}, // ～－＼―
        {"halfwidth_katakana", "\xB1\xB2\xB3\xDE\xDF\xA1"},
        {"ibm_extension", "\xFA\x40\xFA\x5C\xFB\x40\xFC\x4B"},
        {"nec_selected_ibm", "\xED\x40\xEE\xEC"},
        {"user_defined_area", "\xF0\x40\xF9\xFC"},
        {"mixed_text", "Score: \x82\x50\x82\x4F\x93\x5F\x81\x49 (\x8D\x87\x8A\x69)"},
    };
    return samples;
}

TEST(EncodingTest, ShiftJisMatchesIconvBothWays)
{
    for (const Sample& s : SjisSamples()) {
        SCOPED_TRACE(s.name);
        const std::string utf8 = IconvCommand(s.bytes, "CP932", "UTF-8");
        // Stops the sample if iconv produced nothing, so an empty conversion cannot pass by
        // equalling an empty expectation.
        ASSERT_FALSE(utf8.empty());
        EXPECT_EQ(ConvertCharset(s.bytes, Charset::SHIFT_JIS, Charset::UTF8), utf8);
        // The reverse direction is checked against iconv's conversion of the UTF-8, not against
        // s.bytes. The test does not require the original bytes to come back.
        EXPECT_EQ(ConvertCharset(utf8, Charset::UTF8, Charset::SHIFT_JIS), IconvCommand(utf8, "UTF-8", "CP932"));
        // EUC-JP-MS is the iconv name these tests pair with Charset::EUC_JP throughout.
        EXPECT_EQ(ConvertCharset(s.bytes, Charset::SHIFT_JIS, Charset::EUC_JP),
                  IconvCommand(s.bytes, "CP932", "EUC-JP-MS"));
        EXPECT_EQ(Utf16Bytes(Utf8ToUtf16(utf8)), IconvCommand(utf8, "UTF-8", "UTF-16LE"));
    }
}

TEST(EncodingTest, EucJpAndIso2022JpMatchIconvBothWays)
{
    const std::vector<Sample> utf8Samples = {
        {"kanji_kana_ascii", "abc\xE8\xA1\xA8\xE7\xA4\xBA\xE3\x81\x82\xE3\x82\xA2 def"},
        {"halfwidth_katakana", "\xEF\xBD\xB1\xEF\xBD\xB2"},
        {"nec_circled_digit", "\xE2\x91\xA0"},
        {"jis_x0212_kanji", "\xE4\xB8\x82"}, // 丂: three bytes in EUC-JP
        {"punctuation", "\xE3\x80\x81\xE3\x80\x82\xEF\xBC\x81"},
    };
    for (const Sample& s : utf8Samples) {
        SCOPED_TRACE(s.name);
        const std::string euc = IconvCommand(s.bytes, "UTF-8", "EUC-JP-MS");
        EXPECT_EQ(ConvertCharset(s.bytes, Charset::UTF8, Charset::EUC_JP), euc);
        EXPECT_EQ(ConvertCharset(euc, Charset::EUC_JP, Charset::UTF8), IconvCommand(euc, "EUC-JP-MS", "UTF-8"));
        // With -c, characters missing from ISO-2022-JP are dropped. A sample whose every character
        // is dropped comes out empty and is skipped.
        const std::string jis = IconvCommand(s.bytes, "UTF-8", "ISO-2022-JP", true);
        if (jis.empty()) continue; // not in ISO-2022-JP; see the unmappable test
        EXPECT_EQ(ConvertCharset(s.bytes, Charset::UTF8, Charset::ISO_2022_JP), jis);
        EXPECT_EQ(ConvertCharset(jis, Charset::ISO_2022_JP, Charset::UTF8), IconvCommand(jis, "ISO-2022-JP", "UTF-8"));
    }
}

TEST(EncodingTest, InvalidLegacyInputIsReplacedAndConversionGoesOn)
{
    struct Case {
        const char* name;
        std::string bytes;
        Charset from;
        const char* iconvName;
    };
    // Literals are split after hex escapes because an escape swallows every following hex digit.
    // "\x40B" would be one escape, not 0x40 followed by "B".
    const Case cases[] = {
        {"sjis_unassigned_pair",
         "A\x85\x40"
         "B\x95\x5C",
         Charset::SHIFT_JIS, "CP932"},
        {"sjis_invalid_single_bytes",
         "A\xA0\xFD\x80"
         "B",
         Charset::SHIFT_JIS, "CP932"},
        {"sjis_lead_before_space", "A\x81 B", Charset::SHIFT_JIS, "CP932"},
        {"sjis_cut_off_lead",
         "\x95\x5C"
         "A\x81",
         Charset::SHIFT_JIS, "CP932"},
        {"euc_bad_trail",
         "A\xA4"
         "B\xC9\xBD",
         Charset::EUC_JP, "EUC-JP-MS"},
        {"iso2022_stray_high_byte",
         "A\x1B$BI=\x1B(B\xFF"
         "B",
         Charset::ISO_2022_JP, "ISO-2022-JP"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string ours = ConvertCharset(c.bytes, c.from, Charset::UTF8);
        // Every case must yield at least one replacement. Removing them must leave exactly what
        // iconv -c keeps, so valid text around each bad spot survives, in order.
        EXPECT_NE(ours.find(kFffd), std::string::npos);
        EXPECT_EQ(WithoutReplacements(ours), IconvCommand(c.bytes, c.iconvName, "UTF-8", true));
        // Carrying the result on into UTF-16 must keep the replacement as one U+FFFD unit.
        const std::u16string wide = Utf8ToUtf16(ours);
        EXPECT_NE(wide.find(u'\uFFFD'), std::u16string::npos);
    }
}

TEST(EncodingTest, UnmappableCharactersBecomeQuestionMarks)
{
    // 😀 and 한 exist in no Japanese charset; ① is missing from ISO-2022-JP.
    struct Case {
        const char* name;
        std::string before, unmappable, after;
        Charset to;
        const char* iconvName;
    };
    const Case cases[] = {
        {"sjis_emoji", "\xE8\xA1\xA8", "\xF0\x9F\x98\x80", "\xE7\xA4\xBA", Charset::SHIFT_JIS, "CP932"},
        {"sjis_hangul", "a", "\xED\x95\x9C", "b", Charset::SHIFT_JIS, "CP932"},
        {"euc_emoji", "\xE8\xA1\xA8", "\xF0\x9F\x98\x80", "x", Charset::EUC_JP, "EUC-JP-MS"},
        // The encoder must leave kanji mode before the "?" and re-enter it after.
        {"iso2022_circled_digit", "\xE8\xA1\xA8", "\xE2\x91\xA0", "\xE7\xA4\xBA", Charset::ISO_2022_JP, "ISO-2022-JP"},
        {"sjis_invalid_utf8", "\xE8\xA1\xA8", "\xE3\x81", "A", Charset::SHIFT_JIS, "CP932"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Before and after are converted separately, and each iconv result ends in ASCII mode. So
        // for ISO-2022-JP the expectation already holds the escape out of kanji mode before "?"
        // and the escape back in after it. The sjis_invalid_utf8 case expects its cut-off sequence
        // to become a single "?" as well.
        const std::string expected =
            IconvCommand(c.before, "UTF-8", c.iconvName) + "?" + IconvCommand(c.after, "UTF-8", c.iconvName);
        EXPECT_EQ(ConvertCharset(c.before + c.unmappable + c.after, Charset::UTF8, c.to), expected);
    }
}

TEST(EncodingTest, Utf8ToUtf16MatchesPythonReplacement)
{
    const std::vector<Sample> cases = {
        {"valid", "A\xE3\x81\x82\xF0\x9F\x98\x80\xEF\xBF\xBD"},
        {"empty", ""},
        {"overlong_nul", "\xC0\x80"},
        {"encoded_surrogate", "\xED\xA0\x80"},
        {"cut_off_three_byte", "\xE3\x81"},
        {"three_byte_missing_last",
         "\xE3\x81"
         "A"},
        {"stray_continuations", "\x80\x80"},
        {"beyond_u10ffff", "\xF4\x90\x80\x80"},
        {"never_valid_bytes", "\xFF\xFE"},
        {"cut_off_four_byte",
         "\xF0\x9F\x98"
         "A"},
        {"cut_off_at_end", "A\xF0\x9F\x98"},
    };
    // All inputs are collected so one Python start answers every case.
    std::vector<std::string> inputs;
    for (const Sample& c : cases) inputs.push_back(c.bytes);
    // Compared as hex so a failure prints readable bytes.
    const std::vector<std::string> expected = PythonDecode(inputs, "utf-8", "utf-16-le");
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(test::ToHex(Utf16Bytes(Utf8ToUtf16(cases[i].bytes))), test::ToHex(expected[i])) << cases[i].name;
}

TEST(EncodingTest, Utf16ToUtf8MatchesPythonReplacement)
{
    struct Case {
        const char* name;
        std::u16string text;
    };
    const Case cases[] = {
        {"valid_pair", u"a\U0001F600\u3042"},
        {"lone_high_at_end", std::u16string{u'A', 0xD800}},
        {"lone_high_before_letter", std::u16string{0xD800, u'B'}},
        {"lone_low", std::u16string{0xDC00, u'A'}},
        {"reversed_pair", std::u16string{0xDE00, 0xD83D}},
        {"nonchar_ffff", std::u16string{0xFFFF}},
    };
    std::vector<std::string> inputs;
    for (const Case& c : cases) inputs.push_back(Utf16Bytes(c.text));
    const std::vector<std::string> expected = PythonDecode(inputs, "utf-16-le", "utf-8");
    // std::size gives the element count of the built-in array.
    ASSERT_EQ(expected.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(test::ToHex(Utf16ToUtf8(cases[i].text)), test::ToHex(expected[i])) << cases[i].name;
}

TEST(EncodingTest, LongTextsCrossTheOutputBuffer)
{
    std::string sjis;
    // Each repeat is 9 bytes (4 + 2 + 2 + 1), so 3000 repeats make 27000 bytes of input. That is
    // long enough for the output to cross buffer boundaries many times.
    for (int i = 0; i < 3000; ++i)
        sjis += "\x95\x5C\x8E\xA6"
                "ab\x87\x40\xB1";
    EXPECT_EQ(ConvertCharset(sjis, Charset::SHIFT_JIS, Charset::UTF8), IconvCommand(sjis, "CP932", "UTF-8"));
    // Escape sequences land on every offset of the output buffer.
    std::string utf8;
    // Padding of 0 to 6 letters before the two kanji shifts where each escape sequence falls in
    // the output.
    for (int i = 0; i < 3000; ++i) utf8 += std::string(i % 7, 'x') + "\xE8\xA1\xA8\xE7\xA4\xBA";
    EXPECT_EQ(ConvertCharset(utf8, Charset::UTF8, Charset::ISO_2022_JP), IconvCommand(utf8, "UTF-8", "ISO-2022-JP"));
    // Invalid bytes every few hundred characters.
    std::string broken = sjis;
    // Overwrites offsets 100, 1097, 2094 and so on. The result is judged only by what iconv -c
    // keeps.
    for (std::size_t at = 100; at < broken.size(); at += 997) broken[at] = '\xA0';
    EXPECT_EQ(WithoutReplacements(ConvertCharset(broken, Charset::SHIFT_JIS, Charset::UTF8)),
              IconvCommand(broken, "CP932", "UTF-8", true));
}

TEST(EncodingTest, ThreadsConvertIndependently)
{
    const std::string sjis = "\x95\x5C\x8E\xA6\x87\x40"
                             "abc";
    const std::string utf8 = ConvertCharset(sjis, Charset::SHIFT_JIS, Charset::UTF8);
    // The first six UTF-8 bytes are two whole characters of three bytes each, so nothing is cut
    // mid-character.
    const std::string jis = ConvertCharset(utf8.substr(0, 6), Charset::UTF8, Charset::ISO_2022_JP);
    // Each thread counts only into its own slot, so no counter is written by two threads. The
    // vector is read only after every join.
    std::vector<int> failures(8, 0);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < failures.size(); ++t) {
        // t is copied so each thread keeps its own index. Everything else is captured by
        // reference, which holds because all threads are joined before these locals go away.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                if (ConvertCharset(sjis, Charset::SHIFT_JIS, Charset::UTF8) != utf8) ++failures[t];
                if (ConvertCharset(utf8, Charset::UTF8, Charset::SHIFT_JIS) != sjis) ++failures[t];
                if (ConvertCharset(utf8.substr(0, 6), Charset::UTF8, Charset::ISO_2022_JP) != jis) ++failures[t];
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Comparing whole vectors shows which thread saw a mismatch.
    EXPECT_EQ(failures, std::vector<int>(failures.size(), 0));
}

} // namespace
} // namespace velisto::platform
