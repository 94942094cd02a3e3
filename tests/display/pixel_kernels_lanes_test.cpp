// The vectorised kernels and resampling against plain per-pixel formulas, over random pixels with odd sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "display/pixel_kernels.h"
#include "display/pixel_resample.h"

namespace velisto {
namespace {

using Byte = std::uint8_t;
using TReference = void (*)(Byte* d, const Byte* s, int k);

// Anything outside a byte, negative included, becomes 255.
int Sat(int v) { return (v & ~0xFF) ? 255 : v; }

// One pixel of each kernel, written the obvious way.
void NormalOpaqueK(Byte* d, const Byte* s, int k)
{
    // >> on a negative product rounds towards minus infinity: d=200, s=100, k=128 gives -12800 >>
    // 8 = -50, so d becomes 150.
    for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(d[c] + ((k * (s[c] - d[c])) >> 8));
}
// An opaque source pixel is copied.
void NormalAlpha(Byte* d, const Byte* s, int)
{
    // With 256, (256*(s-d)) >> 8 is exactly s-d, so d becomes s; with 255 the result could fall
    // one short.
    const int f = s[3] == 255 ? 256 : s[3];
    for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(d[c] + ((f * (s[c] - d[c])) >> 8));
}
void NormalAlphaK(Byte* d, const Byte* s, int k)
{
    // The constant alpha is applied first and the source alpha second, each with its own >> 8, so
    // the truncation order is part of the expected result.
    for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(d[c] + ((s[3] * ((k * (s[c] - d[c])) >> 8)) >> 8));
}
void AddOpaque(Byte* d, const Byte* s, int)
{
    for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(Sat(d[c] + s[c]));
}
void AddOpaqueK(Byte* d, const Byte* s, int k)
{
    for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(Sat(d[c] + ((k * s[c]) >> 8)));
}
void AddAlpha(Byte* d, const Byte* s, int)
{
    // The product is never negative, so / 256 here equals >> 8.
    for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(Sat(d[c] + (s[c] * s[3]) / 256));
}
void AddAlphaK(Byte* d, const Byte* s, int k)
{
    for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(Sat(d[c] + ((s[3] * ((k * s[c]) >> 8)) >> 8)));
}
void CopyColour(Byte* d, const Byte* s, int)
{
    // The target's byte 3 is left as it was.
    for (int c = 0; c < 3; ++c) d[c] = s[c];
}
void CopyColourOpaque(Byte* d, const Byte* s, int)
{
    CopyColour(d, s, 0);
    d[3] = 255;
}

// Over a target with alpha: colours weighted by both alphas, divided by the new alpha in single precision.
void NormalOver(Byte* d, const Byte* s, int f)
{
    const int da = d[3];
    // o is the new alpha. For example, da=255 and f=128 give (32385 >> 8) + 128 = 126 + 128 = 254.
    const int o = ((da * (255 - f)) >> 8) + f;
    // When both alphas are zero the pixel is left untouched, which also avoids dividing by zero.
    if (o == 0) return;
    const float o255 = static_cast<float>(o) / 255.0f;
    for (int c = 0; c < 3; ++c) {
        const int v = ((((d[c] * da) / 256) * (255 - f)) >> 8) + ((f * s[c]) >> 8);
        // The float quotient is truncated toward zero, not rounded.
        d[c] = static_cast<Byte>(static_cast<int>(static_cast<float>(v) / o255));
    }
    d[3] = static_cast<Byte>(o);
}
void NormalOpaqueKOver(Byte* d, const Byte* s, int k) { NormalOver(d, s, k); }
void NormalAlphaKOver(Byte* d, const Byte* s, int k) { NormalOver(d, s, (k * s[3]) >> 8); }

// Per-pixel alpha over alpha: every step in single precision.
void NormalAlphaOver(Byte* d, const Byte* s, int)
{
    const float sa = s[3], da = d[3];
    const float u = (255.0f - sa) / 255.0f;
    const float v = da * u + sa;
    // A new alpha below one half means nothing covers the pixel, and it is left as it was.
    if (v < 0.5f) return;
    for (int c = 0; c < 3; ++c) {
        const float sum = static_cast<float>(s[c]) * (sa / 255.0f) + static_cast<float>(d[c]) * ((da / 255.0f) * u);
        d[c] = static_cast<Byte>(static_cast<int>(sum / (v / 255.0f)));
    }
    d[3] = static_cast<Byte>(static_cast<int>(v));
}

void AddOpaqueOver(Byte* d, const Byte* s, int)
{
    const int da = d[3];
    // The saturated sum is weighted by the target's alpha, and the plain source fills the part the
    // target does not cover. The result is opaque.
    for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(((da * Sat(s[c] + d[c])) >> 8) + ((s[c] * (255 - da)) >> 8));
    d[3] = 255;
}
// Add with source weight f over alpha, divided by the new alpha in single precision.
void AddOver(Byte* d, const Byte* s, int f)
{
    const int da = d[3];
    const int o = f + ((da * (255 - f)) >> 8);
    if (o == 0) return;
    const float o255 = static_cast<float>(o) / 255.0f;
    for (int c = 0; c < 3; ++c) {
        // There are three parts: the sum weighted by f and the target alpha, the target kept by
        // 255-f, and the source weighted by f over the target's uncovered part (255-da).
        const int v = ((f * ((da * Sat(s[c] + d[c])) >> 8)) >> 8) + ((((d[c] * da) / 256) * (255 - f)) >> 8) +
            ((((f * s[c]) >> 8) * (255 - da)) >> 8);
        d[c] = static_cast<Byte>(static_cast<int>(static_cast<float>(v) / o255));
    }
    d[3] = static_cast<Byte>(o);
}
void AddOpaqueKOver(Byte* d, const Byte* s, int k) { AddOver(d, s, k); }
// For per-pixel alpha the source's own alpha serves as the weight f.
void AddAlphaOver(Byte* d, const Byte* s, int) { AddOver(d, s, s[3]); }
void AddAlphaKOver(Byte* d, const Byte* s, int k) { AddOver(d, s, (k * s[3]) >> 8); }

// targetBits and sourceKind are cast to the target's pixel format and passed to the kernel
// selector. full marks the kernel used at constant alpha 255. keyed makes the reference skip
// source pixels in the key colour.
struct LaneCase {
    const char* name;
    int targetBits, mode, sourceKind;
    bool full, keyed;
    TReference reference;
};

// 71 = 17*4 + 3. The 69-pixel transfer below is 17*4 + 1, leaving a tail of one pixel.
constexpr int kWidth = 71; // several groups of four plus a ragged tail
constexpr int kHeight = 9;
// Fill writes these key bytes low first (B, G, R), so keyed pixels do occur.
constexpr int kKey = 0x123456;

// Random bytes with the values the fast paths single out: transparent runs, rows of one alpha, opaque pixels,
// key colours.
void Fill(CSurface& surface, std::mt19937& rng)
{
    // pick gives ten values. Rows with run 0-2 are fully transparent and rows with run 3-5 share
    // one alpha, and a pixel's kind selects one of the special cases.
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 9);
    for (int y = 0; y < kHeight; ++y) {
        Byte* p = surface.GetLine(y);
        const int run = pick(rng);
        const int flat = byte(rng);
        for (int x = 0; x < kWidth; ++x, p += 4) {
            for (int c = 0; c < 4; ++c) p[c] = static_cast<Byte>(byte(rng));
            const int kind = pick(rng);
            // Later assignments win: a kind-1 pixel is opaque even in a transparent row, and a
            // kind-0 pixel is transparent even in a flat row.
            if (run >= 3 && run < 6) p[3] = static_cast<Byte>(flat);
            if (run < 3 || kind == 0) p[3] = 0;
            if (kind == 1) p[3] = 255;
            if (kind == 2) p[0] = 0x56, p[1] = 0x34, p[2] = 0x12;
            if (kind == 3) p[0] = p[1] = p[2] = 255;
        }
    }
}

// Reports the first differing byte of one kernel and stops there.
void CheckCase(const LaneCase& c, std::mt19937& rng)
{
    CSurface src, dst;
    ASSERT_FALSE(src.Create(kWidth, kHeight, ISurface::PIXEL_BITS_BGRA32, 0));
    ASSERT_FALSE(dst.Create(kWidth, kHeight, static_cast<ISurface::PIXEL_BITS>(c.targetBits), 0));
    const TPixelKernel kernel = SelectPixelKernel(c.targetBits, c.mode, c.sourceKind, c.full);
    ASSERT_NE(kernel, nullptr);
    // Partial kernels over every byte alpha, and values outside a byte, which must not change meaning.
    std::vector<int> alphas;
    // Partial kernels are tried at every byte alpha from 0 to 254. Full kernels get 40 rounds at
    // 255 with fresh pixels.
    for (int k = 0; k < 255; ++k) alphas.push_back(k);
    alphas.push_back(256);
    alphas.push_back(-7);
    if (c.full) alphas.assign(40, 255);
    for (int k : alphas) {
        Fill(src, rng);
        Fill(dst, rng);
        std::vector<Byte> want(static_cast<std::size_t>(kWidth) * kHeight * 4);
        // want starts as a copy of the target, so pixels outside the rectangle must stay
        // unchanged.
        for (int y = 0; y < kHeight; ++y) std::copy_n(dst.GetLine(y), kWidth * 4, &want[y * kWidth * 4]);
        // Source shifted by one pixel and target by two, so the groups of four meet rows unaligned.
        const TransferRect rect{1, 0, 2, 0, kWidth - 2, kHeight, true};
        // Source column x+1 goes to target column x+2. Target columns 0 and 1 and source column 70
        // are never touched.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < rect.width; ++x) {
                const Byte* s = src.GetLine(y) + (x + 1) * 4;
                // A source pixel in the key colour leaves the target pixel as it was.
                if (c.keyed && s[0] == 0x56 && s[1] == 0x34 && s[2] == 0x12) continue;
                c.reference(&want[(y * kWidth + x + 2) * 4], s, k);
            }
        kernel(src, dst, rect, k, kKey);
        // Whole rows are compared, so a write outside the rectangle fails too.
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth * 4; ++x)
                if (dst.GetLine(y)[x] != want[y * kWidth * 4 + x]) {
                    ADD_FAILURE() << "alpha " << k << " row " << y << " pixel " << x / 4 << " byte " << x % 4
                                  << ": got " << int(dst.GetLine(y)[x]) << ", want " << int(want[y * kWidth * 4 + x]);
                    // Only the first difference is reported, to keep the output short.
                    return;
                }
    }
}

