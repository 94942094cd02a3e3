// 2,000 kanji at 24 px through the glyph renderer, cold and warm, beside a bare FreeType render loop.
#include <benchmark/benchmark.h>

#include "font_files.h"
#include "ratio_reporter.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "display/image_loaders.h"
#include "framework/text_encoding.h"
#include "text/font.h"
#include "text/font_renderer.h"

namespace {

using velisto::bench::CRootedFileFactory;
using velisto::bench::FontPath;

using velisto::CFontRenderer;

constexpr int kSize = 24;
constexpr std::size_t kCount = 2000;

// The first 2,000 level-one kanji in Shift-JIS, and the same characters in UTF-32.
const std::vector<std::uint16_t>& SjisKanji()
{
    static const std::vector<std::uint16_t> codes = [] {
        std::vector<std::uint16_t> out;
        // Lead bytes 0x88 to 0x9F and trail bytes 0x40 to 0xFC, skipping 0x7F and, under lead
        // 0x88, every trail below 0x9F: lead 0x88 gives 94 codes and each later lead 188, so 1974
        // codes come through lead 0x92 and the last 26 from lead 0x93, ending at 0x9359.
        for (int lead = 0x88; lead <= 0x9F && out.size() < kCount; ++lead) {
            for (int trail = 0x40; trail <= 0xFC && out.size() < kCount; ++trail) {
                if (trail == 0x7F || (lead == 0x88 && trail < 0x9F)) continue;
                // Lead byte high, trail byte low, e.g. 0x88 and 0x9F give 0x889F.
                out.push_back(static_cast<std::uint16_t>(lead << 8 | trail));
            }
        }
        return out;
    }();
    return codes;
}

const std::vector<char32_t>& UnicodeKanji()
{
    static const std::vector<char32_t> characters = [] {
        std::vector<char32_t> out;
        for (std::uint16_t code : SjisKanji()) {
            // Split back into lead then trail byte for the Shift-JIS converter.
            const char bytes[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
            const std::u16string units = velisto::ConvertUtf8ToUtf16(velisto::ConvertSjisToUtf8(std::string(bytes, 2)));
            // Only the first UTF-16 unit is kept; a character that fails to convert becomes 0.
            out.push_back(units.empty() ? 0 : units[0]);
        }
        return out;
    }();
    return characters;
}

void BM_Reference_FreeTypeRender(benchmark::State& state)
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // FreeType returns nonzero on error; a failed init skips loading the face.
    if (FT_Init_FreeType(&library) || FT_New_Face(library, FontPath().c_str(), 0, &face)) {
        state.SkipWithError("IPAGothic is not installed");
        return;
    }
    // The cell height 24 × 64 = 1536 is in 26.6 fixed point; a width of 0 takes the height.
    FT_Size_RequestRec request{FT_SIZE_REQUEST_TYPE_CELL, 0, kSize * 64, 0, 0};
    FT_Request_Size(face, &request);
    for (auto _ : state) {
        for (char32_t c : UnicodeKanji()) {
            // No hinting, and each glyph is rendered to a bitmap; the result is not checked.
            FT_Load_Glyph(face, FT_Get_Char_Index(face, c), FT_LOAD_NO_HINTING | FT_LOAD_RENDER);
            benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
        }
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}
BENCHMARK(BM_Reference_FreeTypeRender)->Unit(benchmark::kMillisecond);

std::unique_ptr<CFontRenderer> MakeRenderer(bool shadow, bool outline)
{
    // Font files are opened relative to the font's folder, so the face is selected by its file
    // name alone.
    auto font = std::make_shared<velisto::CFreeTypeFont>(std::make_shared<CRootedFileFactory>());
    auto renderer = std::make_unique<CFontRenderer>(std::vector<std::shared_ptr<velisto::CFont>>{font},
                                                    [] { return std::make_shared<velisto::CSurface>(); });
    renderer->SetEncoding(velisto::ENCODING_SHIFT_JIS);
    // A nonzero return means the face did not load, and the caller skips the benchmark.
    if (renderer->SelectFont(std::filesystem::path(FontPath()).filename().string(), kSize, false, false, false, false))
        return nullptr;
    renderer->SetShadow(shadow);
    renderer->SetOutline(outline);
    return renderer;
}

void RenderAll(CFontRenderer& renderer)
{
    for (std::uint16_t code : SjisKanji())
        benchmark::DoNotOptimize(renderer.RenderGlyph(code, 0xFFFFFF, 0x202020, 0x404040));
}

// Cold: every glyph rasterised and composed, with fresh pages.
void BM_RenderGlyph_Cold(benchmark::State& state)
{
    // Argument 1 turns both shadow and outline on, 0 neither.
    auto renderer = MakeRenderer(state.range(0) != 0, state.range(0) != 0);
    if (!renderer) {
        state.SkipWithError("IPAGothic is not installed");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        // The caches are shared by every renderer; clearing them outside the timed part makes each
        // iteration rasterise and place every glyph again.
        CFontRenderer::GlyphCache().clear();
        CFontRenderer::Atlases().clear();
        state.ResumeTiming();
        RenderAll(*renderer);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}
BENCHMARK(BM_RenderGlyph_Cold)->Arg(0)->Arg(1)->ArgName("shadow_outline")->Unit(benchmark::kMillisecond);

// Warm: every glyph found in the cache.
void BM_RenderGlyph_Warm(benchmark::State& state)
{
    auto renderer = MakeRenderer(false, false);
    if (!renderer) {
        state.SkipWithError("IPAGothic is not installed");
        return;
    }
    // One untimed pass fills the cache, so every timed pass only finds glyphs.
    RenderAll(*renderer);
    for (auto _ : state) RenderAll(*renderer);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCount));
}
BENCHMARK(BM_RenderGlyph_Warm)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    velisto::bench::CRatioReporter reporter;
    // Every benchmark is reported as a ratio to the bare FreeType loop.
    reporter.CompareAllWith("BM_Reference_FreeTypeRender", "reference");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
