// The vectorised kernels against plain per-pixel formulas, over random rows with odd widths and offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "display/pixel_kernels.h"

namespace velisto {
namespace {

using Byte = std::uint8_t;
using TReference = void (*)(Byte* d, const Byte* s, int k);

// Anything outside a byte, negative included, becomes 255.
int Sat(int v) { return (v & ~0xFF) ? 255 : v; }

// One pixel of each kernel, written the obvious way.
void NormalOpaqueK(Byte* d, const Byte* s, int k)
{
    for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(d[c] + ((k * (s[c] - d[c])) >> 8));
}
// An opaque source pixel is copied.
void NormalAlpha(Byte* d, const Byte* s, int)
{
    const int f = s[3] == 255 ? 256 : s[3];
    for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(d[c] + ((f * (s[c] - d[c])) >> 8));
}
void NormalAlphaK(Byte* d, const Byte* s, int k)
{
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
    for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(Sat(d[c] + (s[c] * s[3]) / 256));
}
void AddAlphaK(Byte* d, const Byte* s, int k)
{
    for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(Sat(d[c] + ((s[3] * ((k * s[c]) >> 8)) >> 8)));
}
void CopyColour(Byte* d, const Byte* s, int)
{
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
    const int o = ((da * (255 - f)) >> 8) + f;
    if (o == 0) return;
    const float o255 = static_cast<float>(o) / 255.0f;
    for (int c = 0; c < 3; ++c) {
        const int v = ((((d[c] * da) / 256) * (255 - f)) >> 8) + ((f * s[c]) >> 8);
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
        const int v = ((f * ((da * Sat(s[c] + d[c])) >> 8)) >> 8) + ((((d[c] * da) / 256) * (255 - f)) >> 8) +
                      ((((f * s[c]) >> 8) * (255 - da)) >> 8);
        d[c] = static_cast<Byte>(static_cast<int>(static_cast<float>(v) / o255));
    }
    d[3] = static_cast<Byte>(o);
}
void AddOpaqueKOver(Byte* d, const Byte* s, int k) { AddOver(d, s, k); }
void AddAlphaOver(Byte* d, const Byte* s, int) { AddOver(d, s, s[3]); }
void AddAlphaKOver(Byte* d, const Byte* s, int k) { AddOver(d, s, (k * s[3]) >> 8); }

struct LaneCase {
    const char* name;
    int targetBits, mode, sourceKind;
    bool full, keyed;
    TReference reference;
};

constexpr int kWidth = 71; // several groups of four plus a ragged tail
constexpr int kHeight = 9;
constexpr int kKey = 0x123456;

// Random bytes with the values the fast paths single out: transparent runs, rows of one alpha, opaque pixels,
// key colours.
void Fill(CSurface& surface, std::mt19937& rng)
{
    std::uniform_int_distribution<int> byte(0, 255), pick(0, 9);
    for (int y = 0; y < kHeight; ++y) {
        Byte* p = surface.GetLine(y);
        const int run = pick(rng);
        const int flat = byte(rng);
        for (int x = 0; x < kWidth; ++x, p += 4) {
            for (int c = 0; c < 4; ++c) p[c] = static_cast<Byte>(byte(rng));
            const int kind = pick(rng);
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
    for (int k = 0; k < 255; ++k) alphas.push_back(k);
    alphas.push_back(256);
    alphas.push_back(-7);
    if (c.full) alphas.assign(40, 255);
    for (int k : alphas) {
        Fill(src, rng);
        Fill(dst, rng);
        std::vector<Byte> want(static_cast<std::size_t>(kWidth) * kHeight * 4);
        for (int y = 0; y < kHeight; ++y) std::copy_n(dst.GetLine(y), kWidth * 4, &want[y * kWidth * 4]);
        // Source shifted by one pixel and target by two, so the groups of four meet rows unaligned.
        const TransferRect rect{1, 0, 2, 0, kWidth - 2, kHeight, true};
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < rect.width; ++x) {
                const Byte* s = src.GetLine(y) + (x + 1) * 4;
                if (c.keyed && s[0] == 0x56 && s[1] == 0x34 && s[2] == 0x12) continue;
                c.reference(&want[(y * kWidth + x + 2) * 4], s, k);
            }
        kernel(src, dst, rect, k, kKey);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth * 4; ++x)
                if (dst.GetLine(y)[x] != want[y * kWidth * 4 + x]) {
                    ADD_FAILURE() << "alpha " << k << " row " << y << " pixel " << x / 4 << " byte " << x % 4
                                  << ": got " << int(dst.GetLine(y)[x]) << ", want "
                                  << int(want[y * kWidth * 4 + x]);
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
    std::mt19937 rng(20261212);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CheckCase(c, rng);
    }
}

} // namespace
} // namespace velisto