TEST(PixelKernelLanesTest, MatchPerPixelFormulasForEveryConstantAlpha)
{
    const LaneCase cases[] = {
        {"normal opaque partial", 1, LAYER_MODE_NORMAL, SOURCE_OPAQUE, false, false, NormalOpaqueK},
        {"normal alpha full", 1, LAYER_MODE_NORMAL, SOURCE_ALPHA, true, false, NormalAlpha},
        {"normal alpha partial", 1, LAYER_MODE_NORMAL, SOURCE_ALPHA, false, false, NormalAlphaK},
        {"add opaque full", 1, LAYER_MODE_ADD, SOURCE_OPAQUE, true, false, AddOpaque},
        {"add opaque partial", 1, LAYER_MODE_ADD, SOURCE_OPAQUE, false, false, AddOpaqueK},
        {"add alpha full", 1, LAYER_MODE_ADD, SOURCE_ALPHA, true, false, AddAlpha},
        {"add alpha partial", 1, LAYER_MODE_ADD, SOURCE_ALPHA, false, false, AddAlphaK},
        {"key full", 1, LAYER_MODE_COLOR_KEY, SOURCE_OPAQUE, true, true, CopyColour},
        {"key partial", 1, LAYER_MODE_COLOR_KEY, SOURCE_ALPHA, false, true, NormalOpaqueK},
        {"normal opaque full over alpha", 2, LAYER_MODE_NORMAL, SOURCE_OPAQUE, true, false, CopyColourOpaque},
        {"normal opaque partial over alpha", 2, LAYER_MODE_NORMAL, SOURCE_OPAQUE, false, false, NormalOpaqueKOver},
        {"normal alpha partial over alpha", 2, LAYER_MODE_NORMAL, SOURCE_ALPHA, false, false, NormalAlphaKOver},
        {"key partial over alpha", 2, LAYER_MODE_COLOR_KEY, SOURCE_OPAQUE, false, true, NormalOpaqueKOver},
        {"key full over alpha", 2, LAYER_MODE_COLOR_KEY, SOURCE_ALPHA, true, true, CopyColourOpaque},
        {"normal alpha full over alpha", 2, LAYER_MODE_NORMAL, SOURCE_ALPHA, true, false, NormalAlphaOver},
        {"add opaque full over alpha", 2, LAYER_MODE_ADD, SOURCE_OPAQUE, true, false, AddOpaqueOver},
        {"add opaque partial over alpha", 2, LAYER_MODE_ADD, SOURCE_OPAQUE, false, false, AddOpaqueKOver},
        {"add alpha full over alpha", 2, LAYER_MODE_ADD, SOURCE_ALPHA, true, false, AddAlphaOver},
        {"add alpha partial over alpha", 2, LAYER_MODE_ADD, SOURCE_ALPHA, false, false, AddAlphaKOver},
    };
    // The widest lanes the CPU has, then SSE2 as on CPUs without AVX2.
    const int widest = KernelLanes();
    // The widths are in bytes; a CPU reporting 32 is also tested at 16.
    std::vector<int> widths{widest};
    if (widest == 32) widths.push_back(16);
    for (int lanes : widths) {
        SetKernelLanes(lanes);
        // The generator is reseeded per width, and the target-1 cases that run at both widths come
        // first in the list, so each sees the same pixels at either width.
        std::mt19937 rng(20261212);
        for (const auto& c : cases) {
            // Kernels over targets with alpha have SSE2 lanes at any width.
            if (c.targetBits == ISurface::PIXEL_BITS_BGRA32 && lanes != widest) continue;
            SCOPED_TRACE(std::string(c.name) + ", lanes of " + std::to_string(lanes) + " bytes");
            CheckCase(c, rng);
        }
    }
    // Restores the width found at the start, so later tests see it.
    SetKernelLanes(widest);
}

