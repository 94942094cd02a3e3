// Script positions and the glyph and indicator records through the binary archive.
#include <gtest/gtest.h>

#include "framework/serializer.h"
#include "script/velisto.h"
#include "tags/icon_info.h"
#include "tags/message_tags.h"

namespace velisto {
namespace {

using CCaret = CVelisto::CCaret;

// Writes the record at the archive's root and opens the result for reading.
std::shared_ptr<CSerializer> RoundTrip(const ISerializable& record)
{
    // Save writes the record's keys into the writer, and Finish hands its bytes to a fresh reader.
    // OpenMemory returning false is what these tests take as success.
    CSerializer writer;
    record.Save(writer);
    auto reader = std::make_shared<CSerializer>();
    EXPECT_FALSE(reader->OpenMemory(writer.Finish()));
    return reader;
}

TEST(CaretTest, StatesAreStoredAsTheyResume)
{
    struct Case {
        const char* name;
        std::int32_t state;
        std::int32_t previous;
        bool timeWait;
        std::int32_t storedState;
        std::int32_t storedPrevious;
    };
    // Read across: state 5 with previous 1 is written as 1 and 1, state 14 with previous 3 as 3
    // and 3, and state 4 waiting on time as 0 with 4 as previous.
    const Case cases[] = {
        {"click wait resumes", 1, 0, false, 1, 0},
        {"a mode is stored as the state it came from", 5, 1, false, 1, 1},
        {"the end state too", 14, 3, false, 3, 3},
        {"a waiting caret is stored as running", 4, 0, true, 0, 4},
    };
    for (const Case& c : cases) {
        CCaret caret("main.iet", 7);
        caret.state = c.state;
        caret.previousState = c.previous;
        caret.timeWait = c.timeWait;
        // A deadline is set so that key 5 coming back absent shows it is skipped, not written as
        // zero.
        caret.deadline = 1234;
        auto reader = RoundTrip(caret);
        std::int32_t state = -1;
        std::int32_t previous = -1;
        // Key 1 holds the state and key 2 the previous state; ReadValue32 returns false when the
        // key is found.
        EXPECT_FALSE(reader->ReadValue32(state, 1)) << c.name;
        EXPECT_FALSE(reader->ReadValue32(previous, 2)) << c.name;
        EXPECT_EQ(c.storedState, state) << c.name;
        EXPECT_EQ(c.storedPrevious, previous) << c.name;
        std::uint32_t deadline = 0;
        EXPECT_TRUE(reader->ReadValue32(deadline, 5)) << c.name << ": the deadline is never written";

        CCaret loaded;
        // A loaded caret never waits, whatever it was doing when it was saved.
        loaded.Load(*RoundTrip(caret));
        EXPECT_EQ(c.storedState, loaded.state) << c.name;
        EXPECT_FALSE(loaded.IsWaiting()) << c.name;
    }
}

TEST(CaretTest, PositionPendingBlocksAndBlockSurvive)
{
    CCaret caret("chapter1.iet", 42);
    // Pending blocks keep their order and parameters, and the second one has only a name.
    caret.pendingBlocks.emplace_back("print", "data", "rest of the text", 0);
    caret.pendingBlocks.emplace_back("@");
    caret.block = CScriptBlock("wait", "time", "100", 12);
    CCaret loaded;
    loaded.Load(*RoundTrip(caret));
    EXPECT_EQ("chapter1.iet", loaded.file);
    EXPECT_EQ(42, loaded.index);
    ASSERT_EQ(2u, loaded.pendingBlocks.size());
    EXPECT_TRUE(loaded.pendingBlocks[0].IsSame(caret.pendingBlocks[0]));
    EXPECT_EQ("@", loaded.pendingBlocks[1].GetName());
    EXPECT_TRUE(loaded.block.IsSame(caret.block));
}

TEST(CaretTest, AbsentKeysKeepMembers)
{
    // This hand-made archive holds only keys 4 and 5. Load takes the index and the deadline from
    // them and keeps every other member, pending blocks included.
    CSerializer writer;
    writer.WriteValue32(std::int32_t{9}, 4);
    writer.WriteValue32(std::uint32_t{777}, 5);
    CSerializer reader;
    ASSERT_FALSE(reader.OpenMemory(writer.Finish()));
    CCaret caret("kept.iet", 1);
    caret.pendingBlocks.emplace_back("rt");
    caret.state = 3;
    caret.videoWait = true;
    caret.Load(reader);
    EXPECT_EQ(9, caret.index);
    EXPECT_EQ(777u, caret.deadline) << "read when present";
    EXPECT_EQ("kept.iet", caret.file);
    EXPECT_EQ(3, caret.state);
    EXPECT_EQ(1u, caret.pendingBlocks.size());
    EXPECT_TRUE(caret.videoWait) << "wait flags are never stored";
}

TEST(CaretTest, SetStatusKeepsThePreviousState)
{
    CCaret caret;
    // Each SetStatus moves the current state into previousState before storing the new one.
    caret.SetStatus(4);
    caret.SetStatus(0);
    EXPECT_EQ(0, caret.state);
    EXPECT_EQ(4, caret.previousState);
}

TEST(IndicatorRecordTest, GlyphAndIconRoundTripAndKeepAbsentKeys)
{
    // lineGlyphSet is never touched, so it travels as its default and loads false, while
    // pageGlyphSet comes back true.
    CGlyphInfo glyph;
    glyph.homing = true;
    glyph.pageGlyphSet = true;
    glyph.lineGlyphLayer = "glyph.line";
    glyph.pageGlyphLayer = "glyph.page";
    glyph.lineGlyphOffset = TPoint<int>(-3, 4);
    glyph.pageGlyphOffset = TPoint<int>(100, -200);
    CGlyphInfo loaded;
    loaded.Load(*RoundTrip(glyph));
    EXPECT_TRUE(loaded.homing);
    EXPECT_FALSE(loaded.lineGlyphSet);
    EXPECT_TRUE(loaded.pageGlyphSet);
    EXPECT_EQ("glyph.line", loaded.lineGlyphLayer);
    EXPECT_EQ("glyph.page", loaded.pageGlyphLayer);
    EXPECT_EQ(-3, loaded.lineGlyphOffset.GetX());
    EXPECT_EQ(4, loaded.lineGlyphOffset.GetY());
    EXPECT_EQ(100, loaded.pageGlyphOffset.GetX());
    EXPECT_EQ(-200, loaded.pageGlyphOffset.GetY());

    CSerializer writer;
    // Key 1 is the homing flag and key 4 the line glyph layer. The copy starts from glyph with
    // homing cleared, so a true after Load proves key 1 was read.
    writer.WriteBool(true, 1);
    writer.WriteString("only", 4);
    CSerializer reader;
    ASSERT_FALSE(reader.OpenMemory(writer.Finish()));
    CGlyphInfo partial = glyph;
    partial.homing = false;
    partial.Load(reader);
    EXPECT_TRUE(partial.homing);
    EXPECT_EQ("only", partial.lineGlyphLayer);
    EXPECT_EQ(-3, partial.lineGlyphOffset.GetX()) << "offsets without keys 6 to 9 stay";
    EXPECT_EQ(-200, partial.pageGlyphOffset.GetY());

    // The auto icon record goes through the same archive with its flag and layer path.
    CVelisto::CIconInfo icon;
    icon.enabled = true;
    icon.layer = "auto.icon";
    CVelisto::CIconInfo loadedIcon;
    loadedIcon.Load(*RoundTrip(icon));
    EXPECT_TRUE(loadedIcon.enabled);
    EXPECT_EQ("auto.icon", loadedIcon.layer);
}

} // namespace
} // namespace velisto
