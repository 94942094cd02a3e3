// Per-pixel path of transformed layers: resampling along a fixed-point walk, bilinear runs four pixels at a time.
#include "display/pixel_resample.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velisto {

namespace {

using Byte = std::uint8_t;

inline int Blend(int tl, int tr, int bl, int br, int wTL, int wTR, int wBL, int wBR)
{
    return ((tl * wTL) >> 8) + ((tr * wTR) >> 8) + ((bl * wBL) >> 8) + ((br * wBR) >> 8);
}

struct Sources {
    ISurface& src;
    ISurface* mask;
    int bpp, alphaByte, mbpp, mOffset;
    bool opaque;
};

// The reference for every output pixel; the lanes below must match it bit for bit.
void SamplePixel(const Sources& s, const ResampleWalk& w, std::int64_t xs, std::int64_t ys, Byte* out)
{
    const int bpp = s.bpp, alphaByte = s.alphaByte, mbpp = s.mbpp, mOffset = s.mOffset;
    // Up to a texel before the first column or row shows that edge, as up to a texel past the last one does.
    if ((xs >> 16) == w.minX - 1) xs = static_cast<std::int64_t>(w.minX) * 65536;
    if ((ys >> 16) == w.minY - 1) ys = static_cast<std::int64_t>(w.minY) * 65536;
    const auto sx = static_cast<int>(xs >> 16), sy = static_cast<int>(ys >> 16);
    if (sx < w.minX || sx > w.maxX || sy < w.minY || sy > w.maxY) {
        std::memset(out, 0, static_cast<std::size_t>(bpp));
        return;
    }
    const Byte* tl = s.src.GetLine(sy) + static_cast<std::size_t>(sx) * bpp;
    const Byte* mtl = s.mask ? s.mask->GetLine(sy) + static_cast<std::size_t>(sx) * mbpp : nullptr;
    const int sourceAlpha = s.opaque ? 255 : tl[alphaByte];
    if (!w.filter || sx + 1 > w.maxX || sy + 1 > w.maxY) {
        std::memcpy(out, tl, static_cast<std::size_t>(bpp));
        if (s.opaque) out[alphaByte] = 255;
        if (mtl) out[alphaByte] = static_cast<Byte>((sourceAlpha * (mtl[mOffset] + 1)) >> 8);
        return;
    }
    const int fx8 = static_cast<int>((xs >> 8) & 0xFF), fy8 = static_cast<int>((ys >> 8) & 0xFF);
    const int wTL = (((256 - fy8) * (255 - fx8)) >> 8) + 1, wTR = (((256 - fy8) * fx8) >> 8) + 1;
    const int wBL = (((fy8 + 1) * (255 - fx8)) >> 8) + 1, wBR = (((fy8 + 1) * fx8) >> 8) + 1;
    const Byte* bl = s.src.GetLine(sy + 1) + static_cast<std::size_t>(sx) * bpp;
    const int colours = mtl ? alphaByte : bpp;
    for (int i = 0; i < colours; ++i)
        out[i] = static_cast<Byte>(Blend(tl[i], tl[i + bpp], bl[i], bl[i + bpp], wTL, wTR, wBL, wBR));
    if (s.opaque && !mtl) out[alphaByte] = 255;
    if (mtl) {
        const Byte* mbl = s.mask->GetLine(sy + 1) + static_cast<std::size_t>(sx) * mbpp;
        const int a = s.opaque
            ? 255
            : Blend(tl[alphaByte], tl[alphaByte + bpp], bl[alphaByte], bl[alphaByte + bpp], wTL, wTR, wBL, wBR);
        const int m = Blend(mtl[mOffset], mtl[mOffset + mbpp], mbl[mOffset], mbl[mOffset + mbpp], wTL, wTR, wBL, wBR);
        out[alphaByte] = static_cast<Byte>((a * (m + 1)) >> 8);
    }
}

#if defined(__SSE2__)

using V = __m128i;

// The source rows as one block: row y starts at base + y * pitch.
struct Rows {
    const Byte* base;
    std::ptrdiff_t pitch;
};

// True when GetLine walks one block with a fixed pitch, so the lanes may address rows themselves, and
// positions inside the image fit 16.16 in 32-bit lanes.
bool BlockRows(ISurface& src, Rows& rows)
{
    const int h = src.GetHeight();
    const Byte* first = src.GetLine(0);
    if (!first || h < 2 || h > 32767 || src.GetWidth() > 32767) return false;
    rows.base = first;
    rows.pitch = src.GetLine(1) - first;
    return rows.pitch >= 4 * static_cast<std::ptrdiff_t>(src.GetWidth()) &&
        src.GetLine(h - 1) == first + rows.pitch * (h - 1);
}

// The bilinear branch of SamplePixel: all four neighbours readable.
inline bool Inside(const ResampleWalk& w, std::int64_t xs, std::int64_t ys)
{
    const std::int64_t sx = xs >> 16, sy = ys >> 16;
    return sx >= w.minX && sx < w.maxX && sy >= w.minY && sy < w.maxY;
}

// Two neighbouring pixels' bytes as 16-bit lanes.
inline V Widen(const Byte* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const V*>(p)), _mm_setzero_si128());
}

