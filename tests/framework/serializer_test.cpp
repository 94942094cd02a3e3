// Tests of the binary archive: the byte stream, byte layouts, round trips, absent keys and bad counts.
#include "framework/serializer.h"

#include "framework/archive_records.h"

#include <gtest/gtest.h>

#include <functional>

namespace velisto {
namespace {

using namespace archive_test;

// ---- the byte stream ----

TEST(ArchiveStream, ChunkedWritesFlattenToTheBytesInOrder)
{
    Bytes expected;
    // The i / 256 term shifts the pattern every 256 bytes, so stretches that are 256 bytes apart
    // do not hold the same bytes.
    for (int i = 0; i < 5000; ++i) expected.push_back(static_cast<std::uint8_t>(i * 7 + i / 256));
    const struct {
        const char* name;
        // blockSize is the stream's chunk size; step is how many bytes each Write hands over.
        std::uint32_t blockSize;
        std::size_t step;
    } cases[] = {
        {"one-byte chunks, single bytes", 1, 1},
        {"small chunks, writes straddling them", 3, 7},
        {"default chunks, writes larger than a chunk", 1024, 1500},
        {"one chunk holding everything", 1 << 16, 333},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stream = MakeBinaryStream(c.blockSize);
        for (std::size_t at = 0; at < expected.size(); at += c.step) {
            // The last write is the shorter remainder: with step 1500 the writes start at 0, 1500,
            // 3000 and 4500, and the last one carries 500 bytes.
            stream->Write(expected.data() + at, std::min(c.step, expected.size() - at));
        }
        EXPECT_EQ(stream->Position(), expected.size());
        // Flatten joins all the chunks into one contiguous buffer in the order they were written.
        EXPECT_EQ(ToBytes(stream->Flatten()), expected);
        // Flattening again, or after more writes, keeps every byte.
        EXPECT_EQ(ToBytes(stream->Flatten()), expected);
        const std::uint8_t more[2] = {0xAB, 0xCD};
        stream->Write(more, 2);
        EXPECT_EQ(ToBytes(stream->Flatten()), expected + Bytes({0xAB, 0xCD}));
        // Joining with room for a tail, then writing past that room.
        stream->FlattenWithRoom(3);
        const std::uint8_t tail[5] = {1, 2, 3, 4, 5};
        stream->Write(tail, 5);
        EXPECT_EQ(ToBytes(stream->Flatten()), expected + Bytes({0xAB, 0xCD, 1, 2, 3, 4, 5}));
    }
    // A stream that was never written flattens to a null pointer, not to an empty buffer.
    EXPECT_EQ(MakeBinaryStream()->Flatten(), nullptr);
}

TEST(ArchiveStream, ReadCopiesOnlyWhenEnoughBytesRemain)
{
    CBinaryStream stream;
    stream.Attach(MakeMemoryStream(Bytes{1, 2, 3, 4, 5}));
    std::uint8_t out[4] = {9, 9, 9, 9};
    // Read returns false when it succeeds and copies only the 3 requested bytes; out[3] keeps its
    // 9.
    EXPECT_FALSE(stream.Read(out, 3));
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 2, 3, 9}));
    // Only 2 bytes remain, so the read fails, copies nothing and leaves the position at 3.
    EXPECT_TRUE(stream.Read(out, 3));
    EXPECT_EQ(stream.Position(), 3u);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 2, 3, 9}));
    EXPECT_FALSE(stream.Read(out, 2));
    EXPECT_EQ(stream.Remaining(), 0u);
    // A position past the end reports 0 remaining rather than a wrapped-around count.
    stream.SetPosition(100);
    EXPECT_EQ(stream.Remaining(), 0u);
    EXPECT_TRUE(stream.Read(out, 1));
}

TEST(ArchiveStream, MemoryWindows)
{
    // A new memory block of the requested size is filled with zeros.
    auto zeroed = MakeMemory(64);
    ASSERT_EQ(zeroed->Size(), 64u);
    EXPECT_EQ(ToBytes(zeroed), Bytes(64, 0));

    // A window over an existing buffer shares its bytes rather than copying them.
    auto shared = MakeMemory(8);
    // A window of 5 bytes over an 8-byte buffer shares that buffer's storage.
    auto window = MakeMemoryStream(shared->Buffer(), 5);
    EXPECT_EQ(window->Data(), shared->Data());
    EXPECT_EQ(window->Size(), 5u);
    // A change made through the buffer is visible through the window.
    shared->Data()[0] = 7;
    EXPECT_EQ(window->Data()[0], 7);
}