// ---- resampling along a fixed-point walk ----

// One output pixel the obvious way: zeros more than a pixel outside the readable rectangle, a sample in the pixel
// before its first row or column moved onto that row or column, the nearest pixel without a filter or on its
// last row or column, else the four neighbours weighted by eight bits of each fraction. A source marked opaque
// has alpha 255 wherever a sample lands inside.
void ReferenceSample(CSurface& src, CSurface* mask, const ResampleWalk& w, std::int64_t xs, std::int64_t ys, Byte* out)
{
    const int bpp = src.GetBytesPerPixel(), a = bpp - 1;
    // Positions are 16.16 fixed point. With minX=0, xs=-30000 is snapped to 0, while xs=-70000
    // stays and gives sx=-2, which lands outside and yields zeros.
    if (xs < w.minX * 65536 && xs >= (w.minX - 1) * 65536) xs = w.minX * 65536;
    if (ys < w.minY * 65536 && ys >= (w.minY - 1) * 65536) ys = w.minY * 65536;
    // An arithmetic >> 16 floors, so a small negative position gives -1, not 0.
    const std::int64_t sx = xs >> 16, sy = ys >> 16;
    if (sx < w.minX || sx > w.maxX || sy < w.minY || sy > w.maxY) {
        std::fill_n(out, bpp, Byte{0});
        return;
    }
    const auto at = [](CSurface& s, std::int64_t x, std::int64_t y) {
        return s.GetLine(static_cast<int>(y)) + x * s.GetBytesPerPixel();
    };
    const Byte* p = at(src, sx, sy);
    // m points at the last byte of the mask pixel.
    const Byte* m = mask ? at(*mask, sx, sy) + mask->GetBytesPerPixel() - 1 : nullptr;
    // The opaque flag applies only to four-byte sources.
    const bool opaque = w.opaque && bpp == 4;
    if (!w.filter || sx == w.maxX || sy == w.maxY) {
        std::copy_n(p, bpp, out);
        if (opaque) out[a] = 255;
        // A mask of 255 multiplies alpha by 256 >> 8 and leaves it unchanged; a mask of 0 gives
        // alpha >> 8, which is 0.
        if (m) out[a] = static_cast<Byte>(((opaque ? 255 : p[a]) * (*m + 1)) >> 8);
        return;
    }
    // Only the top 8 bits of each 16-bit fraction are used.
    const int fx = static_cast<int>((xs >> 8) & 0xFF), fy = static_cast<int>((ys >> 8) & 0xFF);
    // With fx=fy=0 the weights are 256, 1, 1, 1. A flat value of 200 then mixes to 200 + 0 + 0 + 0
    // = 200, because each small weight vanishes in >> 8.
    const int weights[4] = {(((256 - fy) * (255 - fx)) >> 8) + 1, (((256 - fy) * fx) >> 8) + 1,
                            (((fy + 1) * (255 - fx)) >> 8) + 1, (((fy + 1) * fx) >> 8) + 1};
    const auto mix = [&](CSurface& s, int c) {
        const Byte* q[4] = {at(s, sx, sy), at(s, sx + 1, sy), at(s, sx, sy + 1), at(s, sx + 1, sy + 1)};
        int sum = 0;
        for (int k = 0; k < 4; ++k) sum += (q[k][c] * weights[k]) >> 8;
        return sum;
    };
    // With a mask the alpha byte is left out here and worked out below.
    for (int c = 0; c < (m ? a : bpp); ++c) out[c] = static_cast<Byte>(mix(src, c));
    if (opaque) out[a] = 255;
    if (m)
        out[a] =
            static_cast<Byte>(((opaque ? 255 : mix(src, a)) * (mix(*mask, mask->GetBytesPerPixel() - 1) + 1)) >> 8);
}