// One pixel's four channels twice: the left neighbour times its weight plus the right one times its.
inline V Pair(const Byte* top, const Byte* bottom, V wTop, V wBottom)
{
    return _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(Widen(top), wTop), 8),
                         _mm_srli_epi16(_mm_mullo_epi16(Widen(bottom), wBottom), 8));
}

// Two pixels' halves added: eight 16-bit lanes, the channels of both pixels.
inline V Sum(V p0, V p1) { return _mm_add_epi16(_mm_unpacklo_epi64(p0, p1), _mm_unpackhi_epi64(p0, p1)); }

// Pixels [0, n) of a run in which every sample is Inside. Four samples' x and y sit in 32-bit lanes: inside
// the image they stay below 2^31, so the lanes are exact.
void BilinearRun(Byte* out, int n, std::int64_t xs, std::int64_t ys, const ResampleWalk& w, const Rows& rows)
{
    const V one = _mm_set1_epi32(1), low = _mm_set1_epi32(0xFF);
    const V alphaBits = w.opaque ? _mm_set1_epi32(static_cast<int>(0xFF000000u)) : _mm_setzero_si128();
    const auto lane = [](std::int64_t v) { return static_cast<int>(static_cast<std::uint32_t>(v)); };
    V xv = _mm_set_epi32(lane(xs + 3 * w.stepXx), lane(xs + 2 * w.stepXx), lane(xs + w.stepXx), lane(xs));
    V yv = _mm_set_epi32(lane(ys + 3 * w.stepXy), lane(ys + 2 * w.stepXy), lane(ys + w.stepXy), lane(ys));
    const V stepX = _mm_set1_epi32(lane(4 * w.stepXx)), stepY = _mm_set1_epi32(lane(4 * w.stepXy));
    for (int i = 0; i + 4 <= n; i += 4, out += 16) {
        // Weights as in SamplePixel; every product stays below 65536, so 16-bit multiplies of the low halves
        // (the high halves are zero) are exact.
        const V fx = _mm_and_si128(_mm_srli_epi32(xv, 8), low), fy = _mm_and_si128(_mm_srli_epi32(yv, 8), low);
        const V rx = _mm_sub_epi32(_mm_set1_epi32(255), fx), ry = _mm_sub_epi32(_mm_set1_epi32(256), fy);
        const V fy1 = _mm_add_epi32(fy, one);
        const auto weight = [&](V a, V b) { return _mm_add_epi32(_mm_srli_epi32(_mm_mullo_epi16(a, b), 8), one); };
        // Per pixel: the left weight in the low 16 bits, the right one in the high 16 bits.
        const V top = _mm_or_si128(weight(ry, rx), _mm_slli_epi32(weight(ry, fx), 16));
        const V bottom = _mm_or_si128(weight(fy1, rx), _mm_slli_epi32(weight(fy1, fx), 16));
        // Each pixel's two weights spread over its left and right neighbours' four channels.
        const V top01 = _mm_unpacklo_epi16(top, top), top23 = _mm_unpackhi_epi16(top, top);
        const V bottom01 = _mm_unpacklo_epi16(bottom, bottom), bottom23 = _mm_unpackhi_epi16(bottom, bottom);
        const V wt[4] = {_mm_unpacklo_epi32(top01, top01), _mm_unpackhi_epi32(top01, top01),
                         _mm_unpacklo_epi32(top23, top23), _mm_unpackhi_epi32(top23, top23)};
        const V wb[4] = {_mm_unpacklo_epi32(bottom01, bottom01), _mm_unpackhi_epi32(bottom01, bottom01),
                         _mm_unpacklo_epi32(bottom23, bottom23), _mm_unpackhi_epi32(bottom23, bottom23)};
        V pairs[4];
        for (int k = 0; k < 4; ++k, xs += w.stepXx, ys += w.stepXy) {
            const Byte* p = rows.base + (ys >> 16) * rows.pitch + (xs >> 16) * 4;
            pairs[k] = Pair(p, p + rows.pitch, wt[k], wb[k]);
        }
        // A channel's four terms add up to at most 255 (each term is at most its weight - 1, and the four
        // weights add up to at most 259), so the saturating pack keeps every value.
        _mm_storeu_si128(reinterpret_cast<V*>(out),
                         _mm_or_si128(_mm_packus_epi16(Sum(pairs[0], pairs[1]), Sum(pairs[2], pairs[3])), alphaBits));
        xv = _mm_add_epi32(xv, stepX);
        yv = _mm_add_epi32(yv, stepY);
    }
}

