// Compiled-script reader over fixtures written by tests/tools/make_ksb.py, and cut-short data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "script/compiled_script.h"

namespace velisto {
namespace {

// Reads a fixture from the test data's script/ksb folder as raw bytes; a file that does not open
// adds a non-fatal failure naming it, and the test goes on with what was read.
std::vector<std::uint8_t> ReadFixture(const std::string& name)
{
    std::ifstream in(std::string(VELISTO_TEST_DATA "/script/ksb/") + name, std::ios::binary);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return from the enclosing function
    // and so only work in functions returning void.
    EXPECT_TRUE(in) << name;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Renders the reader's output as text so that one string comparison checks all of it: a line per
// block with its line number, name and parameters, then a "*name=index" line per label.
std::string Dump(const ScriptBlockList& blocks, const ScriptLabelMap& labels)
{
    std::string out;
    for (const auto& block : blocks) {
        out += std::to_string(block->GetLine()) + " " + block->GetName();
        for (const auto& [key, value] : block->GetParameters()) out += " " + key + "=" + value;
        out += "\n";
    }
    // Sorting by name makes the label lines independent of the map's iteration order; in
    // records.ksb "end" sorts before "start", giving "*end=5" then "*start=3".
    std::vector<std::pair<std::string, int>> sorted(labels.begin(), labels.end());
    std::sort(sorted.begin(), sorted.end());
    for (const auto& [name, index] : sorted) out += "*" + name + "=" + std::to_string(index) + "\n";
    return out;
}

// Each row gives the fixture, whether the reader must report failure, and what it must leave
// behind; "fewer_records_than_counted" fails yet keeps "1 only", so a failure keeps the records
// read before it.
TEST(CompiledScript, ReadsTheGeneratedFixtures)
{
    struct Case {
        const char* file;
        bool failed;
        std::string expect;
    };
    const Case cases[] = {
        {"records.ksb", false,
         "3 bg file=a.png left=10\n4 print data=later\n5 wait\n6 ch na=v\n0 \x0Bgoto \x0Bindex=1\n"
         "*end=5\n*start=3\n"},
        {"empty.ksb", false, ""},
        {"negative_count.ksb", false, ""},
        {"count_below_records.ksb", false, "1 first\n"},
        {"fewer_records_than_counted.ksb", true, "1 only\n"},
        {"negative_length.ksb", true, "1 ok\n"},
        {"huge_length.ksb", true, "1 ok\n"},
        {"huge_parameter_count.ksb", true, "1 ok\n"},
        {"not_compiled.ksb", true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto data = ReadFixture(c.file);
        ScriptBlockList blocks;
        ScriptLabelMap labels;
        // A true return means failure, as the failed column says; records.ksb reads with false.
        EXPECT_EQ(ReadCompiledScript(data.data(), data.size(), blocks, labels), c.failed);
        EXPECT_EQ(Dump(blocks, labels), c.expect);
    }
}

// Runs the generator into a fresh temporary folder and compares five of its outputs byte for byte
// with the checked-in fixtures, so the two cannot drift apart.
TEST(CompiledScript, CheckedInFixturesAreWhatTheGeneratorWrites)
{
    // mkdtemp replaces the trailing XXXXXX in place, so dir holds the created folder's path
    // afterwards.
    char dir[] = "/tmp/velisto-ksb-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string command =
        std::string(VELISTO_PYTHON " '") + VELISTO_SOURCE_DIR + "/tests/tools/make_ksb.py' '" + dir + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    for (const char* name : {"records.ksb", "empty.ksb", "negative_count.ksb", "huge_length.ksb", "not_compiled.ksb"}) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(dir) + "/" + name, std::ios::binary);
        const std::vector<std::uint8_t> generated(std::istreambuf_iterator<char>(in), {});
        EXPECT_EQ(generated, ReadFixture(name));
    }
    std::system((std::string("rm -r '") + dir + "'").c_str());
}

// The rows pin the check: the first three bytes must be upper-case "KSB", byte 3 is not looked at,
// byte 4 must be zero, and fewer than five bytes is never compiled.
TEST(CompiledScript, RecognisesOnlyTheMagicWithAZeroAtOffsetFour)
{
    struct Case {
        const char* label;
        std::string bytes;
        bool compiled;
    };
    const Case cases[] = {
        {"magic", std::string("KSB\0\0", 5), true},         {"byte 3 is not read", std::string("KSB\xFF\0", 5), true},
        {"byte 4 not 0", std::string("KSB\0\1", 5), false}, {"too short", std::string("KSB\0", 4), false},
        {"lower case", std::string("ksb\0\0", 5), false},   {"text script", "[r]hello", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(IsCompiledScript(reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()), c.compiled);
    }
}

// Every length from zero up to one short of the full fixture must report failure, and may only
// yield blocks equal, in order, to the leading blocks of the full read.
TEST(CompiledScript, EveryCutShortCopyReadsAPrefixWithoutReadingPastTheData)
{
    const auto full = ReadFixture("records.ksb");
    ScriptBlockList allBlocks;
    ScriptLabelMap allLabels;
    ASSERT_FALSE(ReadCompiledScript(full.data(), full.size(), allBlocks, allLabels));
    for (std::size_t size = 0; size < full.size(); ++size) {
        SCOPED_TRACE(size);
        // An exact-size heap copy, so the sanitizer sees any read past its end.
        std::vector<std::uint8_t> cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(size));
        cut.shrink_to_fit();
        ScriptBlockList blocks;
        ScriptLabelMap labels;
        EXPECT_TRUE(ReadCompiledScript(cut.data(), cut.size(), blocks, labels));
        // Checked first and fatally, so allBlocks[i] below stays in range.
        ASSERT_LE(blocks.size(), allBlocks.size());
        for (std::size_t i = 0; i < blocks.size(); ++i) EXPECT_TRUE(blocks[i]->IsSame(*allBlocks[i]));
    }
}

} // namespace
} // namespace velisto
