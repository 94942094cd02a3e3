// The one attribute reader: the C library as oracle inside the int range, and the cases where the
// tags' copy (atoi, wrapping) and the layer edits' copy (held at the int range) used to differ.
#include "framework/script_attributes.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace velisto {
namespace {

TEST(ScriptAttributesTest, NumbersInRangeReadAsTheCLibraryReadsThem)
{
    const char* const texts[] = {"12ab", " 12", "\t\v-7",     "+5",          "- 3", "007", "0x10",    "1e3",
                                 "3.9",  "-0",  "2147483647", "-2147483648", "x",   "",    "\x81\x40"};
    CScriptBlock block("t", 1);
    for (const char* text : texts) {
        SCOPED_TRACE(std::string("\"") + text + '"');
        block.SetParameter("n", text);
        EXPECT_EQ(std::atoi(text), attributes::ParseInt(text));
        EXPECT_EQ(std::atoi(text), attributes::ReadInt(block, "n"));
        EXPECT_EQ(std::atof(text), attributes::ReadReal(block, "n"));
        // Past 32 bits the reader holds the largest value instead (the colour table below).
        const unsigned long hex = std::strtoul(text, nullptr, 16);
        if (hex <= 0xFFFFFFFFul) {
            EXPECT_EQ(hex, attributes::ReadHex(block, "n"));
        }
    }
    EXPECT_EQ(0, attributes::ReadInt(block, "absent"));
    EXPECT_EQ(0.0, attributes::ReadReal(block, "absent"));
    EXPECT_EQ(0u, attributes::ReadHex(block, "absent"));
}

// The tags' copy gave atoi's wrapped value here (4294967297 read as 1); one reader now holds every
// number at the int range, as the layer edits and the ini reader already did.
TEST(ScriptAttributesTest, NumbersOutsideTheIntRangeAreHeldAtItsEnds)
{
    const struct {
        const char* name;
        const char* text;
        std::int32_t expected;
    } cases[] = {
        {"just above", "2147483648", INT_MAX},
        {"wraps to 1 under atoi", "4294967297", INT_MAX},
        {"far above, trailing text", "99999999999999999999px", INT_MAX},
        {"just below", "-2147483649", INT_MIN},
        {"far below", "-99999999999", INT_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, attributes::ParseInt(c.text));
    }
}

TEST(ScriptAttributesTest, ColoursFlagsAndScales)
{
    const struct {
        const char* text;
        std::uint32_t hex;
        bool opaque;
    } colours[] = {
        {"FF8040", 0xFF8040u, true},
        {"0xFF8040", 0xFF8040u, true},
        {"0XFF8040", 0xFF8040u, true},
        {"80FF8040", 0x80FF8040u, false},
        {"0x80FF8040", 0x80FF8040u, false},
        {"1x2345", 0x1u, true},
        {"F", 0xFu, false},
        {"", 0u, false},
        {"123456789", 0xFFFFFFFFu, false},
        {"-1", 0xFFFFFFFFu, false},
    };
    for (const auto& c : colours) {
        SCOPED_TRACE(std::string("\"") + c.text + '"');
        EXPECT_EQ(c.hex, attributes::ParseHex(c.text));
        EXPECT_EQ(c.opaque, attributes::IsOpaqueColorText(c.text));
        EXPECT_EQ(c.opaque ? c.hex | 0xFF000000u : c.hex, attributes::ParseColor(c.text));
    }
    CScriptBlock block("t", 1);
    const std::pair<const char*, bool> flags[] = {{"0", false}, {"1", true}, {"00", true}, {"false", true}, {"", true}};
    for (const auto& [text, on] : flags) {
        block.SetParameter("f", text);
        EXPECT_EQ(on, attributes::IsFlagOn(text)) << '"' << text << '"';
        EXPECT_EQ(on, attributes::ReadFlag(block, "f", !on)) << '"' << text << '"';
    }
    EXPECT_TRUE(attributes::ReadFlag(block, "absent", true));
    EXPECT_FALSE(attributes::ReadFlag(block, "absent", false));
    EXPECT_FLOAT_EQ(300.0f / 255.0f, attributes::ToOpacity(300));
    EXPECT_FLOAT_EQ(-1.0f, attributes::ToScale(-100));
}

} // namespace
} // namespace velisto
