// Targets without alpha: the blending kernels that leave the fourth target byte alone, and the kernel table.
#include "display/pixel_kernels.h"

#include <atomic>
#include <cstring>

#include "display/pixel_kernels_rows.h"

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace velisto {

namespace {

using namespace kernel_rows;

// Rows that follow one another without a gap in both surfaces are copied as one block, so the C library
// takes its fastest way for large copies.
void CopyRows(ISurface& source, ISurface& target, const TransferRect& r, int, int)
{
    // The alpha and key arguments are ignored; an invalid or empty rect copies nothing.
    if (!r.valid || r.width <= 0 || r.height <= 0) return;
    // One rect that does not fit either surface cancels the whole copy, so no rows are copied in
    // part.
    if (!Fits(source, r.srcX, r.srcY, r.width, r.height) || !Fits(target, r.dstX, r.dstY, r.width, r.height)) return;
    source.Lock();
    target.Lock();
    const auto row = static_cast<std::size_t>(r.width) * 4;
    const Byte* from = nullptr;
    Byte* to = nullptr;
    std::size_t bytes = 0;
    for (int y = 0; y < r.height; ++y) {
        const Byte* s = source.GetLine(r.srcY + y);
        Byte* d = target.GetLine(r.dstY + y);
        // A missing line ends the copy; the block gathered so far is still written after the loop.
        if (!s || !d) break;
        s += static_cast<std::size_t>(r.srcX) * 4;
        d += static_cast<std::size_t>(r.dstX) * 4;
        // With a width of 100, each row is 400 bytes; if both surfaces also step 400 bytes per
        // line, every row joins one memcpy.
        if (bytes && s == from + bytes && d == to + bytes) {
            bytes += row;
            continue;
        }
        if (bytes) std::memcpy(to, from, bytes);
        from = s;
        to = d;
        bytes = row;
    }
    if (bytes) std::memcpy(to, from, bytes);
}

// ---- targets without alpha: the fourth target byte is left alone ----

struct NormalOpaqueK {
    static void P(Byte* d, const Byte* s, int k)
    {
        // The difference moves d toward s by k/256: d=100, s=200, k=128 gives 150, and d=200,
        // s=100 gives 150 as well.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(d[c] + ((k * (s[c] - d[c])) >> 8));
    }
};
// An opaque source pixel is a copy: the blend with weight 255 would stop one level short of it.
struct NormalAlpha {
    static void P(Byte* d, const Byte* s, int)
    {
        const int sa = s[3];
        if (!sa) return;
        // With d=0 and s=255, a weight of 255 gives 255*255>>8 = 254, while 256 gives exactly 255.
        const int f = sa == 255 ? 256 : sa;
        for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(d[c] + ((f * (s[c] - d[c])) >> 8));
    }
};
struct NormalAlphaK {
    static void P(Byte* d, const Byte* s, int k)
    {
        const int sa = s[3];
        if (!sa) return;
        // The constant alpha scales the difference first, then the source alpha scales it again; a
        // fully transparent source pixel is skipped.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(d[c] + ((sa * ((k * (s[c] - d[c])) >> 8)) >> 8));
    }
};
struct AddOpaque {
    static void P(Byte* d, const Byte* s, int)
    {
        // The sum can reach 510, so it goes through Sat before the narrowing cast.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(Sat(d[c] + s[c]));
    }
};
struct AddOpaqueK {
    static void P(Byte* d, const Byte* s, int k)
    {
        for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(Sat(d[c] + ((k * s[c]) >> 8)));
    }
};
struct AddAlpha {
    static void P(Byte* d, const Byte* s, int)
    {
        const int sa = s[3];
        if (!sa) return;
        // For these non-negative values, /256 gives the same result as >>8.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(Sat(d[c] + (s[c] * sa) / 256));
    }
};
struct AddAlphaK {
    static void P(Byte* d, const Byte* s, int k)
    {
        const int sa = s[3];
        if (!sa) return;
        for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(Sat(d[c] + ((sa * ((k * s[c]) >> 8)) >> 8)));
    }
};
struct MultiplyOpaque {
    static void P(Byte* d, const Byte* s, int)
    {
        // For example s=128 and d=200 give 100; the fourth byte of d is not touched.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>((s[c] * d[c]) >> 8);
    }
};
struct MultiplyOpaqueK {
    static void P(Byte* d, const Byte* s, int k)
    {
        // k pulls the source toward white before the multiply: with k=0 the factor is 255, leaving
        // d nearly as it was.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>((d[c] * (255 - ((k * (255 - s[c])) >> 8))) >> 8);
    }
};
struct MultiplyAlpha {
    static void P(Byte* d, const Byte* s, int)
    {
        const int sa = s[3];
        if (!sa) return;
        // Source alpha weakens the darkening the same way k does in MultiplyOpaqueK.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>((d[c] * (255 - (((255 - s[c]) * sa) >> 8))) >> 8);
    }
};
struct MultiplyAlphaK {
    static void P(Byte* d, const Byte* s, int k)
    {
        const int sa = s[3];
        if (!sa) return;
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<Byte>((d[c] * (255 - ((sa * ((k * (255 - s[c])) >> 8)) >> 8))) >> 8);
    }
};
struct ScreenOpaque {
    static void P(Byte* d, const Byte* s, int)
    {
        // For example s=128 and d=128 give 128+128-64 = 192.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(Sat(s[c] + d[c] - (s[c] * d[c]) / 256));
    }
};
struct ScreenOpaqueK {
    static void P(Byte* d, const Byte* s, int k)
    {
        for (int c = 0; c < 3; ++c) {
            const int x = (k * s[c]) >> 8;
            d[c] = static_cast<Byte>(Sat(d[c] + x - ((d[c] * x) >> 8)));
        }
    }
};
struct ScreenAlpha {
    static void P(Byte* d, const Byte* s, int)
    {
        const int sa = s[3];
        if (!sa) return;
        for (int c = 0; c < 3; ++c) {
            const int x = (s[c] * sa) / 256;
            d[c] = static_cast<Byte>(Sat(d[c] + x - (d[c] * x) / 256));
        }
    }
};
struct ScreenAlphaK {
    static void P(Byte* d, const Byte* s, int k)
    {
        const int sa = s[3];
        if (!sa) return;
        for (int c = 0; c < 3; ++c) {
            // The source colour is scaled by k, then by its alpha, before the screen formula uses
            // it.
            const int x = (sa * ((k * s[c]) >> 8)) >> 8;
            d[c] = static_cast<Byte>(Sat(d[c] + x - ((d[c] * x) >> 8)));
        }
    }
};
struct KeyCopy {
    static void P(Byte* d, const Byte* s, int)
    {
        // Only the colour bytes are copied; skipping pixels that match the key is done by Lanes,
        // not here.
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    }
};

// ---- whole vectors at a time: SSE2 everywhere, AVX2 where the CPU has it ----

#if defined(__SSE2__)

namespace lanes16 {
// Four pixels in SSE2 lanes.
struct W {
    using V = __m128i;
    // Pixels per vector at 4 bytes each; the shared lane code steps rows by this count.
    static constexpr int kPixels = 4;
    static V Load(const Byte* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
    static void Store(Byte* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
    static V Zero() { return _mm_setzero_si128(); }
    static V Set16(int v) { return _mm_set1_epi16(static_cast<short>(v)); }
    static V Set32(std::uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); }
    static V And(V a, V b) { return _mm_and_si128(a, b); }
    static V AndNot(V a, V b) { return _mm_andnot_si128(a, b); }
    static V Or(V a, V b) { return _mm_or_si128(a, b); }
    static V Add16(V a, V b) { return _mm_add_epi16(a, b); }
    static V Sub16(V a, V b) { return _mm_sub_epi16(a, b); }
    static V AddsU8(V a, V b) { return _mm_adds_epu8(a, b); }
    // Signed and unsigned high halves of 16-bit products: the shared code picks one by whether its
    // factors may be negative.
    static V MulHi16(V a, V b) { return _mm_mulhi_epi16(a, b); }
    static V MulHiU16(V a, V b) { return _mm_mulhi_epu16(a, b); }
    static V CmpEq32(V a, V b) { return _mm_cmpeq_epi32(a, b); }
    template <int N>
    static V Shl16(V v)
    {
        return _mm_slli_epi16(v, N);
    }
    template <int N>
    static V Shr16(V v)
    {
        return _mm_srli_epi16(v, N);
    }
    // Comparison masks are all ones or all zeros per lane, so the AND/ANDNOT pair picks whole
    // lanes.
    static V Select(V mask, V yes, V no) { return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no)); }
    static bool All(V mask) { return _mm_movemask_epi8(mask) == 0xFFFF; }
    // Each pixel's alpha (times 256 when High) in both of its 16-bit lanes.
    template <bool High>
    static V AlphaWords(V s)
    {
        // The alpha byte stays at the top of the pixel, and a copy shifted by 16 lands in the high
        // byte of the lower word, giving alpha times 256 in both words.
        if constexpr (High) {
            const V a = _mm_and_si128(s, Set32(0xFF000000u));
            return _mm_or_si128(a, _mm_srli_epi32(a, 16));
        } else {
            // The alpha is moved to the low byte and copied into the upper word, giving plain
            // alpha in both 16-bit lanes.
            const V a = _mm_srli_epi32(s, 24);
            return _mm_or_si128(a, _mm_slli_epi32(a, 16));
        }
    }
};
#include "display/pixel_kernels_lanes.h"
} // namespace lanes16

#endif

#if defined(__SSE2__) && defined(__x86_64__) && defined(__GNUC__)
// Marks the builds where the AVX2 lanes are compiled; the runtime CPU check still decides whether
// they run.
#define VELISTO_LANES32 1
// Everything up to the matching pop may use AVX2; only called after the CPU was seen to have it.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif

namespace lanes32 {
// Eight pixels in AVX2 lanes: each instruction works on two halves of four pixels.
struct W {
    using V = __m256i;
    static constexpr int kPixels = 8;
    static V Load(const Byte* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }
    static void Store(Byte* p, V v) { _mm256_storeu_si256(reinterpret_cast<V*>(p), v); }
    static V Zero() { return _mm256_setzero_si256(); }
    static V Set16(int v) { return _mm256_set1_epi16(static_cast<short>(v)); }
    static V Set32(std::uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
    static V And(V a, V b) { return _mm256_and_si256(a, b); }
    static V AndNot(V a, V b) { return _mm256_andnot_si256(a, b); }
    static V Or(V a, V b) { return _mm256_or_si256(a, b); }
    static V Add16(V a, V b) { return _mm256_add_epi16(a, b); }
    static V Sub16(V a, V b) { return _mm256_sub_epi16(a, b); }
    static V AddsU8(V a, V b) { return _mm256_adds_epu8(a, b); }
    static V MulHi16(V a, V b) { return _mm256_mulhi_epi16(a, b); }
    static V MulHiU16(V a, V b) { return _mm256_mulhi_epu16(a, b); }
    static V CmpEq32(V a, V b) { return _mm256_cmpeq_epi32(a, b); }
    template <int N>
    static V Shl16(V v)
    {
        return _mm256_slli_epi16(v, N);
    }
    template <int N>
    static V Shr16(V v)
    {
        return _mm256_srli_epi16(v, N);
    }
    // blendv picks by the top bit of each mask byte, which matches the SSE2 Select for all-ones or
    // all-zero masks.
    static V Select(V mask, V yes, V no) { return _mm256_blendv_epi8(no, yes, mask); }
    // All 32 bytes set fill the int mask, which reads as -1.
    static bool All(V mask) { return _mm256_movemask_epi8(mask) == -1; }
    template <bool High>
    static V AlphaWords(V s)
    {
        // Byte 3 of each pixel into the low (or, when High, the high) byte of both its 16-bit lanes.
        const int z = -1;
        const V pick = High ? _mm256_setr_epi8(z, 3, z, 3, z, 7, z, 7, z, 11, z, 11, z, 15, z, 15, z, 3, z, 3, z, 7, z,
                                               7, z, 11, z, 11, z, 15, z, 15)
                            : _mm256_setr_epi8(3, z, 3, z, 7, z, 7, z, 11, z, 11, z, 15, z, 15, z, 3, z, 3, z, 7, z, 7,
                                               z, 11, z, 11, z, 15, z, 15, z);
        return _mm256_shuffle_epi8(s, pick);
    }
};
#include "display/pixel_kernels_lanes.h"
} // namespace lanes32

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

// The lanes of the widest kind chosen, SSE2 lanes for four or more pixels left, then the per-pixel op for the
// rest of the row. Keyed: pixels whose colour equals the key keep the target.
template <typename P, bool Keyed>
struct Lanes {
    static void Row(Byte* __restrict d, const Byte* __restrict s, int n, int k, std::uint32_t key)
    {
        // i counts pixels already done; the scalar loop below finishes from there.
        int i = 0;
#if defined(__SSE2__)
        // The lanes hold the constant alpha as a byte; any other value takes the per-pixel op.
        if (k >= 0 && k <= 255) {
            // The lane width is read for each row, so SetKernelLanes takes effect on the next row
            // drawn.
            const int bytes = LaneBytes();
#if defined(VELISTO_LANES32)
            // The AVX2 rows return how many pixels they did from the row's start.
            if (bytes == 32) i = lanes32::Row<P, Keyed>(d, s, n, k, key);
#endif
            // The SSE2 rows start where AVX2 stopped, or at 0 when the setting is 16; their count
            // is added to i.
            if (bytes >= 16) i += lanes16::Row<P, Keyed>(d + 4 * i, s + 4 * i, n - i, k, key);
        }
#endif
        // Every leftover pixel, and every pixel when k is out of byte range or no lanes apply,
        // takes the per-pixel op here.
        for (d += 4 * i, s += 4 * i; i < n; ++i, d += 4, s += 4)
            if (!Keyed || !IsKey(s, key)) P::P(d, s, k);
    }
};

// Each pixel op is wrapped into a row runner of kernel type, with and without the colour key.
template <typename P>
constexpr TPixelKernel Vector = &Run<Lanes<P, false>>;
template <typename P>
constexpr TPixelKernel KeyedVector = &Run<Lanes<P, true>>;

// [mode 0-4][source: 0 opaque, 1 alpha][0 partial, 1 full]
const TPixelKernel g_opaqueTargetKernels[5][2][2] = {
    {{Vector<NormalOpaqueK>, &CopyRows}, {Vector<NormalAlphaK>, Vector<NormalAlpha>}},
    {{Vector<AddOpaqueK>, Vector<AddOpaque>}, {Vector<AddAlphaK>, Vector<AddAlpha>}},
    {{Plain<MultiplyOpaqueK>, Plain<MultiplyOpaque>}, {Plain<MultiplyAlphaK>, Plain<MultiplyAlpha>}},
    {{KeyedVector<NormalOpaqueK>, KeyedVector<KeyCopy>}, {KeyedVector<NormalOpaqueK>, KeyedVector<KeyCopy>}},
    {{Plain<ScreenOpaqueK>, Plain<ScreenOpaque>}, {Plain<ScreenAlphaK>, Plain<ScreenAlpha>}},
};

int WidestLanes()
{
#if defined(VELISTO_LANES32)
    // Sets up the CPU data that the feature test reads, so the test also works when called during
    // static initialisation.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return 32;
#endif
#if defined(__SSE2__)
    return 16;
#else
    return 0;
#endif
}

std::atomic<int>& LaneSetting()
{
    // Set once, on the first call, to the widest lanes this CPU runs; SetKernelLanes may narrow it
    // later.
    static std::atomic<int> bytes{WidestLanes()};
    return bytes;
}

} // namespace

// Relaxed order is enough, since no other data is published together with this setting.
int kernel_rows::LaneBytes() { return LaneSetting().load(std::memory_order_relaxed); }

int KernelLanes() { return kernel_rows::LaneBytes(); }

bool KernelLanesSupported(int bytes)
{
    // Zero means per-pixel ops only, which every CPU runs.
    if (bytes == 0) return true;
    // Kept apart from the current setting, so a width narrowed earlier can be widened again.
    static const int widest = WidestLanes();
    return (bytes == 16 || bytes == 32) && bytes <= widest;
}

void SetKernelLanes(int bytes)
{
    // An unsupported width is ignored and the current setting stays.
    if (KernelLanesSupported(bytes)) LaneSetting().store(bytes, std::memory_order_relaxed);
}

TPixelKernel SelectPixelKernel(int targetBits, int mode, int sourceKind, bool fullAlpha)
{
    // Only 32-bit targets have kernels; any other pixel format gets nullptr.
    if (targetBits != ISurface::PIXEL_BITS_BGRX32 && targetBits != ISurface::PIXEL_BITS_BGRA32) return nullptr;
    if (mode < 0 || mode > 4) return nullptr;
    if (sourceKind != SOURCE_OPAQUE && sourceKind != SOURCE_ALPHA) return nullptr;
    const int full = fullAlpha ? 1 : 0;
    // Targets with alpha take their kernels from kernel_rows; this file's table covers only
    // targets without alpha.
    if (targetBits == ISurface::PIXEL_BITS_BGRA32) return kernel_rows::AlphaTargetKernel(mode, sourceKind - 1, full);
    // The subtraction turns the two accepted source kinds into the table's indexes 0 and 1.
    return g_opaqueTargetKernels[mode][sourceKind - 1][full];
}

void CopyPixels(ISurface& source, ISurface& target, const TransferRect& rect, int alpha, int colorKey)
{
    // The alpha and key are passed through, but CopyRows does not use them.
    CopyRows(source, target, rect, alpha, colorKey);
}

} // namespace velisto
