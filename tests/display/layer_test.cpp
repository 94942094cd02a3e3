// Image layers: hit test, the six pointer events, dragging, rule alpha, resampling choices and kernel choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "display/pixel_kernels.h"
#include "layer_fixture.h"

namespace velisto {
namespace {

using test::CFakeInput;
using test::Frame;
using test::MakeImage;
using test::MakeLayer;
using test::MakeMask;
using test::MakeScreen;

class LayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        screen = MakeScreen(200, 150);
        ASSERT_TRUE(screen);
        layer = MakeLayer(screen);
        ASSERT_TRUE(layer);
        layer->SetInput(&input);
        // 20 x 10, alpha = 10 x column: columns 12 and 13 have alpha 120 and 130.
        layer->SetSurface(MakeImage(20, 10, ISurface::PIXEL_BITS_BGRA32, [](int x, int) { return (x * 10) << 24; }));
        layer->SetX(50);
        layer->SetY(40);
    }

    void Record(int type)
    {
        layer->SetEventHandler(type, [this, type] { events += names[type] + " "; });
    }

    CFakeInput input;
    std::shared_ptr<CGdiRenderer> screen;
    std::shared_ptr<CLayer> layer;
    std::string events;
    const std::vector<std::string> names{"click", "rollover", "rollout", "dragin", "drag", "dragout"};
};

TEST_F(LayerTest, HitTestHonoursTheAlphaThreshold)
{
    struct Case {
        const char* name;
        int threshold, x, y;
        bool hit;
    } cases[] = {
        {"alpha 130 at threshold 128", 128, 63, 45, true},
        {"alpha 120 at threshold 128", 128, 62, 45, false},
        {"transparent pixel at threshold 0", 0, 50, 40, true},
        {"left of the layer", 0, 49, 45, false},
        {"below the layer", 0, 55, 50, false},
        {"last pixel", 0, 69, 49, true},
    };
    layer->Process(CMatrix2D(), 1.0f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layer->SetClickThreshold(c.threshold);
        input.Pointer(c.x, c.y);
        EXPECT_EQ(c.hit, layer->HitTest());
    }
}

TEST_F(LayerTest, PointerEventsFollowThePointerAndButton)
{
    for (int type = 0; type < ILayer::EVENT_COUNT; ++type) Record(type);
    struct Step {
        const char* name;
        int x, y, button;
        const char* events;
    } steps[] = {
        {"outside", 10, 10, KEY_STATE_UP, ""}, {"enter", 55, 45, KEY_STATE_UP, "rollover "},
        {"stay", 56, 45, KEY_STATE_UP, ""},    {"press", 56, 45, KEY_STATE_PRESSED, "click "},
        {"hold", 56, 45, KEY_STATE_HELD, ""},  {"leave", 100, 45, KEY_STATE_RELEASED, "rollout "},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        events.clear();
        input.Pointer(s.x, s.y);
        input.Button(s.button);
        Frame(*layer);
        EXPECT_EQ(s.events, events);
    }
    // A switched-off event is not raised.
    layer->SetEventEnabled(ILayer::EVENT_ROLLOVER, false);
    events.clear();
    input.Pointer(55, 45);
    input.Button(KEY_STATE_UP);
    Frame(*layer);
    EXPECT_EQ("", events);
}

TEST_F(LayerTest, DraggingMovesWithinTheAreaAndNeverClicks)
{
    for (int type = 0; type < ILayer::EVENT_COUNT; ++type) Record(type);
    layer->SetDraggable(true);
    layer->SetDragArea(TRect<float>(0, 0, 101, 51)); // right 100, bottom 50
    struct Step {
        const char* name;
        int x, y, button;
        float layerX, layerY;
        const char* events;
    } steps[] = {
        {"press on the layer", 55, 45, KEY_STATE_PRESSED, 50, 40, "rollover dragin "},
        {"move", 65, 40, KEY_STATE_HELD, 60, 35, "drag "},
        {"clamped right and bottom", 500, 400, KEY_STATE_HELD, 100, 50, "drag "},
        {"clamped left and top", -500, -400, KEY_STATE_HELD, 0, 0, "drag "},
        {"released far outside", 190, 140, KEY_STATE_RELEASED, 100, 50, "dragout "},
        {"after the drag the layer stays", 10, 10, KEY_STATE_UP, 100, 50, ""},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        events.clear();
        input.Pointer(s.x, s.y);
        input.Button(s.button);
        Frame(*layer);
        // Rollout and rollover follow the layer as it moves; only the drag events are checked beyond them.
        EXPECT_NE(std::string::npos, (events + " ").find(s.events)) << events;
        EXPECT_EQ(std::string::npos, events.find("click"));
        EXPECT_FLOAT_EQ(s.layerX, layer->GetX());
        EXPECT_FLOAT_EQ(s.layerY, layer->GetY());
    }
}

