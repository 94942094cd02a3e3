// A 400-character page in IPAGothic: Print + Layout, ShowNew with two effects, a frame of four message layers, and
// a frame of one page fading in against the same page still.
#include <benchmark/benchmark.h>

#include "font_files.h"
#include "ratio_reporter.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "display/gdi_renderer.h"
#include "display/image_loaders.h"
#include "framework/text_encoding.h"
#include "framework/tween.h"
#include "text/font.h"
#include "text/font_renderer.h"
#include "text/linkable_text_layer.h"

namespace {

using velisto::bench::CRootedFileFactory;
using velisto::bench::FontPath;

using velisto::CFontRenderer;
using velisto::CLinkableTextLayer;
using velisto::CTextLayer;

constexpr int kSize = 24;
constexpr std::size_t kChars = 400;

// 400 level-one kanji in Shift-JIS, one page of 640 x 480 at 24 px.
const std::string& PageText()
{
    static const std::string text = [] {
        std::string out;
        for (int lead = 0x89; lead <= 0x9F && out.size() < kChars * 2; ++lead)
            for (int trail = 0x40; trail <= 0xFC && out.size() < kChars * 2; ++trail) {
                if (trail == 0x7F) continue;
                out += static_cast<char>(lead);
                out += static_cast<char>(trail);
            }
        return out;
    }();
    return text;
}

struct CStage {
    std::shared_ptr<velisto::CGdiRenderer> screen = std::make_shared<velisto::CGdiRenderer>();
    std::shared_ptr<CFontRenderer> glyphs;
    bool failed = false;

    CStage()
    {
        failed = FontPath().empty() || screen->InitOffscreen(640, 480);
        glyphs = std::make_shared<CFontRenderer>(
            std::vector<std::shared_ptr<velisto::CFont>>{
                std::make_shared<velisto::CFreeTypeFont>(std::make_shared<CRootedFileFactory>())},
            screen);
    }

