// Damaged packs (truncated, flipped, lying headers) fail cleanly; digest and cipher helpers match their oracles.
#include "framework/pack_format.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "pack_fixture.h"

namespace velisto {
namespace {

using pack_test::PackEntry;
using pack_test::PatternBytes;
using pack_test::PutU32;
using pack_test::ReadFileBytes;
using pack_test::ReadRest;
using pack_test::WriteFileBytes;

// Two small entries keep the truncation test, which rewrites and reloads the pack once per byte
// length, quick. The second is stored under a backslashed name that the header test opens as
// "d/b".
const std::vector<PackEntry> kSmallEntries = {{"a", PatternBytes(45, 7)}, {"d\\b", PatternBytes(20, 8)}};

class PackDamageTest : public pack_test::PackFixture, public ::testing::WithParamInterface<int> {
protected:
    // Loads the pack at root without patch probes (it stays cached for the opens), then opens
    // every small entry. Returns how many opened; each that opens must read its exact bytes
    // when intact is set, and must stay inside its size in any case.
    int LoadAndReadAll(const std::string& root, bool intact)
    {
        // Dropping the caches makes LoadPack and every Open below parse the bytes now on disk, not
        // a pack loaded from an earlier, differently damaged file.
        ClearPackCaches();
        CPackFile loader;
        CPackFile::TPackPtr pack;
        // LoadPack and Open return nonzero on failure. A pack whose header or index is rejected
        // therefore counts as zero opened entries, which the damage tests accept.
        if (loader.LoadPack(pack, root, true)) return 0;
        int opened = 0;
        // The names come from the index just parsed, so in a damaged pack they can be any bytes.
        // Each is tried through the ordinary Open path.
        for (const auto& [name, entry] : pack->entries) {
            CPackFile file;
            if (file.Open(name)) continue;
            // Reading in 13-byte chunks, which divide neither 45 nor 20, makes the last read of
            // each entry a short one.
            const std::string data = ReadRest(file, 13);
            // This bound holds even for damaged packs: a record whose offset or size was altered
            // must still not yield more bytes than the entry declares.
            EXPECT_LE(data.size(), static_cast<std::size_t>(file.GetSize()));
            // Flipped bytes can leave a pack that loads and returns wrong content, so damaged runs
            // neither count nor compare entries.
            if (!intact) continue;
            ++opened;
            // A lambda may not capture a structured binding before C++20.
            const std::string& entryName = name;
            // An intact run may only produce names from kSmallEntries. Any other name fails here,
            // and its bytes are then not compared.
            const auto expected = std::find_if(kSmallEntries.begin(), kSmallEntries.end(),
                                               [&](const PackEntry& e) { return e.name == entryName; });
            EXPECT_NE(expected, kSmallEntries.end()) << name;
            if (expected != kSmallEntries.end()) {
                EXPECT_EQ(data, expected->data) << name;
            }
        }
        return opened;
    }
};

TEST_P(PackDamageTest, EveryTruncationFailsOrReadsTheRightBytes)
{
    const std::string root = Path("root.pfs");
    MakePack(root, GetParam(), kSmallEntries);
    const std::string whole = ReadFileBytes(root);
    SetRootPackName(root);
    // The uncut pack sets the baseline: both entries open and read back exactly.
    EXPECT_EQ(LoadAndReadAll(root, true), 2);
    // Lengths run from 0 to one byte short of the file, so every proper prefix is loaded once.
    for (std::size_t length = 0; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        WriteFileBytes(root, whole.substr(0, length));
        // Cutting bytes never changes the bytes that remain, so whatever opens reads true.
        LoadAndReadAll(root, true);
        // HasFailure covers the whole test so far. After the first failing length the loop stops
        // instead of repeating the same failure for every longer prefix, and the trace shows that
        // length.
        if (::testing::Test::HasFailure()) break;
    }
}

TEST_P(PackDamageTest, FlippedBytesFailCleanly)
{
    const std::string root = Path("root.pfs");
    MakePack(root, GetParam(), kSmallEntries);
    const std::string whole = ReadFileBytes(root);
    SetRootPackName(root);
    // Seeding from the version makes every run of a given parameter damage the same bytes, so a
    // failure can be reproduced.
    std::mt19937 random(GetParam() + 100);
    for (int round = 0; round < 300; ++round) {
        std::string damaged = whole;
        const int flips = 1 + static_cast<int>(random() % 3);
        // XOR with a mask from 1 to 255 always changes the chosen byte; for example, random() %
        // 255 == 254 gives the mask 255. Two flips landing on the same byte can still cancel.
        for (int i = 0; i < flips; ++i) damaged[random() % damaged.size()] ^= static_cast<char>(1 + random() % 255);
        WriteFileBytes(root, damaged);
        // Only the size bound in LoadAndReadAll is checked. A flipped pack passes whether it
        // loads, opens some entries or fails outright, as long as nothing crashes or overreads.
        LoadAndReadAll(root, false);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, PackDamageTest, ::testing::Range(0, 10),
                         [](const ::testing::TestParamInfo<int>& info) { return "v" + std::to_string(info.param); });

class PackHeaderTest : public pack_test::PackFixture {};

TEST_F(PackHeaderTest, LyingHeaderValuesAreCheckedAgainstTheFileSize)
{
    struct Case {
        const char* name;
        int version;
        // Empty for a plain pack. "header" and "tail" are the two forms of a pack appended to an
        // executable, passed on to the recipe.
        std::string exe;
        // Changes the pack bytes; given the offset of entry "a" as found in the intact pack.
        void (*damage)(std::string& bytes, std::uint32_t offsetOfA);
        // Whether LoadPack must succeed after the damage; aOpens is the same for Open("a").
        bool loads;
        bool aOpens;
    };
    // Per the case names, byte 3 holds the entry count of version 0 and the index length of
    // versions 6 and 9. A version 0 record starts at byte 7, with its offset 260 bytes and its
    // size 264 bytes into it.
    const Case cases[] = {
        {"v0 count beyond the file", 0, "", [](std::string& b, std::uint32_t) { PutU32(b, 3, 0x7FFFFFFF); }, false,
         false},
        {"v9 index length beyond the file", 9, "", [](std::string& b, std::uint32_t) { PutU32(b, 3, 0xFFFFFFF0); },
         false, false},
        {"v6 index length one past the file", 6, "",
         [](std::string& b, std::uint32_t) { PutU32(b, 3, static_cast<std::uint32_t>(b.size() - 6)); }, false, false},
        {"v0 entry size beyond the file", 0, "", [](std::string& b, std::uint32_t) { PutU32(b, 7 + 264, 0xFFFFFFFF); },
         true, false},
        {"v0 entry offset beyond the file", 0, "",
         [](std::string& b, std::uint32_t) { PutU32(b, 7 + 260, 0xFFFFFF00); }, true, false},
        {"v2 entry offset beyond the file", 2, "",
         [](std::string& b, std::uint32_t a) {
             // The record of a lies at no fixed place in these versions. The four bytes of its
             // known offset, in host byte order, are searched for from byte 7, and the first match
             // is overwritten.
             PutU32(b, b.find(std::string(reinterpret_cast<char*>(&a), 4), 7), 0xFFFFFF00);
         },
         true, false},
        {"v6 entry offset beyond the file", 6, "",
         [](std::string& b, std::uint32_t a) {
             PutU32(b, b.find(std::string(reinterpret_cast<char*>(&a), 4), 7), 0xFFFFFF00);
         },
         true, false},
        {"executable base beyond the file", 4, "header",
         [](std::string& b, std::uint32_t) { PutU32(b, 0x1C, 0xFFFFFF00); }, false, false},
        {"executable without any base", 4, "tail", [](std::string& b, std::uint32_t) { PutU32(b, b.size() - 4, 0); },
         false, false},
        {"MZ then another byte", 1, "header", [](std::string& b, std::uint32_t) { b[1] = 'Q'; }, false, false},
        {"version not a digit", 1, "", [](std::string& b, std::uint32_t) { b[2] = 'x'; }, false, false},
        {"intact", 8, "", [](std::string&, std::uint32_t) {}, true, true},
    };
    // Every pack is built intact before any is damaged, so each probe below sees the undamaged
    // layout.
    std::vector<PackRecipe> recipes;
    for (const Case& c : cases)
        recipes.push_back({Path(std::string(c.name) + ".pfs"), c.version, kSmallEntries, c.exe});
    MakePacks(recipes);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string root = Path(std::string(c.name) + ".pfs");
        SetRootPackName(root);
        ClearPackCaches();
        CPackFile probe;
        // The probe learns a's offset from the intact pack; the v2 and v6 cases need it to find
        // the record to damage.
        ASSERT_FALSE(probe.Open("a"));
        const std::uint32_t offsetOfA = probe.GetFileInfo().offset;
        probe.Close();
        std::string bytes = ReadFileBytes(root);
        c.damage(bytes, offsetOfA);
        WriteFileBytes(root, bytes);
        // Cleared again, so the checks below load the damaged bytes rather than the intact pack
        // the probe cached.
        ClearPackCaches();

        CPackFile file;
        CPackFile::TPackPtr pack;
        // Zero from LoadPack or Open means success, hence the negations.
        EXPECT_EQ(!file.LoadPack(pack, root, true), c.loads);
        EXPECT_EQ(!file.Open("a"), c.aOpens);
        if (c.loads) {
            // Whenever the damaged pack still loads, the other entry stays reachable even if a's
            // record is broken, and "d/b" finds the entry stored as "d\b".
            EXPECT_FALSE(file.Open("d/b"));
        }
    }
}

// A 260-character name fills the whole version 0 path field. Both Open and ListPackEntries must
// still return it whole, without running into the fields that follow.
TEST_F(PackHeaderTest, VersionZeroPathMayFillItsWholeField)
{
    const std::string root = Path("root.pfs");
    const std::string longName(260, 'n');
    MakePack(root, 0, {{longName, "long"}, {"b", "short"}});
    SetRootPackName(root);
    CPackFile file;
    ASSERT_FALSE(file.Open(longName));
    EXPECT_EQ(ReadRest(file), "long");
    std::vector<std::string> names;
    ASSERT_FALSE(file.ListPackEntries(root, names));
    // Names are sorted before comparing, so the listing order does not matter; "b" sorts before
    // the run of 'n'.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"b", longName}));
}

// ---- digest and cipher ----

class PackFormatTest : public pack_test::PackFixture {};

TEST_F(PackFormatTest, Sha1MatchesPythonHashlib)
{
    // 55 bytes is the longest message whose SHA-1 padding (one 0x80 byte plus an 8-byte length)
    // still fits one 64-byte block; 64 bytes needs two blocks.
    const std::pair<const char*, std::string> inputs[] = {
        {"empty", ""},
        {"abc", "abc"},
        {"one block boundary", std::string(55, 'x')},
        {"two blocks", std::string(64, 'y')},
        {"long", PatternBytes(1000, 9)},
    };
    // One Python run for every input: starting Python is the slow part.
    std::string command = VELISTO_PYTHON " -c \"import hashlib,sys\n"
                                         "for h in sys.argv[1:]: print(hashlib.sha1(bytes.fromhex(h)).hexdigest())\"";
    // Each input goes in as a hex argument in single quotes, so binary bytes never reach the
    // shell. The empty input becomes an empty argument, which bytes.fromhex turns into empty
    // bytes.
    for (const auto& [name, input] : inputs) command += " '" + pack_test::ToHex(input) + "'";
    const auto out = m_dir / "digests.txt";
    // A nonzero exit, such as Python failing to start, stops the test here.
    ASSERT_EQ(std::system((command + " > \"" + out.string() + "\"").c_str()), 0);
    std::istringstream digests(ReadFileBytes(out));
    for (const auto& [name, input] : inputs) {
        SCOPED_TRACE(name);
        std::string expected;
        // Python prints one digest per argument in argument order, so the lines pair with the
        // inputs in turn.
        ASSERT_TRUE(std::getline(digests, expected));
        EXPECT_EQ(pack_test::KeyHex(pack_format::Sha1(input.data(), input.size())), expected);
    }
}

TEST(PackFormatRecordTest, FileInfoStoresPathOffsetSizeWithoutKeys)
{
    CSerializer writer;
    // The leading u32 takes the first four bytes, so the record is compared from byte 4 onward.
    writer.WriteValue32(std::uint32_t{1}, 1);
    writer.SaveObject(CPackFile::CFileInfo("pack.pfs", 7, 9), 2);
    std::shared_ptr<CMemory> archive = writer.Finish();
    ASSERT_TRUE(archive);
    // The block after the u32: text "pack.pfs", then the two values, in this order.
    const std::string expected = std::string("\x08\0\0\0pack.pfs", 12) + std::string("\x07\0\0\0\x09\0\0\0", 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(archive->Data()) + 4, expected.size()), expected);