TEST_F(LayerTest, WithoutAnAreaTheLayerFollowsThePointerFreely)
{
    layer->SetDraggable(true);
    input.Pointer(55, 45);
    input.Button(KEY_STATE_PRESSED);
    Frame(*layer);
    input.Pointer(-300, 900);
    input.Button(KEY_STATE_HELD);
    Frame(*layer);
    EXPECT_FLOAT_EQ(-305.0f, layer->GetX());
    EXPECT_FLOAT_EQ(895.0f, layer->GetY());
}

TEST_F(LayerTest, AHandlerMayDropTheLayerAndReplaceHandlers)
{
    std::weak_ptr<CLayer> weak = layer;
    int calls = 0;
    layer->SetEventHandler(ILayer::EVENT_ROLLOVER, [&] {
        ++calls;
        layer->SetEventHandler(ILayer::EVENT_ROLLOVER, {}); // replaces the running handler
        layer.reset();                                      // drops the last owner
    });
    input.Pointer(55, 45);
    std::shared_ptr<CLayer> running = weak.lock();
    CLayer* raw = running.get();
    running.reset();
    raw->Process(CMatrix2D(), 1.0f); // ASan reports a use after free if the pass let go too early
    EXPECT_EQ(1, calls);
    EXPECT_TRUE(weak.expired());
}

TEST_F(LayerTest, RolloutHandlerSeesTheCurrentHoverState)
{
    input.Pointer(55, 45);
    layer->Process(CMatrix2D(), 1.0f);
    int rollouts = 0;
    layer->SetEventHandler(ILayer::EVENT_ROLLOUT, [&] { ++rollouts; });
    input.Pointer(10, 10);
    layer->Process(CMatrix2D(), 1.0f);
    EXPECT_EQ(1, rollouts); // the layer was under the pointer when the handler was set
}

TEST_F(LayerTest, RuleAlphaFollowsVagueAndStep)
{
    const int rule[5] = {96, 100, 159, 160, 0};
    layer->SetSurface(MakeImage(5, 1, ISurface::PIXEL_BITS_BGRA32, [](int, int) { return -1; }));
    layer->SetMask(MakeMask(5, 1, [&](int x, int) { return rule[x]; }));
    ASSERT_TRUE(layer->GetMask());
    layer->SetRule(32, 128);
    layer->BuildRuleAlpha();
    const int want[5] = {255, 240, 4, 0, 255};
    for (int x = 0; x < 5; ++x) EXPECT_EQ(want[x], layer->GetRuleAlpha()->GetPixel(TPoint<int>(x, 0))) << x;
    layer->SetRule(0, 100); // a hard edge: 255 up to the step, 0 above it
    layer->BuildRuleAlpha();
    EXPECT_EQ(255, layer->GetRuleAlpha()->GetPixel(TPoint<int>(1, 0)));
    EXPECT_EQ(0, layer->GetRuleAlpha()->GetPixel(TPoint<int>(2, 0)));
}

