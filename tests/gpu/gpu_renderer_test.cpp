// The GPU renderer against the software renderer on a table of scenes, and its own passes, threads and resizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display/gdi_renderer.h"
#include "display/gpu_effect.h"
#include "display/gpu_renderer.h"
#include "display/layer.h"
#include "display/pixel_kernels.h"
#include "gpu/gpu_fixture.h"

// Leaks inside the system's GL driver, none of them ours.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer reads this list at start-up; each line suppresses leaks whose stack passes
    // through the named library.
    return "leak:libEGL_mesa.so\nleak:swrast_dri.so\nleak:libgallium\nleak:libLLVM\nleak:libglapi.so\n";
}

namespace velisto::test {
namespace {

// The screen size both renderers open at; Background scales its gradients to it.
constexpr int kW = 64;
constexpr int kH = 48;

using TPixelFunction = std::function<std::uint32_t(int, int)>;

// Builds a scene through the renderer's own factories, as the engine does.
class CSceneDrawer {
public:
    // Only a reference is held, so the renderer must outlive the drawer.
    explicit CSceneDrawer(IGraphicsRenderer& renderer) : m_renderer(renderer) {}

    // Passes flags through to FilledSurface, SURFACE_RENDER_TARGET among them; targets are made
    // with a null f.
    std::shared_ptr<ISurface> Image(int w, int h, ISurface::PIXEL_BITS bits, const TPixelFunction& f, int flags = 0)
    {
        return FilledSurface(m_renderer, w, h, bits, f, flags);
    }

    std::shared_ptr<CLayer> Layer(std::shared_ptr<ISurface> surface)
    {
        auto layer = std::dynamic_pointer_cast<CLayer>(m_renderer.CreateLayer());
        layer->SetSurface(std::move(surface));
        return layer;
    }

    // Identity matrix and opacity 1, as every scene draws its layers.
    void Draw(CLayer& layer) { layer.Draw(CMatrix2D(), 1.0f); }

