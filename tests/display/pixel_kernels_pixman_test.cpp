// Every blending kernel against pixman's compositing of the same operation on alpha-gradient fixtures.
#include <gtest/gtest.h>

#include <pixman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "display/pixel_kernels.h"
#include "support/pixman_modes.h"

namespace velisto {
namespace {

constexpr int kSize = 256;
constexpr int kPixmanKey = 0x404040; // present in the source fixture, so skipped pixels are checked too

struct CImageDeleter {
    void operator()(pixman_image_t* image) const { pixman_image_unref(image); }
};
using TImage = std::unique_ptr<pixman_image_t, CImageDeleter>;

TImage Wrap(pixman_format_code_t format, std::vector<std::uint32_t>& pixels)
{
    return TImage(pixman_image_create_bits(format, kSize, kSize, pixels.data(), kSize * 4));
}

std::uint32_t Pack(int b, int g, int r, int a)
{
    return static_cast<std::uint32_t>(b) | (static_cast<std::uint32_t>(g) << 8) |
        (static_cast<std::uint32_t>(r) << 16) | (static_cast<std::uint32_t>(a) << 24);
}
int Channel(std::uint32_t p, int i) { return static_cast<int>((p >> (8 * i)) & 0xFF); }
int Mul255(int x, int y) { return (x * y + 127) / 255; }

// Source: colours from the position, alpha rising left to right; a block of key-coloured pixels.
// Target: other colours, alpha rising top to bottom. An opaque surface's fourth byte is noise.
void MakeFixtures(CSurface& src, CSurface& dst, int sourceBits, int targetBits)
{
    ASSERT_FALSE(src.Create(kSize, kSize, static_cast<ISurface::PIXEL_BITS>(sourceBits), 0));
    ASSERT_FALSE(dst.Create(kSize, kSize, static_cast<ISurface::PIXEL_BITS>(targetBits), 0));
    for (int y = 0; y < kSize; ++y) {
        auto* s = reinterpret_cast<std::uint32_t*>(src.GetLine(y));
        auto* d = reinterpret_cast<std::uint32_t*>(dst.GetLine(y));
        for (int x = 0; x < kSize; ++x) {
            const int noise = (x * 31 + y * 17) & 0xFF;
            s[x] = Pack(x, y, (x * 7 + y * 3) & 0xFF, sourceBits == 2 ? x : noise);
            if (x % 16 == 5 && y % 16 == 9) s[x] = Pack(0x40, 0x40, 0x40, x);
            d[x] = Pack(255 - y, (x * 5) & 0xFF, (x + 2 * y) & 0xFF, targetBits == 2 ? y : noise);
        }
    }
}

// The operand pixman sees: premultiplied, with the layer's constant alpha and (for colour key) no per-pixel alpha.
std::vector<std::uint32_t> EffectiveSource(CSurface& src, int kind, int mode, int k)
{
    std::vector<std::uint32_t> out(kSize * kSize);
    for (int y = 0; y < kSize; ++y) {
        const auto* s = reinterpret_cast<const std::uint32_t*>(src.GetLine(y));
        for (int x = 0; x < kSize; ++x) {
            const int a = Mul255(kind == SOURCE_ALPHA && mode != 3 ? Channel(s[x], 3) : 255, k);
            out[y * kSize + x] =
                Pack(Mul255(Channel(s[x], 0), a), Mul255(Channel(s[x], 1), a), Mul255(Channel(s[x], 2), a), a);
        }
    }
    return out;
}

std::vector<std::uint32_t> Premultiplied(CSurface& dst, bool hasAlpha)
{
    std::vector<std::uint32_t> out(kSize * kSize);
    for (int y = 0; y < kSize; ++y) {
        const auto* d = reinterpret_cast<const std::uint32_t*>(dst.GetLine(y));
        for (int x = 0; x < kSize; ++x) {
            const int a = hasAlpha ? Channel(d[x], 3) : 255;
            out[y * kSize + x] =
                Pack(Mul255(Channel(d[x], 0), a), Mul255(Channel(d[x], 1), a), Mul255(Channel(d[x], 2), a), a);
        }
    }
    return out;
}

std::vector<std::uint32_t> Straight(CSurface& surface)
{
    std::vector<std::uint32_t> out(kSize * kSize);
    for (int y = 0; y < kSize; ++y) std::memcpy(&out[y * kSize], surface.GetLine(y), kSize * 4);
    return out;
}

// Add onto a target with alpha is the separable blend with B(s, d) = min(1, s + d), which pixman
// has no operator for: Dp (1 - Sa) + S (1 - Da) + min(1, s + d) Sa Da, built from pixman's operators.
void AddWithAlpha(std::vector<std::uint32_t>& result, std::vector<std::uint32_t>& eff, CSurface& src, CSurface& dst)
{
    std::vector<std::uint32_t> straightSrc = Straight(src), straightDst = Straight(dst);
    std::vector<std::uint32_t> sum(kSize * kSize), outside = result, coverage(kSize * kSize);
    TImage effImage = Wrap(PIXMAN_a8r8g8b8, eff), resultImage = Wrap(PIXMAN_a8r8g8b8, result);
    TImage dstPremul = Wrap(PIXMAN_a8r8g8b8, outside);
    std::vector<std::uint32_t> dstCopy = result;
    TImage dstPremulCopy = Wrap(PIXMAN_a8r8g8b8, dstCopy);
    TImage sumImage = Wrap(PIXMAN_a8r8g8b8, sum);
    TImage srcOpaque = Wrap(PIXMAN_x8r8g8b8, straightSrc), dstOpaque = Wrap(PIXMAN_x8r8g8b8, straightDst);
    TImage coverageImage(pixman_image_create_bits(PIXMAN_a8, kSize, kSize, nullptr, 0));

    pixman_image_composite32(PIXMAN_OP_SRC, dstOpaque.get(), nullptr, sumImage.get(), 0, 0, 0, 0, 0, 0, kSize, kSize);
    pixman_image_composite32(PIXMAN_OP_ADD, srcOpaque.get(), nullptr, sumImage.get(), 0, 0, 0, 0, 0, 0, kSize, kSize);
    pixman_image_composite32(PIXMAN_OP_SRC, effImage.get(), nullptr, coverageImage.get(), 0, 0, 0, 0, 0, 0, kSize,
                             kSize);
    pixman_image_composite32(PIXMAN_OP_IN, dstPremulCopy.get(), nullptr, coverageImage.get(), 0, 0, 0, 0, 0, 0, kSize,
                             kSize);
    pixman_image_composite32(PIXMAN_OP_OUT, effImage.get(), nullptr, dstPremul.get(), 0, 0, 0, 0, 0, 0, kSize, kSize);
    pixman_image_composite32(PIXMAN_OP_OUT_REVERSE, effImage.get(), nullptr, resultImage.get(), 0, 0, 0, 0, 0, 0, kSize,
                             kSize);
    pixman_image_composite32(PIXMAN_OP_ADD, dstPremul.get(), nullptr, resultImage.get(), 0, 0, 0, 0, 0, 0, kSize,
                             kSize);
    pixman_image_composite32(PIXMAN_OP_ADD, sumImage.get(), coverageImage.get(), resultImage.get(), 0, 0, 0, 0, 0, 0,
                             kSize, kSize);
}

struct KernelCase {
    int targetBits, mode, kind, alpha;
};

// Largest channel difference between our result and pixman's, compared premultiplied on targets with
// alpha (our colours are straight); pixels our kernel must skip (key colour) must be untouched.
int CompareWithPixman(const KernelCase& c, double& mean)
{
    CSurface src, dst;
    MakeFixtures(src, dst, c.kind, c.targetBits);
    const bool targetAlpha = c.targetBits == 2;
    std::vector<std::uint32_t> before = Straight(dst);
    std::vector<std::uint32_t> eff = EffectiveSource(src, c.kind, c.mode, c.alpha);
    std::vector<std::uint32_t> expected = Premultiplied(dst, targetAlpha);

    if (c.mode == 1 && targetAlpha) {
        AddWithAlpha(expected, eff, src, dst);
    } else {
        TImage srcImage = Wrap(PIXMAN_a8r8g8b8, eff);
        TImage dstImage = Wrap(targetAlpha ? PIXMAN_a8r8g8b8 : PIXMAN_x8r8g8b8, expected);
        pixman_image_composite32(test::PixmanOperatorOf(c.mode, c.alpha == 255), srcImage.get(), nullptr,
                                 dstImage.get(), 0, 0, 0, 0, 0, 0, kSize, kSize);
    }

    const TPixelKernel kernel = SelectPixelKernel(c.targetBits, c.mode, c.kind, c.alpha == 255);
    EXPECT_NE(nullptr, kernel);
    if (!kernel) return 999;
    kernel(src, dst, TransferRect{0, 0, 0, 0, kSize, kSize, true}, c.alpha, kPixmanKey);

    int worst = 0;
    double total = 0.0;
    int count = 0;
    for (int y = 0; y < kSize; ++y) {
        const auto* s = reinterpret_cast<const std::uint32_t*>(src.GetLine(y));
        const auto* d = reinterpret_cast<const std::uint32_t*>(dst.GetLine(y));
        for (int x = 0; x < kSize; ++x) {
            const std::uint32_t got = d[x];
            const std::uint32_t old = before[y * kSize + x];
            if (c.mode == 3 && (s[x] & 0xFFFFFF) == static_cast<std::uint32_t>(kPixmanKey)) {
                EXPECT_EQ(old, got) << "key pixel " << x << "," << y;
                continue;
            }
            const bool copiesAll = c.targetBits == 1 && c.mode == 0 && c.kind == 1 && c.alpha == 255;
            if (!targetAlpha && !copiesAll && Channel(got, 3) != Channel(old, 3)) {
                ADD_FAILURE() << "fourth byte changed at " << x << "," << y;
                return 999;
            }
            const std::uint32_t want = expected[y * kSize + x];
            const int a = targetAlpha ? Channel(got, 3) : 255;
            for (int i = 0; i < 3; ++i) {
                const int diff = std::abs(Mul255(Channel(got, i), a) - Channel(want, i));
                total += diff;
                ++count;
                worst = std::max(worst, diff);
            }
            if (targetAlpha) worst = std::max(worst, std::abs(a - Channel(want, 3)));
        }
    }
    mean = count ? total / count : 0.0;
    return worst;
}

// The kernels truncate with >> 8 where pixman rounds a division by 255. Bounds (premultiplied channel units):
// opaque targets 2, and 3 where constant and per-pixel alpha are chained; targets with alpha weight the
// target colour, the source and their product with three truncated terms each and then divide by the
// truncated new alpha, so up to 8 on a pixel and at most 3.5 on average.
int BoundFor(int targetBits, int mode, int kind, int alpha)
{
    if (targetBits == 2) return 8;
    return mode == 0 && kind == 2 && alpha != 255 ? 3 : 2;
}

TEST(PixelKernelPixmanTest, EveryKernelMatchesPixmanWithinTheRoundingBound)
{
    const char* modeNames[] = {"normal", "add", "multiply", "key", "screen"};
    for (int targetBits : {1, 2})
        for (int mode = 0; mode < 5; ++mode)
            for (int kind : {1, 2})
                for (int alpha : {255, 128, 37}) {
                    if (mode == 3 && kind == 2) continue; // colour key ignores the source kind
                    const KernelCase c{targetBits, mode, kind, alpha};
                    const std::string name = std::string(targetBits == 1 ? "opaque target " : "alpha target ") +
                        modeNames[mode] + (kind == 1 ? " opaque source" : " alpha source") + " alpha " +
                        std::to_string(alpha);
                    SCOPED_TRACE(name);
                    double mean = 0.0;
                    const int worst = CompareWithPixman(c, mean);
                    std::printf("%-50s max difference %d mean %.3f\n", name.c_str(), worst, mean);
                    EXPECT_LE(worst, BoundFor(targetBits, mode, kind, alpha));
                    EXPECT_LE(mean, targetBits == 2 ? 3.5 : 1.0);
                }
}

} // namespace
} // namespace velisto
