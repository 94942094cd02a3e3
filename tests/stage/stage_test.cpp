// The stage headless: screen fit, the drawing pass with power saving, message layers, removal, transitions
// against golden images, captures and snapshots, and the two whole-surface pixel routines.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "display/layer_fixture.h"
#include "display/psd_image.h"
#include "display/surface_resample.h"
#include "framework/dynamic_variables.h"
#include "framework/file.h"
#include "framework/setting_keys.h"
#include "framework/text_encoding.h"
#include "framework/window.h"
#include "platform/screen_presenter.h"
#include "stage/stage.h"
#include "support/golden_image.h"
#include "support/test_env.h"
#include "text/dialog_view.h"
#include "text/linkable_text_layer.h"
#include "text/rft_fixtures.h"

namespace velisto {
namespace {

const std::string kGoldenDir = std::string(VELISTO_TEST_DATA) + "/stage_golden/";

// Counts the frames handed to the window; the size it reports drives the stage's screen fit.
class CCountingPresenter : public platform::IScreenPresenter {
public:
    CCountingPresenter(int width, int height) : m_width(width), m_height(height) {}
    void GetClientSize(int& width, int& height) override
    {
        width = m_width;
        height = m_height;
    }
    bool IsMinimized() override { return false; }
    void Restore() override {}
    void Present(const std::uint8_t*, int, int, int, int, int, int, int) override { ++presents; }

    int presents = 0;

private:
    int m_width;
    int m_height;
};

// Counts the frames composed: every drawing pass begins a scene.
class CCountingScreen : public CGdiRenderer {
public:
    // Each call marks one composed frame. Compared with the presenter's count, it shows whether
    // any composed frame went unpresented.
    void BeginScene() override { ++composes; }

    int composes = 0;
};

// Defaults: a 64x48 game, bars instead of cropping, and power saving off.
struct StageSettings {
    int width = 64;
    int height = 48;
    bool sideCut = false;
    int powerSaving = 0;
};

class StageTest : public ::testing::Test {
protected:
    // A stage of the logical size drawing into a software screen of the window size.
    CStage& Make(int windowWidth, int windowHeight, const StageSettings& settings = StageSettings())
    {
        // The stage reads its size and modes from the process-wide CDynamicVariables, so each Make
        // sets all six keys and overwrites what an earlier test or case left there.
        CDynamicVariables& store = CDynamicVariables::GetInstance();
        store.SetInt(settings::kWidth, settings.width);
        store.SetInt(settings::kHeight, settings.height);
        store.SetBool(settings::kSideCut, settings.sideCut);
        store.SetString(settings::kSidePicture, "");
        store.SetInt(settings::kPowerSaving, settings.powerSaving);
        store.SetInt(settings::kSurfaceCacheSize, 0);
        // The previous stage is released before the presenter and screen it used are replaced.
        m_stage.reset();
        m_presenter = std::make_shared<CCountingPresenter>(windowWidth, windowHeight);
        m_screen = std::make_shared<CCountingScreen>();
        // A false result means the presenter was taken.
        EXPECT_FALSE(m_screen->InitPresenter(m_presenter));
        m_stage = std::make_unique<CStage>(m_window, m_screen);
        return *m_stage;
    }

    // A script image layer of one colour (0xAARRGGBB) placed at the path. Opaque images are copied exactly;
    // blending rounds down by one step even at full alpha.
    std::shared_ptr<CVelistoLayer> Put(const std::string& path, int width, int height, std::uint32_t color,
                                       ISurface::PIXEL_BITS bits = ISurface::PIXEL_BITS_BGRA32)
    {
        return PutImage(path,
                        test::MakeImage(width, height, bits, [color](int, int) { return static_cast<int>(color); }));
    }

    std::shared_ptr<CVelistoLayer> PutImage(const std::string& path, std::shared_ptr<ISurface> image)
    {
        auto image_layer = m_screen->CreateLayer();
        image_layer->SetSurface(std::move(image));
        auto layer = std::make_shared<CVelistoLayer>(m_screen, m_stage->GetSurfaceManager(), image_layer);
        // SetByPath places the layer on the work page; the tests commit the work page before
        // anything is drawn.
        m_stage->GetRoot()->SetByPath(path, layer);
        return layer;
    }

