// Slots saved by real tag sequences: a page saved inside a font change reads back as it was; records of
// sounds that did not loop restore nothing and report nothing; a slot saved while sounds, a movie layer or
// auto mode ran loads into a game where none runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/sound_fixtures.h"
#include "script/save_fixture.h"

namespace velisto::test {
namespace {

class LoadReplayTest : public SaveTest {
protected:
    void Frames()
    {
        for (int i = 0; i < 5; ++i) Frame();
    }

    // The page as the characters of each block with their places and heights.
    std::vector<std::string> Page()
    {
        std::vector<std::string> page;
        for (const auto& line : m_core->GetStage().GetCurrentMessageLayer()->GetLines())
            for (const auto& block : line->GetBlocks())
                page.push_back(std::to_string(block->GetBaseChars().size()) + " chars at " +
                               std::to_string(static_cast<int>(block->GetPosX())) + "," +
                               std::to_string(static_cast<int>(block->GetPosY())) + " h" +
                               std::to_string(static_cast<int>(block->GetHeight())));
        return page;
    }
};

// The first page's end records the font stack; the load puts its top on the layer the way the font tags
// do, so the game's default face (kept as Shift-JIS bytes) is found in a UTF-8 game.
TEST_F(LoadReplayTest, PageSavedInsideAFontChangeReadsBack)
{
    const std::string head = "[fontdefault left=10 top=10 width=300 height=100 size=20 color=0xFFFFFF style=shadow]\n"
                             "[fontinit]\n";
    Boot(head +
         "[print data=さしす]\n[@]\n[rp]\n[print data=あいう]\n[font size=30 color=0xFF0000]\n[print data=かき]\n"
         "[wait scenario=1]\n[save file=s.dat]\n[stop]\n");
    Frames();
    m_keys->Set(kEnter, true);
    Frame();
    m_keys->Set(kEnter, false);
    Frames();
    const std::vector<std::string> saved = Page();
    ASSERT_EQ(5u, saved.size()) << Log();
    ASSERT_NE(saved[0], saved[1]) << "the characters advance";
    const CTextProperty before = m_core->GetStage().GetCurrentMessageLayer()->GetProperty();

    Boot(head + "[load file=s.dat type=1 time=100]\n[stop]\n");
    Frames();
    EXPECT_EQ(saved, Page()) << Log();
    const CTextProperty& after = m_core->GetStage().GetCurrentMessageLayer()->GetProperty();
    EXPECT_EQ(before.size, after.size);
    EXPECT_EQ(before.color, after.color);
    EXPECT_EQ(before.face, after.face);
    EXPECT_EQ(2u, m_core->GetMessageTags().GetFontStack("").size()) << "the default font and the change";
}

TEST_F(LoadReplayTest, SoundEffectThatDidNotLoopRestoresNothing)
{
    CVelisto& core = Boot("[stop]\n");
    Frame();
    core.GetSaveData().GetSeRecords()["click"] = CScriptBlock();
    core.GetSaveData().GetSeRecords()["click"].SetParameter("gain", "50");
    ASSERT_FALSE(core.GetSaveData().Save(0, false, "se.dat"));
    CVelisto& loaded = Boot("[stop]\n");
    ASSERT_FALSE(loaded.GetSaveData().Load(false, "se.dat"));
    EXPECT_FALSE(Logged("ロードデータの記録を再生しません")) << Log();
}

// The game that loads plays nothing: what the slot says was playing must decide what the load reads.
TEST_F(LoadReplayTest, ASlotSavedWhileSomethingPlaysLoadsIntoAQuietGame)
{
    struct Case {
        const char* name;
        const char* running;
        bool bgmRecord;
    };
    const Case cases[] = {
        {"music", "[splay file=bgm.ogg]\n", true},
        {"sound effect", "[seplay id=loop file=se.wav loop=1]\n", false},
        {"voice", "[voice id=v file=se.wav loop=1]\n[/voice]\n", false},
        {"movie layer", "[video id=mv file=blue.mja loop=1]\n", false},
        {"auto mode", "[automode allow=1]\n[exec command=automode]\n", false},
        {"music and a sound effect", "[splay file=bgm.ogg]\n[seplay id=loop file=se.wav loop=1]\n", true},
        {"nothing", "", false},
    };
    MakeTone(m_dir / "bgm.ogg", "libvorbis", 22050, 2, 0.5);
    MakeTone(m_dir / "se.wav", "pcm_s16le", 22050, 1, 0.2);
    ASSERT_FALSE(Ffmpeg("-f lavfi -i color=c=blue:size=32x24 -frames:v 1 -q:v 2 " + ShellQuote(m_dir / "f.jpg")));
    const std::string jpeg = ReadFileBytes(m_dir / "f.jpg");
    // One frame at 10 per second: the tag, the rate and the frame's size, little-endian.
    std::string mja("MJA\0\x0A\0\0\0", 8);
    for (int i = 0; i < 4; ++i) mja += static_cast<char>(jpeg.size() >> (8 * i));
    Write("blue.mja", mja + jpeg);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Boot(std::string(c.running) + "[var name=x data=slot-value]\n[save file=slot1]\n[stop]\n");
        Frames();
        ASSERT_TRUE(Exists("slot1")) << Log();
        ASSERT_EQ(c.bgmRecord, m_core->GetSaveData().IsBgmRecordOn());

        CVelisto& quiet = Boot("[var name=x data=quiet]\n[load file=slot1]\n[stop]\n");
        Frames();
        EXPECT_FALSE(Logged("the slot is refused")) << Log();
        EXPECT_EQ("slot-value", Var("x")) << Log();
        EXPECT_EQ(c.bgmRecord, quiet.GetSaveData().IsBgmRecordOn());
    }
}

} // namespace
} // namespace velisto::test