// The clip bounds are turned into the walk's min and max by bound in CheckResample.
struct ResampleCase {
    const char* name;
    int sourceBits, sourceWidth, sourceHeight;
    double degrees, scale;
    // Where the centre of the output lands in the source, in source pixels.
    double centreX, centreY;
    int clipLeft, clipTop, clipRight, clipBottom; // -1: the image's own edge, -2: far outside it
    bool filter, masked;
    bool opaque = false; // the walk marks samples inside opaque
};

constexpr int kWorkWidth = 45; // runs of four plus ragged tails
constexpr int kWorkHeight = 31;

void RandomPixels(CSurface& surface, std::mt19937& rng)
{
    std::uniform_int_distribution<int> byte(0, 255);
    const int rowBytes = surface.GetWidth() * surface.GetBytesPerPixel();
    for (int y = 0; y < surface.GetHeight(); ++y)
        for (int x = 0; x < rowBytes; ++x) surface.GetLine(y)[x] = static_cast<Byte>(byte(rng));
}

void CheckResample(const ResampleCase& c, std::mt19937& rng)
{
    CSurface src, mask, work;
    const auto bits = static_cast<ISurface::PIXEL_BITS>(c.sourceBits);
    ASSERT_FALSE(src.Create(c.sourceWidth, c.sourceHeight, bits, 0));
    ASSERT_FALSE(mask.Create(c.sourceWidth, c.sourceHeight, ISurface::PIXEL_BITS_A8, 0));
    ASSERT_FALSE(work.Create(kWorkWidth, kWorkHeight, bits, 0));
    RandomPixels(src, rng);
    RandomPixels(mask, rng);
    RandomPixels(work, rng);

    ResampleWalk w;
    // The steps move one output pixel along the rotated, scaled source axes in 16.16 fixed point.
    const double r = c.degrees * 3.14159265358979323846 / 180.0;
    // floor rounds negative values toward minus infinity, which matches the fixed-point positions
    // the walk uses.
    const auto fixed = [](double v) { return static_cast<std::int64_t>(std::floor(v * 65536.0)); };
    w.stepXx = fixed(std::cos(r) / c.scale);
    w.stepXy = fixed(std::sin(r) / c.scale);
    w.stepYx = fixed(-std::sin(r) / c.scale);
    w.stepYy = fixed(std::cos(r) / c.scale);
    // The walk starts half the output away from the centre. For 0 degrees, scale 1 and centre
    // 20.0, rowX = 20*65536 - 22*65536, so the output's column 0 samples source column -2.
    w.rowX = fixed(c.centreX) - w.stepXx * (kWorkWidth / 2) - w.stepYx * (kWorkHeight / 2);
    w.rowY = fixed(c.centreY) - w.stepXy * (kWorkWidth / 2) - w.stepYy * (kWorkHeight / 2);
    // -1 means the image's own edge and -2 means ±1000.
    const auto bound = [](int v, int edge, int far) { return v == -1 ? edge : v == -2 ? far : v; };
    w.minX = bound(c.clipLeft, 0, -1000);
    w.minY = bound(c.clipTop, 0, -1000);
    w.maxX = bound(c.clipRight, c.sourceWidth - 1, 1000);
    w.maxY = bound(c.clipBottom, c.sourceHeight - 1, 1000);
    w.filter = c.filter;
    w.opaque = c.opaque;

    CSurface* maskUsed = c.masked ? &mask : nullptr;
    const int bpp = work.GetBytesPerPixel();
    std::vector<Byte> want(static_cast<std::size_t>(kWorkWidth) * bpp);
    // ResamplePixels gets the unclamped bounds, and the reference gets clamped ones afterwards, so
    // the two agree only if the resampler treats bounds beyond the image as its edge.
    ResamplePixels(src, maskUsed, work, w);
    // Bounds wider than the image mean the image.
    w.minX = std::max(w.minX, 0);
    w.minY = std::max(w.minY, 0);
    w.maxX = std::min(w.maxX, c.sourceWidth - 1);
    w.maxY = std::min(w.maxY, c.sourceHeight - 1);
    for (int y = 0; y < kWorkHeight; ++y) {
        // Each output pixel's source position is recomputed from the start, so any drift in the
        // resampler's running sums would show up as a mismatch.
        for (int x = 0; x < kWorkWidth; ++x)
            ReferenceSample(src, maskUsed, w, w.rowX + x * w.stepXx + y * w.stepYx,
                            w.rowY + x * w.stepXy + y * w.stepYy, &want[static_cast<std::size_t>(x) * bpp]);
        for (int i = 0; i < kWorkWidth * bpp; ++i)
            if (work.GetLine(y)[i] != want[i]) {
                ADD_FAILURE() << "row " << y << " pixel " << i / bpp << " byte " << i % bpp << ": got "
                              << int(work.GetLine(y)[i]) << ", want " << int(want[i]);
                return;
            }
    }
}