TEST_F(LayerTest, MaskIsTakenOnlyWhenItFitsTheImage)
{
    struct Case {
        const char* name;
        std::shared_ptr<ISurface> mask;
        bool taken;
    } cases[] = {
        {"wrong size", MakeMask(19, 10, [](int, int) { return 0; }), false},
        {"not 8-bit", MakeImage(20, 10, ISurface::PIXEL_BITS_BGRA32, [](int, int) { return 0; }), false},
        {"fits", MakeMask(20, 10, [](int, int) { return 0; }), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        layer->SetMask(nullptr);
        layer->SetMask(c.mask);
        EXPECT_EQ(c.taken, layer->GetMask() == c.mask);
    }
}

TEST_F(LayerTest, FractionalMoveCopiesRotationFilters)
{
    // A hard vertical edge: filtering would blend the two colours.
    layer->SetSurface(
        MakeImage(20, 10, ISurface::PIXEL_BITS_BGRX32, [](int x, int) { return x < 10 ? 0xFF000000 : 0xFF0000FF; }));
    layer->SetX(50.4f);
    Frame(*layer);
    EXPECT_EQ(layer->GetSurface(), layer->GetWorkSurface()); // drawn straight from the image
    std::vector<int> row;
    for (int x = 50; x < 70; ++x) row.push_back(screen->GetPixel(TPoint<int>(x, 45)) & 0xFF);
    for (int v : row) EXPECT_TRUE(v == 0 || v == 255) << v;

    layer->SetRotation(1.0f);
    Frame(*layer);
    ASSERT_NE(layer->GetSurface(), layer->GetWorkSurface());
    bool blended = false;
    auto work = layer->GetWorkSurface();
    for (int x = 0; x < work->GetWidth(); ++x) {
        const int v = work->GetPixel(TPoint<int>(x, work->GetHeight() / 2)) & 0xFF;
        blended |= v > 0 && v < 255;
    }
    EXPECT_TRUE(blended);
}

// An untransformed layer lands on whole pixels, its place rounded (halves up), also left of and above the
// screen and when the screen cuts off a clipped layer's first columns: the texel a pixel shows says where.
TEST_F(LayerTest, UntransformedLayersLandOnTheirRoundedPlaceOnEitherSideOfTheScreenEdge)
{
    const auto ids = [](int x, int y) { return 0xFF000000u | static_cast<std::uint32_t>(x * 8) << 16 | (y * 8) << 8; };
    struct Case {
        const char* name;
        float x, y;
        bool clip;
        int firstColumn, firstRow; // the texel shown at screen pixel (0, 0)
    } cases[] = {
        {"at -2, -3", -2.0f, -3.0f, false, 2, 3},
        {"at -1.2, -0.7", -1.2f, -0.7f, false, 1, 1},
        {"at -7.5, -0.5", -7.5f, -0.5f, false, 7, 0},
        {"at -7.6, -2.4, clipped", -7.6f, -2.4f, true, 8, 2},
        {"at -7.4, -2.6, clipped", -7.4f, -2.6f, true, 7, 3},
        {"at -0.4, -0.5, clipped", -0.4f, -0.5f, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screen->Clear();
        auto l = MakeLayer(screen);
        l->SetSurface(MakeImage(20, 16, ISurface::PIXEL_BITS_BGRX32, ids));
        if (c.clip) l->SetClip(TRect<float>(0.0f, 0.0f, 18.0f, 14.0f));
        l->SetX(c.x);
        l->SetY(c.y);
        Frame(*l);
        const auto pixel = static_cast<std::uint32_t>(screen->GetPixel(TPoint<int>(0, 0)));
        EXPECT_EQ(c.firstColumn, static_cast<int>((pixel >> 16) & 0xFF) / 8);
        EXPECT_EQ(c.firstRow, static_cast<int>((pixel >> 8) & 0xFF) / 8);
    }
}

// Past the edges of an image without alpha, where a rotation's bounding box or a clip reaches, the screen
// keeps what it had; inside, the image is copied as before.
TEST_F(LayerTest, NothingIsDrawnPastTheEdgesOfAnOpaqueImage)
{
    const struct {
        const char* name;
        float rotation;
        bool clip;
    } cases[] = {
        {"turned 30 degrees: the corners of its bounding box", 30.0f, false},
        {"clip past the right and bottom edges", 0.0f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screen->Lock();
        screen->Fill(static_cast<int>(0xFF204060u));
        auto l = MakeLayer(screen);
        l->SetSurface(MakeImage(30, 16, ISurface::PIXEL_BITS_BGRX32, [](int, int) { return 0xFFC08020u; }));
        l->SetX(50.0f);
        l->SetY(40.0f);
        l->SetAnchorX(15.0f);
        l->SetAnchorY(8.0f);
        l->SetRotation(c.rotation);
        if (c.clip) l->SetClip(TRect<float>(4.0f, 2.0f, 40.0f, 30.0f));
        Frame(*l);
        // The corners of the pixels the layer may touch (a clip from the image's inside reaches past it at the
        // bottom right only), and its middle.
        const CMatrix2D& world = l->GetWorld();
        const float w = l->GetWidth(), h = l->GetHeight();
        float left = 1e9f, top = 1e9f, right = -1e9f, bottom = -1e9f;
        for (const TPoint<float>& p : {world.Transform(0.5f, 0.5f), world.Transform(w - 0.5f, 0.5f),
                                       world.Transform(0.5f, h - 0.5f), world.Transform(w - 0.5f, h - 0.5f)}) {
            left = std::min(left, p.GetX());
            top = std::min(top, p.GetY());
            right = std::max(right, p.GetX());
            bottom = std::max(bottom, p.GetY());
        }
        const int corners[4][2] = {{static_cast<int>(left), static_cast<int>(top)},
                                   {static_cast<int>(right), static_cast<int>(top)},
                                   {static_cast<int>(left), static_cast<int>(bottom)},
                                   {static_cast<int>(right), static_cast<int>(bottom)}};
        for (int i = c.clip ? 3 : 0; i < 4; ++i)
            EXPECT_EQ(0x204060u,
                      static_cast<std::uint32_t>(screen->GetPixel(TPoint<int>(corners[i][0], corners[i][1]))) &
                          0xFFFFFF)
                << corners[i][0] << ", " << corners[i][1];
        const TPoint<float> middle = world.Transform(8.0f, 6.0f);
        const auto inside = static_cast<std::uint32_t>(
            screen->GetPixel(TPoint<int>(static_cast<int>(middle.GetX()), static_cast<int>(middle.GetY()))));
        EXPECT_NEAR(0xC0, static_cast<int>((inside >> 16) & 0xFF), 2);
        EXPECT_NEAR(0x20, static_cast<int>(inside & 0xFF), 2);
    }
}

// A linear ramp is reproduced exactly by bilinear sampling, so the colour a pixel shows says where in the
// image it sampled. The reference: the pixel's centre mapped through the inverse world, texel centres at
// half-integers (as any bilinear sampler of an image places them).
TEST_F(LayerTest, TransformedLayersSampleWhereTheTransformPutsThePixelCentre)
{
    constexpr int kSide = 24;
    constexpr float kSlope = 10.0f; // levels per image pixel: half a pixel off shows as 5 levels
    const auto ramp = [](int x, int y) {
        return 0xFF000000u | static_cast<std::uint32_t>(x * 10) << 16 | (y * 10) << 8;
    };
    struct Case {
        const char* name;
        float x, y, rotation, scale;
    } cases[] = {
        {"rotation 30", 60.0f, 40.0f, 30.0f, 1.0f},
        {"rotation -20", 60.0f, 40.0f, -20.0f, 1.0f},
        {"scale 1.5", 60.0f, 40.0f, 0.0f, 1.5f},
        {"scale 0.75", 60.0f, 40.0f, 0.0f, 0.75f},
        {"scale 0.75, rotation -20", 60.0f, 40.0f, -20.0f, 0.75f},
        {"scale 0.75, rotation -20, fractional place", 60.3f, 40.7f, -20.0f, 0.75f},
        {"scale 2.5, rotation 100", 70.0f, 30.0f, 100.0f, 2.5f},
        {"scale 0.6, rotation 200", 90.0f, 80.0f, 200.0f, 0.6f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        screen->Clear();
        auto l = MakeLayer(screen);
        l->SetSurface(MakeImage(kSide, kSide, ISurface::PIXEL_BITS_BGRX32, ramp));
        l->SetX(c.x);
        l->SetY(c.y);
        l->SetAnchorX(kSide / 2.0f);
        l->SetAnchorY(kSide / 2.0f);
        l->SetRotation(c.rotation);
        l->SetXScale(c.scale);
        l->SetYScale(c.scale);
        Frame(*l);
        const CMatrix2D inverse = CMatrix2D::CreateInverse(l->GetWorld());
        float worst = 0.0f;
        int compared = 0, worstX = -1, worstY = -1;
        for (int y = 0; y < screen->GetHeight(); ++y) {
            for (int x = 0; x < screen->GetWidth(); ++x) {
                const TPoint<float> p = inverse.Transform(x + 0.5f, y + 0.5f);
                // Image coordinates with texel centres on integers; inside, all four neighbours are in the image.
                const float u = p.GetX() - 0.5f, v = p.GetY() - 0.5f;
                if (!(u >= 0.0f && v >= 0.0f && u <= kSide - 1.0f && v <= kSide - 1.0f)) continue;
                ++compared;
                const auto pixel = static_cast<std::uint32_t>(screen->GetPixel(TPoint<int>(x, y)));
                const float error = std::max(std::abs(static_cast<float>((pixel >> 16) & 0xFF) - kSlope * u),
                                             std::abs(static_cast<float>((pixel >> 8) & 0xFF) - kSlope * v));
                if (error > worst) {
                    worst = error;
                    worstX = x;
                    worstY = y;
                }
            }
        }
        EXPECT_GT(compared, 100);
        // The weights' truncation costs at most 4 levels (1 per term).
        EXPECT_LE(worst, 4.0f) << "at (" << worstX << ", " << worstY << ")";
    }
}

TEST_F(LayerTest, MoveReusesTheWorkSurfaceAndUnchangedLayersAreNotResampled)
{
    layer->SetRotation(10.0f);
    Frame(*layer);
    ISurface* work = layer->GetWorkSurface().get(); // no shared owner here: that would force a fresh buffer
    ASSERT_TRUE(work);
    const TPoint<int> centre(work->GetWidth() / 2, work->GetHeight() / 2);
    const int before = work->GetPixel(centre);
    const int left = layer->GetDestRect().GetLeft();
    // Changing the image's pixels in place raises no dirty bit: a resample would show it.
    layer->GetSurface()->Fill(0x7F00FF00);
    layer->SetX(60);
    Frame(*layer);
    EXPECT_EQ(work, layer->GetWorkSurface().get());
    EXPECT_EQ(before, work->GetPixel(centre));
    EXPECT_EQ(left + 10, layer->GetDestRect().GetLeft());
    // An appearance change rebuilds, into the same buffer.
    layer->SetRotation(11.0f);
    Frame(*layer);
    EXPECT_EQ(work, layer->GetWorkSurface().get());
    EXPECT_NE(before, work->GetPixel(centre));
}

// A layer first drawn less than a pixel past the screen's left edge lost its first column to the clip; a
// later move reused that clipped work and drew every column one pixel to the left.
TEST_F(LayerTest, AWorkClippedBySubPixelAtTheLeftEdgeIsNotReusedByAMove)
{
    for (const float firstX : {-0.2f, -0.7f, -1.2f, -2.4f}) {
        SCOPED_TRACE(firstX);
        auto moved = MakeLayer(screen);
        moved->SetSurface(MakeImage(20, 10, ISurface::PIXEL_BITS_BGRA32, [](int x, int) { return (x * 10) << 24; }));
        // A mask makes the work a resampled copy, as for a masked character.
        moved->SetMask(MakeMask(20, 10, [](int, int) { return 255; }));
        moved->SetY(40);
        moved->SetX(firstX);
        Frame(*moved);
        moved->SetX(60);
        Frame(*moved);
        auto fresh = MakeLayer(screen);
        fresh->SetSurface(MakeImage(20, 10, ISurface::PIXEL_BITS_BGRA32, [](int x, int) { return (x * 10) << 24; }));
        fresh->SetMask(MakeMask(20, 10, [](int, int) { return 255; }));
        fresh->SetY(40);
        fresh->SetX(60);
        Frame(*fresh);
        EXPECT_EQ(fresh->GetDestRect().GetLeft(), moved->GetDestRect().GetLeft());
        ISurface& a = *moved->GetWorkSurface();
        ISurface& b = *fresh->GetWorkSurface();
        ASSERT_EQ(b.GetWidth(), a.GetWidth());
        for (int x = 0; x < b.GetWidth(); ++x) EXPECT_EQ(b.GetPixel({x, 5}), a.GetPixel({x, 5})) << "column " << x;
    }
}

TEST_F(LayerTest, ACloneKeepsItsWorkWhenTheOriginalRebuilds)
{
    layer->SetRotation(10.0f);
    Frame(*layer);
    auto clone = std::dynamic_pointer_cast<CLayer>(layer->Clone(true));
    ASSERT_TRUE(clone);
    EXPECT_EQ(layer->GetWorkSurface(), clone->GetWorkSurface());
    const auto shown = clone->GetWorkSurface();
    const int before = shown->GetPixel(TPoint<int>(shown->GetWidth() / 2, shown->GetHeight() / 2));
    layer->GetSurface()->Fill(0x7F00FF00);
    layer->SetRotation(20.0f);
    Frame(*layer);
    EXPECT_NE(layer->GetWorkSurface(), clone->GetWorkSurface());
    EXPECT_EQ(before, shown->GetPixel(TPoint<int>(shown->GetWidth() / 2, shown->GetHeight() / 2)));
}

TEST_F(LayerTest, FirstLayerAfterAClearRequestReplacesTheTarget)
{
    for (int mode : {LAYER_MODE_ADD, LAYER_MODE_MULTIPLY}) {
        SCOPED_TRACE(mode);
        screen->Fill(static_cast<int>(0xFF404040u));
        layer->SetSurface(MakeImage(20, 10, ISurface::PIXEL_BITS_BGRX32, [](int, int) { return 0xFF102030; }));
        layer->SetLayerMode(mode);
        screen->SetClearPending(1);
        Frame(*layer);
        EXPECT_EQ(0, screen->GetClearPending());
        EXPECT_EQ(static_cast<int>(0xFF102030u), screen->GetPixel(TPoint<int>(55, 45)));
        EXPECT_EQ(0, screen->GetPixel(TPoint<int>(10, 10))); // the rest was cleared
        // Later layers blend again.
        layer->AddDirty(IDisplayObject::DIRTY_APPEARANCE);
        Frame(*layer);
        EXPECT_NE(static_cast<int>(0xFF102030u), screen->GetPixel(TPoint<int>(55, 45)));
    }
}

TEST_F(LayerTest, KernelChoiceFollowsModeAlphaAndTarget)
{
    struct Case {
        const char* name;
        int mode;
        float alpha;
        int targetBits;
        std::uint32_t want; // the pixel at the layer's place over 0xFF404040
    } cases[] = {
        {"normal copy", 0, 1.0f, 1, 0x80C08060},
        {"normal half", 0, 0.5f, 1, 0xFF806050},
        {"add", 1, 1.0f, 1, 0xFFFFC0A0},
        {"multiply", 2, 1.0f, 1, 0xFF302018},
        {"screen", 4, 1.0f, 1, 0xFFD0A088},
        {"colour key skips the key", 3, 1.0f, 1, 0xFF404040},
        {"unknown mode draws nothing", 7, 1.0f, 1, 0xFF404040},
        {"onto a target with alpha", 0, 1.0f, 2, 0xFFC08060},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSurface target;
        ASSERT_FALSE(target.Create(200, 150, static_cast<ISurface::PIXEL_BITS>(c.targetBits), 0));
        target.Fill(static_cast<int>(0xFF404040u));
        screen->SetRenderTarget(&target);
        auto l = MakeLayer(screen);
        l->SetSurface(MakeImage(4, 4, ISurface::PIXEL_BITS_BGRX32, [](int, int) { return 0x80C08060; }));
        l->SetColorKey(0xC08060);
        l->SetLayerMode(c.mode);
        l->SetAlpha(c.alpha);
        l->SetX(10);
        l->Draw(CMatrix2D(), 1.0f);
        EXPECT_EQ(c.want, static_cast<std::uint32_t>(target.GetPixel(TPoint<int>(11, 1))));
        screen->SetRenderTarget(nullptr);
    }
}

} // namespace
} // namespace velisto
