// Rectangle clipping and the 36 blending kernels: anchor values per target kind, and pixman as oracle.
#include <gtest/gtest.h>

#include <pixman.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/pixel_kernels.h"

namespace velisto {
namespace {

using Px = std::array<int, 4>; // B, G, R, A

// ---- ClipTransferRect ----

struct ClipCase {
    const char* name;
    // The source rectangle is where the source lands in the destination's coordinates, and each
    // expected offset is measured from its own rectangle's origin; in "destination not at origin"
    // the overlap is x 15..19, y 10..14, giving srcX 15-10 = 5, dstX 0, srcY 0 and dstY 10-5 = 5.
    TRect<int> src, dst;
    bool hasSrcClip, hasDstClip;
    TRect<int> srcClip, dstClip;
    // A want written as {} has valid false and means nothing is transferred; its other fields are
    // then not compared.
    TransferRect want;
};

TEST(ClipTransferRectTest, ClipsAgainstBothRectanglesAndTheirClips)
{
    // Passed for the absent clips only to fill the aggregate; the loop hands ClipTransferRect a
    // null pointer instead whenever the matching flag is false.
    const TRect<int> none;
    // In "far corners" the source's left plus its width is beyond the int range, and the expected
    // answer is an invalid rectangle; "touching edge only" expects invalid because a source ending
    // exactly at x 0 shares no column with the destination.
    const ClipCase cases[] = {
        {"inside", {10, 20, 5, 4}, {0, 0, 100, 100}, false, false, none, none, {0, 0, 10, 20, 5, 4, true}},
        {"hangs off top left", {-3, -2, 10, 10}, {0, 0, 100, 100}, false, false, none, none, {3, 2, 0, 0, 7, 8, true}},
        {"hangs off bottom right",
         {95, 97, 10, 10},
         {0, 0, 100, 100},
         false,
         false,
         none,
         none,
         {0, 0, 95, 97, 5, 3, true}},
        {"destination not at origin",
         {10, 10, 10, 10},
         {15, 5, 10, 10},
         false,
         false,
         none,
         none,
         {5, 0, 0, 5, 5, 5, true}},
        {"wholly outside", {100, 0, 10, 10}, {0, 0, 100, 100}, false, false, none, none, {}},
        {"touching edge only", {-10, 0, 10, 10}, {0, 0, 100, 100}, false, false, none, none, {}},
        {"empty source", {5, 5, 0, 3}, {0, 0, 100, 100}, false, false, none, none, {}},
        {"destination clip",
         {0, 0, 100, 100},
         {0, 0, 100, 100},
         false,
         true,
         none,
         {10, 20, 30, 40},
         {10, 20, 10, 20, 30, 40, true}},
        {"source clip",
         {0, 0, 50, 50},
         {0, 0, 100, 100},
         true,
         false,
         {5, 5, 10, 10},
         none,
         {5, 5, 5, 5, 10, 10, true}},
        {"clip left past width", {0, 0, 10, 10}, {0, 0, 100, 100}, true, false, {10, 0, 5, 5}, none, {}},
        {"clip right negative", {0, 0, 10, 10}, {0, 0, 100, 100}, true, false, {-8, 0, 5, 5}, none, {}},
        // A negative clip left limits the width from the rectangle's own left.
        {"clip with negative left",
         {0, 0, 10, 10},
         {0, 0, 100, 100},
         true,
         false,
         {-2, 0, 5, 10},
         none,
         {0, 0, 0, 0, 5, 10, true}},
        {"far corners wrap without fault",
         {0x7FFFFFF0, 0, 0x7FFFFFFF, 4},
         {0, 0, 100, 100},
         false,
         false,
         none,
         none,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferRect out;
        // Starts valid so that every case expecting an invalid result proves ClipTransferRect
        // clears the flag itself rather than leaving it as it was.
        out.valid = true;
        ClipTransferRect(out, c.src, c.dst, c.hasSrcClip ? &c.srcClip : nullptr, c.hasDstClip ? &c.dstClip : nullptr);
        ASSERT_EQ(c.want.valid, out.valid);
        if (!out.valid) continue;
        EXPECT_EQ(c.want.srcX, out.srcX);
        EXPECT_EQ(c.want.srcY, out.srcY);
        EXPECT_EQ(c.want.dstX, out.dstX);
        EXPECT_EQ(c.want.dstY, out.dstY);
        EXPECT_EQ(c.want.width, out.width);
        EXPECT_EQ(c.want.height, out.height);
    }
}

// ---- anchors ----

struct AnchorCase {
    const char* name;
    // Mode numbers are 0 normal, 1 add, 2 multiply, 3 colour key, 4 screen; kind is the source's
    // pixel format, 1 without alpha and 2 with it.
    int mode;
    int kind;
    int alpha;
    Px src, dst, want;
    // Packed with blue in the low byte, so source bytes {0x30, 0x20, 0x10} in memory order match
    // key 0x102030.
    int colorKey;
};

// Runs each case on one-pixel surfaces: writes the four bytes directly in memory order, picks the
// kernel the same way the pixman test does, and compares all four result bytes, so a changed
// fourth byte fails too. An ASSERT failing inside the loop returns from this helper and skips the
// remaining cases.
void RunAnchors(int targetBits, const std::vector<AnchorCase>& cases)
{
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSurface src, dst;
        ASSERT_FALSE(src.Create(1, 1, static_cast<ISurface::PIXEL_BITS>(c.kind), 0));
        ASSERT_FALSE(dst.Create(1, 1, static_cast<ISurface::PIXEL_BITS>(targetBits), 0));
        for (int i = 0; i < 4; ++i) {
            src.GetLine(0)[i] = static_cast<std::uint8_t>(c.src[i]);
            dst.GetLine(0)[i] = static_cast<std::uint8_t>(c.dst[i]);
        }
        // The last argument is true only for constant alpha 255; the same alpha then goes to the
        // kernel, so "zero total alpha" with alpha 0 exercises the non-full variant.
        const TPixelKernel kernel = SelectPixelKernel(targetBits, c.mode, c.kind, c.alpha == 255);
        ASSERT_NE(nullptr, kernel);
        kernel(src, dst, TransferRect{0, 0, 0, 0, 1, 1, true}, c.alpha, c.colorKey);
        const std::uint8_t* got = dst.GetLine(0);
        EXPECT_EQ(c.want, (Px{got[0], got[1], got[2], got[3]}));
    }
}

// Every expected value here keeps the target's fourth byte except the plain copy. Worked example
// for "normal constant alpha" on blue: 0 + (255 * 128 >> 8) = 127; on green 255 + (-255 * 128 >>
// 8) = 255 - 128 = 127, the arithmetic shift flooring the negative step.
TEST(PixelKernelTest, AnchorsOnOpaqueTarget)
{
    RunAnchors(ISurface::PIXEL_BITS_BGRX32,
               {
                   {"copy takes the fourth byte too", 0, 1, 255, {1, 2, 3, 77}, {9, 9, 9, 9}, {1, 2, 3, 77}, 0},
                   {"normal constant alpha", 0, 1, 128, {255, 0, 100, 1}, {0, 255, 100, 9}, {127, 127, 100, 9}, 0},
                   {"white at alpha 255 over black is white",
                    0,
                    2,
                    255,
                    {255, 255, 255, 255},
                    {0, 0, 0, 7},
                    {255, 255, 255, 7},
                    0},
                   {"an opaque pixel over a darker one is itself",
                    0,
                    2,
                    255,
                    {100, 150, 200, 255},
                    {0, 50, 100, 7},
                    {100, 150, 200, 7},
                    0},
                   {"shift floors negative steps", 0, 2, 255, {0, 0, 0, 1}, {255, 255, 255, 0}, {254, 254, 254, 0}, 0},
                   {"source alpha 0 leaves target", 0, 2, 255, {9, 9, 9, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}, 0},
                   {"normal both alphas", 0, 2, 128, {255, 255, 255, 128}, {0, 0, 0, 0}, {63, 63, 63, 0}, 0},
                   {"add saturates 200 + 100", 1, 1, 255, {200, 10, 0, 0}, {100, 20, 255, 3}, {255, 30, 255, 3}, 0},
                   {"add constant alpha", 1, 1, 128, {200, 10, 0, 0}, {100, 20, 255, 3}, {200, 25, 255, 3}, 0},
                   {"add source alpha", 1, 2, 255, {200, 255, 0, 128}, {10, 20, 30, 3}, {110, 147, 30, 3}, 0},
                   {"add both alphas", 1, 2, 128, {200, 10, 0, 255}, {100, 20, 30, 3}, {199, 24, 30, 3}, 0},
                   {"multiply 128 by 128 is 64", 2, 1, 255, {128, 255, 0, 0}, {128, 200, 200, 3}, {64, 199, 0, 3}, 0},
                   {"multiply constant alpha", 2, 1, 128, {0, 255, 0, 0}, {200, 200, 0, 3}, {100, 199, 0, 3}, 0},
                   {"multiply source alpha", 2, 2, 255, {0, 255, 0, 128}, {200, 200, 100, 3}, {100, 199, 50, 3}, 0},
                   {"screen 128 onto 128 is 192", 4, 1, 255, {128, 255, 0, 0}, {128, 0, 0, 3}, {192, 255, 0, 3}, 0},
                   {"screen constant alpha", 4, 1, 128, {255, 0, 0, 0}, {0, 9, 0, 3}, {127, 9, 0, 3}, 0},
                   {"screen source alpha", 4, 2, 255, {255, 0, 0, 128}, {128, 9, 0, 3}, {192, 9, 0, 3}, 0},
                   {"key pixel untouched whatever its alpha",
                    3,
                    2,
                    255,
                    {0x30, 0x20, 0x10, 0x99},
                    {1, 2, 3, 4},
                    {1, 2, 3, 4},
                    0x102030},
                   {"key mode copies colour only",
                    3,
                    1,
                    255,
                    {0x31, 0x20, 0x10, 0x99},
                    {1, 2, 3, 4},
                    {0x31, 0x20, 0x10, 4},
                    0x102030},
                   {"key mode constant alpha ignores source alpha",
                    3,
                    2,
                    128,
                    {255, 0, 0, 0},
                    {0, 0, 0, 4},
                    {127, 0, 0, 4},
                    0x102030},
               });
}

// Results carry a real alpha here. "float form": new alpha 128 + 64 * 127 / 255 is about 159.9,
// stored as 159; colour (200 * 128 + 100 * 31.9) / 159.9 is about 180. An opaque source makes the
// target opaque whatever its own fourth byte holds.
TEST(PixelKernelTest, AnchorsOnAlphaTarget)
{
    RunAnchors(
        ISurface::PIXEL_BITS_BGRA32,
        {
            {"opaque copy makes the target opaque", 0, 1, 255, {1, 2, 3, 0}, {9, 9, 9, 9}, {1, 2, 3, 255}, 0},
            {"constant alpha onto transparent", 0, 1, 128, {200, 0, 0, 0}, {50, 50, 50, 0}, {199, 0, 0, 128}, 0},
            {"float form half over opaque black",
             0,
             2,
             255,
             {255, 255, 255, 128},
             {0, 0, 0, 255},
             {128, 128, 128, 255},
             0},
            {"float form", 0, 2, 255, {200, 200, 200, 128}, {100, 100, 100, 64}, {180, 180, 180, 159}, 0},
            {"float form source alpha 0 keeps target",
             0,
             2,
             255,
             {1, 1, 1, 0},
             {100, 100, 100, 200},
             {100, 100, 100, 200},
             0},
            {"both alphas 0 leave target untouched", 0, 2, 255, {9, 9, 9, 0}, {1, 2, 3, 0}, {1, 2, 3, 0}, 0},
            {"both alphas weight the source", 0, 2, 128, {200, 200, 200, 255}, {0, 0, 0, 0}, {198, 198, 198, 127}, 0},
            {"zero total alpha untouched", 0, 2, 0, {200, 200, 200, 255}, {5, 6, 7, 0}, {5, 6, 7, 0}, 0},
            {"add opaque onto transparent", 1, 1, 255, {200, 0, 0, 0}, {100, 0, 0, 0}, {199, 0, 0, 255}, 0},
            {"add opaque onto opaque saturates", 1, 1, 255, {200, 0, 0, 0}, {100, 0, 0, 255}, {254, 0, 0, 255}, 0},
            {"multiply opaque onto opaque", 2, 1, 255, {128, 0, 0, 0}, {128, 0, 0, 255}, {63, 0, 0, 255}, 0},
            {"multiply opaque onto transparent shows source",
             2,
             1,
             255,
             {128, 0, 0, 0},
             {128, 0, 0, 0},
             {127, 0, 0, 255},
             0},
            {"screen opaque onto opaque", 4, 1, 255, {128, 0, 0, 0}, {128, 0, 0, 255}, {191, 0, 0, 255}, 0},
            {"key mode opaque copy", 3, 2, 255, {7, 8, 9, 0}, {1, 2, 3, 4}, {7, 8, 9, 255}, 0x102030},
            {"key pixel untouched", 3, 2, 128, {0x30, 0x20, 0x10, 0}, {1, 2, 3, 4}, {1, 2, 3, 4}, 0x102030},
        });
}

// Two targets, five modes, two kinds and two full flags make 40 combinations, and all of them must
// answer; the four key-mode answers for kind 2 reuse the kind 1 kernels, leaving 36 distinct ones.
TEST(PixelKernelTest, SelectionCoversThirtySixKernelsAndRefusesTheRest)
{
    int found = 0;
    for (int bits : {1, 2})
        for (int mode = 0; mode < 5; ++mode)
            for (int kind : {1, 2})
                for (bool full : {false, true})
                    if (SelectPixelKernel(bits, mode, kind, full)) ++found;
    EXPECT_EQ(40, found); // colour-key mode answers for both kinds with its two kernels
    // Target bits 0, modes 5 and -1, and kind 0 each lie outside the enumerated ranges and must
    // yield no kernel.
    EXPECT_EQ(nullptr, SelectPixelKernel(0, 0, 1, true));
    EXPECT_EQ(nullptr, SelectPixelKernel(1, 5, 1, true));
    EXPECT_EQ(nullptr, SelectPixelKernel(1, -1, 1, true));
    EXPECT_EQ(nullptr, SelectPixelKernel(2, 0, 0, true));
    // Same pointer for both source kinds, so key mode never reads a per-pixel alpha.
    EXPECT_EQ(SelectPixelKernel(1, 3, 1, true), SelectPixelKernel(1, 3, 2, true));
}

TEST(PixelKernelTest, RectangleOutsideASurfaceDrawsNothing)
{
    CSurface src, dst;
    ASSERT_FALSE(src.Create(4, 4, ISurface::PIXEL_BITS_BGRA32, 0));
    ASSERT_FALSE(dst.Create(4, 4, ISurface::PIXEL_BITS_BGRA32, 0));
    src.Fill(-1);
    dst.Fill(0);
    // A rectangle reaching past either surface is refused whole rather than trimmed: had this one
    // been clipped to three columns, target pixel 0,0 would have received source pixel 1,0 and no
    // longer read 0.
    CopyPixels(src, dst, TransferRect{1, 0, 0, 0, 4, 1, true}); // one column past the source
    CopyPixels(src, dst, TransferRect{0, 0, 0, 3, 1, 2, true}); // one row past the target
    CopyPixels(src, dst, TransferRect{-1, 0, 0, 0, 1, 1, true});
    EXPECT_EQ(0, dst.GetPixel(TPoint<int>(0, 0)));
    EXPECT_EQ(0, dst.GetPixel(TPoint<int>(0, 3)));
    CSurface mask;
    ASSERT_FALSE(mask.Create(4, 4, ISurface::PIXEL_BITS_A8, 0));
    // An A8 mask as source into a 32-bit target draws nothing, leaving pixel 0,0 at 0.
    CopyPixels(mask, dst, TransferRect{0, 0, 0, 0, 1, 1, true});
    EXPECT_EQ(0, dst.GetPixel(TPoint<int>(0, 0)));
    // Only the rectangle is touched.
    CopyPixels(src, dst, TransferRect{1, 1, 2, 1, 2, 2, true});
    EXPECT_EQ(0, dst.GetPixel(TPoint<int>(1, 1)));
    EXPECT_EQ(-1, dst.GetPixel(TPoint<int>(2, 1)));
    EXPECT_EQ(-1, dst.GetPixel(TPoint<int>(3, 2)));
    EXPECT_EQ(0, dst.GetPixel(TPoint<int>(3, 3)));
}

// The first two cases have whole rows of equal width, where the rows are one run of memory; a
// wider target or part rows break that run, and every case must give the same per-pixel result.
TEST(PixelKernelTest, CopyMovesExactlyTheRectangleWhetherRowsFormOneBlockOrNot)
{
    struct SCase {
        const char* name;
        int sourceWidth;
        int targetWidth;
        TransferRect rect;
    };
    const SCase cases[] = {
        {"whole surfaces of one width", 8, 8, {0, 0, 0, 0, 8, 6, true}},
        {"a band of whole rows", 8, 8, {0, 1, 0, 3, 8, 2, true}},
        {"into a wider target", 8, 11, {0, 0, 3, 0, 8, 6, true}},
        {"part of each row", 8, 8, {2, 0, 1, 1, 5, 4, true}},
    };
    for (const SCase& c : cases) {
        CSurface src, dst;
        ASSERT_FALSE(src.Create(c.sourceWidth, 6, ISurface::PIXEL_BITS_BGRX32, 0));
        ASSERT_FALSE(dst.Create(c.targetWidth, 6, ISurface::PIXEL_BITS_BGRX32, 0));
        // Each source pixel's bytes name its place; the target starts all 0xFF.
        for (int y = 0; y < 6; ++y) {
            std::uint8_t* row = src.GetLine(y);
            for (int x = 0; x < c.sourceWidth; ++x) {
                const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 9};
                std::memcpy(row + 4 * x, pixel, 4);
            }
            std::memset(dst.GetLine(y), 0xFF, static_cast<std::size_t>(c.targetWidth) * 4);
        }
        const TransferRect& r = c.rect;
        CopyPixels(src, dst, r);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < c.targetWidth; ++x) {
                // Membership is tested in target coordinates; the matching source pixel is found
                // by undoing the offset, so in "into a wider target" target 5,2 must equal source
                // 5-3+0 = 2, 2, bytes {2, 2, 7, 9}.
                const bool inside = x >= r.dstX && x < r.dstX + r.width && y >= r.dstY && y < r.dstY + r.height;
                const std::uint8_t* got = dst.GetLine(y) + 4 * x;
                const std::uint8_t* want =
                    inside ? src.GetLine(y - r.dstY + r.srcY) + 4 * (x - r.dstX + r.srcX) : nullptr;
                // All four bytes are compared, so the copy must carry the source's fourth byte (9)
                // onto this opaque target as well, and bytes outside the rectangle must still be
                // 0xFF.
                for (int b = 0; b < 4; ++b)
                    EXPECT_EQ(want ? want[b] : 0xFF, got[b]) << c.name << " at " << x << ", " << y << " byte " << b;
            }
    }
}

} // namespace
} // namespace velisto
