// Shared parts of the blending kernels: the row runners, the scalar helpers and the SSE2 lane helpers.
#pragma once

#include <cstdint>

#include "display/pixel_kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velisto {
namespace kernel_rows {

using Byte = std::uint8_t;

// 255 when v has any bit above the low eight.
inline int Sat(int v) { return (v & ~0xFF) ? 255 : v; }

// v divided by o / 255, in single precision, truncated toward zero.
inline int Div(int v, float o255) { return static_cast<int>(static_cast<float>(v) / o255); }

inline bool IsKey(const Byte* s, std::uint32_t key)
{
    return (static_cast<std::uint32_t>(s[0]) | (static_cast<std::uint32_t>(s[1]) << 8) |
            (static_cast<std::uint32_t>(s[2]) << 16)) == key;
}

inline bool Fits(ISurface& surface, int x, int y, int width, int height)
{
    if (surface.GetBytesPerPixel() != 4 || x < 0 || y < 0) return false;
    return width <= surface.GetWidth() - x && height <= surface.GetHeight() - y;
}

// Op::Row (target row, source row, pixel count, constant alpha, key) blends one row.
template <typename Op>
void Run(ISurface& source, ISurface& target, const TransferRect& r, int alpha, int colorKey)
{
    if (!r.valid || r.width <= 0 || r.height <= 0) return;
    if (!Fits(source, r.srcX, r.srcY, r.width, r.height) || !Fits(target, r.dstX, r.dstY, r.width, r.height)) return;
    source.Lock();
    target.Lock();
    const auto key = static_cast<std::uint32_t>(colorKey) & 0xFFFFFFu;
    const auto srcOffset = static_cast<std::size_t>(r.srcX) * 4;
    const auto dstOffset = static_cast<std::size_t>(r.dstX) * 4;
    for (int y = 0; y < r.height; ++y) {
        const Byte* s = source.GetLine(r.srcY + y);
        Byte* d = target.GetLine(r.dstY + y);
        if (!s || !d) return;
        Op::Row(d + dstOffset, s + srcOffset, r.width, alpha, key);
    }
}

// Pixel ops: P (target pixel, source pixel, K) for kernels without a key.
template <typename Pixel>
struct PerPixel {
    static void Row(Byte* __restrict d, const Byte* __restrict s, int n, int k, std::uint32_t)
    {
        for (int i = 0; i < n; ++i, d += 4, s += 4) Pixel::P(d, s, k);
    }
};

template <typename Pixel>
struct PerPixelUnlessKey {
    static void Row(Byte* __restrict d, const Byte* __restrict s, int n, int k, std::uint32_t key)
    {
        for (int i = 0; i < n; ++i, d += 4, s += 4)
            if (!IsKey(s, key)) Pixel::P(d, s, k);
    }
};

template <typename Pixel>
constexpr TPixelKernel Plain = &Run<PerPixel<Pixel>>;

// The widest vector lanes the kernels use, in bytes: 32 (AVX2), 16 (SSE2) or 0 (one pixel at a time).
int LaneBytes();

// The kernels for targets with alpha: mode 0-4, source 0 opaque or 1 alpha, full 0 or 1.
TPixelKernel AlphaTargetKernel(int mode, int source, int full);

// ---- four pixels at a time: the same formulas in SSE2 lanes, bit-exact with the per-pixel ops ----

#if defined(__SSE2__)

using V = __m128i;

inline V Load(const Byte* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
inline void Store(Byte* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
inline V AlphaBytes() { return _mm_set1_epi32(static_cast<int>(0xFF000000u)); }
// The fourth 16-bit lane of each pixel, once pixels are widened to 16-bit lanes.
inline V AlphaLanes() { return _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0); }
inline V Lo(V v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
inline V Hi(V v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
// Every colour lane packed here already lies in 0-255 (the fourth lane is replaced afterwards).
inline V Pack(V lo, V hi) { return _mm_packus_epi16(lo, hi); }
// Each pixel's fourth lane copied to all four of its lanes.
inline V Spread(V v16) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(v16, 0xFF), 0xFF); }
// (a * b) >> 8 for non-negative a * b below 65536.
inline V MulShr(V a, V b) { return _mm_srli_epi16(_mm_mullo_epi16(a, b), 8); }
// (a * b) >> 8 for signed lanes whose shifted product fits in 16 bits: bits 8-23 of the 32-bit product.
inline V MulShrSigned(V a, V b)
{
    return _mm_or_si128(_mm_slli_epi16(_mm_mulhi_epi16(a, b), 8), _mm_srli_epi16(_mm_mullo_epi16(a, b), 8));
}
inline V Select(V mask, V yes, V no) { return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no)); }
inline V KeepTargetAlpha(V result, V d) { return Select(AlphaBytes(), d, result); }
inline bool AllTransparent(V s)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, AlphaBytes()), _mm_setzero_si128())) == 0xFFFF;
}