    // Old scene shown: a red ramp; new scene on the work page: a blue field with a white square.
    void BuildTransitionScenes()
    {
        // Red rises by 4 per column, from 0 at the left to 252 at x 63, over a fixed green of
        // 0x20.
        PutImage("bg", test::MakeImage(64, 48, ISurface::PIXEL_BITS_BGRX32, [](int x, int) {
                     return static_cast<int>(0xFF000000u | (x * 4) << 16 | 0x2000);
                 }));
        // The old scene is committed and drawn. The new one below goes only onto the work page and
        // is left uncommitted for the transition to reveal.
        m_stage->GetRoot()->CommitWorkPage();
        m_stage->Render();
        PutImage("bg", test::MakeImage(64, 48, ISurface::PIXEL_BITS_BGRX32, [](int x, int y) {
                     const bool square = x >= 20 && x < 44 && y >= 12 && y < 36;
                     return static_cast<int>(square ? 0xFFFFFFFFu : 0xFF2040C0u);
                 }));
    }

    std::uint32_t ScreenPixel(int x, int y)
    {
        // Alpha is masked off, so only colour is compared.
        return static_cast<std::uint32_t>(m_screen->GetPixel({x, y})) & 0xFFFFFF;
    }

    // The fit test reads its scale and offsets, which the stage sets to map window positions back
    // to game positions.
    test::CFakeInput m_input;
    CWindow m_window;
    std::shared_ptr<CCountingPresenter> m_presenter;
    std::shared_ptr<CCountingScreen> m_screen;
    std::unique_ptr<CStage> m_stage;
};

TEST_F(StageTest, ScreenFitPlacesTheLogicalScreenAndTheBars)
{
    struct Case {
        const char* name;
        int windowWidth, windowHeight, width, height;
        bool sideCut;
        float scale, offsetX, offsetY;
        bool bars;
        int barWidth, barHeight, secondBarX, secondBarY;
        float inputScale;
    };
    // Trace of the wider window: the scale is the smaller of 1280 / 800 = 1.6 and 720 / 600 = 1.2.
    // The scene is then 960 wide, which leaves (1280 - 960) / 2 = 160 on each side, and the second
    // bar starts at 160 + 960 = 1120. With side cut the larger ratio, 1.6, is used, so the scene
    // is 960 tall and the offset is (720 - 960) / 2 = -120.
    const Case cases[] = {
        {"window of the logical size", 800, 600, 800, 600, false, 1.0f, 0, 0, false, 0, 0, 0, 0, 1.0f},
        {"wider window: bars left and right", 1280, 720, 800, 600, false, 1.2f, 160, 0, true, 160, 720, 1120, 0,
         600.0f / 720.0f},
        {"wider window with side cut: cropped top and bottom", 1280, 720, 800, 600, true, 1.6f, 0, -120, false, 0, 0, 0,
         0, 800.0f / 1280.0f},
        {"taller window: bars above and below", 800, 800, 800, 600, false, 1.0f, 0, 100, true, 800, 100, 0, 700, 1.0f},
        {"same aspect: scaled, no bars", 1600, 1200, 800, 600, false, 2.0f, 0, 0, false, 0, 0, 0, 0, 0.5f},
    };
    for (const Case& c : cases) {
        StageSettings settings;
        settings.width = c.width;
        settings.height = c.height;
        settings.sideCut = c.sideCut;
        CStage& stage = Make(c.windowWidth, c.windowHeight, settings);
        EXPECT_FLOAT_EQ(c.scale, stage.GetScale()) << c.name;
        EXPECT_FLOAT_EQ(c.offsetX, stage.GetOffsetX()) << c.name;
        EXPECT_FLOAT_EQ(c.offsetY, stage.GetOffsetY()) << c.name;
        const CMatrix2D& m = stage.GetScreenMatrix();
        EXPECT_FLOAT_EQ(c.scale, m.a) << c.name;
        EXPECT_FLOAT_EQ(c.scale, m.d) << c.name;
        EXPECT_FLOAT_EQ(c.offsetX, m.tx) << c.name;
        EXPECT_FLOAT_EQ(c.offsetY, m.ty) << c.name;
        EXPECT_EQ(c.bars, stage.GetSideLayer(0)->IsVisible()) << c.name;
        EXPECT_EQ(c.bars, stage.GetSideLayer(1)->IsVisible()) << c.name;
        // The input scale is the inverse of the drawing scale: 600 / 720 = 1 / 1.2.
        EXPECT_FLOAT_EQ(c.inputScale, m_input.GetScale()) << c.name;
        EXPECT_FLOAT_EQ(c.offsetX, m_input.GetOffsetX()) << c.name;
        EXPECT_FLOAT_EQ(c.offsetY, m_input.GetOffsetY()) << c.name;
        // The game area lies between the bars (or reaches past the window where the side is cut).
        const TRect<float> area = stage.GetGameArea();
        EXPECT_FLOAT_EQ(c.offsetX, area.GetLeft()) << c.name;
        EXPECT_FLOAT_EQ(c.offsetY, area.GetTop()) << c.name;
        EXPECT_FLOAT_EQ(c.scale * static_cast<float>(c.width), area.GetWidth()) << c.name;
        EXPECT_FLOAT_EQ(c.scale * static_cast<float>(c.height), area.GetHeight()) << c.name;
        if (!c.bars) continue;
        auto bar = stage.GetSideLayer(1)->GetSurface();
        EXPECT_EQ(c.barWidth, bar->GetWidth()) << c.name;
        EXPECT_EQ(c.barHeight, bar->GetHeight()) << c.name;
        // Bars are opaque black.
        EXPECT_EQ(static_cast<int>(0xff000000u), bar->GetPixel({0, 0})) << c.name;
        EXPECT_FLOAT_EQ(0.0f, stage.GetSideLayer(0)->GetX()) << c.name;
        EXPECT_FLOAT_EQ(static_cast<float>(c.secondBarX), stage.GetSideLayer(1)->GetX()) << c.name;
        EXPECT_FLOAT_EQ(static_cast<float>(c.secondBarY), stage.GetSideLayer(1)->GetY()) << c.name;
    }
}

TEST_F(StageTest, PillarboxedSceneMatchesItsGolden)
{
    // 40 x 30 in a 64 x 30 window: the scene sits 12 pixels in, between two black bars.
    StageSettings settings;
    settings.width = 40;
    settings.height = 30;
    CStage& stage = Make(64, 30, settings);
    m_screen->Fill(static_cast<int>(0xFFFF00FFu)); // what the bars must cover
    PutImage("bg", test::MakeImage(40, 30, ISurface::PIXEL_BITS_BGRA32, [](int x, int y) {
                 // Red rises by 6 per column, green by 8 per row, and blue stays at 0x40.
                 return static_cast<int>(0xFF000000u | (x * 6) << 16 | (y * 8) << 8 | 0x40);
             }));
    // A half-transparent white square at x 25, over the right part of the ramp.
    Put("box", 10, 10, 0x80FFFFFFu)->SetX(25.0f);
    stage.GetRoot()->CommitWorkPage();
    stage.Render();
    test::CheckGolden(kGoldenDir + "pillarbox.png", *m_screen);
}

TEST_F(StageTest, PowerSavingDrawsOnlyFramesWithChanges)
{
    StageSettings settings;
    settings.powerSaving = 1;
    CStage& stage = Make(64, 48, settings);
    auto layer = Put("a", 8, 8, 0xFF00FF00u);
    stage.GetRoot()->CommitWorkPage();
    stage.Render();
    EXPECT_EQ(1, m_presenter->presents) << "a new layer is a change";
    stage.Render();
    stage.Render();
    EXPECT_EQ(1, m_presenter->presents) << "a static scene is neither drawn nor presented";
    layer->SetX(4.0f);
    stage.Render();
    EXPECT_EQ(2, m_presenter->presents) << "moving a layer draws one frame";
    stage.Render();
    EXPECT_EQ(2, m_presenter->presents);
    stage.BeginFade();
    stage.Render();
    EXPECT_EQ(3, m_presenter->presents) << "a running transition draws";
    stage.EndTransition();
    // Ending a transition raises the mode to 2 for one frame; the Render that follows drops it
    // back to 1.
    EXPECT_EQ(2, stage.GetPowerSaving());
    stage.Render();
    EXPECT_EQ(4, m_presenter->presents) << "ending a transition forces one frame";
    EXPECT_EQ(1, stage.GetPowerSaving());
    stage.Render();
    EXPECT_EQ(4, m_presenter->presents);
}

TEST_F(StageTest, DialogOverlayCoversTheSceneAndRedrawsWhenItChanges)
{
    StageSettings settings;
    settings.width = 320;
    settings.height = 240;
    settings.powerSaving = 1;
    CStage& stage = Make(320, 240, settings);
    Put("bg", 320, 240, 0xFF204080u, ISurface::PIXEL_BITS_BGRX32);
    stage.GetRoot()->CommitWorkPage();
    stage.Render();
    // 240 x 80 at 40, 80 with its title strip above; Cancel at 170..269, 120..149 of the screen.
    CDialog dialog;
    // The dialog is laid out against the 320x240 screen; a false result counts as success.
    ASSERT_FALSE(dialog.ShowOver(320, 240, "T", "Hi", true, false, nullptr));
    CDialogView view(m_screen);
    ASSERT_FALSE(view.Update(dialog, false));
    stage.SetDialogOverlay(view.GetLayer());
    stage.Render();
    // The overlay counts as a change, so this Render makes the second present.
    EXPECT_EQ(2, m_presenter->presents);
    EXPECT_EQ(0x204080u, ScreenPixel(20, 20)) << "the scene around the dialog";
    EXPECT_EQ(0xF0F0F0u, ScreenPixel(45, 155)) << "the dialog's face";
    EXPECT_EQ(0x2B4F81u, ScreenPixel(270, 62)) << "its title strip";
    EXPECT_EQ(0xADADADu, ScreenPixel(170, 135)) << "Cancel without the focus";
    stage.Render();
    EXPECT_EQ(2, m_presenter->presents) << "an unchanged dialog draws nothing";

    // Tab moves the focus to Cancel, and Update repaints the view; that repaint is the change that
    // makes the next Render draw.
    dialog.OnKeyDown(textkey::TAB, 0);
    ASSERT_FALSE(view.Update(dialog, false));
    stage.Render();
    EXPECT_EQ(3, m_presenter->presents) << "a repainted dialog draws a frame";
    EXPECT_EQ(0x0078D7u, ScreenPixel(170, 135)) << "Cancel with the focus";

    stage.SetDialogOverlay(nullptr);
    stage.Render();
    // With the overlay gone, the scene is drawn again where the dialog's face was.
    EXPECT_EQ(0x204080u, ScreenPixel(45, 155)) << "the scene comes back";
}

// With power saving off, Render still composes and presents only when something changed; a frame
// that would repeat the screen is skipped.
TEST_F(StageTest, AlwaysRenderingSkipsOnlyFramesThatRepeatTheScreen)
{
    CStage& stage = Make(64, 48);
    auto layer = Put("a", 8, 8, 0xFF00FF00u);
    auto hidden = Put("b", 8, 8, 0xFF0000FFu);
    hidden->SetVisible(false);
    stage.GetRoot()->CommitWorkPage();
    // Composed and presented frames over ten renders.
    const auto frames = [&] {
        // Each composed frame must also be presented, and the result is the number of presents
        // over ten renders.
        const int composes = m_screen->composes;
        const int presents = m_presenter->presents;
        for (int i = 0; i < 10; ++i) stage.Render();
        EXPECT_EQ(m_screen->composes - composes, m_presenter->presents - presents);
        return m_presenter->presents - presents;
    };
    EXPECT_EQ(2, frames()) << "the two first frames clear the screen";
    EXPECT_EQ(0, frames()) << "a still scene";

    struct Case {
        const char* name;
        std::function<void()> change;
        int frames;
    };
    // A change to a hidden layer and a removal still waiting for its commit leave the screen as it
    // was, so they draw nothing. Each of the other changes draws exactly one frame.
    const Case cases[] = {
        {"a layer moves", [&] { layer->SetX(4.0f); }, 1},
        {"the window is exposed", [&] { stage.RequestFrame(); }, 1},
        {"the window is resized", [&] { stage.OnResize(); }, 1},
        {"a hidden layer gets a new image", [&] { hidden->SetSurface(m_screen->CreateSurface()); }, 0},
        {"a layer is removed, not yet committed", [&] { stage.RemoveLayer("a", nullptr); }, 0},
        {"the removal is committed", [&] { stage.GetRoot()->CommitWorkPage(); }, 1},
        {"the avoid overlay is shown", [&] { stage.SetAvoidOverlay(m_screen->CreateLayer()); }, 1},
        {"a message layer leaves the tree",
         [&] {
             // Place 1 puts "m" in the tree and -1 takes it out again: the layer came and went,
             // which still draws a frame.
             stage.SetMessageLayer("m", 1);
             stage.SetMessageLayer("m", -1);
         },
         1},
        {"a UI element is added", [&] { stage.GetUiElements()["u"] = std::make_shared<CDisplayObject>(); }, 1},
        {"the UI element is taken out", [&] { stage.GetUiElements().erase("u"); }, 1},
        {"a transition ends",
         [&] {
             stage.BeginFade();
             stage.EndTransition();
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_EQ(c.frames, frames());
        EXPECT_EQ(0, frames()) << "still again";
    }
    // None of these changes alters the power-saving mode itself.
    EXPECT_EQ(0, stage.GetPowerSaving()) << "the mode itself never changes";
}

TEST_F(StageTest, OnlyTheFirstTwoFramesClearUnderLayers)
{
    CStage& stage = Make(64, 48);
    auto layer = Put("a", 8, 8, 0xFF00FF00u);
    stage.GetRoot()->CommitWorkPage();
    // Red painted straight onto the screen before each Render shows whether Render cleared it;
    // (40, 40) lies outside the 8x8 layer.
    const auto paint = [&] { m_screen->Fill(static_cast<int>(0xFFFF0000u)); };
    for (int frame = 0; frame < 2; ++frame) {
        paint();
        stage.Render();
        EXPECT_EQ(0u, ScreenPixel(40, 40)) << "frame " << frame << " clears";
    }
    paint();
    stage.Render();
    EXPECT_EQ(0xFF0000u, ScreenPixel(40, 40)) << "later frames leave the target to the layers";
    stage.RemoveLayer("a", nullptr);
    stage.GetRoot()->CommitWorkPage();
    paint();
    stage.Render();
    EXPECT_EQ(0u, ScreenPixel(40, 40)) << "an empty root clears again";
}

TEST_F(StageTest, MessageLayersMoveBetweenTheTreeAndTheStage)
{
    CStage& stage = Make(64, 48);
    ASSERT_TRUE(stage.GetCurrentMessageLayer()) << "the default message layer exists";
    EXPECT_EQ(stage.GetMessageLayer(""), stage.GetCurrentMessageLayer());
    // The default message layer, named "", starts outside the tree.
    EXPECT_FALSE(stage.GetMessageLayers().at("").inTree);

    // Place 1 puts the named layer in the tree, -1 takes it out, and 0 makes it current without
    // entering the tree.
    stage.SetMessageLayer("talk", 1);
    auto first = stage.GetCurrentMessageLayer();
    EXPECT_TRUE(stage.GetMessageLayers().at("talk").inTree);
    auto holder = stage.FindByPath("talk");
    ASSERT_TRUE(holder) << "place 1 puts the layer among the script layers";
    EXPECT_TRUE(holder->IsOnePage());

    stage.SetMessageLayer("talk", -1);
    EXPECT_FALSE(stage.GetMessageLayers().at("talk").inTree);
    EXPECT_FALSE(stage.FindByPath("talk"));
    EXPECT_NE(first, stage.GetCurrentMessageLayer()) << "the copy still shown until the commit is not written to";

    stage.SetMessageLayer("aside", 0);
    EXPECT_FALSE(stage.GetMessageLayers().at("aside").inTree) << "a new name with place 0 stays outside the tree";
    stage.SetMessageLayer("talk", 0);
    EXPECT_EQ(stage.GetMessageLayer("talk"), stage.GetCurrentMessageLayer());
    // An unknown name gives null.
    EXPECT_FALSE(stage.GetMessageLayer("missing"));
}

TEST_F(StageTest, RemovingAContainerReportsItsSubtreeAndKeepsItShownUntilTheCommit)
{
    CStage& stage = Make(64, 48);
    Put("a.b", 4, 4, 0xFFFFFFFFu);
    Put("a.c.d", 4, 4, 0xFFFFFFFFu);
    Put("e", 4, 4, 0xFFFFFFFFu);
    stage.GetRoot()->CommitWorkPage();
    std::vector<std::string> removed;
    // Removing a container lists every path in its subtree, including a.c, which exists only as
    // the parent of a.c.d. The test sorts the list before comparing.
    stage.RemoveLayer("a", &removed);
    std::sort(removed.begin(), removed.end());
    EXPECT_EQ((std::vector<std::string>{"a", "a.b", "a.c", "a.c.d"}), removed);
    // The container leaves the work tree at once but stays among the displayed children until the
    // commit.
    EXPECT_EQ(1u, stage.GetRoot()->GetDisplayedChildren().count("a")) << "still shown";
    EXPECT_FALSE(stage.FindByPath("a"));
    stage.GetRoot()->CommitWorkPage();
    EXPECT_EQ(0u, stage.GetRoot()->GetDisplayedChildren().count("a"));
    EXPECT_TRUE(stage.FindByPath("e"));
}

// A face whose only file is face_8.rft is drawn from it: the stage gives every message layer the pre-rendered font
// after the outline font.
TEST_F(StageTest, MessageLayersDrawPreRenderedFonts)
{
    test::CTempDir game;
    SetGameFolder(game.Path().string());
    // "A": a two-pixel column of full coverage; "B": a row. The colour font's "A" carries its own colour.
    const auto column = [](int x, int) { return x == 1 || x == 2 ? 255u : 0u; };
    // With glyph widths 5 and 4, "AB" puts A's column at x 1 and 2 and B's row at x 5 to 8 on row
    // 3, as the first picture shows.
    const auto row = [](int, int y) { return y == 3 ? 255u : 0u; };
    test::WriteFileBytes(game.Path() / "grey_8.rft",
                         text_test::MakeRft("rft1",
                                            {{0x41, text_test::GlyphPng(5, 8, ISurface::PIXEL_BITS_A8, column)},
                                             {0x42, text_test::GlyphPng(4, 8, ISurface::PIXEL_BITS_A8, row)}}));
    // The colour font's A is 3 wide with only its first column painted, so "AA" shows that colour
    // at x 0 and x 3.
    test::WriteFileBytes(
        game.Path() / "paint_8.rft",
        text_test::MakeRft("rft2", {{0x41, text_test::GlyphPng(3, 8, ISurface::PIXEL_BITS_BGRA32, [](int x, int) {
                                         return x == 0 ? 0xFF30C050u : 0u;
                                     })}}));
    CStage& stage = Make(64, 48);
    const struct {
        const char* face;
        const char* text;
        // The pixels of the printed line from its top-left corner, '#' text colour, 'o' the glyph's own, '.' none.
        std::vector<std::string> picture;
    } cases[] = {
        {"grey", "AB", {".##......", ".##......", ".##......", ".##..####", ".##......"}},
        {"paint", "AA", {"o..o.....", "o..o.....", "o..o....."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.face);
        // Place 0 makes the face's layer current outside the tree.
        stage.SetMessageLayer(c.face, 0);
        const std::shared_ptr<CLinkableTextLayer> layer = stage.GetCurrentMessageLayer();
        ASSERT_TRUE(layer);
        layer->SetEncoding(ENCODING_SHIFT_JIS);
        CTextLayer::CProperty& p = layer->GetProperty();
        p.face = p.rubyface = c.face;
        p.size = 8;
        p.rubysize = 0;
        p.left = 4;
        p.top = 6;
        p.width = 56;
        p.height = 30;
        p.color = 0xF0E0D0;
        ASSERT_GE(layer->Print(c.text), 0);
        // A black fill, so every '.' reads as 0.
        m_screen->Fill(static_cast<int>(0xFF000000u));
        // Process and then Draw, with the identity matrix and full alpha, put the layer straight
        // onto the screen without a stage pass, so the line starts at its own left 4 and top 6.
        layer->Process(CMatrix2D(), 1.0f);
        layer->Draw(CMatrix2D(), 1.0f);
        // Only the rows listed are checked: five for grey and three for paint.
        for (int y = 0; y < static_cast<int>(c.picture.size()); ++y) {
            for (int x = 0; x < static_cast<int>(c.picture[0].size()); ++x) {
                const char want = c.picture[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
                const std::uint32_t colour = want == '#' ? 0xF0E0D0u : want == 'o' ? 0x30C050u : 0u;
                EXPECT_EQ(colour, ScreenPixel(4 + x, 6 + y)) << x << "," << y;
            }
        }
    }
}

// The stage's loaders end with the Photoshop reader: a name without extension finds a .psd after PNG and JPEG.
TEST_F(StageTest, ImagesLoadFromPhotoshopFiles)
{
    test::CTempDir game;
    SetGameFolder(game.Path().string());
    std::filesystem::copy_file(std::string(VELISTO_TEST_DATA) + "/images/psd/layered.psd", game.Path() / "scene.psd");
    CStage& stage = Make(64, 48);
    CSurface surface;
    // A false result from LoadFile means the image was read; 12x9 is the size of the layered test
    // file.
    ASSERT_FALSE(stage.GetImageLoaders()->LoadFile(surface, "scene"));
    EXPECT_EQ(12, surface.GetWidth());
    EXPECT_EQ(9, surface.GetHeight());
}

TEST_F(StageTest, ResetDropsTheSceneAndTheMessageLayers)
{
    CStage& stage = Make(64, 48);
    Put("a", 4, 4, 0xFFFFFFFFu);
    stage.SetMessageLayer("talk", 1);
    // The old root is kept to show that ResetLayers builds a new one.
    const auto root = stage.GetRoot();
    stage.ResetLayers();
    EXPECT_NE(root, stage.GetRoot());
    EXPECT_FALSE(stage.FindByPath("a"));
    // Every message layer is dropped, the default one too, so no layer is current.
    EXPECT_TRUE(stage.GetMessageLayers().empty());
    EXPECT_FALSE(stage.GetCurrentMessageLayer());
}

TEST_F(StageTest, TransitionsMatchTheirGoldensAndEndOnTheNewScene)
{
    {
        CStage& stage = Make(64, 48);
        BuildTransitionScenes();
        stage.BeginFade();
        // Half alpha on the transition layer gives the mid-fade picture held in the golden.
        stage.GetTransitionLayer()->SetAlpha(0.5f);
        stage.Render();
        test::CheckGolden(kGoldenDir + "fade_half.png", *m_screen);
        stage.EndTransition();
        stage.Render();
        // After the end, the new scene is the one shown: the white square at (30, 20) and the blue
        // field at (2, 2).
        EXPECT_EQ(0xFFFFFFu, ScreenPixel(30, 20)) << "the new scene is shown after the end";
        EXPECT_EQ(0x2040C0u, ScreenPixel(2, 2));
    }
    {
        CStage& stage = Make(64, 48);
        BuildTransitionScenes();
        // An 8 x 8 rule, tiled over the screen: a diagonal ramp.
        auto rule = test::MakeMask(8, 8, [](int x, int y) { return (x + y) * 18; });
        // The rule's values run from 0 to (7 + 7) * 18 = 252. BeginRule starts the step at minus
        // its second argument, here -32, and 140 sets a point partway through.
        stage.BeginRule(rule, 32);
        EXPECT_EQ(-32, stage.GetRuleStep());
        stage.SetRuleStep(140);
        stage.Render();
        test::CheckGolden(kGoldenDir + "rule_mid.png", *m_screen);
        // The 8x8 rule is tiled to the 64-wide screen.
        EXPECT_EQ(64, stage.GetRuleSurface()->GetWidth()) << "a smaller rule is tiled to the screen";
        stage.EndTransition();
        // Ending the transition drops the rule mask.
        EXPECT_FALSE(stage.GetTransitionLayer()->GetMask());
        stage.Render();
        EXPECT_EQ(0xFFFFFFu, ScreenPixel(30, 20));
    }
}

TEST_F(StageTest, SnapshotsNeedACaptureAndHalveLargeReductions)
{
    StageSettings settings;
    settings.width = 800;
    settings.height = 600;
    CStage& stage = Make(800, 600, settings);
    // Without a capture there is nothing to reduce, so no snapshot is made.
    EXPECT_FALSE(stage.TakeSnapshot(160, 120)) << "nothing captured yet";
    PutImage("bg", test::MakeImage(800, 600, ISurface::PIXEL_BITS_BGRX32, [](int x, int y) {
                 // Green is (x * 37 + y * 11) & 0xFF and blue is (x ^ y) & 0xFF, so neighbouring
                 // pixels differ and any change in sampling would change the result.
                 return static_cast<int>(0xFF000000u | ((x * 37 + y * 11) & 0xFF) << 8 | ((x ^ y) & 0xFF));
             }));
    stage.GetRoot()->CommitWorkPage();
    stage.Render();
    stage.CaptureScreen();
    auto snapshot = stage.TakeSnapshot(160, 120);
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(160, snapshot->GetWidth());
    ASSERT_EQ(120, snapshot->GetHeight());
    // The same reduction in explicit steps: 800 x 600 to 400 x 300 to 200 x 150, then bilinear to 160 x 120.
    CSurface& capture = *stage.GetCaptureSurface();
    CSurface half, quarter, stepped;
    ASSERT_FALSE(half.Create(400, 300, ISurface::PIXEL_BITS_BGRX32, 0));
    ASSERT_FALSE(quarter.Create(200, 150, ISurface::PIXEL_BITS_BGRX32, 0));
    ASSERT_FALSE(stepped.Create(160, 120, ISurface::PIXEL_BITS_BGRX32, 0));
    ResampleSurface(400, 300, 0, 0, 800, 600, 0, 0, capture, half);
    ResampleSurface(200, 150, 0, 0, 400, 300, 0, 0, half, quarter);
    ResampleSurface(160, 120, 0, 0, 200, 150, 0, 0, quarter, stepped);
    int differing = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) differing += snapshot->GetPixel({x, y}) != stepped.GetPixel({x, y});
    // All 160 * 120 = 19200 pixels must match the stepped reduction.
    EXPECT_EQ(0, differing);
}

// A capture shows the scene as it stands when it is taken: a loaded machine skips the drawing of late
// frames, and the script may have changed the scene since the last frame was drawn.
TEST_F(StageTest, CaptureShowsTheSceneAsItStandsWhenTaken)
{
    CStage& stage = Make(64, 48);
    Put("bg", 64, 48, 0xFF3080C0u, ISurface::PIXEL_BITS_BGRX32);
    stage.GetRoot()->CommitWorkPage();
    // Update and Render draw the first scene, which the capture then holds.
    stage.Update();
    stage.Render();
    stage.CaptureScreen();
    EXPECT_EQ(0x3080C0u, static_cast<std::uint32_t>(stage.GetCaptureSurface()->GetPixel({10, 10})) & 0xFFFFFFu);

    // Frames whose drawing was skipped (late frames), then a change made by the script.
    stage.Update();
    stage.Update();
    Put("bg", 64, 48, 0xFFC08030u, ISurface::PIXEL_BITS_BGRX32);
    stage.GetRoot()->CommitWorkPage();
    // The capture is taken after the commit but with no Render, yet it holds the new colour: it
    // draws the scene as it stands.
    stage.CaptureScreen();
    EXPECT_EQ(0xC08030u, static_cast<std::uint32_t>(stage.GetCaptureSurface()->GetPixel({10, 10})) & 0xFFFFFFu);
}

TEST_F(StageTest, SideCutSnapshotStaysInsideTheCapture)
{
    StageSettings settings;
    settings.width = 80;
    settings.height = 60;
    settings.sideCut = true;
    // 80x60 in a 128x72 window with side cut: the scale is 128 / 80 = 1.6, the scene is 96 tall,
    // and the offset is (72 - 96) / 2 = -12.
    CStage& stage = Make(128, 72, settings);
    ASSERT_LT(stage.GetOffsetY(), 0.0f);
    Put("bg", 80, 60, 0xFF3080C0u, ISurface::PIXEL_BITS_BGRX32);
    stage.GetRoot()->CommitWorkPage();
    stage.Render();
    stage.CaptureScreen();
    auto snapshot = stage.TakeSnapshot(40, 30);
    ASSERT_TRUE(snapshot);
    // The area reaches 12 rows above and below the capture: those rows repeat the edge rows. (The scaled
    // drawing itself may round a channel down by a step or two.)
    const int centre = snapshot->GetPixel({20, 15});
    EXPECT_NEAR(0x30, (centre >> 16) & 0xFF, 2);
    EXPECT_NEAR(0x80, (centre >> 8) & 0xFF, 2);
    EXPECT_NEAR(0xC0, centre & 0xFF, 2);
    EXPECT_EQ(snapshot->GetPixel({20, 1}), snapshot->GetPixel({20, 0}));
    EXPECT_EQ(snapshot->GetPixel({20, 28}), snapshot->GetPixel({20, 29}));
}

TEST(SurfaceRoutinesTest, TileSurfaceRepeatsFromTheTopLeftCorner)
{
    struct Case {
        const char* name;
        ISurface::PIXEL_BITS bits;
    };
    for (const Case c : {Case{"32-bit", ISurface::PIXEL_BITS_BGRA32}, Case{"8-bit rule", ISurface::PIXEL_BITS_A8}}) {
        CSurface source, destination;
        ASSERT_FALSE(source.Create(100, 100, c.bits, 0));
        // 850x650 holds 8.5 by 6.5 copies of the 100x100 source, so the right and bottom edges get
        // partial tiles.
        ASSERT_FALSE(destination.Create(850, 650, c.bits, 0));
        const int bpp = source.GetBytesPerPixel();
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100 * bpp; ++x) source.GetLine(y)[x] = static_cast<std::uint8_t>(x * 7 + y * 13);
        TileSurface(destination, source);
        int wrong = 0;
        for (int y = 0; y < 650; ++y)
            for (int x = 0; x < 850 * bpp; ++x)
                if (destination.GetLine(y)[x] != source.GetLine(y % 100)[x % (100 * bpp)]) ++wrong;
        EXPECT_EQ(0, wrong) << c.name;
    }
}

TEST(SurfaceRoutinesTest, ResampleKeepsFlatColoursAndIgnoresEmptyAreas)
{
    auto source = test::MakeImage(30, 20, ISurface::PIXEL_BITS_BGRA32, [](int, int) { return 0x80402010; });
    CSurface destination;
    ASSERT_FALSE(destination.Create(7, 5, ISurface::PIXEL_BITS_BGRA32, 0));
    // 30x20 down to 7x5 in one colour: every pixel, alpha included, comes out exactly 0x80402010.
    ResampleSurface(7, 5, 0, 0, 30, 20, 0, 0, *source, destination);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) EXPECT_EQ(0x80402010, destination.GetPixel({x, y}));
    destination.Clear();
    // A source area 0 pixels wide draws nothing, so the cleared destination stays 0.
    ResampleSurface(7, 5, 0, 0, 0, 20, 0, 0, *source, destination);
    EXPECT_EQ(0, destination.GetPixel({3, 3})) << "an empty source area draws nothing";
}

} // namespace
} // namespace velisto
