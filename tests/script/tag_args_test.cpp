// Attribute reading shared by every tag handler: C-library numbers, hexadecimal clamps and flags.
#include <gtest/gtest.h>

#include <climits>

#include "tags/tag_args.h"

namespace velisto::test {
namespace {

// ReadInt parses like the C library. Leading spaces are skipped and parsing stops at the first
// non-digit, so " 12ab" gives 12. Text with no number gives 0, values past the int range clamp to
// INT_MAX or INT_MIN, and an absent attribute reads 0.
TEST(TagArgsTest, NumbersFollowTheCLibrary)
{
    const CScriptBlock block("t", 1);
    CScriptBlock b = block;
    const std::pair<const char*, std::int32_t> ints[] = {
        {" 12ab", 12}, {"-7", -7}, {"x", 0}, {"", 0}, {"4294967297", INT_MAX}, {"-99999999999", INT_MIN}};
    for (const auto& [text, expected] : ints) {
        b.SetParameter("n", text);
        EXPECT_EQ(expected, tags::ReadInt(b, "n")) << '"' << text << '"';
    }
    EXPECT_EQ(0, tags::ReadInt(b, "absent"));
    b.SetParameter("r", "1.5e2x");
    // ReadReal takes "1.5e2" and stops at the x: 1.5 × 100 = 150.
    EXPECT_DOUBLE_EQ(150.0, tags::ReadReal(b, "r"));
    // ParseHex accepts an optional 0x or 0X. Invalid or empty text gives 0, and anything past 32
    // bits, such as the nine digits of "123456789", clamps to 0xFFFFFFFF.
    const std::pair<const char*, std::uint32_t> hexes[] = {
        {"FF8080", 0xFF8080u},
        {"0xFF8080", 0xFF8080u},
        {"0Xff", 0xFFu},
        {"zz", 0u},
        {"", 0u},
        {"FFFFFFFF", 0xFFFFFFFFu},
        {"123456789", 0xFFFFFFFFu},
        {"FFFFFFFFFFFFFFFFFFFF", 0xFFFFFFFFu},
    };
    for (const auto& [text, expected] : hexes) EXPECT_EQ(expected, tags::ParseHex(text)) << '"' << text << '"';
}

TEST(TagArgsTest, FlagsAreOnUnlessExactlyZero)
{
    CScriptBlock b("t", 1);
    const std::pair<const char*, bool> flags[] = {{"0", false}, {"1", true}, {"00", true}, {"false", true}, {"", true}};
    for (const auto& [text, expected] : flags) {
        b.SetParameter("f", text);
        // The default passed is always the opposite of the expected value, so a pass proves the
        // text itself decided the result.
        EXPECT_EQ(expected, tags::ReadFlag(b, "f", !expected)) << '"' << text << '"';
    }
    EXPECT_TRUE(tags::ReadFlag(b, "absent", true));
    EXPECT_FALSE(tags::ReadFlag(b, "absent", false));
    // ToOpacity divides by 255 and does not clamp, and ToScale divides by 100, so -100 gives -1.
    EXPECT_FLOAT_EQ(128.0f / 255.0f, tags::ToOpacity(128));
    EXPECT_FLOAT_EQ(300.0f / 255.0f, tags::ToOpacity(300)) << "passed on unchanged";
    EXPECT_FLOAT_EQ(-1.0f, tags::ToScale(-100));
}

} // namespace
} // namespace velisto::test
