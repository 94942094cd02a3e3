// Damaged archives: cut-short copies, flipped bytes, deep nesting and data that repeats itself.
#include "framework/serializer.h"

#include "framework/archive_records.h"

#include <gtest/gtest.h>

#include <random>

namespace velisto {
namespace {

using namespace archive_test;

// Opens bytes in every way the engine reads archives and reads the whole sample schema.
void ReadEveryWay(const Bytes& bytes)
{
    for (int layout : {0, 1}) {
        for (bool keyless : {false, true}) {
            CRich ignored;
            ignored.Read(*OpenBytes(bytes, layout, keyless));
        }
    }
}

Bytes LayoutOneSample()
{
    return Words({3, 1, 28, 2, 32, 7, 56, 0xAAAA, 16, 1, 1, 12, 0xBBBB, 0xCCCC, 1, 16, 1, 1, 12, 0xDDDD});
}

TEST(ArchiveRobustness, EveryPrefixReadsWithoutFault)
{
    for (const Bytes& whole : {WriteRich(false), WriteRich(true), LayoutOneSample()}) {
        for (std::size_t length = 0; length < whole.size(); ++length) {
            ReadEveryWay(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(length)));
        }
    }
}

TEST(ArchiveRobustness, RandomByteFlipsReadWithoutFault)
{
    std::mt19937 random(20240611);
    const Bytes samples[] = {WriteRich(false), WriteRich(true), LayoutOneSample()};
    for (int round = 0; round < 3000; ++round) {
        Bytes bytes = samples[round % 3];
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) {
            bytes[random() % bytes.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
        }
        ReadEveryWay(bytes);
    }
}

TEST(ArchiveRobustness, DeepNestingIsCapped)
{
    // 50,000 frames, each the only local of the one before: far deeper than any stack holds.
    constexpr int kLevels = 50000;
    for (bool keyless : {false, true}) {
        SCOPED_TRACE(keyless ? "keyless" : "keyed");
        CSerializer a;
        a.SetKeyless(keyless);
        a.WriteValue32(0u, 99);
        a.BeginValue(7, true);
        for (int i = 0; i < kLevels; ++i) {
            a.SaveByteSet({});
            a.SaveStringHashMap({}, 2);
            a.BeginValue(3, false);
            a.WriteValue32(1u, 0);
            a.BeginValue(0, true);
        }
        a.WriteValue32(0u, 0);
        for (int i = 0; i <= kLevels; ++i) a.EndBlock();
        auto reader = OpenBytes(ToBytes(a.Finish()), 0, keyless);
        std::uint32_t lead = 0;
        reader->ReadValue32(lead, 99);
        CFrame frame;
        reader->LoadObject(frame, 7);
        EXPECT_GE(frame.Depth(), 200u);
        EXPECT_LE(frame.Depth(), 300u);
    }
}

TEST(ArchiveRobustness, DataReadOverAndOverStopsAtTheBudget)
{
    // 1,000 blocks whose variables all point at one map of 2,000 entries: an honest reader reads
    // each byte about once, so reading 2,000,000 entries means the data was made to repeat itself.
    constexpr std::uint32_t kBlocks = 1000;
    constexpr std::uint32_t kEntries = 2000;
    Bytes data = Words({kEntries});
    for (std::uint32_t i = 0; i < kEntries; ++i) data = data + Words({1}) + Text("k") + Words({0});
    const auto dequeAt = static_cast<std::uint32_t>(data.size());
    data = data + Words({kBlocks});
    const auto tableArea = static_cast<std::uint32_t>(data.size());
    Bytes tables = Words({kBlocks + 1, 0, 1, 3, dequeAt});
    for (std::uint32_t i = 1; i <= kBlocks; ++i) tables = tables + Words({i, 1, 2, 0});
    auto reader = OpenBytes(data + tables + Words({tableArea}));

    std::deque<CFrame> frames;
    EXPECT_FALSE(reader->LoadObjectDeque(frames));
    ASSERT_EQ(frames.size(), kBlocks);
    std::size_t mapsRead = 0;
    for (const CFrame& frame : frames) mapsRead += frame.vars.empty() ? 0 : 1;
    EXPECT_EQ(frames.front().vars.size(), 1u) << "every entry has the same name";
    EXPECT_GE(mapsRead, 2u);
    EXPECT_LT(mapsRead, kBlocks / 10);
}

} // namespace
} // namespace velisto
