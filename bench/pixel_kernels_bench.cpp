// The 36 blending kernels and rotated resampling over 1280 x 720, against memcpy and pixman doing the same work.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <pixman.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/pixman_modes.h"
#include "display/gdi_renderer.h"
#include "display/layer.h"
#include "display/pixel_kernels.h"

namespace {

using velisto::CSurface;
using velisto::ISurface;

// One frame is 1280 x 720 x 4 = 3,686,400 bytes, the size BM_Memcpy copies and every kernel and
// pixman run covers.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
// Indexed by mode 0 to 4 when naming benchmarks in main. Index 3, "key", is the mode whose
// alpha-source variants are skipped.
const char* const kModes[] = {"normal", "add", "multiply", "key", "screen"};

// Writes a fixed pattern, with seed shifting the first two bytes so source and target differ. With
// alpha, the fourth byte ramps from 0 at x = 0 to 254 at x = 1279 (1279 * 255 / 1280); otherwise
// it stays 255.
void Fill(ISurface& s, bool withAlpha, int seed)
{
    for (int y = 0; y < s.GetHeight(); ++y) {
        std::uint8_t* p = s.GetLine(y);
        for (int x = 0; x < s.GetWidth(); ++x, p += 4) {
            p[0] = static_cast<std::uint8_t>(x + seed);
            p[1] = static_cast<std::uint8_t>(y * 3 + seed);
            p[2] = static_cast<std::uint8_t>(x ^ y);
            p[3] = withAlpha ? static_cast<std::uint8_t>(x * 255 / kWidth) : 255;
        }
    }
}

// Lets a pixman image sit in a unique_ptr that drops its reference on destruction.
struct CImageDeleter {
    void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using TImage = std::unique_ptr<pixman_image_t, CImageDeleter>;

// The image points at the surface's own pixels, with the pitch as stride, so the surface must
// outlive it. Below, images are declared after their surfaces and so are released first.
TImage Wrap(pixman_format_code_t format, ISurface& s)
{
    return TImage(pixman_image_create_bits(format, s.GetWidth(), s.GetHeight(),
                                           reinterpret_cast<std::uint32_t*>(s.GetLine(0)), s.GetPitch()));
}

void BM_Memcpy(benchmark::State& state)
{
    // Two one-frame buffers make this the floor cost of touching every byte of a frame once.
    std::vector<std::uint8_t> from(static_cast<std::size_t>(kWidth) * kHeight * 4, 1), to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
}

void RunKernel(benchmark::State& state, int targetBits, int mode, int kind, int alpha)
{
    CSurface src, dst;
    (void)src.Create(kWidth, kHeight, static_cast<ISurface::PIXEL_BITS>(kind), 0);
    (void)dst.Create(kWidth, kHeight, static_cast<ISurface::PIXEL_BITS>(targetBits), 0);
    // Only an alpha source (kind 2) or alpha target (targetBits 2) gets the alpha ramp.
    Fill(src, kind == 2, 0);
    Fill(dst, targetBits == 2, 77);
    // The kernel is chosen once, outside the timed loop, and alpha == 255 selects the full-opacity
    // variant.
    const velisto::TPixelKernel kernel = velisto::SelectPixelKernel(targetBits, mode, kind, alpha == 255);
    const velisto::TransferRect rect{0, 0, 0, 0, kWidth, kHeight, true};
    for (auto _ : state) {
        kernel(src, dst, rect, alpha, 0x123456);
        benchmark::DoNotOptimize(dst.GetLine(0));
        benchmark::ClobberMemory();
    }
}

void RunPixman(benchmark::State& state, int targetBits, int mode, int kind, int alpha)
{
    CSurface src, dst;
    (void)src.Create(kWidth, kHeight, static_cast<ISurface::PIXEL_BITS>(kind), 0);
    (void)dst.Create(kWidth, kHeight, static_cast<ISurface::PIXEL_BITS>(targetBits), 0);
    Fill(src, kind == 2, 0);
    Fill(dst, targetBits == 2, 77);
    // Formats follow the same kind and targetBits tests, so pixman sees alpha exactly where the
    // kernel does.
    TImage s = Wrap(kind == 2 ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, src);
    TImage d = Wrap(targetBits == 2 ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, dst);
    // alpha * 257 widens 8-bit alpha to pixman's 16-bit range: 255 gives 65535 and 128 gives
    // 32896.
    const pixman_color_t maskColor{0, 0, 0, static_cast<std::uint16_t>(alpha * 257)};
    // At full alpha no mask is made, and the composite runs without one.
    TImage mask(alpha == 255 ? nullptr : pixman_image_create_solid_fill(&maskColor));
    const pixman_op_t op = velisto::test::PixmanOperatorOf(mode, alpha == 255);
    for (auto _ : state) {
        pixman_image_composite32(op, s.get(), mask.get(), d.get(), 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::DoNotOptimize(dst.GetLine(0));
        benchmark::ClobberMemory();
    }
}

constexpr float kDegrees = 5.0f;

void BM_DrawTransformed(benchmark::State& state)
{
    auto screen = std::make_shared<velisto::CGdiRenderer>();
    (void)screen->InitOffscreen(kWidth, kHeight);
    auto image = std::make_shared<CSurface>();
    image->Create(kWidth, kHeight, ISurface::PIXEL_BITS_BGRA32, 0);
    Fill(*image, true, 0);
    // The layer is cast to CLayer for the anchor, rotation and DrawTransformed calls. The anchor
    // (640, 360) makes the rotation turn about the frame centre.
    auto layer = std::dynamic_pointer_cast<velisto::CLayer>(screen->CreateLayer());
    layer->SetSurface(image);
    layer->SetAnchorX(kWidth / 2.0f);
    layer->SetAnchorY(kHeight / 2.0f);
    layer->SetRotation(kDegrees);
    layer->Process(velisto::CMatrix2D(), 1.0f); // computes the world matrix without drawing
    for (auto _ : state) {
        // Only the transformed draw is timed, and the world matrix from Process stays fixed across
        // iterations.
        layer->DrawTransformed(layer->GetWorld(), velisto::IDisplayObject::DIRTY_APPEARANCE, true);
        benchmark::DoNotOptimize(layer->GetWorkSurface().get());
    }
}

void BM_PixmanBilinearRotate(benchmark::State& state)
{
    CSurface src, dst;
    (void)src.Create(kWidth, kHeight, ISurface::PIXEL_BITS_BGRA32, 0);
    (void)dst.Create(kWidth, kHeight, ISurface::PIXEL_BITS_BGRA32, 0);
    Fill(src, true, 0);
    TImage s = Wrap(PIXMAN_a8r8g8b8, src), d = Wrap(PIXMAN_a8r8g8b8, dst);
    // Destination to source: rotate by -angle about the centre.
    const double r = -kDegrees * 3.14159265358979323846 / 180.0;
    const double cx = kWidth / 2.0, cy = kHeight / 2.0;
    pixman_transform_t t;
    pixman_transform_init_identity(&t);
    // Moving the centre to the origin, rotating, and moving back makes pixman turn about the frame
    // centre, as the layer does about its anchor.
    pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(-cx), pixman_double_to_fixed(-cy));
    pixman_transform_rotate(&t, nullptr, pixman_double_to_fixed(std::cos(r)), pixman_double_to_fixed(std::sin(r)));
    pixman_transform_translate(&t, nullptr, pixman_double_to_fixed(cx), pixman_double_to_fixed(cy));
    pixman_image_set_transform(s.get(), &t);
    // Bilinear filtering makes pixman blend neighbouring pixels rather than pick the nearest one.
    pixman_image_set_filter(s.get(), PIXMAN_FILTER_BILINEAR, nullptr, 0);
    for (auto _ : state) {
        pixman_image_composite32(PIXMAN_OP_SRC, s.get(), nullptr, d.get(), 0, 0, 0, 0, 0, 0, kWidth, kHeight);
        benchmark::DoNotOptimize(dst.GetLine(0));
        benchmark::ClobberMemory();
    }
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_DrawTransformed)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_PixmanBilinearRotate)->Unit(benchmark::kMicrosecond)->Repetitions(3);

} // namespace

