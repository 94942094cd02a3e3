// The stage's own transitions on both renderers, caught mid-way: a cross-fade and a rule transition driven by
// their tweens on the test's clock (no wall time), the screens compared pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "display/gdi_renderer.h"
#include "display/gpu_renderer.h"
#include "display/velisto_layer.h"
#include "framework/dynamic_variables.h"
#include "framework/setting_keys.h"
#include "framework/tween.h"
#include "framework/window.h"
#include "gpu/gpu_fixture.h"
#include "stage/stage.h"

namespace velisto::test {
namespace {

// The stage is 64 by 48 pixels. TransitionAt writes these sizes into the settings store before it
// builds each stage, so the scenes, the stage and the screen read back all have the same size.
constexpr int kStageW = 64;
constexpr int kStageH = 48;
// Only the difference between the two ticks matters. The first TickTweens at 10000 fixes where the
// tween starts, and the second at 10000 + elapsed places it that far into its 1000 ms run.
constexpr std::uint32_t kTweenStart = 10000;

using TStagePixel = std::uint32_t (*)(int, int);

// Red grows by 4 per column and green by 5 per row, with blue fixed at 0x20. At (10, 3) this gives
// 0xFF280F20. The test compares only the low 24 bits, so the alpha byte plays no part.
std::uint32_t OldScene(int x, int y) { return 0xFF000000u | (x * 4u) << 16 | (y * 5u) << 8 | 0x20u; }

// A light square covers x 20 to 43 and y 12 to 35. Elsewhere blue is 120 + x and green is 40 + y,
// so nearly every pixel differs from OldScene at the same place.
std::uint32_t NewScene(int x, int y)
{
    const bool square = x >= 20 && x < 44 && y >= 12 && y < 36;
    return square ? 0xFFF0E0D0u : 0xFF000000u | 0x20u << 16 | (40u + y) << 8 | (120u + x);
}

// Puts an opaque stage-sized image of f at the root path "bg". A second call puts another layer at
// that same path on the work page.
void PutScene(CStage& stage, const std::shared_ptr<IGraphicsRenderer>& r, TStagePixel f)
{
    auto image = r->CreateLayer();
    image->SetSurface(FilledSurface(*r, kStageW, kStageH, ISurface::PIXEL_BITS_BGRX32, f));
    stage.GetRoot()->SetByPath("bg", std::make_shared<CVelistoLayer>(r, stage.GetSurfaceManager(), image));
}

// The old scene shown, the new one on the work page, the transition's tween started at kTweenStart and
// ticked once more at kTweenStart + elapsed; the screen is read then.
std::shared_ptr<ISurface> TransitionAt(const std::shared_ptr<IGraphicsRenderer>& r, bool rule, std::uint32_t elapsed)
{
    // The store is a process-wide singleton, so every key the stage reads is set here before the
    // stage is built. Without this, values left by an earlier case or test could change the stage
    // size, side pictures or caching.
    CDynamicVariables& store = CDynamicVariables::GetInstance();
    store.SetInt(settings::kWidth, kStageW);
    store.SetInt(settings::kHeight, kStageH);
    store.SetBool(settings::kSideCut, false);
    store.SetString(settings::kSidePicture, "");
    store.SetInt(settings::kPowerSaving, 0);
    store.SetInt(settings::kSurfaceCacheSize, 0);
    CWindow window;
    auto stage = std::make_shared<CStage>(window, r);
    PutScene(*stage, r, OldScene);
    // The old scene is committed and rendered first so that it is what the screen shows. The new
    // scene put afterwards stays on the work page as the transition's target.
    stage->GetRoot()->CommitWorkPage();
    stage->Render();
    PutScene(*stage, r, NewScene);
    constexpr int kVague = 32;
    int id = 0;
    if (rule) {
        // The 8 by 8 rule holds levels (x + y) * 18, which run from 0 to 252. The tween runs from
        // -32 to 287, so the soft edge of width 32 starts below the lowest level and ends above
        // the highest.
        stage->BeginRule(FilledSurface(*r, 8, 8, ISurface::PIXEL_BITS_A8, [](int x, int y) { return (x + y) * 18u; }),
                         kVague);
        // The callback holds only a weak reference, so a tick that comes after the stage is gone
        // does nothing.
        std::weak_ptr<CStage> weak = stage;
        id = RegisterTween(std::make_unique<TTween<int>>(
            [weak](int step) {
                if (auto s = weak.lock()) s->SetRuleStep(step);
            },
            -kVague, kVague + 255, 1000, 0));
    } else {
        stage->BeginFade();
        // The fade's tween drives the alpha of the stage's transition layer from 0 to 1 over 1000
        // ms, again through a weak reference.
        std::weak_ptr<ILayer> layer = stage->GetTransitionLayer();
        id = RegisterTween(std::make_unique<TTween<float>>(
            [layer](float alpha) {
                if (auto l = layer.lock()) l->SetAlpha(alpha);
            },
            0.0f, 1.0f, 1000, 0));
    }
    TickTweens(kTweenStart);
    TickTweens(kTweenStart + elapsed);
    stage->Render();
    std::shared_ptr<ISurface> shot;
    // The screen is read while the tween is still at elapsed, before the transition is finished.
    r->ReadBack(shot);
    // The tween is finished and ticked past its 1000 ms end before EndTransition, so nothing of
    // this case is left running when the next case builds its own stage.
    FinishTween(id);
    TickTweens(kTweenStart + 2000);
    stage->EndTransition();
    return shot;
}

TEST(GpuStageTest, TransitionsCaughtMidWayMatchTheSoftwareRenderer)
{
    CGpuWorld world;
    ASSERT_FALSE(world.Open(kStageW, kStageH)) << world.error;
    auto soft = std::make_shared<CGdiRenderer>();
    ASSERT_FALSE(soft->InitOffscreen(kStageW, kStageH));
    const struct {
        const char* name;
        bool rule;
        std::uint32_t elapsed;
    } cases[] = {{"cross-fade at 400 of 1000 ms", false, 400},
                 {"cross-fade at 750 of 1000 ms", false, 750},
                 {"rule, vague 32, at 300 of 1000 ms", true, 300},
                 {"rule, vague 32, at 620 of 1000 ms", true, 620}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each renderer gets its own fresh stage with the same scenes and tween times, so the two
        // screens differ only by how each renderer draws.
        std::shared_ptr<ISurface> a = TransitionAt(soft, c.rule, c.elapsed);
        std::shared_ptr<ISurface> b = TransitionAt(world.renderer, c.rule, c.elapsed);
        ASSERT_TRUE(a && b);
        int mixed = 0;
        for (int y = 0; y < kStageH; ++y) {
            for (int x = 0; x < kStageW; ++x) {
                // Mid-way: some pixels are neither the old nor the new scene.
                const std::uint32_t pa = static_cast<std::uint32_t>(a->GetPixel(TPoint<int>(x, y))) & 0xFFFFFF;
                // A pixel counts as mixed when its colour matches neither scene at that place.
                // Both scenes are masked to 24 bits, the same as the screen pixel.
                if (pa != (OldScene(x, y) & 0xFFFFFF) && pa != (NewScene(x, y) & 0xFFFFFF)) ++mixed;
            }
        }
        // More than an eighth of the 3072 pixels, that is over 384, must be mixed. A transition
        // that stayed at its start or jumped to its end fails here.
        EXPECT_GT(mixed, kStageW * kStageH / 8) << "the transition is caught between its scenes";
        const CPictureDifference difference = ColourDifference(*a, *b);
        // The worst channel difference allowed between the two renderers is 2 levels.
        EXPECT_LE(difference.worst, 2) << "software against GPU " << difference.Where(*a, *b);
    }
}

} // namespace
} // namespace velisto::test
