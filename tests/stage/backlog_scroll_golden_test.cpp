// The backlog's scroll list in the stage's layer tree, drawn into a pillarboxed screen, against a reviewed
// golden image (VELISTO_UPDATE_GOLDEN=1 rewrites it).
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "display/gdi_renderer.h"
#include "display/layer_fixture.h"
#include "framework/dynamic_variables.h"
#include "framework/setting_keys.h"
#include "framework/window.h"
#include "platform/screen_presenter.h"
#include "stage/stage.h"
#include "support/golden_image.h"
#include "support/requirement.h"
#include "text/backlog.h"
#include "text/font_fixtures.h"
#include "text/linkable_text_layer.h"

namespace velisto {
namespace {

// Reports a fixed client size, is never minimized, and drops whatever is presented; the golden
// check reads the renderer itself.
class CFixedPresenter : public platform::IScreenPresenter {
public:
    CFixedPresenter(int width, int height) : m_width(width), m_height(height) {}
    void GetClientSize(int& width, int& height) override
    {
        width = m_width;
        height = m_height;
    }
    bool IsMinimized() override { return false; }
    void Restore() override {}
    void Present(const std::uint8_t*, int, int, int, int, int, int, int) override {}

private:
    int m_width;
    int m_height;
};

TEST(BackLogScrollGolden, NewestPagesDrawnAtTheBottomOfTheGameArea)
{
    // Asks fontconfig for the IPAGothic file. canonical resolves links, and its error_code form
    // gives an empty path instead of throwing.
    const std::string match = text_test::FcMatchFile("IPAGothic");
    std::error_code error;
    const std::filesystem::path font =
        match.empty() ? std::filesystem::path() : std::filesystem::canonical(match, error);
    // The golden needs this exact font file, so a substitute that fontconfig picks does not count.
    VELISTO_REQUIRE(!font.empty() && font.filename() == "ipag.ttf", "the IPAGothic font (fonts-ipafont-gothic)");

    // A 160 x 120 game in a 200 x 120 window: 20-pixel bars left and right.
    CDynamicVariables& settings = CDynamicVariables::GetInstance();
    // These settings live in the process-wide CDynamicVariables, and the stage reads them when it
    // is built below. Side cut off gives bars instead of cropping.
    settings.SetInt(settings::kWidth, 160);
    settings.SetInt(settings::kHeight, 120);
    settings.SetBool(settings::kSideCut, false);
    settings.SetString(settings::kSidePicture, "");
    settings.SetInt(settings::kPowerSaving, 0);
    settings.SetInt(settings::kSurfaceCacheSize, 0);
    CWindow window;
    auto screen = std::make_shared<CGdiRenderer>();
    // A false result means the presenter was taken.
    ASSERT_FALSE(screen->InitPresenter(std::make_shared<CFixedPresenter>(200, 120)));
    CStage stage(window, screen);
    const TRect<float> area = stage.GetGameArea();
    // Left 20 = (200 - 160) / 2: the window's height equals the game's, so the scale is 1 and the
    // spare width is split between the two bars.
    ASSERT_EQ(20, area.GetLeft());
    ASSERT_EQ(160, area.GetWidth());

    auto background = screen->CreateLayer();
    // A dark blue field whose red channel steps up by one every 8 rows: rows 0 to 7 are at 0x18,
    // rows 8 to 15 at 0x19, and so on.
    background->SetSurface(test::MakeImage(160, 120, ISurface::PIXEL_BITS_BGRX32, [](int, int y) {
        return static_cast<int>(0xFF182040u + (static_cast<std::uint32_t>(y / 8) << 16));
    }));
    // Numeric names come first, so this lies under the list.
    stage.GetRoot()->SetByPath("0", std::make_shared<CVelistoLayer>(screen, stage.GetSurfaceManager(), background));

    // Pages recorded as the page end records them: printed into the message layer, then cleared.
    const auto layer = stage.GetCurrentMessageLayer();
    CBackLog::CCallbacks callbacks;
    // The lambda keeps a reference to stage, which is declared before backlog and so outlives it.
    callbacks.gameArea = [&stage] { return stage.GetGameArea(); };
    auto backlog = std::make_shared<CBackLog>(std::move(callbacks), layer);
    CFontProperty style;
    style.face = style.rubyface = "IPAGothic";
    style.size = 14;
    style.left = 6;
    style.top = 30; // the list places each page itself
    style.width = 148;
    style.height = 200;
    style.color = 0xF0E8C0;
    style.style = CTextProperty::STYLE_SHADOW;
    for (const char* text :
         {"1: The oldest page, out of view.", "2: A second page, long enough to wrap onto its second line.",
          "3: Third.", "4: The newest page sits at the bottom."}) {
        // Each page is printed with the same style that AddPage records for it, and the layer is
        // cleared before the next page.
        ApplyFontToLayer(*layer, style);
        ASSERT_GE(layer->Print(text), 0);
        // The print block keeps the page's text as a tag that the backlog stores with the page.
        backlog->AddPage({style}, {CScriptBlock("print", "data", text)}, true, "", layer);
        layer->Clear();
    }
    // The margins above, between and below the pages are set before ResetScroll places the list.
    backlog->marginTop = 4;
    backlog->marginMiddle = 8;
    backlog->marginBottom = 4;

    // A false result counts as success.
    ASSERT_FALSE(backlog->ResetScroll());
    // "backlog" sorts after the numeric "0", so the list is drawn over the background.
    stage.GetRoot()->SetByPath("backlog",
                               std::make_shared<CVelistoLayer>(screen, stage.GetSurfaceManager(), backlog, true));
    stage.GetRoot()->CommitWorkPage();
    stage.Update();
    stage.Render();
    // A negative limit means the pages are taller than the area. Sitting at that limit puts the
    // newest page at the bottom.
    EXPECT_LT(backlog->scrollLimit, 0) << "four pages do not fit: the list scrolls";
    EXPECT_EQ(backlog->scrollLimit, backlog->GetY());
    // The last shown page is index 3, the newest. The oldest page has no layer of its own while it
    // is out of view.
    EXPECT_EQ(3, backlog->GetLastShown());
    EXPECT_FALSE(backlog->GetPages()[0].pageLayer) << "the oldest page is out of view";
    test::CheckGolden(std::string(VELISTO_TEST_DATA) + "/stage_golden/backlog_scroll.png", *screen);
}

} // namespace
} // namespace velisto
