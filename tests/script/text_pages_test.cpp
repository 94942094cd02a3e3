// A game of three pages of Japanese text with ruby and a font change, clicked through headless; screens match goldens.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "display/gdi_renderer.h"
#include "interpreter_fixture.h"
#include "support/golden_image.h"
#include "support/requirement.h"
#include "text/font_fixtures.h"

namespace velisto::test {
namespace {

const std::string kPagesGame = std::string(VELISTO_TEST_DATA) + "/text_e2e/";

using text_test::HasJapaneseFont;

class TextPagesTest : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        VELISTO_REQUIRE(HasJapaneseFont(), "the IPAGothic font (fonts-ipafont-gothic)");
        CDynamicVariables& settings = CDynamicVariables::GetInstance();
        settings.SetInt(settings::kWidth, 320);
        settings.SetInt(settings::kHeight, 160);
    }

    void TearDown() override
    {
        CDynamicVariables& settings = CDynamicVariables::GetInstance();
        settings.SetInt(settings::kWidth, 0);
        settings.SetInt(settings::kHeight, 0);
        InterpreterTest::TearDown();
    }

    void Click()
    {
        m_keys->Set(kEnter, true);
        Frame();
        m_keys->Set(kEnter, false);
        Frame();
    }

    // Frames until the click wait shows the whole page, then the screen as the player sees it.
    CGdiRenderer& ShownPage()
    {
        for (int i = 0; i < 200 && !m_core->GetStage().GetCurrentMessageLayer()->IsShowDone(); ++i) Frame();
        Frame();
        m_core->Render();
        auto* screen = dynamic_cast<CGdiRenderer*>(m_core->GetStage().GetRenderer().get());
        EXPECT_NE(nullptr, screen);
        return *screen;
    }
};

TEST_F(TextPagesTest, ThreePagesReadWithClicks)
{
    std::ifstream in(kPagesGame + "main.iet", std::ios::binary);
    CVelisto& core = Boot(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
    Frame();
    ASSERT_EQ(CVelisto::STATUS_CLICK_WAIT, core.GetStatus());
    CheckGolden(kPagesGame + "page1.png", ShownPage());
    EXPECT_FALSE(Logged("あふれました")) << Log();

    Click();
    ASSERT_EQ(CVelisto::STATUS_CLICK_WAIT, core.GetStatus());
    CheckGolden(kPagesGame + "page2.png", ShownPage());
    Click();
    ASSERT_EQ(CVelisto::STATUS_CLICK_WAIT, core.GetStatus());
    CheckGolden(kPagesGame + "page3.png", ShownPage());

    Click();
    EXPECT_EQ("1", Var("done"));
    // The first two pages went to the backlog with their ruby and font blocks.
    CBackLog& backlog = core.GetBackLog();
    ASSERT_EQ(2, backlog.GetPageCount());
    int ruby = 0;
    int fonts = 0;
    for (const auto& record : backlog.GetPageRecords()) {
        for (const CScriptBlock& block : record) {
            ruby += block.GetName() == "/ruby";
            fonts += block.GetName() == "font";
        }
    }
    EXPECT_EQ(1, ruby);
    EXPECT_EQ(1, fonts);
}

} // namespace
} // namespace velisto::test