// One row: pixels outside the run of Inside samples one by one, the run in lanes. The samples of a row lie on
// a line, so each bound of the rectangle holds on one side of a point and the Inside ones form one run.
void ResampleRow(const Sources& s, const ResampleWalk& w, const Rows& rows, Byte* out, int width, std::int64_t xs,
                 std::int64_t ys)
{
    int x = 0;
    while (x < width) {
        if (!Inside(w, xs + x * w.stepXx, ys + x * w.stepXy)) {
            SamplePixel(s, w, xs + x * w.stepXx, ys + x * w.stepXy, out + x * 4);
            ++x;
            continue;
        }
        // The end of the run: the first sample after x that is not Inside.
        int inside = x, outside = width;
        while (outside - inside > 1) {
            const int mid = inside + (outside - inside) / 2;
            if (Inside(w, xs + mid * w.stepXx, ys + mid * w.stepXy))
                inside = mid;
            else
                outside = mid;
        }
        const int run = (outside - x) & ~3;
        BilinearRun(out + x * 4, run, xs + x * w.stepXx, ys + x * w.stepXy, w, rows);
        for (x += run; x < outside; ++x) SamplePixel(s, w, xs + x * w.stepXx, ys + x * w.stepXy, out + x * 4);
    }
}

#endif

} // namespace

void ResamplePixels(ISurface& source, ISurface* mask, ISurface& work, const ResampleWalk& requested)
{
    // Bounds past the image's edges never let a sample read outside it.
    ResampleWalk walk = requested;
    walk.minX = std::max(walk.minX, 0);
    walk.minY = std::max(walk.minY, 0);
    walk.maxX = std::min(walk.maxX, source.GetWidth() - 1);
    walk.maxY = std::min(walk.maxY, source.GetHeight() - 1);
    const int bpp = source.GetBytesPerPixel();
    const int mbpp = mask ? mask->GetBytesPerPixel() : 0;
    const Sources sources{source, mask, bpp, bpp - 1, mbpp, mbpp - 1, walk.opaque && bpp == 4};
    source.Lock();
    work.Lock();
    if (mask) mask->Lock();
    const int ww = work.GetWidth(), wh = work.GetHeight();
    std::int64_t rowX = walk.rowX, rowY = walk.rowY;
#if defined(__SSE2__)
    Rows rows{};
    if (walk.filter && !mask && bpp == 4 && work.GetBytesPerPixel() == 4 && BlockRows(source, rows)) {
        for (int oy = 0; oy < wh; ++oy, rowX += walk.stepYx, rowY += walk.stepYy) {
            if (Byte* out = work.GetLine(oy)) ResampleRow(sources, walk, rows, out, ww, rowX, rowY);
        }
        return;
    }
#endif
    for (int oy = 0; oy < wh; ++oy, rowX += walk.stepYx, rowY += walk.stepYy) {
        Byte* out = work.GetLine(oy);
        std::int64_t xs = rowX, ys = rowY;
        for (int ox = 0; ox < ww; ++ox, xs += walk.stepXx, ys += walk.stepXy, out += bpp)
            SamplePixel(sources, walk, xs, ys, out);
    }
}

} // namespace velisto
