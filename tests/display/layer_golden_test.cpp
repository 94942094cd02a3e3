// Image layers drawn by the software renderer against reviewed golden images (VELISTO_UPDATE_GOLDEN=1 rewrites them).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "display/png_image.h"
#include "layer_fixture.h"
#include "support/golden_image.h"

namespace velisto {
namespace {

// VELISTO_TEST_DATA is a path fixed at build time; each case's golden image is named after the
// case.
const std::string kGoldenDir = std::string(VELISTO_TEST_DATA) + "/layer_golden/";

// A 24 x 16 image: colour ramps, alpha falling to the right, and a dark frame to show edges.
std::shared_ptr<ISurface> Picture()
{
    // Inside the frame, alpha falls by 4 per column: x = 22 gives 255 - 88 = 167, while red
    // reaches 220 and green reaches 210 at y = 14.
    return test::MakeImage(24, 16, ISurface::PIXEL_BITS_BGRA32, [](int x, int y) {
        // The one-pixel border is opaque and dark, so cropping, clipping or a shifted edge shows
        // in the golden image.
        if (x == 0 || y == 0 || x == 23 || y == 15) return static_cast<int>(0xFF101010u);
        const std::uint32_t a = 255 - x * 4, r = x * 10, g = y * 15, b = 200;
        // Packed as 0xAARRGGBB, the order MakeImage splits into B, G, R, A bytes.
        return static_cast<int>(a << 24 | r << 16 | g << 8 | b);
    });
}

void Background(CGdiRenderer& screen)
{
    // A checkerboard of 4 x 4 cells in two greys, so transparency and blending show against it;
    // for example (5, 1) gives 5/4 + 1/4 = 1, which is odd, so 0xC0.
    for (int y = 0; y < screen.GetHeight(); ++y)
        for (int x = 0; x < screen.GetWidth(); ++x) {
            const std::uint8_t v = ((x / 4 + y / 4) % 2) ? 0xC0 : 0x60;
            std::uint8_t* p = screen.GetLine(y) + x * 4;
            p[0] = p[1] = p[2] = v;
            p[3] = 0xFF;
        }
}

void CheckGolden(const std::string& name, CGdiRenderer& screen)
{
    // Compares the whole screen with the reviewed PNG at that path.
    test::CheckGolden(kGoldenDir + name + ".png", screen);
}

struct GoldenCase {
    const char* name;
    std::function<void(CLayer&)> setup;
};

TEST(LayerGoldenTest, DrawingsMatchTheReviewedImages)
{
    const GoldenCase cases[] = {
        {"move",
         [](CLayer& l) {
             // A half-pixel x puts the drawing off the pixel grid, so the golden image captures
             // how samples are filtered.
             l.SetX(10.5f);
             l.SetY(7.0f);
         }},
        {"rotate",
         [](CLayer& l) {
             // The anchor (12, 8) is the centre of the 24 x 16 picture, so the rotation turns it
             // about its middle.
             l.SetAnchorX(12);
             l.SetAnchorY(8);
             l.SetX(20);
             l.SetY(16);
             l.SetRotation(8.0f);
         }},
        {"clip_mask",
         [](CLayer& l) {
             l.SetX(16);
             l.SetY(12);
             l.SetClip(TRect<float>(4, 2, 16, 12));
             l.SetMask(test::MakeMask(24, 16, [](int x, int y) {
                 const int dx = x - 12, dy = y - 8;
                 // A radial mask: 255 at (12, 8), falling by 4 per unit of squared distance, so it
                 // reaches 0 at a squared distance of 64, a distance of 8.
                 return std::max(0, 255 - (dx * dx + dy * dy) * 4);
             }));
         }},
        {"rule",
         [](CLayer& l) {
             l.SetX(20);
             l.SetY(16);
             l.SetXScale(1.5f);
             // A horizontal ramp from 0 at x = 0 to 253 at x = 23.
             l.SetMask(test::MakeMask(24, 16, [](int x, int) { return x * 11; }));
             l.SetRule(32, 128);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own 64 x 48 screen and layer, so no state carries over between golden
        // images.
        auto screen = test::MakeScreen(64, 48);
        ASSERT_TRUE(screen);
        Background(*screen);
        auto layer = test::MakeLayer(screen);
        layer->SetSurface(Picture());
        c.setup(*layer);
        // Only Draw runs: these cases check drawing, and no pointer pass is needed.
        layer->Draw(CMatrix2D(), 1.0f);
        CheckGolden(c.name, *screen);
    }
}

} // namespace
} // namespace velisto
