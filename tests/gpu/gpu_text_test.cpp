// Text on both renderers: a line with an outline and a ruby over a gradient, drawn by the text layer through
// each renderer's own layers and surfaces, compared pixel by pixel.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "display/gdi_renderer.h"
#include "framework/text_encoding.h"
#include "gpu/gpu_fixture.h"
#include "support/requirement.h"
#include "text/font.h"
#include "text/font_fixtures.h"
#include "text/font_renderer.h"
#include "text/text_layer.h"

namespace velisto::test {
namespace {

// The 200 by 64 screen holds the text box placed at (6, 10) with size 188 by 50.
constexpr int kTextW = 200;
constexpr int kTextH = 64;

// Draws a gradient, then the text over it, in one scene, and reads the screen back before
// EndScene. It returns nullptr if the background surface cannot be made or any Print or AddUnit
// reports an error.
std::shared_ptr<ISurface> TextScreen(const std::shared_ptr<IGraphicsRenderer>& renderer,
                                     const std::filesystem::path& font)
{
    renderer->BeginScene();
    renderer->SetRenderTarget(nullptr);
    renderer->Clear();
    auto background = renderer->CreateSurface();
    // Create reports failure with a nonzero result, which abandons the screen.
    if (background->Create(kTextW, kTextH, ISurface::PIXEL_BITS_BGRX32, 0)) return nullptr;
    background->Lock();
    for (int y = 0; y < kTextH; ++y)
        for (int x = 0; x < kTextW; ++x) {
            std::uint8_t* p = background->GetLine(y) + x * 4;
            // Blue runs from 60 to 159 and green from 40 to 166, while red stays at 48, which is
            // 0x30. The test relies on that fixed red byte to find the pixels the text changed.
            p[0] = static_cast<std::uint8_t>(60 + x / 2);
            p[1] = static_cast<std::uint8_t>(40 + y * 2);
            p[2] = 48;
            p[3] = 255;
        }
    auto under = renderer->CreateLayer();
    under->SetSurface(background);
    // The background is drawn straight to the screen before the text layer exists, so the text
    // blends over it.
    std::dynamic_pointer_cast<IDisplayObject>(under)->Draw(CMatrix2D(), 1.0f);

    // The glyphs come from the font's folder through this same renderer, so each renderer draws
    // its own glyph surfaces.
    CTextLayer layer(text_test::FolderGlyphs(font, renderer), renderer);
    layer.SetEncoding(ENCODING_UTF8);
    CTextLayer::CProperty& p = layer.GetProperty();
    p.face = p.rubyface = font.filename().string();
    p.left = 6;
    p.top = 10;
    p.width = 188;
    p.height = 50;
    p.size = 18;
    p.rubysize = 9;
    p.style = CTextProperty::STYLE_OUTLINE;
    p.color = 0xFFF0E0;
    // A plain run, then "漢字" with the ruby "かんじ" above it, then another plain run. Any negative
    // result abandons the screen.
    if (layer.Print("今日は") < 0 || layer.AddUnit("漢字", "かんじ") < 0 || layer.Print("のテスト") < 0) return nullptr;
    // Process lays out and renders the text, and Draw then puts it on the screen.
    layer.Process(CMatrix2D(), 1.0f);
    layer.Draw(CMatrix2D(), 1.0f);
    std::shared_ptr<ISurface> screen;
    renderer->ReadBack(screen);
    renderer->EndScene();
    return screen;
}

TEST(GpuTextTest, OutlinedTextWithRubyIsDrawnAsTheSoftwareRendererDrawsIt)
{
    const std::filesystem::path font = text_test::IpaGothicFile();
    VELISTO_REQUIRE(!font.empty(), "IPAGothic (fonts-ipafont-gothic)");
    CGpuWorld world;
    ASSERT_FALSE(world.Open(kTextW, kTextH)) << world.error;
    auto software = std::make_shared<CGdiRenderer>();
    ASSERT_FALSE(software->InitOffscreen(kTextW, kTextH));
    auto gpu = TextScreen(world.renderer, font);
    auto reference = TextScreen(software, font);
    ASSERT_TRUE(gpu);
    ASSERT_TRUE(reference);
    int inked = 0;
    for (int y = 0; y < kTextH; ++y)
        for (int x = 0; x < kTextW; ++x) {
            // Pixels the text changed: the outline is dark, the letters light.
            if ((static_cast<std::uint32_t>(reference->GetPixel({x, y})) & 0xFF0000) != 0x300000) ++inked;
        }
    // More than 400 of the 12,800 pixels must be inked, so a blank result cannot pass the
    // comparison below.
    EXPECT_GT(inked, 400) << "the text was drawn";
    const CPictureDifference difference = ColourDifference(*gpu, *reference);
    // Same 2-level tolerance as the other renderer comparisons.
    EXPECT_LE(difference.worst, 2) << "GPU against software " << difference.Where(*gpu, *reference);
}

} // namespace
} // namespace velisto::test
