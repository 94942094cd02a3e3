// The GPU renderer on its own: colour effects and masks against a float reference of the shader, the pass and
// blend states each layer draw chooses, surfaces filled on another thread, and a resize.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "display/gpu_renderer.h"
#include "display/layer.h"
#include "display/pixel_kernels.h"
#include "gpu/gpu_fixture.h"

namespace velisto::test {
namespace {

// The screen size the fixture opens, and the size of every full-screen image, mask and target in
// these tests; Frame's backdrop is drawn at exactly this size.
constexpr int kLayerW = 64;
constexpr int kLayerH = 32;

using platform::GlFactor;

// One colour with channels from 0 to 1, as the shader sees them; alpha defaults to opaque.
struct SColour {
    float r = 0.0f, g = 0.0f, b = 0.0f, a = 1.0f;
};

// Unpacks 0xAARRGGBB into 0..1 channels; for example 0x80C040 gives r 128/255, g 192/255, b 64/255
// and, with no alpha byte, a of 0.
SColour Unpack(std::uint32_t v)
{
    return {((v >> 16) & 0xFF) / 255.0f, ((v >> 8) & 0xFF) / 255.0f, (v & 0xFF) / 255.0f, (v >> 24) / 255.0f};
}

// An opaque gradient for the backdrop; at the largest x of 63 and y of 31 the channels are red
// 229, green 45 and blue 184, so no channel spills into its neighbour's byte.
std::uint32_t Under(int x, int y) { return 0xFF000000u | (40u + x * 3) << 16 | (200u - y * 5) << 8 | (90u + x + y); }

// Colour and alpha that vary with x and y for the layer image; expected values are always computed
// from this same function, so the test and the drawn pixels agree on the input.
std::uint32_t Over(int x, int y)
{
    return static_cast<std::uint32_t>(60 + x * 6 + y) << 24 | (220u - x * 2) << 16 | (30u + y * 6) << 8 | (150u + x);
}

// Opens a GPU world of kLayerW by kLayerH before each test; Open returns false on success, and
// anything else stops the test with world.error.
class GpuLayerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(world.Open(kLayerW, kLayerH)) << world.error; }

    CGpuRenderer& Gpu() { return *world.renderer; }