    IGraphicsRenderer& Renderer() { return m_renderer; }

private:
    IGraphicsRenderer& m_renderer;
};

std::uint32_t Background(int x, int y)
{
    // Blue runs 0 to 255 across x 0 to 63, green 0 to 255 down y 0 to 47, and red from 255 at (0,
    // 0) to 0 at (63, 47).
    const auto b = static_cast<std::uint32_t>(x * 255 / (kW - 1));
    const auto g = static_cast<std::uint32_t>(y * 255 / (kH - 1));
    const auto r = static_cast<std::uint32_t>(255 - (x + y) * 255 / (kW + kH - 2));
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// At most 2 levels a pixel.
std::uint32_t Smooth(int x, int y)
{
    const auto r = static_cast<std::uint32_t>(40 + x * 2);
    const auto g = static_cast<std::uint32_t>(200 - y * 2);
    const auto b = static_cast<std::uint32_t>(90 + x + y);
    return 0xFF000000u | r << 16 | g << 8 | b;
}

// One level a pixel, for the resampled scenes.
std::uint32_t Gentle(int x, int y)
{
    const auto r = static_cast<std::uint32_t>(60 + x);
    const auto g = static_cast<std::uint32_t>(180 - y);
    const auto b = static_cast<std::uint32_t>(90 + (x + y) / 2);
    return 0xFF000000u | r << 16 | g << 8 | b;
}

std::uint32_t Translucent(int x, int y)
{
    // Smooth's colour under an alpha byte of 30 + 6x + y, only its low 8 bits kept once shifted.
    const auto a = static_cast<std::uint32_t>(30 + x * 6 + y);
    return (a << 24) | (Smooth(x, y) & 0xFFFFFF);
}

// Returns the target to compare, or null for the screen.
using TScene = std::function<std::shared_ptr<ISurface>(CSceneDrawer&)>;

// One row of the comparison: a scene, whether it resamples, and its own bound, if any.
struct SSceneCase {
    std::string name;
    TScene scene;
    bool resampled = false;
    // A wider bound of its own, where the scene composes through a target with alpha first; 0: by its kind.
    int bound = 0;
};

// Draws the full-screen opaque backdrop; returning null lets it end a screen scene.
std::shared_ptr<ISurface> DrawBackground(CSceneDrawer& d)
{
    auto bg = d.Layer(d.Image(kW, kH, ISurface::PIXEL_BITS_BGRX32, Background));
    d.Draw(*bg);
    return nullptr;
}

// A 24 by 16 layer at (10, 8) over the backdrop; images with alpha take Translucent, opaque ones
// Smooth.
TScene OneLayer(ISurface::PIXEL_BITS bits, int mode, float alpha)
{
    return [=](CSceneDrawer& d) {
        DrawBackground(d);
        auto fg = d.Layer(d.Image(24, 16, bits, bits == ISurface::PIXEL_BITS_BGRA32 ? Translucent : Smooth));
        fg->SetX(10.0f);
        fg->SetY(8.0f);
        fg->SetLayerMode(mode);
        fg->SetAlpha(alpha);
        d.Draw(*fg);
        return std::shared_ptr<ISurface>();
    };
}

// A 32 by 24 layer whose anchor is set to its centre, rotated in degrees and scaled alike on both
// axes.
TScene Transformed(float rotation, float scale, ISurface::PIXEL_BITS bits = ISurface::PIXEL_BITS_BGRA32)
{
    return [=](CSceneDrawer& d) {
        DrawBackground(d);
        auto fg = d.Layer(d.Image(32, 24, bits, Gentle));
        fg->SetX(16.0f);
        fg->SetY(12.0f);
        fg->SetAnchorX(16.0f);
        fg->SetAnchorY(12.0f);
        fg->SetRotation(rotation);
        fg->SetXScale(scale);
        fg->SetYScale(scale);
        d.Draw(*fg);
        return std::shared_ptr<ISurface>();
    };
}

// A target of the given format filled the way the stage and layer sets fill theirs: the first layer replaces.
std::shared_ptr<ISurface> DrawIntoTarget(CSceneDrawer& d, ISurface::PIXEL_BITS bits,
                                         const std::function<void(CSceneDrawer&)>& children)
{
    IGraphicsRenderer& r = d.Renderer();
    // 40 by 30, made with the render target flag and no fill function.
    auto target = d.Image(40, 30, bits, nullptr, ISurface::SURFACE_RENDER_TARGET);
    r.SetRenderTarget(target.get());
    // The first child draw replaces the target instead of blending into it.
    r.SetClearPending(1);
    children(d);
    r.SetRenderTarget(nullptr);
    // Cleared again so a request the children left unused cannot reach the next draw on the
    // screen.
    r.SetClearPending(0);
    return target;
}

// The target itself is always BGRA32; bits only sets the format of the foreground image.
TScene AlphaTarget(ISurface::PIXEL_BITS bits, int mode, float alpha)
{
    return [=](CSceneDrawer& d) {
        // Captured by reference: children runs inside DrawIntoTarget, while bits, mode and alpha
        // still exist.
        return DrawIntoTarget(d, ISurface::PIXEL_BITS_BGRA32, [&](CSceneDrawer& t) {
            auto under = t.Layer(t.Image(40, 30, ISurface::PIXEL_BITS_BGRA32, Translucent));
            t.Draw(*under);
            auto fg = t.Layer(t.Image(24, 16, bits, bits == ISurface::PIXEL_BITS_BGRA32 ? Translucent : Smooth));
            fg->SetX(6.0f);
            fg->SetY(5.0f);
            fg->SetLayerMode(mode);
            fg->SetAlpha(alpha);
            t.Draw(*fg);
        });
    };
}

// Four modes, two source formats, two opacities and two destinations give 32 cases first, then the
// single scenes.
std::vector<SSceneCase> SceneCases()
{
    std::vector<SSceneCase> cases;
    const struct {
        const char* name;
        int mode;
    } modes[] = {{"normal", LAYER_MODE_NORMAL},
                 {"add", LAYER_MODE_ADD},
                 {"multiply", LAYER_MODE_MULTIPLY},
                 {"screen", LAYER_MODE_SCREEN}};
    for (const auto& m : modes) {
        for (const auto bits : {ISurface::PIXEL_BITS_BGRX32, ISurface::PIXEL_BITS_BGRA32}) {
            for (const float alpha : {1.0f, 0.6f}) {
                std::ostringstream name;
                name << m.name << (bits == ISurface::PIXEL_BITS_BGRX32 ? " opaque" : " per-pixel alpha")
                     << " source, opacity " << alpha;
                cases.push_back({name.str() + ", screen", OneLayer(bits, m.mode, alpha)});
                // The name must keep "alpha target": the test picks the alpha comparison and its
                // bound by that text.
                cases.push_back({name.str() + ", alpha target", AlphaTarget(bits, m.mode, alpha)});
            }
        }
    }
    cases.push_back({"colour key", [](CSceneDrawer& d) {
                         DrawBackground(d);
                         auto fg = d.Layer(d.Image(24, 16, ISurface::PIXEL_BITS_BGRA32, [](int x, int y) {
                             // A checkerboard of 3 by 3 cells; cells where (x / 3 + y / 3) is odd,
                             // such as (3, 0), hold the key colour with alpha 0.
                             return ((x / 3 + y / 3) % 2) ? 0x00123456u : Smooth(x, y);
                         }));
                         fg->SetLayerMode(LAYER_MODE_COLOR_KEY);
                         fg->SetColorKey(0x123456);
                         fg->SetX(12.0f);
                         fg->SetY(10.0f);
                         d.Draw(*fg);
                         return std::shared_ptr<ISurface>();
                     }});
    const auto masked = [](int vague, int step) {
        return [=](CSceneDrawer& d) {
            DrawBackground(d);
            auto fg = d.Layer(d.Image(24, 16, ISurface::PIXEL_BITS_BGRA32, Translucent));
            // The mask wraps at 256: x 23, y 15 gives 230 + 45 = 275, stored as 19.
            fg->SetMask(d.Image(24, 16, ISurface::PIXEL_BITS_A8, [](int x, int y) { return (x * 10 + y * 3) & 0xFF; }));
            fg->SetRule(vague, step);
            fg->SetX(20.0f);
            fg->SetY(16.0f);
            d.Draw(*fg);
            return std::shared_ptr<ISurface>();
        };
    };
    // Vague -1 selects the plain mask, step unused.
    cases.push_back({"plain mask", masked(-1, 0)});
    cases.push_back({"rule, vague 0", masked(0, 120)});
    cases.push_back({"rule, vague 24", masked(24, 128)});
    cases.push_back({"rotation 30 degrees", Transformed(30.0f, 1.0f), true});
    cases.push_back({"rotation 30 degrees, opaque image", Transformed(30.0f, 1.0f, ISurface::PIXEL_BITS_BGRX32), true});
    cases.push_back({"scale 1.5", Transformed(0.0f, 1.5f), true});
    cases.push_back({"scale 0.75", Transformed(0.0f, 0.75f), true});
    cases.push_back({"scale 0.75, rotation -20 degrees", Transformed(-20.0f, 0.75f), true});
    // Positions between pixels: a moving tween, "left=10.5", an odd-sized image centred on a point; left of
    // and above the screen as well as inside it.
    const auto placed = [](float x, float y) {
        return [=](CSceneDrawer& d) {
            DrawBackground(d);
            auto fg = d.Layer(d.Image(25, 17, ISurface::PIXEL_BITS_BGRA32, Translucent));
            fg->SetX(x);
            fg->SetY(y);
            d.Draw(*fg);
            return std::shared_ptr<ISurface>();
        };
    };
    cases.push_back({"at x 10.5, y 8", placed(10.5f, 8.0f)});
    cases.push_back({"at x 10.4, y 7.6 (a tween between pixels)", placed(10.4f, 7.6f)});
    // A 25 by 17 image has half-sizes 12.5 and 8.5, so its corner sits at (7.5, 6.5), between
    // pixels.
    cases.push_back({"odd-sized image centred on (20, 15)", placed(20.0f - 12.5f, 15.0f - 8.5f)});
    // This and the next case lie partly left of and above the screen.
    cases.push_back({"at x -2, y -3", placed(-2.0f, -3.0f)});
    cases.push_back({"at x -7.5, y -0.5", placed(-7.5f, -0.5f)});
    cases.push_back({"odd-sized image turned half round its centre",
                     [](CSceneDrawer& d) {
                         DrawBackground(d);
                         auto fg = d.Layer(d.Image(25, 17, ISurface::PIXEL_BITS_BGRA32, Translucent));
                         fg->SetX(9.0f);
                         fg->SetY(7.0f);
                         // The anchor is the odd-sized image's centre, so a 180-degree turn lands
                         // on half pixels; the case counts as resampled.
                         fg->SetAnchorX(12.5f);
                         fg->SetAnchorY(8.5f);
                         fg->SetRotation(180.0f);
                         d.Draw(*fg);
                         return std::shared_ptr<ISurface>();
                     },
                     true});
    // A clip reaching past the image shows nothing past it.
    const auto clipped = [](ISurface::PIXEL_BITS bits, float left, float top, float width, float height) {
        return [=](CSceneDrawer& d) {
            DrawBackground(d);
            auto fg = d.Layer(d.Image(24, 16, bits, bits == ISurface::PIXEL_BITS_BGRA32 ? Translucent : Smooth));
            fg->SetClip(TRect<float>(left, top, width, height));
            fg->SetX(10.0f);
            fg->SetY(8.0f);
            d.Draw(*fg);
            return std::shared_ptr<ISurface>();
        };
    };
    cases.push_back({"clip inside the image", clipped(ISurface::PIXEL_BITS_BGRA32, 3.0f, 2.0f, 14.0f, 9.0f)});
    // A 40 by 30 clip from (6, 4) reaches past the 24 by 16 image on the right and bottom.
    cases.push_back(
        {"clip past the right and bottom edges", clipped(ISurface::PIXEL_BITS_BGRA32, 6.0f, 4.0f, 40.0f, 30.0f)});
    cases.push_back(
        {"clip past the edges of an opaque image", clipped(ISurface::PIXEL_BITS_BGRX32, 8.0f, 5.0f, 40.0f, 30.0f)});
    cases.push_back(
        {"clip larger than the image on every side", clipped(ISurface::PIXEL_BITS_BGRA32, -4.0f, -3.0f, 40.0f, 30.0f)});
    // An opaque intermediate drawn on the screen; its name lacks "alpha target", so it is compared
    // as the screen with the default bound of 2.
    cases.push_back({"intermediate image drawn at opacity 0.7", [](CSceneDrawer& d) {
                         DrawBackground(d);
                         auto target = DrawIntoTarget(d, ISurface::PIXEL_BITS_BGRX32, [](CSceneDrawer& t) {
                             auto a = t.Layer(t.Image(40, 30, ISurface::PIXEL_BITS_BGRX32, Smooth));
                             t.Draw(*a);
                             auto b = t.Layer(t.Image(24, 16, ISurface::PIXEL_BITS_BGRA32, Translucent));
                             b->SetX(8.0f);
                             b->SetY(6.0f);
                             t.Draw(*b);
                         });
                         auto layer = d.Layer(target);
                         layer->SetX(12.0f);
                         layer->SetY(9.0f);
                         layer->SetAlpha(0.7f);
                         d.Draw(*layer);
                         return std::shared_ptr<ISurface>();
                     }});
    // A container drawn through an image with alpha: translucent children over nothing, then the whole drawn
    // at an opacity, in each blend mode.
    for (const auto& m : modes) {
        // Compared as the screen, yet with its own bound of 4, since the children first compose
        // into a target with alpha.
        cases.push_back({std::string("intermediate image with alpha, ") + m.name + " at opacity 0.7",
                         [mode = m.mode](CSceneDrawer& d) {
                             DrawBackground(d);
                             auto target = DrawIntoTarget(d, ISurface::PIXEL_BITS_BGRA32, [](CSceneDrawer& t) {
                                 auto a = t.Layer(t.Image(30, 20, ISurface::PIXEL_BITS_BGRA32, Translucent));
                                 a->SetX(2.0f);
                                 a->SetY(3.0f);
                                 t.Draw(*a);
                                 auto b = t.Layer(t.Image(24, 16, ISurface::PIXEL_BITS_BGRA32, Translucent));
                                 b->SetX(12.0f);
                                 b->SetY(10.0f);
                                 t.Draw(*b);
                             });
                             auto layer = d.Layer(target);
                             layer->SetX(10.0f);
                             layer->SetY(7.0f);
                             layer->SetAlpha(0.7f);
                             layer->SetLayerMode(mode);
                             d.Draw(*layer);
                             return std::shared_ptr<ISurface>();
                         },
                         false, 4});
    }
    // Its name holds "alpha target", so the alpha comparison and bound 6 apply; no rule is set, so
    // the mask is plain.
    cases.push_back({"plain mask, alpha target", [](CSceneDrawer& d) {
                         return DrawIntoTarget(d, ISurface::PIXEL_BITS_BGRA32, [](CSceneDrawer& t) {
                             auto under = t.Layer(t.Image(40, 30, ISurface::PIXEL_BITS_BGRA32, Translucent));
                             t.Draw(*under);
                             auto fg = t.Layer(t.Image(24, 16, ISurface::PIXEL_BITS_BGRA32, Translucent));
                             fg->SetMask(t.Image(24, 16, ISurface::PIXEL_BITS_A8,
                                                 [](int x, int y) { return (x * 10 + y * 3) & 0xFF; }));
                             fg->SetX(6.0f);
                             fg->SetY(5.0f);
                             t.Draw(*fg);
                         });
                     }});
    // The stage's transitions: the new scene captured into a screen-sized target, drawn over the old one.
    const auto transition = [](int vague, int step) {
        return [=](CSceneDrawer& d) {
            DrawBackground(d);
            IGraphicsRenderer& r = d.Renderer();
            // Screen-sized and opaque, as the stage captures a new scene.
            auto captured = d.Image(kW, kH, ISurface::PIXEL_BITS_BGRX32, nullptr, ISurface::SURFACE_RENDER_TARGET);
            r.SetRenderTarget(captured.get());
            // The single draw into the capture replaces it and uses the request up.
            r.SetClearPending(1);
            auto scene = d.Layer(d.Image(kW, kH, ISurface::PIXEL_BITS_BGRX32, Smooth));
            d.Draw(*scene);
            // Back to the screen before drawing the capture over the old scene.
            r.SetRenderTarget(nullptr);
            auto layer = d.Layer(captured);
            // Vague below zero means a cross-fade by opacity; otherwise a rule mask with the given
            // vague and step.
            if (vague < 0) {
                layer->SetAlpha(0.4f);
            } else {
                layer->SetMask(
                    d.Image(kW, kH, ISurface::PIXEL_BITS_A8, [](int x, int y) { return (x * 3 + y) & 0xFF; }));
                layer->SetRule(vague, step);
            }
            d.Draw(*layer);
            return std::shared_ptr<ISurface>();
        };
    };
    cases.push_back({"cross-fade at 0.4", transition(-1, 0)});
    cases.push_back({"rule transition, vague 32, step 100", transition(32, 100)});
    return cases;
}

struct SPicture {
    std::shared_ptr<CSurface> pixels;
};

// Every scene starts on a cleared screen. A returned target is read per renderer, through
// ReadTarget on the GPU and by copying into a BGRA32 surface in software; otherwise the screen is
// read back. The scene ends only after the read.
SPicture Render(IGraphicsRenderer& r, const TScene& scene)
{
    r.BeginScene();
    r.SetRenderTarget(nullptr);
    r.Clear();
    CSceneDrawer drawer(r);
    std::shared_ptr<ISurface> target = scene(drawer);
    SPicture picture;
    picture.pixels = std::make_shared<CSurface>();
    if (!target) {
        std::shared_ptr<ISurface> out = picture.pixels;
        r.ReadBack(out);
    } else if (auto* gpu = dynamic_cast<CGpuRenderer*>(&r)) {
        // ReadTarget returns false on success.
        EXPECT_FALSE(gpu->ReadTarget(*target, *picture.pixels));
    } else {
        (void)picture.pixels->Create(target->GetWidth(), target->GetHeight(), ISurface::PIXEL_BITS_BGRA32, 0);
        // Copies the whole target, its full width and height, into the surface just made.
        CopyPixels(*target, *picture.pixels, TransferRect{0, 0, 0, 0, target->GetWidth(), target->GetHeight(), true});
    }
    r.EndScene();
    return picture;
}

// Worst difference per pixel: BGR on the screen; on a target with alpha, the alpha and the colour
// premultiplied by it (a colour under alpha 0 is not seen).
struct SDifference {
    int worst = 0;
    // Stay -1 when no pixel differs; Pixel prints "-" for that.
    int x = -1, y = -1;
};

SDifference Compare(CSurface& a, CSurface& b, bool alpha)
{
    SDifference out;
    // Walks a's size only; the caller checks the widths first.
    for (int y = 0; y < a.GetHeight(); ++y) {
        const std::uint8_t* pa = a.GetLine(y);
        const std::uint8_t* pb = b.GetLine(y);
        for (int x = 0; x < a.GetWidth(); ++x) {
            const std::uint8_t* ca = pa + x * 4;
            const std::uint8_t* cb = pb + x * 4;
            int diff = 0;
            for (int i = 0; i < 3; ++i) {
                // Premultiplying hides colour under low alpha: 200 under alpha 0 gives 0, under
                // 128 gives 200 * 128 / 255 = 100.
                const int va = alpha ? ca[i] * ca[3] / 255 : ca[i];
                const int vb = alpha ? cb[i] * cb[3] / 255 : cb[i];
                diff = std::max(diff, std::abs(va - vb));
            }
            if (alpha) diff = std::max(diff, std::abs(ca[3] - cb[3]));
            // Strictly greater, so the first pixel with the worst difference, in row order, is
            // reported.
            if (diff > out.worst) {
                out.worst = diff;
                out.x = x;
                out.y = y;
            }
        }
    }
    return out;
}

std::string Pixel(CSurface& s, int x, int y)
{
    if (x < 0) return "-";
    char text[16];
    // Eight hex digits, the pixel's full packed value, for the failure message.
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(s.GetPixel(TPoint<int>(x, y))));
    return text;
}

// One GL context per test process: every comparison and GPU-only check of the renderer runs in this test.
TEST(GpuRendererTest, MatchesTheSoftwareRendererAndTheShaderReference)
{
    // Open returns false on success; a failure stops the test with world.error.
    CGpuWorld world;
    ASSERT_FALSE(world.Open(kW, kH)) << world.error;
    CGpuRenderer& gpu = *world.renderer;
    // Only the first frame's program is made at the start; the rest wait for a draw that needs them.
    EXPECT_EQ(1, gpu.GetProgramCount());
    // Building each pass on demand must succeed for every index from 0 to kEffectPassCount - 1.
    for (int n = 0; n < kEffectPassCount; ++n) EXPECT_FALSE(gpu.PrepareProgram(n)) << EffectShaderName(n);
    EXPECT_EQ(kEffectPassCount, gpu.GetProgramCount()) << "every pass compiles and links";
    ASSERT_EQ(kW, gpu.GetWidth());
    ASSERT_EQ(kH, gpu.GetHeight());
    // The software renderer draws off-screen at the same size, as the reference.
    auto soft = std::make_shared<CGdiRenderer>();
    ASSERT_FALSE(soft->InitOffscreen(kW, kH));

    // Opaque targets: within 2 per channel; resampled layers within 4 (the software's bilinear weights
    // truncate each of four terms). Targets with alpha: alpha and premultiplied colour within 6
    // (the software kernels divide by 256 for 255 and truncate up to three times a pixel; the shader rounds
    // once). An image with alpha composed first and then drawn on the screen carries that through: within 4.
    const std::vector<SSceneCase> cases = SceneCases();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const SSceneCase& c = cases[i];
        SPicture a = Render(*soft, c.scene);
        SPicture b = Render(gpu, c.scene);
        // The alpha comparison is chosen by the case's name.
        const bool alphaTarget = c.name.find("alpha target") != std::string::npos;
        ASSERT_EQ(a.pixels->GetWidth(), b.pixels->GetWidth()) << c.name;
        const SDifference d = Compare(*a.pixels, *b.pixels, alphaTarget);
        // A case's own bound comes first, then 6 for alpha targets, 4 for resampled scenes and 2
        // otherwise.
        EXPECT_LE(d.worst,
                  c.bound > 0       ? c.bound
                      : alphaTarget ? 6
                      : c.resampled ? 4
                                    : 2)
            << c.name << " at (" << d.x << ", " << d.y << "): software " << Pixel(*a.pixels, d.x, d.y) << ", GPU "
            << Pixel(*b.pixels, d.x, d.y);
        // With GPU_TEST_DUMP set, both pictures of any case worse than 2 are written as binary PPM
        // files.
        if (std::getenv("GPU_TEST_DUMP") && d.worst > 2) {
            for (int k = 0; k < 2; ++k) {
                CSurface& s = k ? *b.pixels : *a.pixels;
                std::ofstream f("/tmp/gpu_" + std::to_string(i) + (k ? "_gpu" : "_soft") + ".ppm");
                f << "P6 " << s.GetWidth() << " " << s.GetHeight() << " 255\n";
                for (int y = 0; y < s.GetHeight(); ++y)
                    for (int x = 0; x < s.GetWidth(); ++x) {
                        const std::uint8_t* p = s.GetLine(y) + x * 4;
                        // PPM wants R, G, B, while the pixels lie in memory as B, G, R, A, so
                        // bytes 2, 1 and 0 are written.
                        f << p[2] << p[1] << p[0];
                    }
            }
        }
        // With GPU_TEST_WORST set, every case's worst difference is printed, passing or not.
        if (std::getenv("GPU_TEST_WORST")) std::printf("%3d %s\n", d.worst, c.name.c_str());
    }
}

} // namespace
} // namespace velisto::test
