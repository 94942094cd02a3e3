// The scrolling backlog as a game's script uses it: moved by [lyprop] and [lytween], saved and loaded around it.
#include <gtest/gtest.h>

#include <string>

#include "script/save_fixture.h"

namespace velisto::test {
namespace {

const char* const kNotFound = "指定されたレイヤーが見つかりません。";

class BacklogScrollScriptTest : public SaveTest {
protected:
    void SetUp() override
    {
        SaveTest::SetUp();
        CDynamicVariables& settings = CDynamicVariables::GetInstance();
        settings.SetInt(settings::kWidth, 200);
        settings.SetInt(settings::kHeight, 60);
    }

    void TearDown() override
    {
        CDynamicVariables& settings = CDynamicVariables::GetInstance();
        settings.SetInt(settings::kWidth, 0);
        settings.SetInt(settings::kHeight, 0);
        SaveTest::TearDown();
    }

    void Frames(int count = 10)
    {
        for (int i = 0; i < count; ++i) Frame();
    }
};

// Four pages read, and the list is opened, scrolled by both tags and closed, as a game does it.
const char* const kReadAndScroll = "[fontdefault left=4 top=30 width=190 height=28 size=16 color=0xFFFFFF]\n"
                                   "[fontinit]\n"
                                   "[print data=one][rp]\n"
                                   "[print data=two][rp]\n"
                                   "[print data=three][rp]\n"
                                   "[print data=four][rp]\n"
                                   "[backloglayer bind=1]\n"
                                   "[flip]\n"
                                   "[wait time=50]\n";

// The list's layer lives only while the list is bound: a load must not look for it, whatever moved it.
TEST_F(BacklogScrollScriptTest, ScrolledListLeavesNothingForALoadToRebuild)
{
    // The game is a scenario of its own, which the load finds again.
    Write("game.iet",
          std::string(kReadAndScroll) +
              "[lyprop id=backlog top=-10 alpha=200]\n"
              "[lytween id=backlog param=top from=-10 to=-20 time=30]\n"
              "[wait time=100]\n"
              "[backloglayer bind=0]\n"
              "[flip]\n"
              "[save file=s.dat]\n"
              "[stop]\n");
    Boot("[jump file=game.iet]\n");
    Frames(20);
    ASSERT_TRUE(Exists("s.dat")) << Log();
    EXPECT_FALSE(Logged(kNotFound)) << Log();

    Boot("[load file=s.dat]\n[stop]\n");
    Frames();
    EXPECT_FALSE(Logged(kNotFound)) << Log();
    EXPECT_FALSE(m_core->GetStage().FindByPath("backlog")) << "the list stays closed";
}

// Binding replaces what stood at the list's place; a slot saved while the list shows does not bring that back.
TEST_F(BacklogScrollScriptTest, BindingForgetsTheLayerItReplaces)
{
    Write("game.iet",
          "[lyc id=backlog width=20 height=20 color=FF0000]\n" + std::string(kReadAndScroll) +
              "[save file=s.dat]\n[stop]\n");
    Boot("[jump file=game.iet]\n");
    Frames(20);
    ASSERT_TRUE(Exists("s.dat")) << Log();

    Boot("[load file=s.dat]\n[stop]\n");
    Frames();
    EXPECT_FALSE(m_core->GetStage().FindByPath("backlog")) << Log();
}

// Pages recorded without their fonts show in the game's default font, each at the top of its place.
TEST_F(BacklogScrollScriptTest, PagesWithoutTheirFontsShowInTheGamesFont)
{
    Boot("[backloglayer includefont=0]\n" + std::string(kReadAndScroll) + "[stop]\n");
    Frames();
    CBackLog& backlog = m_core->GetBackLog();
    ASSERT_EQ(4, backlog.GetPageCount()) << Log();
    ASSERT_LE(0, backlog.GetFirstShown()) << Log();
    for (int i = backlog.GetFirstShown(); i <= backlog.GetLastShown(); ++i) {
        const auto& layer = backlog.GetPages()[static_cast<std::size_t>(i)].pageLayer;
        ASSERT_TRUE(layer) << i;
        EXPECT_EQ(16, layer->GetProperty().size) << i;
        EXPECT_EQ(4, layer->GetProperty().left) << i;
        EXPECT_EQ(190, layer->GetProperty().width) << i;
        EXPECT_EQ(0, layer->GetProperty().top) << i;
    }
}

} // namespace
} // namespace velisto::test