// ---- the stored layout ----

TEST(ArchiveFormat, OneValueUnderKeyFiveIsTwentyEightBytes)
{
    CSerializer a;
    // 28 bytes: 4 of data, 4 for the table count, 8 for the root's start and entry count, 8 for
    // the one entry (key and offset), and 4 for the trailer that points to the table area.
    a.WriteValue32(0x11223344u, 5);
    const Bytes bytes = ToBytes(a.Finish());
    const Bytes expected = {
        0x44, 0x33, 0x22, 0x11,                         // data
        0x01, 0x00, 0x00, 0x00,                         // table count
        0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, // root: start 0, one entry
        0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // key 5 at 0
        0x04, 0x00, 0x00, 0x00,                         // table area at 4
    };
    EXPECT_EQ(bytes, expected);

    auto reader = OpenBytes(bytes);
    std::uint32_t value = 0;
    EXPECT_FALSE(reader->ReadValue32(value, 5));
    EXPECT_EQ(value, 0x11223344u);
    std::uint32_t untouched = 77;
    // An absent key returns true and leaves the target as it was.
    EXPECT_TRUE(reader->ReadValue32(untouched, 7));
    EXPECT_EQ(untouched, 77u);
}

TEST(ArchiveFormat, NestedBlockTableComesBeforeTheRoot)
{
    // Tables are written in the order their blocks close, and the nested block closes before the
    // root; the trailer 8 is the end of the two data words, where the tables begin.
    CSerializer a;
    a.WriteValue32(1u, 1);
    a.SaveObject(CValue(2), 2);
    const Bytes expected = Words({1, 2,             // data: root value, nested value
                                  2,                // two tables
                                  4, 1, 1, 4,       // nested block: start 4, (1 -> 4)
                                  0, 2, 1, 0, 2, 4, // root: (1 -> 0), (2 -> 4)
                                  8});
    EXPECT_EQ(ToBytes(a.Finish()), expected);
}

TEST(ArchiveFormat, KeylessValuesFollowEachOtherWithAnEmptyRootTable)
{
    // In keyless mode the values follow each other with no table entries: 4 + 4 + 2 + 4 = 14 bytes
    // of data, and the root table lists nothing.
    CSerializer a;
    a.SetKeyless(true);
    a.WriteValue32(7u, 5);
    a.WriteString("hi", 6);
    a.SaveObject(CValue(9), 3);
    const Bytes bytes = ToBytes(a.Finish());
    EXPECT_EQ(bytes, Words({7, 2}) + Text("hi") + Words({9, 1, 0, 0, 14}));

    auto reader = OpenBytes(bytes, 0, true);
    std::uint32_t number = 0;
    std::string text;
    CValue object;
    // The keys passed when reading are ignored; the values come back in the order they were
    // written.
    EXPECT_FALSE(reader->ReadValue32(number, 1));
    EXPECT_FALSE(reader->ReadString(text, 1));
    EXPECT_FALSE(reader->LoadObject(object, 1));
    EXPECT_EQ(number, 7u);
    EXPECT_EQ(text, "hi");
    EXPECT_EQ(object.v, 9u);
}

