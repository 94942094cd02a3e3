// Slots saved by real tag sequences: a page saved inside a font change reads back as it was; records of
// sounds that did not loop restore nothing and report nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
    EXPECT_EQ(2u, m_core->GetFontStack("").size()) << "the default font and the change";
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

} // namespace
} // namespace velisto::test