    // Makes a surface through the renderer under test, locks it and writes every pixel from f;
    // Create returning false is success, and flags 0 makes a plain image rather than a render
    // target.
    std::shared_ptr<ISurface> Image(int w, int h, ISurface::PIXEL_BITS bits, std::uint32_t (*f)(int, int))
    {
        std::shared_ptr<ISurface> s = Gpu().CreateSurface();
        EXPECT_FALSE(s->Create(w, h, bits, 0));
        s->Lock();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) Put(*s, x, y, f(x, y));
        return s;
    }

    // On an A8 surface only the low byte of v is kept, one byte a pixel; otherwise the four bytes
    // go out lowest first, so 0xFF123456 is stored as 56 34 12 FF, that is B, G, R, A.
    static void Put(ISurface& s, int x, int y, std::uint32_t v)
    {
        std::uint8_t* row = s.GetLine(y);
        if (s.GetBits() == ISurface::PIXEL_BITS_A8) {
            row[x] = static_cast<std::uint8_t>(v);
            return;
        }
        for (int i = 0; i < 4; ++i) row[x * 4 + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    // The cast assumes the renderer's factory returns a CLayer; the surface is moved into the
    // layer, which keeps it.
    std::shared_ptr<CLayer> Layer(std::shared_ptr<ISurface> surface)
    {
        auto layer = std::dynamic_pointer_cast<CLayer>(Gpu().CreateLayer());
        layer->SetSurface(std::move(surface));
        return layer;
    }

    // The screen after the under image and then the layer are drawn.
    std::shared_ptr<CSurface> Frame(CLayer* layer)
    {
        Gpu().BeginScene();
        // A null target selects the screen.
        Gpu().SetRenderTarget(nullptr);
        Gpu().Clear();
        // The backdrop is made anew every frame, so its whole image is uploaded each time; the
        // upload count test counts on that.
        auto under = Layer(Image(kLayerW, kLayerH, ISurface::PIXEL_BITS_BGRX32, Under));
        under->Draw(CMatrix2D(), 1.0f);
        if (layer) layer->Draw(CMatrix2D(), 1.0f);
        // Made as a CSurface so the cast on return yields it.
        std::shared_ptr<ISurface> out = std::make_shared<CSurface>();
        Gpu().ReadBack(out);
        Gpu().EndScene();
        return std::dynamic_pointer_cast<CSurface>(out);
    }

    CGpuWorld world;
};

// Reads a pixel as 0xAARRGGBB, the same packing Put and Unpack use, so it compares directly with
// Over and Under.
std::uint32_t PixelValue(CSurface& s, int x, int y)
{
    return static_cast<std::uint32_t>(s.GetPixel(TPoint<int>(x, y)));
}

// The effect's statements in float, and the blender's sum for the modes drawn on the screen.
SColour ShaderReference(SColour fore, SColour back, float alpha, bool negative, bool grey, int multiply, int mode)
{
    // Layer opacity folds into the source alpha first, so every mode below sees the product.
    fore.a *= alpha;
    if (negative) fore = {1.0f - fore.r, 1.0f - fore.g, 1.0f - fore.b, fore.a};
    if (grey) {
        // The three weights add up to about 1, so white stays white and black stays black.
        const float g = fore.r * 0.298912f + fore.g * 0.586611f + fore.b * 0.114478f;
        fore = {g, g, g, fore.a};
    }
    // Zero means no colour multiply; otherwise only the RGB bytes scale the colour, and the alpha
    // byte Unpack reads is ignored.
    if (multiply != 0) {
        const SColour m = Unpack(static_cast<std::uint32_t>(multiply));
        fore = {fore.r * m.r, fore.g * m.g, fore.b * m.b, fore.a};
    }
    // Applies one channel formula with the source alpha; the result is opaque, as the screen is.
    const auto each = [&](float (*f)(float, float, float)) {
        return SColour{f(fore.r, back.r, fore.a), f(fore.g, back.g, fore.a), f(fore.b, back.b, fore.a), 1.0f};
    };
    switch (mode) {
    case LAYER_MODE_ADD: return each([](float f, float b, float a) { return std::min(1.0f, f * a + b); });
    case LAYER_MODE_MULTIPLY: // blend 3 times the target
        // Where alpha is 1 this is fore times back, where it is 0 the back is kept; with f 0.5, a
        // 0.8 and b 0.6 it gives (0.5 + 0.5 * 0.2) * 0.6 = 0.36.
        return each([](float f, float b, float a) { return (f + (1.0f - f) * (1.0f - a)) * b; });
    case LAYER_MODE_SCREEN: // blend 2, then (1 - target) and one
        // With f 1, a 1 and b 0.4 this gives 1 * 0.6 + 0.4 = 1.0; the clamp keeps rounding above 1
        // out.
        return each([](float f, float b, float a) { return std::min(1.0f, f * a * (1.0f - b) + b); });
    // Normal and every other mode: plain source-over.
    default: return each([](float f, float b, float a) { return f * a + b * (1.0f - a); });
    }
}

// A 40 by 20 layer placed at (10, 6) puts its pixel (x, y) on screen pixel (x + 10, y + 6), so
// each case compares every covered pixel with the reference over the backdrop sample at that
// offset.
TEST_F(GpuLayerTest, NegativeGreyAndColourMultiplyFollowTheShaderInFloat)
{
    const struct {
        const char* name;
        bool negative, grey;
        int multiply, mode;
        float alpha;
    } cases[] = {
        {"negative", true, false, 0, LAYER_MODE_NORMAL, 1.0f},
        {"grey", false, true, 0, LAYER_MODE_NORMAL, 1.0f},
        {"colour multiply", false, false, 0x80C040, LAYER_MODE_NORMAL, 1.0f},
        {"all three at opacity 0.6", true, true, 0x4080FF, LAYER_MODE_NORMAL, 0.6f},
        {"negative and grey, add", true, true, 0, LAYER_MODE_ADD, 1.0f},
        {"grey and multiply, multiply mode", false, true, 0xC08040, LAYER_MODE_MULTIPLY, 0.8f},
        {"negative and multiply, screen", true, false, 0x60A0E0, LAYER_MODE_SCREEN, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto layer = Layer(Image(40, 20, ISurface::PIXEL_BITS_BGRA32, Over));
        layer->SetX(10.0f);
        layer->SetY(6.0f);
        layer->SetAlpha(c.alpha);
        layer->SetNegative(c.negative);
        layer->SetGrayscale(c.grey);
        layer->SetColorMultiply(c.multiply);
        layer->SetLayerMode(c.mode);
        const std::shared_ptr<CSurface> frame = Frame(layer.get());
        CSurface& screen = *frame;
        float worst = 0.0f;
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 40; ++x) {
                const SColour want = ShaderReference(Unpack(Over(x, y)), Unpack(Under(x + 10, y + 6)), c.alpha,
                                                     c.negative, c.grey, c.multiply, c.mode);
                const SColour got = Unpack(PixelValue(screen, x + 10, y + 6));
                // Only RGB is compared; the screen's alpha plays no part.
                worst = std::max({worst, std::abs(got.r - want.r), std::abs(got.g - want.g), std::abs(got.b - want.b)});
            }
        // One rounding of 8 bits per blend step.
        EXPECT_LE(worst * 255.0f, 1.5f);
    }
}

std::uint32_t White(int, int) { return 0xFFFFFFFFu; }
std::uint32_t Black(int, int) { return 0xFF000000u; }
// Across the 64 columns this rises by 4 a column, from 0 to 252.
std::uint32_t MaskRamp(int x, int) { return static_cast<std::uint32_t>(x * 4); }
// The same ramp as a 32-bit mask's alpha, under colours that must play no part.
std::uint32_t MaskRampArgb(int x, int y) { return MaskRamp(x, y) << 24 | 0x00FF00FFu; }

// A white layer over a black screen, so the blue byte read back equals 255 times the mask's
// coverage at that column; the middle row is sampled.
TEST_F(GpuLayerTest, RuleAndPlainMasksFollowTheMaskValue)
{
    const struct {
        const char* name;
        int vague, step;
        bool argbMask;
    } cases[] = {
        {"plain mask", -1, 0, false},
        {"plain mask with alpha", -1, 0, true},
        {"rule, vague 32, step 128", 32, 128, false},
        {"rule with alpha, vague 32, step 128", 32, 128, true},
        {"rule, vague 0, step 100", 0, 100, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto layer = Layer(Image(kLayerW, kLayerH, ISurface::PIXEL_BITS_BGRX32, White));
        // The A8 mask holds the ramp as its only byte; the 32-bit one holds it in alpha.
        auto mask = c.argbMask ? Image(kLayerW, kLayerH, ISurface::PIXEL_BITS_BGRA32, MaskRampArgb)
                               : Image(kLayerW, kLayerH, ISurface::PIXEL_BITS_A8, MaskRamp);
        layer->SetMask(mask);
        ASSERT_EQ(mask, layer->GetMask()) << "the GPU layer reads a mask's alpha in either format";
        layer->SetRule(c.vague, c.step);
        Gpu().BeginScene();
        Gpu().Clear();
        auto under = Layer(Image(kLayerW, kLayerH, ISurface::PIXEL_BITS_BGRX32, Black));
        under->Draw(CMatrix2D(), 1.0f);
        layer->Draw(CMatrix2D(), 1.0f);
        std::shared_ptr<ISurface> out = std::make_shared<CSurface>();
        Gpu().ReadBack(out);
        Gpu().EndScene();
        for (int x = 0; x < kLayerW; ++x) {
            const int m = x * 4;
            const int got = out->GetPixel(TPoint<int>(x, kLayerH / 2)) & 0xFF;
            // Plain mask: coverage equals the mask value, within one level.
            if (c.vague < 0) {
                EXPECT_NEAR(m, got, 1) << "x " << x;
            } else if (m < c.step - c.vague) {
                EXPECT_EQ(255, got) << "below step - vague: full alpha, x " << x;
            } else if (m > c.step + c.vague) {
                EXPECT_EQ(0, got) << "above step + vague: none, x " << x;
            } else if (c.vague > 0) {
                const float want = std::clamp((c.step + c.vague - m) / (2.0f * c.vague), 0.0f, 1.0f) * 255.0f;
                EXPECT_NEAR(want, got, 1.5f) << "x " << x;
            }
        }
    }
}

TEST_F(GpuLayerTest, SurfacesMadeAndChangedOnAnotherThreadDrawOnThisOne)
{
    std::shared_ptr<ISurface> surface;
    // The surface is created and filled entirely on the loader thread; join makes its result
    // visible here before use.
    std::thread loader([&] { surface = Image(kLayerW, kLayerH, ISurface::PIXEL_BITS_BGRX32, Over); });
    loader.join();
    ASSERT_TRUE(surface);
    auto layer = Layer(surface);
    const std::shared_ptr<CSurface> first = Frame(layer.get());
    // The image is BGRX32, so the screen shows Over's colour as opaque whatever its alpha byte.
    EXPECT_EQ(Over(5, 7) | 0xFF000000u, PixelValue(*first, 5, 7));

    // Rows written again off the drawing thread reach the texture at the next draw.
    std::thread writer([&] {
        // The surface is locked again before rows are written; the next Frame must show the
        // change.
        surface->Lock();
        Put(*surface, 5, 7, 0xFF123456u);
    });
    writer.join();
    const std::shared_ptr<CSurface> second = Frame(layer.get());
    EXPECT_EQ(0xFF123456u, PixelValue(*second, 5, 7));
    // The pixel beside the written one is unchanged.
    EXPECT_EQ(Over(6, 7) | 0xFF000000u, PixelValue(*second, 6, 7));
}

TEST_F(GpuLayerTest, OnlyChangedRowsAreUploadedAndOnlyTheDrawnRectangleIsCopiedBack)
{
    auto surface = Image(kLayerW, kLayerH, ISurface::PIXEL_BITS_BGRX32, Over);
    auto layer = Layer(surface);
    std::size_t uploaded = Gpu().GetUploadedBytes();
    Frame(layer.get());
    // The under image and the layer's image, each whole.
    EXPECT_EQ(2u * kLayerW * kLayerH * 4, Gpu().GetUploadedBytes() - uploaded);
    uploaded = Gpu().GetUploadedBytes();
    surface->Lock();
    // Rows 9 and 11 change; row 10 between them does not.
    Put(*surface, 3, 9, 0xFF445566u);
    Put(*surface, 4, 11, 0xFF445566u);
    const std::shared_ptr<CSurface> screen = Frame(layer.get());
    EXPECT_EQ(0xFF445566u, PixelValue(*screen, 4, 11));
    EXPECT_EQ(Over(5, 10) | 0xFF000000u, PixelValue(*screen, 5, 10)) << "the rows between are sent as they are";
    // 8192 bytes for the new backdrop plus 3 rows of 256 bytes: the span from the first to the
    // last changed row goes up as one block, the untouched row 10 with it.
    EXPECT_EQ(static_cast<std::size_t>(kLayerW * kLayerH * 4 + 3 * kLayerW * 4), Gpu().GetUploadedBytes() - uploaded)
        << "a new under image, and rows 9 to 11 of the layer's";

    // A 64 by 32 target with alpha; drawing the 20 by 10 layer into it takes a back copy of only
    // the 200 pixels under the layer, not the whole target.
    std::shared_ptr<ISurface> target = Gpu().CreateSurface();
    ASSERT_FALSE(target->Create(kLayerW, kLayerH, ISurface::PIXEL_BITS_BGRA32, ISurface::SURFACE_RENDER_TARGET));
    Gpu().BeginScene();
    Gpu().SetRenderTarget(target.get());
    auto small = Layer(Image(20, 10, ISurface::PIXEL_BITS_BGRA32, Over));
    small->SetX(7.0f);
    small->SetY(5.0f);
    const std::size_t copied = Gpu().GetBackCopiedPixels();
    small->Draw(CMatrix2D(), 1.0f);
    EXPECT_TRUE(Gpu().GetLastDraw().backCopy);
    EXPECT_EQ(20u * 10u, Gpu().GetBackCopiedPixels() - copied);
    // The screen is selected again before the scene ends.
    Gpu().SetRenderTarget(nullptr);
    Gpu().EndScene();
}

TEST_F(GpuLayerTest, ResizeMakesANewScreenAndLeavesTargetsEmpty)
{
    std::shared_ptr<ISurface> target = Gpu().CreateSurface();
    ASSERT_FALSE(target->Create(16, 8, ISurface::PIXEL_BITS_BGRA32, ISurface::SURFACE_RENDER_TARGET));
    // The value is cast to int for Fill and read back as 0x80FF8040, alpha byte included.
    target->Fill(static_cast<int>(0x80FF8040u));
    CSurface before;
    ASSERT_FALSE(Gpu().ReadTarget(*target, before));
    EXPECT_EQ(0x80FF8040u, PixelValue(before, 3, 3));

    // The window moves to 96 by 40; Resize returns false on success.
    platform::SetWindowPlacement(world.window, 0, 0, 96, 40);
    ASSERT_FALSE(Gpu().Resize(world.window));
    EXPECT_EQ(96, Gpu().GetWidth());
    EXPECT_EQ(40, Gpu().GetHeight());
    CSurface after;
    ASSERT_FALSE(Gpu().ReadTarget(*target, after));
    // After the resize every pixel of the old 16 by 8 target, alpha too, reads 0.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_EQ(0u, PixelValue(after, x, y)) << x << ", " << y;
    std::shared_ptr<ISurface> screen;
    // ReadBack is given an empty pointer here and supplies a surface of the new width.
    Gpu().ReadBack(screen);
    EXPECT_EQ(96, screen->GetWidth());
}

// Each record lists pass, blend, source factor, destination factor and back copy. On the screen
// and in an opaque target, blending is on, with pass 0 except multiply (48) and screen (24); into
// a target with alpha, blending is off, a back copy is taken and each mode has its own pass, 72 to
// 144.
TEST_F(GpuLayerTest, EachDrawChoosesItsPassBlendStatesAndBackCopy)
{
    const struct {
        const char* name;
        int mode;
        ISurface::PIXEL_BITS target; // BGRX32 with a flag below: the screen
        bool screen;
        SGpuDrawRecord want;
    } cases[] = {
        {"normal on the screen",
         LAYER_MODE_NORMAL,
         ISurface::PIXEL_BITS_BGRX32,
         true,
         {0, true, GlFactor::SRC_ALPHA, GlFactor::ONE_MINUS_SRC_ALPHA, false}},
        {"add on the screen",
         LAYER_MODE_ADD,
         ISurface::PIXEL_BITS_BGRX32,
         true,
         {0, true, GlFactor::SRC_ALPHA, GlFactor::ONE, false}},
        {"multiply on the screen",
         LAYER_MODE_MULTIPLY,
         ISurface::PIXEL_BITS_BGRX32,
         true,
         {48, true, GlFactor::ZERO, GlFactor::SRC_COLOR, false}},
        {"screen on the screen",
         LAYER_MODE_SCREEN,
         ISurface::PIXEL_BITS_BGRX32,
         true,
         {24, true, GlFactor::ONE_MINUS_DST_COLOR, GlFactor::ONE, false}},
        {"colour key on the screen",
         LAYER_MODE_COLOR_KEY,
         ISurface::PIXEL_BITS_BGRX32,
         true,
         {0, true, GlFactor::SRC_ALPHA, GlFactor::ONE_MINUS_SRC_ALPHA, false}},
        {"add into an opaque target",
         LAYER_MODE_ADD,
         ISurface::PIXEL_BITS_BGRX32,
         false,
         {0, true, GlFactor::SRC_ALPHA, GlFactor::ONE, false}},
        {"normal into a target with alpha",
         LAYER_MODE_NORMAL,
         ISurface::PIXEL_BITS_BGRA32,
         false,
         {72, false, GlFactor::ONE, GlFactor::ZERO, true}},
        {"add into a target with alpha",
         LAYER_MODE_ADD,
         ISurface::PIXEL_BITS_BGRA32,
         false,
         {96, false, GlFactor::ONE, GlFactor::ZERO, true}},
        {"screen into a target with alpha",
         LAYER_MODE_SCREEN,
         ISurface::PIXEL_BITS_BGRA32,
         false,
         {120, false, GlFactor::ONE, GlFactor::ZERO, true}},
        {"multiply into a target with alpha",
         LAYER_MODE_MULTIPLY,
         ISurface::PIXEL_BITS_BGRA32,
         false,
         {144, false, GlFactor::ONE, GlFactor::ZERO, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::shared_ptr<ISurface> target;
        Gpu().BeginScene();
        // Screen cases leave target null, so SetRenderTarget selects the screen.
        if (!c.screen) {
            target = Gpu().CreateSurface();
            ASSERT_FALSE(target->Create(kLayerW, kLayerH, c.target, ISurface::SURFACE_RENDER_TARGET));
        }
        Gpu().SetRenderTarget(target.get());
        // The first draw after a clear request replaces the target; the one that follows blends.
        Gpu().SetClearPending(1);
        auto under = Layer(Image(kLayerW, kLayerH, ISurface::PIXEL_BITS_BGRA32, Over));
        under->Draw(CMatrix2D(), 1.0f);
        // The first draw after the request replaces instead of blending and uses the request up.
        EXPECT_FALSE(Gpu().GetLastDraw().blend);
        EXPECT_EQ(0, Gpu().GetClearPending());
        auto layer = Layer(Image(20, 10, ISurface::PIXEL_BITS_BGRA32, Over));
        layer->SetLayerMode(c.mode);
        // The key is set in every case; outside colour key mode it must not change the record, and
        // colour key mode on the screen expects the same record as normal.
        layer->SetColorKey(0x123456);
        layer->Draw(CMatrix2D(), 1.0f);
        const SGpuDrawRecord& got = Gpu().GetLastDraw();
        EXPECT_EQ(c.want.pass, got.pass);
        EXPECT_EQ(c.want.blend, got.blend);
        // Factors are only compared when blending is on; in the other cases ONE and ZERO just
        // stand for no blending.
        if (c.want.blend) {
            EXPECT_EQ(c.want.source, got.source);
            EXPECT_EQ(c.want.destination, got.destination);
        }
        EXPECT_EQ(c.want.backCopy, got.backCopy);
        Gpu().SetRenderTarget(nullptr);
        Gpu().EndScene();
    }
}

} // namespace
} // namespace velisto::test