TEST(PixelKernelLanesTest, ResamplingMatchesPerPixelFormulasAtAnyAngleScaleAndEdge)
{
    const ResampleCase cases[] = {
        {"5 degrees, output inside the image", 2, 64, 48, 5.0, 1.0, 32.3, 24.6, -1, -1, -1, -1, true, false},
        {"5 degrees, every edge crossed", 2, 40, 28, 5.0, 1.0, 20.1, 14.2, -1, -1, -1, -1, true, false},
        {"no turn, half-pixel offset", 2, 40, 28, 0.0, 1.0, 20.5, 14.5, -1, -1, -1, -1, true, false},
        {"no turn, whole pixels", 2, 40, 28, 0.0, 1.0, 20.0, 14.0, -1, -1, -1, -1, true, false},
        {"30 degrees, enlarged three times", 2, 40, 28, 30.0, 3.0, 19.7, 13.1, -1, -1, -1, -1, true, false},
        {"minus 37 degrees, reduced", 2, 90, 70, -37.0, 0.4, 44.2, 35.9, -1, -1, -1, -1, true, false},
        {"90 degrees", 2, 40, 40, 90.0, 1.0, 20.3, 19.8, -1, -1, -1, -1, true, false},
        {"180 degrees: walking backwards", 2, 50, 36, 180.0, 1.1, 25.2, 17.7, -1, -1, -1, -1, true, false},
        {"samples left of and above the image", 2, 40, 28, 3.0, 1.0, 2.0, 1.5, -1, -1, -1, -1, true, false},
        {"samples right of and below the image", 2, 40, 28, -8.0, 1.3, 38.6, 27.2, -1, -1, -1, -1, true, false},
        {"clip rectangle inside the image", 2, 40, 28, 12.0, 1.0, 20.4, 14.4, 5, 3, 29, 21, true, false},
        {"clip to one column", 2, 40, 28, 12.0, 1.0, 20.4, 14.4, 9, -1, 9, -1, true, false},
        {"bounds far outside the image", 2, 40, 28, 12.0, 1.2, 20.4, 14.4, -2, -2, -2, -2, true, true},
        {"image one row high", 2, 40, 1, 2.0, 1.0, 20.4, 0.4, -1, -1, -1, -1, true, false},
        {"opaque source", 1, 40, 28, 5.0, 1.0, 20.1, 14.2, -1, -1, -1, -1, true, false},
        {"opaque source marked opaque, every edge crossed", 1, 40, 28, 5.0, 1.0, 20.1, 14.2, -1, -1, -1, -1, true,
         false, true},
        {"opaque source marked opaque, clipped, unfiltered", 1, 40, 28, 0.0, 1.0, 20.0, 14.0, 5, 3, 29, 21, false,
         false, true},
        {"opaque source marked opaque, masked", 1, 40, 28, 12.0, 1.2, 20.4, 14.4, -1, -1, -1, -1, true, true, true},
        {"unfiltered", 2, 40, 28, 5.0, 1.0, 20.1, 14.2, -1, -1, -1, -1, false, false},
        {"masked", 2, 40, 28, 5.0, 1.0, 20.1, 14.2, -1, -1, -1, -1, true, true},
        {"alpha-only source", 0, 40, 28, 5.0, 1.0, 20.1, 14.2, -1, -1, -1, -1, true, false},
    };
    // One generator runs through all cases, so each case's pixels depend on the cases before it.
    std::mt19937 rng(20261213);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckResample(c, rng);
    }
}

} // namespace
} // namespace velisto