int main(int argc, char** argv)
{
    // Initialize runs first and leaves flags it does not know, such as --lanes, in argv for the
    // scan below.
    benchmark::Initialize(&argc, argv);
    // --lanes=16 (or 0) measures the narrower paths on a CPU that has wider ones.
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--lanes=", 8) == 0) velisto::SetKernelLanes(std::atoi(argv[i] + 8));
    // The lane width is set before any benchmark selects a kernel.
    std::printf("kernel lanes: %d bytes\n", velisto::KernelLanes());
    velisto::bench::CRatioReporter reporter;
    // 2 targets x 5 modes x 2 kinds x 2 alphas = 40 combinations. The skip below drops the 4 of
    // mode 3 with an alpha source, leaving 36, each registered as a kernel and a pixman benchmark.
    for (int targetBits : {1, 2})
        for (int mode = 0; mode < 5; ++mode)
            for (int kind : {1, 2})
                for (int alpha : {255, 128}) {
                    if (mode == 3 && kind == 2) continue; // the same two kernels as the opaque source
                    const std::string name = std::string(targetBits == 1 ? "opaque_target/" : "alpha_target/") +
                        kModes[mode] + (kind == 1 ? "/opaque" : "/alpha") + (alpha == 255 ? "/full" : "/partial");
                    benchmark::RegisterBenchmark(("BM_Kernel/" + name).c_str(), RunKernel, targetBits, mode, kind,
                                                 alpha)
                        ->Unit(benchmark::kMicrosecond)
                        ->Repetitions(3);
                    benchmark::RegisterBenchmark(("BM_Pixman/" + name).c_str(), RunPixman, targetBits, mode, kind,
                                                 alpha)
                        ->Unit(benchmark::kMicrosecond)
                        ->Repetitions(3);
                    // Each combination is compared both with one plain frame copy and with pixman
                    // doing the same blend.
                    reporter.AddRatio(name + ": kernel / memcpy", "BM_Kernel/" + name, "BM_Memcpy");
                    reporter.AddRatio(name + ": kernel / pixman", "BM_Kernel/" + name, "BM_Pixman/" + name);
                }
    reporter.AddRatio("rotate 5 degrees: DrawTransformed / pixman bilinear", "BM_DrawTransformed",
                      "BM_PixmanBilinearRotate");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