// Traits an op may declare: kSkipsTransparent (a source alpha of 0 leaves the target), kIgnoresTarget (the
// result does not read the target), kMayDefer (V4 returns false when the group needs the per-pixel op),
// kCopiesOpaque (a source alpha of 255 gives the source colour).
#define VELISTO_KERNEL_TRAIT(Trait, member)                                                                            \
    template <typename Op, typename = void>                                                                            \
    struct Trait {                                                                                                     \
        static constexpr bool value = false;                                                                           \
    };                                                                                                                 \
    template <typename Op>                                                                                             \
    struct Trait<Op, decltype(void(Op::member))> {                                                                     \
        static constexpr bool value = Op::member;                                                                      \
    };
VELISTO_KERNEL_TRAIT(SkipsTransparent, kSkipsTransparent)
VELISTO_KERNEL_TRAIT(IgnoresTarget, kIgnoresTarget)
VELISTO_KERNEL_TRAIT(MayDefer, kMayDefer)
VELISTO_KERNEL_TRAIT(CopiesOpaque, kCopiesOpaque)
#undef VELISTO_KERNEL_TRAIT

// Ops may also declare Ready (): false sends whole rows to the per-pixel op.
template <typename Op, typename = void>
struct LanesReady {
    static bool Check() { return true; }
};
template <typename Op>
struct LanesReady<Op, decltype(void(Op::Ready()))> {
    static bool Check() { return Op::Ready(); }
};

// Keyed: pixels whose colour equals the key keep the target.
template <typename Op, bool Keyed>
struct Simd {
    static void Scalar(Byte* d, const Byte* s, int n, int k, std::uint32_t key)
    {
        for (int i = 0; i < n; ++i, d += 4, s += 4)
            if (!Keyed || !IsKey(s, key)) Op::P(d, s, k);
    }

    static void Row(Byte* __restrict d, const Byte* __restrict s, int n, int k, std::uint32_t key)
    {
        int i = 0;
        // The lanes hold the constant alpha as a byte; any other value takes the scalar path.
        if (k >= 0 && k <= 255 && LaneBytes() != 0 && LanesReady<Op>::Check()) {
            const V kv = _mm_set1_epi16(static_cast<short>(k));
            const V keyv = _mm_set1_epi32(static_cast<int>(key));
            const V colour = _mm_set1_epi32(0x00FFFFFF);
            if constexpr (Keyed && IgnoresTarget<Op>::value) {
                // Sixteen pixels without a key pixel are written without reading the target, with one branch.
                for (; i + 16 <= n; i += 16, d += 64, s += 64) {
                    V sv[4], hit[4];
                    for (int j = 0; j < 4; ++j) {
                        sv[j] = Load(s + 16 * j);
                        hit[j] = _mm_cmpeq_epi32(_mm_and_si128(sv[j], colour), keyv);
                    }
                    const bool anyHit =
                        _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(hit[0], hit[1]), _mm_or_si128(hit[2], hit[3])));
                    for (int j = 0; j < 4; ++j) {
                        const V out = Op::V4(sv[j], sv[j], kv);
                        Store(d + 16 * j, anyHit ? Select(hit[j], Load(d + 16 * j), out) : out);
                    }
                }
            }
#pragma GCC unroll 2
            for (; i + 4 <= n; i += 4, d += 16, s += 16) {
                const V sv = Load(s);
                if (SkipsTransparent<Op>::value && AllTransparent(sv)) continue;
                V hit = _mm_setzero_si128();
                if (Keyed) {
                    hit = _mm_cmpeq_epi32(_mm_and_si128(sv, colour), keyv);
                    // Without a key pixel, a kernel that overwrites the whole target need not read it.
                    if constexpr (IgnoresTarget<Op>::value) {
                        if (!_mm_movemask_epi8(hit)) {
                            Store(d, Op::V4(sv, sv, kv));
                            continue;
                        }
                    }
                }
                const V dv = Load(d);
                V out;
                if constexpr (MayDefer<Op>::value) {
                    if (!Op::V4(dv, sv, kv, out)) {
                        Scalar(d, s, 4, k, key);
                        continue;
                    }
                } else {
                    out = Op::V4(dv, sv, kv);
                }
                Store(d, Keyed ? Select(hit, dv, out) : out);
            }
        }
        Scalar(d, s, n - i, k, key);
    }
};

template <typename Op>
constexpr TPixelKernel Fast = &Run<Simd<Op, false>>;
template <typename Op>
constexpr TPixelKernel FastKeyed = &Run<Simd<Op, true>>;

#else

template <typename Op>
constexpr TPixelKernel Fast = &Run<PerPixel<Op>>;
template <typename Op>
constexpr TPixelKernel FastKeyed = &Run<PerPixelUnlessKey<Op>>;

#endif

} // namespace kernel_rows
} // namespace velisto