    std::shared_ptr<CLinkableTextLayer> NewLayer() const
    {
        auto layer = std::make_shared<CLinkableTextLayer>(glyphs, screen);
        layer->SetEncoding(velisto::ENCODING_SHIFT_JIS);
        CTextLayer::CProperty& p = layer->GetProperty();
        p.face = p.rubyface = std::filesystem::path(FontPath()).filename().string();
        p.size = kSize;
        p.rubysize = 0;
        return layer;
    }
};

CTextLayer::TTweenInfoList TwoEffects(bool endless)
{
    CTextLayer::CTweenInfo fade;
    fade.property = CTextLayer::CTweenInfo::PROPERTY_ALPHA;
    fade.ease = 0;
    fade.diff = -1.0f;
    fade.time = 300;
    fade.delay = 20;
    CTextLayer::CTweenInfo lift = fade;
    lift.property = CTextLayer::CTweenInfo::PROPERTY_Y;
    lift.diff = 8.0f;
    // Endless effects start together, so every character stays in motion and visible part of the time.
    if (endless) {
        fade.yoyo = lift.yoyo = -1;
        fade.delay = lift.delay = 0;
    }
    return {fade, lift};
}

// Reference: the same 400 glyphs fetched warm from the glyph cache, with nothing built around them.
void BM_Reference_WarmGlyphs(benchmark::State& state)
{
    CStage stage;
    auto layer = stage.NewLayer();
    if (stage.failed || layer->Print(PageText()) < 0) {
        state.SkipWithError("IPAGothic is not installed or the page does not fit");
        return;
    }
    const std::string& text = PageText();
    for (auto _ : state) {
        for (std::size_t i = 0; i < text.size(); i += 2)
            benchmark::DoNotOptimize(
                stage.glyphs->RenderGlyph(stage.glyphs->DecodeChar(text.c_str() + i), 0xFFFFFF, 0, 0));
    }
}
BENCHMARK(BM_Reference_WarmGlyphs)->Unit(benchmark::kMicrosecond);

// Goal: 0.5 ms per page (clearing the page is included).
void BM_PrintLayout(benchmark::State& state)
{
    CStage stage;
    auto layer = stage.NewLayer();
    if (stage.failed) {
        state.SkipWithError("IPAGothic is not installed");
        return;
    }
    for (auto _ : state) {
        if (layer->Print(PageText()) < 0) state.SkipWithError("the page does not fit");
        layer->Layout();
        layer->Clear();
    }
}
BENCHMARK(BM_PrintLayout)->Unit(benchmark::kMicrosecond);

// Goal: 0.5 ms per call with two effect definitions.
void BM_ShowNew(benchmark::State& state)
{
    CStage stage;
    auto layer = stage.NewLayer();
    if (stage.failed || layer->Print(PageText()) < 0) {
        state.SkipWithError("IPAGothic is not installed or the page does not fit");
        return;
    }
    const CTextLayer::TTweenInfoList effects = TwoEffects(false);
    layer->Layout();
    std::uint32_t now = 1;
    for (auto _ : state) {
        layer->ShowNew(effects, false);
        state.PauseTiming();
        layer->FinishShow();
        velisto::TickTweens(now += 16);
        state.ResumeTiming();
    }
    velisto::ClearTweenRegistry();
}
BENCHMARK(BM_ShowNew)->Unit(benchmark::kMicrosecond);

// One frame of four message layers of 400 characters while their endless effects run.
void BM_FourLayerFrame(benchmark::State& state)
{
    CStage stage;
    std::vector<std::shared_ptr<CLinkableTextLayer>> layers;
    for (int i = 0; i < 4; ++i) {
        layers.push_back(stage.NewLayer());
        if (stage.failed || layers.back()->Print(PageText()) < 0) {
            state.SkipWithError("IPAGothic is not installed or the page does not fit");
            return;
        }
        layers.back()->ShowNew(TwoEffects(true), true);
    }
    std::uint32_t now = 1;
    for (auto _ : state) {
        velisto::TickTweens(now += 16);
        stage.screen->BeginScene();
        for (const auto& layer : layers) {
            layer->Process(velisto::CMatrix2D(), 1.0f);
            layer->Draw(velisto::CMatrix2D(), 1.0f);
            layer->CommitDirty();
        }
        stage.screen->EndScene();
    }
    layers.clear();
    velisto::ClearTweenRegistry();
}
BENCHMARK(BM_FourLayerFrame)->Unit(benchmark::kMicrosecond);

// True when some character of the page stands between invisible and opaque.
bool MidFade(const CTextLayer& layer)
{
    for (const auto& line : layer.GetLines())
        for (const auto& block : line->GetBlocks())
            for (const auto& ch : block->GetBaseChars())
                if (ch->GetAlpha() > 0.0f && ch->GetAlpha() < 1.0f) return true;
    return false;
}

// One frame of a 400-character page, drawn whole: every character fading in, against the same page
// standing still. The fade loops (yoyo) so that every timed frame has all 400 characters in motion, each
// at its own opacity. Goal: the fading frame at most twice the still one.
void RevealFrame(benchmark::State& state, bool fading)
{
    CStage stage;
    auto layer = stage.NewLayer();
    if (stage.failed || layer->Print(PageText()) < 0) {
        state.SkipWithError("IPAGothic is not installed or the page does not fit");
        return;
    }
    CTextLayer::CTweenInfo fade;
    fade.property = CTextLayer::CTweenInfo::PROPERTY_ALPHA;
    fade.ease = 0;
    fade.diff = -1.0f;
    fade.time = 500;
    fade.delay = 1;
    fade.yoyo = -1;
    layer->ShowNew(fading ? CTextLayer::TTweenInfoList{fade} : CTextLayer::TTweenInfoList{}, true);
    // Past the last character's delay: from here on every character fades.
    std::uint32_t now = 1;
    velisto::TickTweens(now += 1000);
    for (auto _ : state) {
        velisto::TickTweens(now += 16);
        stage.screen->BeginScene();
        layer->Process(velisto::CMatrix2D(), 1.0f);
        layer->Draw(velisto::CMatrix2D(), 1.0f);
        layer->CommitDirty();
        stage.screen->EndScene();
    }
    if (fading && !MidFade(*layer)) state.SkipWithError("no character was fading");
    layer.reset();
    velisto::ClearTweenRegistry();
}

void BM_RevealFrame_Still(benchmark::State& state) { RevealFrame(state, false); }
BENCHMARK(BM_RevealFrame_Still)->Unit(benchmark::kMicrosecond);

void BM_RevealFrame_FadeIn(benchmark::State& state) { RevealFrame(state, true); }
BENCHMARK(BM_RevealFrame_FadeIn)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    velisto::bench::CRatioReporter reporter;
    reporter.CompareAllWith("BM_Reference_WarmGlyphs", "warm glyph lookups");
    reporter.AddRatio("reveal frame: fade-in / still", "BM_RevealFrame_FadeIn", "BM_RevealFrame_Still");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