TEST(ArchiveFormat, WriterLifecycle)
{
    CSerializer fresh;
    fresh.WriteValue32(0x11223344u, 5);
    const Bytes reference = ToBytes(fresh.Finish());

    // A second Finish hands back the same archive; Reset starts a new one.
    EXPECT_EQ(ToBytes(fresh.Finish()), reference);
    // Reset drops what was written, so the same writes produce the same archive again.
    fresh.Reset();
    fresh.WriteValue32(0x11223344u, 5);
    EXPECT_EQ(ToBytes(fresh.Finish()), reference);

    // An unmatched EndBlock cannot close the root; a second value under a key replaces the first.
    CSerializer careless;
    // An EndBlock with no block open is ignored, and the root stays open.
    careless.EndBlock();
    careless.WriteValue32(0x11223344u, 5);
    EXPECT_EQ(ToBytes(careless.Finish()), reference);
    CSerializer twice;
    twice.WriteValue32(1u, 5);
    // The second value under key 5 replaces the first.
    twice.WriteValue32(2u, 5);
    std::uint32_t value = 0;
    OpenBytes(ToBytes(twice.Finish()))->ReadValue32(value, 5);
    EXPECT_EQ(value, 2u);

    // A block left open is closed by Finish, so the root table is still written.
    CSerializer open;
    open.WriteValue32(1u, 1);
    // The block is left open on purpose; Finish closes it.
    open.BeginValue(2, true);
    open.WriteValue32(9u, 1);
    auto reader = OpenBytes(ToBytes(open.Finish()));
    CValue nested;
    EXPECT_FALSE(reader->LoadObject(nested, 2));
    EXPECT_EQ(nested.v, 9u);
}

// ---- reading ----

TEST(ArchiveReading, LayoutOneHandBuiltArchive)
{
    // The words laid out as the archive holds them.
    // clang-format off
    const Bytes bytes = Words({
        3, 1, 28, 2, 32, 3, 56,  // root table: (1 -> 28), (2 -> 32), (3 -> 56)
        0xAAAA,                  // 28: key 1
        16, 1, 1, 12, 0xBBBB,    // 32: block under key 2: length, (1 -> 32 + 4 + 12), value
        0xCCCC,                  // 52: a value without key after the block
        1,                       // 56: key 3, an object container of one element
        16, 1, 1, 12, 0xDDDD,    // 60: its block
    });
    // clang-format on
    auto reader = OpenBytes(bytes, 1);
    // Layout 1 stores positions relative to a block's start: the value under key 1 in the block at
    // 32 lies at 32 + 4 + 12 = 48.
    EXPECT_EQ(reader->Layout(), 1);
    std::uint32_t first = 0;
    CValue nested;
    std::uint32_t after = 0;
    std::deque<CValue> elements;
    EXPECT_FALSE(reader->ReadValue32(first, 1));
    EXPECT_FALSE(reader->LoadObject(nested, 2));
    // Key 0 reads the value that follows the block just read, at offset 52.
    EXPECT_FALSE(reader->ReadValue32(after, 0));
    EXPECT_FALSE(reader->LoadObjectDeque(elements));
    EXPECT_EQ(first, 0xAAAAu);
    EXPECT_EQ(nested.v, 0xBBBBu);
    EXPECT_EQ(after, 0xCCCCu);
    ASSERT_EQ(elements.size(), 1u);
    EXPECT_EQ(elements[0].v, 0xDDDDu);
    std::uint32_t absent = 5;
    // Key 4 is not in the root table, so the read reports absent and leaves the target as it was.
    EXPECT_TRUE(reader->ReadValue32(absent, 4));
    EXPECT_EQ(absent, 5u);
}