    CSerializer reader;
    ASSERT_FALSE(reader.OpenMemory(archive));
    CPackFile::CFileInfo info;
    ASSERT_FALSE(reader.LoadObject(info, 2));
    EXPECT_EQ(info.path, "pack.pfs");
    EXPECT_EQ(info.offset, 7u);
    EXPECT_EQ(info.size, 9u);
}

TEST(PackCipherTest, VectorXorMatchesTheBytewiseDefinition)
{
    TPackKey key{};
    // The 20 key bytes come out as 20, 37, 54 … 241, then wrap to 2, 19 … 87. All are distinct and
    // non-zero, so any misplaced key index changes the result.
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x11 * (i + 1) + 3);
    const std::string plain = PatternBytes(1000, 10);
    // Around the 16-, 32-byte vector blocks (80 and 160 bytes) and their sums with a tail.
    const std::size_t sizes[] = {0,   1,   7,   8,   39,  40,  41,  79,  80,  81, 119,
                                 150, 159, 160, 161, 239, 240, 319, 320, 321, 997};
    // 45 phases run past two whole key lengths, so phases at or above 20 check the modulo wrap.
    for (unsigned phase = 0; phase < 45; ++phase) {
        for (std::size_t offset : {0u, 1u, 3u}) {
            for (std::size_t n : sizes) {
                std::string data = plain;
                auto* bytes = reinterpret_cast<std::uint8_t*>(data.data());
                pack_format::XorWithKey(bytes + offset, n, key, phase);
                // The whole 1000-byte buffer is checked, so writing before offset or past offset +
                // n fails too. Offset 3 with n 997 ends exactly at the buffer's end.
                for (std::size_t i = 0; i < data.size(); ++i) {
                    const bool inside = i >= offset && i < offset + n;
                    const auto expected =
                        static_cast<std::uint8_t>(inside ? plain[i] ^ key[(phase + i - offset) % 20] : plain[i]);
                    ASSERT_EQ(bytes[i], expected)
                        << "phase " << phase << " offset " << offset << " n " << n << " i " << i;
                }
            }
        }
    }
}

} // namespace
} // namespace velisto