TEST(ArchiveReading, AbsentKeysLeaveEveryTargetUnchanged)
{
    CSerializer a;
    a.WriteValue32(1u, 5);
    const Bytes bytes = ToBytes(a.Finish());
    // Each reader is handed a filled target and a key the archive does not hold.
    const struct {
        const char* name;
        std::function<bool(CSerializer&)> readUnchanged;
    } cases[] = {
        {"byte",
         [](CSerializer& r) {
             std::uint8_t t = 9;
             return r.ReadByte(t, 7) && t == 9;
         }},
        {"bool",
         [](CSerializer& r) {
             bool t = true;
             return r.ReadBool(t, 7) && t;
         }},
        {"u32",
         [](CSerializer& r) {
             std::uint32_t t = 9;
             return r.ReadValue32(t, 7) && t == 9;
         }},
        {"i32",
         [](CSerializer& r) {
             std::int32_t t = -9;
             return r.ReadValue32(t, 7) && t == -9;
         }},
        {"float",
         [](CSerializer& r) {
             float t = 2.5f;
             return r.ReadValue32(t, 7) && t == 2.5f;
         }},
        {"text",
         [](CSerializer& r) {
             std::string t = "old";
             return r.ReadString(t, 7) && t == "old";
         }},
        {"object",
         [](CSerializer& r) {
             CValue t(3);
             return r.LoadObject(t, 7) && t.v == 3;
         }},
        {"string map",
         [](CSerializer& r) {
             std::map<std::string, std::string> t{{"k", "v"}};
             return r.LoadStringMap(t) && t.size() == 1;
         }},
        {"string hash map",
         [](CSerializer& r) {
             std::unordered_map<std::string, std::string> t{{"k", "v"}};
             return r.LoadStringHashMap(t, 7) && t.size() == 1;
         }},
        {"byte set",
         [](CSerializer& r) {
             std::set<std::uint8_t> t{1};
             return r.LoadByteSet(t) && t.size() == 1;
         }},
        {"int set map",
         [](CSerializer& r) {
             std::map<int, std::set<int>> t{{1, {2}}};
             return r.LoadIntSetMap(t) && t.size() == 1;
         }},
        {"object deque",
         [](CSerializer& r) {
             std::deque<CValue> t(2);
             return r.LoadObjectDeque(t) && t.size() == 2;
         }},
        {"block deque",
         [](CSerializer& r) {
             std::deque<CBlock> t(2);
             return r.LoadBlockDeque(t) && t.size() == 2;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.readUnchanged(*OpenBytes(bytes)));
    }
}

TEST(ArchiveReading, TextEdgeCases)
{
    // Each text is placed under root key 1; the u32 read with key 0 afterwards shows where the
    // reader's position was left.
    const struct {
        const char* name;
        Bytes data;
        std::string expected;
        bool cutShort;
        // When the length runs past the end, the position stays just after the length field, so
        // the next u32 read is the 7.
        std::uint32_t next; // the u32 read without key afterwards
    } cases[] = {
        {"NUL bytes are kept", Words({3}) + Bytes{'a', 0, 'b'} + Words({7}), std::string("a\0b", 3), false, 7},
        {"length 0 reads as empty", Words({0, 7}), "", false, 7},
        {"length field cut short", Bytes{1, 0}, "", true, 0},
        // The position stays after the length field; nothing of the claimed length is allocated.
        {"length past the end", Words({100, 7}), "", true, 7},
        {"length near 4 GiB", Words({0xFFFFFFFF, 7}), "", true, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = OpenBytes(WithRootKey1(c.data));
        std::string text = "old";
        EXPECT_EQ(reader->ReadString(text, 1), c.cutShort);
        EXPECT_EQ(text, c.expected);
        std::uint32_t next = 0;
        reader->ReadValue32(next, 0);
        EXPECT_EQ(next, c.next);
    }
}

TEST(ArchiveReading, ValuesCutShortAreNotStored)
{
    // Layout 1, where the data runs to the end of the buffer.
    auto reader = OpenBytes(Words({1, 1, 12}) + Bytes{1, 2, 3}, 1);
    std::uint32_t value = 9;
    // A u32 needs 4 bytes and only 3 are there, so the read reports failure and does not store a
    // value.
    EXPECT_TRUE(reader->ReadValue32(value, 1));
    EXPECT_EQ(value, 9u);
    std::uint8_t byte = 0;
    EXPECT_FALSE(reader->ReadByte(byte, 1));
    EXPECT_EQ(byte, 1);
}

TEST(ArchiveReading, SkippedBlockPairsLaterBlocksWithTheWrongTables)
{
    // The leading value keeps the first block from starting at offset 0.
    CSerializer a;
    a.WriteValue32(0u, 9);
    a.SaveObject(CValue(11), 1);
    a.SaveObject(CValue(22), 2);
    const Bytes bytes = ToBytes(a.Finish());

    CValue second;
    // Reading key 2 first pairs it with the first nested table, so it gets 11.
    OpenBytes(bytes)->LoadObject(second, 2);
    EXPECT_EQ(second.v, 11u) << "blocks are matched with tables by order, not by key";

    auto reader = OpenBytes(bytes);
    CValue first;
    reader->LoadObject(first, 1);
    reader->LoadObject(second, 2);
    EXPECT_EQ(first.v, 11u);
    EXPECT_EQ(second.v, 22u);
}

TEST(ArchiveReading, EnteringMoreBlocksThanWrittenReadsAsAbsent)
{
    CSerializer a;
    a.WriteValue32(1u, 5);
    auto reader = OpenBytes(ToBytes(a.Finish()));
    // No block was written, so asking for one reads as absent and the target keeps its 3.
    CValue object(3);
    EXPECT_TRUE(reader->LoadObject(object, 0));
    EXPECT_EQ(object.v, 3u);
    EXPECT_TRUE(reader->EnterBlock(0, true));
    // Still reading the root.
    std::uint32_t value = 0;
    // The failed attempts to enter a block did not change the current block; reads still use the
    // root.
    EXPECT_FALSE(reader->ReadValue32(value, 5));
    EXPECT_EQ(value, 1u);
}

TEST(ArchiveReading, InvalidArchivesOpenWithEveryKeyAbsent)
{
    const struct {
        // layout 0 ends in a trailer word that points to the table area; layout 1 starts with the
        // table.
        const char* name;
        int layout;
        Bytes bytes;
        bool fails;
    } cases[] = {
        {"valid layout 0", 0, Words({0xAA, 1, 0, 1, 5, 0, 4}), false},
        {"valid layout 1", 1, Words({1, 5, 12, 0xAA}), false},
        {"empty", 0, {}, true},
        {"shorter than the trailer", 0, Bytes{4, 0, 0}, true},
        {"trailer past the end", 0, Words({0xAA, 100}), true},
        {"trailer pointing into itself", 0, Words({0xAA, 1, 0, 1, 5, 0, 24}), true},
        {"table count past the end", 0, Words({0xAA, 1000, 0, 1, 5, 0, 4}), true},
        {"entry count past the end", 0, Words({0xAA, 1, 0, 1000, 5, 0, 4}), true},
        {"entries running into the trailer", 0, Words({0xAA, 1, 0, 2, 5, 0, 4}), true},
        {"no root table", 0, Words({0xAA, 1, 4, 1, 5, 0, 4}), true},
        {"layout 1 empty", 1, {}, true},
        {"layout 1 count past the end", 1, Words({1000, 5, 12, 0xAA}), true},
        {"unknown layout", 2, Words({0xAA, 1, 0, 1, 5, 0, 4}), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSerializer reader;
        // Open returns true when it fails; afterwards every key reads as absent and value keeps
        // its 1.
        EXPECT_EQ(reader.Open(c.layout, MakeMemoryStream(c.bytes)), c.fails);
        std::uint32_t value = 1;
        EXPECT_EQ(reader.ReadValue32(value, 5), c.fails);
        EXPECT_EQ(value, c.fails ? 1u : 0xAAu);
    }
    CSerializer reader;
    // A null stream cannot be opened.
    EXPECT_TRUE(reader.Open(0, nullptr));
}

TEST(ArchiveReading, DamageIsToldApartFromAbsentKeys)
{
    CSerializer a;
    a.WriteValue32(1u, 5);
    const Bytes small = ToBytes(a.Finish());
    const struct {
        const char* name;
        std::function<void()> read;
    } cases[] = {
        {"the whole sample, keyed and in layout 1",
         [] {
             CRich rich;
             auto keyed = OpenBytes(WriteRich(false));
             rich.Read(*keyed);
             EXPECT_FALSE(keyed->IsDamaged());
             auto layoutOne = OpenBytes(Words({1, 5, 12, 0xAA}), 1);
             std::uint32_t value = 0;
             layoutOne->ReadValue32(value, 5);
             EXPECT_FALSE(layoutOne->IsDamaged());
         }},
        {"absent keys of every kind",
         [&] {
             auto r = OpenBytes(small);
             std::string text;
             CValue object;
             std::deque<CBlock> blocks;
             r->ReadString(text, 7);
             r->LoadObject(object, 7);
             r->LoadBlockDeque(blocks);
             EXPECT_FALSE(r->IsDamaged());
         }},
        {"no archive",
         [] {
             EXPECT_TRUE(OpenBytes(Words({0xAA, 100}))->IsDamaged());
         }},
        {"a text past the end",
         [] {
             auto r = OpenBytes(WithRootKey1(Words({100, 7})));
             std::string text;
             r->ReadString(text, 1);
             EXPECT_TRUE(r->IsDamaged());
         }},
        {"a count past the data",
         [] {
             auto r = OpenBytes(WithRootKey1(Words({1000})));
             std::uint32_t count = 0;
             // Entering the block under key 1 succeeds; the count stored there, 1000, runs past
             // the data.
             EXPECT_FALSE(r->EnterBlock(1, false));
             EXPECT_TRUE(r->ReadCount(count, 4));
             EXPECT_TRUE(r->IsDamaged());
         }},
        {"more blocks than written",
         [&] {
             auto r = OpenBytes(small);
             CValue object;
             // Asking for a block when none was written counts as damage, unlike an absent key.
             r->LoadObject(object, 0);
             EXPECT_TRUE(r->IsDamaged());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.read();
    }
}

TEST(ArchiveReading, PositionsOutsideTheDataReadAsAbsent)
{
    // Layout 0: key 6 points past the data area, into the table area.
    auto layout0 = OpenBytes(Words({0xAA, 1, 0, 2, 5, 0, 6, 8, 4}));
    std::uint32_t value = 1;
    EXPECT_FALSE(layout0->ReadValue32(value, 5));
    EXPECT_TRUE(layout0->ReadValue32(value, 6));
    EXPECT_EQ(value, 0xAAu);
    // Layout 1: relative positions do not wrap around to the start of the buffer.
    const Bytes bytes = Words({1, 2, 12, 0xAA, 1, 1, 0xFFFFFFF0});
    auto layout1 = OpenBytes(bytes, 1);
    CValue nested(3);
    ASSERT_FALSE(layout1->LoadObject(nested, 2));
    EXPECT_EQ(nested.v, 3u);
}

// ---- containers ----

TEST(ArchiveContainers, RoundTripKeyedAndKeyless)
{
    // Both keyed and keyless archives must read back into the same sample.
    const CRich sample = CRich::Sample();
    for (bool keyless : {false, true}) {
        SCOPED_TRACE(keyless ? "keyless" : "keyed");
        auto reader = OpenBytes(WriteRich(keyless), 0, keyless);
        CRich read;
        read.Read(*reader);
        EXPECT_TRUE(read == sample);
        // Depth, key list and caret are checked on their own as well, so a failure shows which
        // part differs.
        EXPECT_EQ(read.frame.Depth(), 3u);
        EXPECT_EQ(read.keys.keys, sample.keys.keys);
        EXPECT_EQ(read.caret.pending, sample.caret.pending);
    }
}

TEST(ArchiveContainers, ElementHoldersAndEmptyContainers)
{
    const struct {
        const char* name;
        std::function<void(CSerializer&)> write;
        std::function<bool(CSerializer&)> readBack;
    } cases[] = {
        {"empty containers",
         [](CSerializer& a) {
             a.SaveStringMap({});
             a.SaveStringHashMap({}, 2);
             a.SaveObjectDeque(std::deque<CValue>());
             a.SaveIntSetMap({});
         },
         [](CSerializer& a) {
             std::map<std::string, std::string> m{{"x", "y"}};
             std::unordered_map<std::string, std::string> h{{"x", "y"}};
             std::deque<CValue> d(1);
             std::map<int, std::set<int>> s{{1, {}}};
             return !a.LoadStringMap(m) && m.empty() && !a.LoadStringHashMap(h, 2) && h.empty() &&
                 !a.LoadObjectDeque(d) && d.empty() && !a.LoadIntSetMap(s) && s.empty();
         }},
        {"every byte value in a byte set",
         [](CSerializer& a) {
             std::set<std::uint8_t> all;
             for (int i = 0; i < 256; ++i) all.insert(static_cast<std::uint8_t>(i));
             a.SaveByteSet(all);
         },
         [](CSerializer& a) {
             std::set<std::uint8_t> read;
             return !a.LoadByteSet(read) && read.size() == 256;
         }},
        {"elements by shared_ptr; a null one is stored as a default element",
         [](CSerializer& a) {
             // The null element is written as a default CValue and read back with v equal to 0.
             a.SaveObjectDeque(std::deque<std::shared_ptr<CValue>>{std::make_shared<CValue>(4), nullptr});
         },
         [](CSerializer& a) {
             std::deque<std::shared_ptr<CValue>> read;
             return !a.LoadObjectDeque(read) && read.size() == 2 && read[0]->v == 4 && read[1]->v == 0;
         }},
        {"blocks by unique_ptr",
         [](CSerializer& a) {
             std::deque<std::unique_ptr<CBlock>> blocks;
             blocks.push_back(std::make_unique<CBlock>(-5, "lua", std::map<std::string, std::string>{{"a", ""}}));
             a.SaveBlockDeque(blocks);
         },
         [](CSerializer& a) {
             std::deque<std::unique_ptr<CBlock>> read;
             // Each element is read into a newly created CBlock owned by the unique_ptr.
             return !a.LoadBlockDeque(read) && read.size() == 1 && *read[0] == CBlock(-5, "lua", {{"a", ""}});
         }},
        {"map keys with NUL bytes keep their order",
         [](CSerializer& a) {
             // std::string compares NUL bytes like any other byte, so "a" sorts before "a\0b", and
             // that order must survive the round trip.
             a.SaveStringMap({{std::string("a\0b", 3), "1"}, {"a", "2"}});
         },
         [](CSerializer& a) {
             std::map<std::string, std::string> read;
             return !a.LoadStringMap(read) &&
                 read == std::map<std::string, std::string>{{std::string("a\0b", 3), "1"}, {"a", "2"}};
         }},
    };
    for (const auto& c : cases) {
        for (bool keyless : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (keyless ? ", keyless" : ", keyed"));
            CSerializer a;
            a.SetKeyless(keyless);
            // Without this value the block would start at offset 0, the root's own start.
            a.WriteValue32(0u, 99); // no block may start at the root's own start
            c.write(a);
            auto reader = OpenBytes(ToBytes(a.Finish()), 0, keyless);
            std::uint32_t lead = 0;
            reader->ReadValue32(lead, 99);
            EXPECT_TRUE(c.readBack(*reader));
        }
    }
}

TEST(ArchiveContainers, CountsLargerThanTheDataReadAsEmpty)
{
    // Each container's key holds a count far beyond the few bytes that follow it.
    const struct {
        const char* name;
        std::uint32_t key;
        std::function<bool(CSerializer&)> readEmpty;
    } cases[] = {
        {"string map", 4,
         [](CSerializer& r) {
             std::map<std::string, std::string> t{{"k", "v"}};
             return !r.LoadStringMap(t) && t.empty();
         }},
        {"string hash map", 9,
         [](CSerializer& r) {
             std::unordered_map<std::string, std::string> t{{"k", "v"}};
             return !r.LoadStringHashMap(t, 9) && t.empty();
         }},
        {"byte set", 1,
         [](CSerializer& r) {
             std::set<std::uint8_t> t{1};
             return !r.LoadByteSet(t) && t.empty();
         }},
        {"int set map", 1,
         [](CSerializer& r) {
             std::map<int, std::set<int>> t{{1, {2}}};
             return !r.LoadIntSetMap(t) && t.empty();
         }},
        {"object deque", 3,
         [](CSerializer& r) {
             std::deque<CValue> t(2);
             return !r.LoadObjectDeque(t) && t.empty();
         }},
        {"block deque", 6,
         [](CSerializer& r) {
             std::deque<CBlock> t(2);
             return !r.LoadBlockDeque(t) && t.empty();
         }},
    };
    // Counts near the 31-bit and 32-bit limits and a moderate 1000, each far more than the 32
    // bytes of zeros that follow.
    for (std::uint32_t count : {0x7FFFFFFFu, 0xFFFFFFFFu, 1000u}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " count " + std::to_string(count));
            CSerializer a;
            a.WriteValue32(count, c.key);
            // Eight zero words follow the count, so some data is there, just not enough for the
            // count.
            for (int i = 0; i < 8; ++i) a.WriteValue32(0u, 0);
            EXPECT_TRUE(c.readEmpty(*OpenBytes(ToBytes(a.Finish()))));
        }
    }
    // A set count inside the int set map past the end makes the whole map unreadable.
    auto reader = OpenBytes(WithRootKey1(Words({2, 5, 1, 9, 6, 0xFFFFFF})));
    std::map<int, std::set<int>> keys{{1, {2}}};
    // The read still reports the key as found, but the map is emptied rather than partly filled.
    EXPECT_FALSE(reader->LoadIntSetMap(keys));
    EXPECT_TRUE(keys.empty());
}

} // namespace
} // namespace velisto
