// Per-pixel path: the 36 blending kernels as row loops over raw bytes, and their selection table.
#include "display/pixel_kernels.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velisto {

namespace {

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

bool Fits(ISurface& surface, int x, int y, int width, int height)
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

struct Copy {
    static void Row(Byte* d, const Byte* s, int n, int, std::uint32_t)
    {
        std::memcpy(d, s, static_cast<std::size_t>(n) * 4);
    }
};

// ---- targets without alpha: the fourth target byte is left alone ----

struct NormalOpaqueK {
    static void P(Byte* d, const Byte* s, int k)
    {
        for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(d[c] + ((k * (s[c] - d[c])) >> 8));
    }
};
struct NormalAlpha {
    static void P(Byte* d, const Byte* s, int)
    {
        const int sa = s[3];
        if (!sa) return;
        for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(d[c] + ((sa * (s[c] - d[c])) >> 8));
    }
};
struct NormalAlphaK {
    static void P(Byte* d, const Byte* s, int k)
    {
        const int sa = s[3];
        if (!sa) return;
        for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(d[c] + ((sa * ((k * (s[c] - d[c])) >> 8)) >> 8));
    }
};
struct AddOpaque {
    static void P(Byte* d, const Byte* s, int)
    {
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
        for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>((s[c] * d[c]) >> 8);
    }
};
struct MultiplyOpaqueK {
    static void P(Byte* d, const Byte* s, int k)
    {
        for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>((d[c] * (255 - ((k * (255 - s[c])) >> 8))) >> 8);
    }
};
struct MultiplyAlpha {
    static void P(Byte* d, const Byte* s, int)
    {
        const int sa = s[3];
        if (!sa) return;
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
            const int x = (sa * ((k * s[c]) >> 8)) >> 8;
            d[c] = static_cast<Byte>(Sat(d[c] + x - ((d[c] * x) >> 8)));
        }
    }
};
struct KeyCopy {
    static void P(Byte* d, const Byte* s, int)
    {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
    }
};

// ---- targets with alpha: colours stay straight, weighted by the alphas and divided by the new one ----

inline int Weighted(int dc, int da) { return (dc * da) / 256; }

struct NormalOpaqueOverAlpha {
    static void P(Byte* d, const Byte* s, int)
    {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 255;
    }
};
// Normal, colour key and (through f) the alpha-weighted normal kernels share this form.
inline void NormalOver(Byte* d, const Byte* s, int f)
{
    const int da = d[3];
    const int o = ((da * (255 - f)) >> 8) + f;
    if (!o) return;
    const float o255 = static_cast<float>(o) / 255.0f;
    for (int c = 0; c < 3; ++c)
        d[c] = static_cast<Byte>(Div(((Weighted(d[c], da) * (255 - f)) >> 8) + ((f * s[c]) >> 8), o255));
    d[3] = static_cast<Byte>(o);
}
struct NormalOpaqueKOverAlpha {
    static void P(Byte* d, const Byte* s, int k) { NormalOver(d, s, k); }
};
struct NormalAlphaOverAlpha {
    static void P(Byte* d, const Byte* s, int)
    {
        const int sa = s[3];
        const int da = d[3];
        const float u = static_cast<float>(255 - sa) / 255.0f;
        const float v = static_cast<float>(da) * u + static_cast<float>(sa);
        if (!(v >= 0.5f)) return;
        const float sw = static_cast<float>(sa) / 255.0f;
        const float dw = (static_cast<float>(da) / 255.0f) * u;
        const float v255 = v / 255.0f;
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<Byte>(
                static_cast<int>((static_cast<float>(s[c]) * sw + static_cast<float>(d[c]) * dw) / v255));
        d[3] = static_cast<Byte>(static_cast<int>(v));
    }
};
struct NormalAlphaKOverAlpha {
    static void P(Byte* d, const Byte* s, int k) { NormalOver(d, s, (k * s[3]) >> 8); }
};
struct AddOpaqueOverAlpha {
    static void P(Byte* d, const Byte* s, int)
    {
        const int da = d[3];
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<Byte>(((da * Sat(s[c] + d[c])) >> 8) + ((s[c] * (255 - da)) >> 8));
        d[3] = 255;
    }
};
// Add with source weight f; sw(c) is the source colour already weighted by f.
inline void AddOver(Byte* d, const Byte* s, int f, bool exactSourceWeight)
{
    const int da = d[3];
    const int o = f + ((da * (255 - f)) >> 8);
    if (!o) return;
    const float o255 = static_cast<float>(o) / 255.0f;
    for (int c = 0; c < 3; ++c) {
        const int sw = exactSourceWeight ? (f * s[c]) / 256 : (f * s[c]) >> 8;
        const int v = ((f * ((da * Sat(s[c] + d[c])) >> 8)) >> 8) + ((Weighted(d[c], da) * (255 - f)) >> 8) +
                      ((sw * (255 - da)) >> 8);
        d[c] = static_cast<Byte>(Div(v, o255));
    }
    d[3] = static_cast<Byte>(o);
}
struct AddOpaqueKOverAlpha {
    static void P(Byte* d, const Byte* s, int k) { AddOver(d, s, k, false); }
};
struct AddAlphaOverAlpha {
    static void P(Byte* d, const Byte* s, int) { AddOver(d, s, s[3], true); }
};
struct AddAlphaKOverAlpha {
    static void P(Byte* d, const Byte* s, int k) { AddOver(d, s, (k * s[3]) >> 8, false); }
};
struct MultiplyOpaqueOverAlpha {
    static void P(Byte* d, const Byte* s, int)
    {
        const int da = d[3];
        for (int c = 0; c < 3; ++c)
            d[c] = static_cast<Byte>((Weighted(d[c], da) * s[c]) / 256 + ((s[c] * (255 - da)) >> 8));
        d[3] = 255;
    }
};
// Multiply with source weight f; exact selects the "/ 256" forms of the per-pixel-alpha kernel.
inline void MultiplyOver(Byte* d, const Byte* s, int f, bool exact)
{
    const int da = d[3];
    const int o = ((da * (255 - f)) >> 8) + f;
    if (!o) return;
    const float o255 = static_cast<float>(o) / 255.0f;
    for (int c = 0; c < 3; ++c) {
        const int x = exact ? (s[c] * f) / 256 : (f * s[c]) >> 8;
        const int y = Weighted(d[c], da);
        const int xy = exact ? (x * y) / 256 : (x * y) >> 8;
        d[c] = static_cast<Byte>(Div(xy + ((y * (255 - f)) >> 8) + ((x * (255 - da)) >> 8), o255));
    }
    d[3] = static_cast<Byte>(o);
}
struct MultiplyOpaqueKOverAlpha {
    static void P(Byte* d, const Byte* s, int k) { MultiplyOver(d, s, k, false); }
};
struct MultiplyAlphaOverAlpha {
    static void P(Byte* d, const Byte* s, int) { MultiplyOver(d, s, s[3], true); }
};
struct MultiplyAlphaKOverAlpha {
    static void P(Byte* d, const Byte* s, int k) { MultiplyOver(d, s, (k * s[3]) >> 8, false); }
};
struct ScreenOpaqueOverAlpha {
    static void P(Byte* d, const Byte* s, int)
    {
        const int da = d[3];
        for (int c = 0; c < 3; ++c) {
            const int y = Weighted(d[c], da);
            d[c] = static_cast<Byte>(Sat(y + ((s[c] * (255 - y)) >> 8)));
        }
        d[3] = 255;
    }
};
inline void ScreenOver(Byte* d, const Byte* s, int f, bool exact)
{
    const int da = d[3];
    const int o = (((255 - f) * da) >> 8) + f;
    if (!o) return;
    const float o255 = static_cast<float>(o) / 255.0f;
    for (int c = 0; c < 3; ++c) {
        const int x = exact ? (s[c] * f) / 256 : (f * s[c]) >> 8;
        const int y = Weighted(d[c], da);
        d[c] = static_cast<Byte>(Div(((x * (255 - y)) >> 8) + y, o255));
    }
    d[3] = static_cast<Byte>(o);
}
struct ScreenOpaqueKOverAlpha {
    static void P(Byte* d, const Byte* s, int k) { ScreenOver(d, s, k, false); }
};
struct ScreenAlphaOverAlpha {
    static void P(Byte* d, const Byte* s, int) { ScreenOver(d, s, s[3], true); }
};
struct ScreenAlphaKOverAlpha {
    static void P(Byte* d, const Byte* s, int k) { ScreenOver(d, s, (k * s[3]) >> 8, false); }
};

// ---- four pixels at a time: the same integer formulas in 16-bit lanes, bit-exact with the ops above ----

#if defined(__SSE2__)

using V = __m128i;

inline V Load(const Byte* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }
inline void Store(Byte* p, V v) { _mm_storeu_si128(reinterpret_cast<V*>(p), v); }
inline V AlphaBytes() { return _mm_set1_epi32(static_cast<int>(0xFF000000u)); }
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
// Saturating add that leaves the target's fourth byte alone.
inline V AddColour(V d, V x) { return _mm_adds_epu8(d, _mm_andnot_si128(AlphaBytes(), x)); }
inline bool AllTransparent(V s)
{
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, AlphaBytes()), _mm_setzero_si128())) == 0xFFFF;
}

// d + ((f * (s - d)) >> 8) equals (d * (256 - f) + s * f) >> 8, whose terms stay unsigned below 65536.
inline V Lerp16(V d, V s, V f)
{
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(d, _mm_sub_epi16(_mm_set1_epi16(256), f)),
                                        _mm_mullo_epi16(s, f)),
                          8);
}

struct NormalOpaqueKV : NormalOpaqueK {
    static V V4(V d, V s, V k)
    {
        return KeepTargetAlpha(Pack(Lerp16(Lo(d), Lo(s), k), Lerp16(Hi(d), Hi(s), k)), d);
    }
};
struct NormalAlphaV : NormalAlpha {
    static constexpr bool kSkipsTransparent = true;
    static V V4(V d, V s, V)
    {
        const V sl = Lo(s), sh = Hi(s);
        return KeepTargetAlpha(Pack(Lerp16(Lo(d), sl, Spread(sl)), Lerp16(Hi(d), sh, Spread(sh))), d);
    }
};
struct NormalAlphaKV : NormalAlphaK {
    static constexpr bool kSkipsTransparent = true;
    static V Half(V d, V s, V k)
    {
        return _mm_add_epi16(d, MulShrSigned(Spread(s), MulShrSigned(k, _mm_sub_epi16(s, d))));
    }
    static V V4(V d, V s, V k) { return KeepTargetAlpha(Pack(Half(Lo(d), Lo(s), k), Half(Hi(d), Hi(s), k)), d); }
};
struct AddOpaqueV : AddOpaque {
    static V V4(V d, V s, V) { return AddColour(d, s); }
};
struct AddOpaqueKV : AddOpaqueK {
    static V V4(V d, V s, V k)
    {
        return AddColour(d, Pack(MulShr(Lo(s), k), MulShr(Hi(s), k)));
    }
};
struct AddAlphaV : AddAlpha {
    static constexpr bool kSkipsTransparent = true;
    static V Half(V s) { return MulShr(s, Spread(s)); }
    static V V4(V d, V s, V) { return AddColour(d, Pack(Half(Lo(s)), Half(Hi(s)))); }
};
struct AddAlphaKV : AddAlphaK {
    static constexpr bool kSkipsTransparent = true;
    static V Half(V s, V k) { return MulShr(Spread(s), MulShr(k, s)); }
    static V V4(V d, V s, V k)
    {
        return AddColour(d, Pack(Half(Lo(s), k), Half(Hi(s), k)));
    }
};
struct KeyCopyV : KeyCopy {
    static V V4(V d, V s, V) { return KeepTargetAlpha(s, d); }
};
struct NormalOpaqueOverAlphaV : NormalOpaqueOverAlpha {
    static constexpr bool kIgnoresTarget = true;
    static V V4(V, V s, V) { return _mm_or_si128(s, AlphaBytes()); }
};

// The colour quotient of NormalOver: v / (o / 255) in single precision, truncated, kept to its low byte.
inline V Quotient(V v, __m128 o255)
{
    return _mm_and_si128(_mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(v), o255)), _mm_set1_epi32(0xFF));
}
// NormalOver's integer terms for two pixels in 16-bit lanes, source weight f per lane: colours v, new alpha o.
inline void OverTerms(V d, V s, V f, V& v, V& o)
{
    const V inv = _mm_sub_epi16(_mm_set1_epi16(255), f);
    const V da = Spread(d);
    v = _mm_add_epi16(MulShr(MulShr(d, da), inv), MulShr(f, s));
    o = _mm_add_epi16(MulShr(da, inv), f);
}
// Quotients in the colour lanes, o in the fourth; a new alpha of 0 keeps the target pixel.
inline V OverFinish(V d, V o, V quotients)
{
    const V alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    return Select(_mm_cmpeq_epi16(o, _mm_setzero_si128()), d, Select(alphaLanes, o, quotients));
}
// NormalOver for four pixels; flo and fhi hold the source weights of pixels 0-1 and 2-3.
inline V Over4(V d, V s, V flo, V fhi)
{
    const V zero = _mm_setzero_si128();
    const V dl = Lo(d), dh = Hi(d);
    V vlo, olo, vhi, ohi;
    OverTerms(dl, Lo(s), flo, vlo, olo);
    OverTerms(dh, Hi(s), fhi, vhi, ohi);
    // The four new alphas divided by 255 in one go.
    const __m128 o4 = _mm_shuffle_ps(_mm_castsi128_ps(_mm_srli_epi64(olo, 48)),
                                     _mm_castsi128_ps(_mm_srli_epi64(ohi, 48)), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 o255 = _mm_div_ps(_mm_cvtepi32_ps(_mm_castps_si128(o4)), _mm_set1_ps(255.0f));
    const V q0 = Quotient(_mm_unpacklo_epi16(vlo, zero), _mm_shuffle_ps(o255, o255, 0x00));
    const V q1 = Quotient(_mm_unpackhi_epi16(vlo, zero), _mm_shuffle_ps(o255, o255, 0x55));
    const V q2 = Quotient(_mm_unpacklo_epi16(vhi, zero), _mm_shuffle_ps(o255, o255, 0xAA));
    const V q3 = Quotient(_mm_unpackhi_epi16(vhi, zero), _mm_shuffle_ps(o255, o255, 0xFF));
    return Pack(OverFinish(dl, olo, _mm_packs_epi32(q0, q1)), OverFinish(dh, ohi, _mm_packs_epi32(q2, q3)));
}
struct NormalOpaqueKOverAlphaV : NormalOpaqueKOverAlpha {
    static V V4(V d, V s, V k) { return Over4(d, s, k, k); }
};
struct NormalAlphaKOverAlphaV : NormalAlphaKOverAlpha {
    static V V4(V d, V s, V k) { return Over4(d, s, MulShr(k, Spread(Lo(s))), MulShr(k, Spread(Hi(s)))); }
};

template <typename Op, typename = void>
struct SkipsTransparent {
    static constexpr bool value = false;
};
template <typename Op>
struct SkipsTransparent<Op, decltype(void(Op::kSkipsTransparent))> {
    static constexpr bool value = Op::kSkipsTransparent;
};

template <typename Op, typename = void>
struct IgnoresTarget {
    static constexpr bool value = false;
};
template <typename Op>
struct IgnoresTarget<Op, decltype(void(Op::kIgnoresTarget))> {
    static constexpr bool value = Op::kIgnoresTarget;
};

// Keyed: pixels whose colour equals the key keep the target.
template <typename Op, bool Keyed>
struct Simd {
    static void Row(Byte* __restrict d, const Byte* __restrict s, int n, int k, std::uint32_t key)
    {
        int i = 0;
        // The lanes hold the constant alpha as a byte; any other value takes the scalar path.
        if (k >= 0 && k <= 255) {
            const V kv = _mm_set1_epi16(static_cast<short>(k));
            const V keyv = _mm_set1_epi32(static_cast<int>(key));
            const V colour = _mm_set1_epi32(0x00FFFFFF);
#pragma GCC unroll 2
            for (; i + 4 <= n; i += 4, d += 16, s += 16) {
                const V sv = Load(s);
                if (SkipsTransparent<Op>::value && AllTransparent(sv)) continue;
                if (Keyed) {
                    const V hit = _mm_cmpeq_epi32(_mm_and_si128(sv, colour), keyv);
                    // Without a key pixel, a kernel that overwrites the whole target need not read it.
                    if (IgnoresTarget<Op>::value && !_mm_movemask_epi8(hit)) {
                        Store(d, Op::V4(sv, sv, kv));
                        continue;
                    }
                    const V dv = Load(d);
                    Store(d, Select(hit, dv, Op::V4(dv, sv, kv)));
                    continue;
                }
                Store(d, Op::V4(Load(d), sv, kv));
            }
        }
        for (; i < n; ++i, d += 4, s += 4)
            if (!Keyed || !IsKey(s, key)) Op::P(d, s, k);
    }
};

template <typename Op>
constexpr TPixelKernel Fast = &Run<Simd<Op, false>>;
template <typename Op>
constexpr TPixelKernel FastKeyed = &Run<Simd<Op, true>>;

#else

struct NormalOpaqueKV : NormalOpaqueK {};
struct NormalAlphaV : NormalAlpha {};
struct NormalAlphaKV : NormalAlphaK {};
struct AddOpaqueV : AddOpaque {};
struct AddOpaqueKV : AddOpaqueK {};
struct AddAlphaV : AddAlpha {};
struct AddAlphaKV : AddAlphaK {};
struct KeyCopyV : KeyCopy {};
struct NormalOpaqueOverAlphaV : NormalOpaqueOverAlpha {};
struct NormalOpaqueKOverAlphaV : NormalOpaqueKOverAlpha {};
struct NormalAlphaKOverAlphaV : NormalAlphaKOverAlpha {};

template <typename Op>
constexpr TPixelKernel Fast = &Run<PerPixel<Op>>;
template <typename Op>
constexpr TPixelKernel FastKeyed = &Run<PerPixelUnlessKey<Op>>;

#endif

template <typename Pixel>
constexpr TPixelKernel Plain = &Run<PerPixel<Pixel>>;

// [target: 0 opaque, 1 alpha][mode 0-4][source: 0 opaque, 1 alpha][0 partial, 1 full]
const TPixelKernel g_kernels[2][5][2][2] = {
    {
        {{Fast<NormalOpaqueKV>, &Run<Copy>}, {Fast<NormalAlphaKV>, Fast<NormalAlphaV>}},
        {{Fast<AddOpaqueKV>, Fast<AddOpaqueV>}, {Fast<AddAlphaKV>, Fast<AddAlphaV>}},
        {{Plain<MultiplyOpaqueK>, Plain<MultiplyOpaque>}, {Plain<MultiplyAlphaK>, Plain<MultiplyAlpha>}},
        {{FastKeyed<NormalOpaqueKV>, FastKeyed<KeyCopyV>}, {FastKeyed<NormalOpaqueKV>, FastKeyed<KeyCopyV>}},
        {{Plain<ScreenOpaqueK>, Plain<ScreenOpaque>}, {Plain<ScreenAlphaK>, Plain<ScreenAlpha>}},
    },
    {
        {{Fast<NormalOpaqueKOverAlphaV>, Fast<NormalOpaqueOverAlphaV>},
         {Fast<NormalAlphaKOverAlphaV>, Plain<NormalAlphaOverAlpha>}},
        {{Plain<AddOpaqueKOverAlpha>, Plain<AddOpaqueOverAlpha>},
         {Plain<AddAlphaKOverAlpha>, Plain<AddAlphaOverAlpha>}},
        {{Plain<MultiplyOpaqueKOverAlpha>, Plain<MultiplyOpaqueOverAlpha>},
         {Plain<MultiplyAlphaKOverAlpha>, Plain<MultiplyAlphaOverAlpha>}},
        {{FastKeyed<NormalOpaqueKOverAlphaV>, FastKeyed<NormalOpaqueOverAlphaV>},
         {FastKeyed<NormalOpaqueKOverAlphaV>, FastKeyed<NormalOpaqueOverAlphaV>}},
        {{Plain<ScreenOpaqueKOverAlpha>, Plain<ScreenOpaqueOverAlpha>},
         {Plain<ScreenAlphaKOverAlpha>, Plain<ScreenAlphaOverAlpha>}},
    },
};

} // namespace

TPixelKernel SelectPixelKernel(int targetBits, int mode, int sourceKind, bool fullAlpha)
{
    if (targetBits != ISurface::PIXEL_BITS_BGRX32 && targetBits != ISurface::PIXEL_BITS_BGRA32) return nullptr;
    if (mode < 0 || mode > 4) return nullptr;
    if (sourceKind != SOURCE_OPAQUE && sourceKind != SOURCE_ALPHA) return nullptr;
    return g_kernels[targetBits - 1][mode][sourceKind - 1][fullAlpha ? 1 : 0];
}

void CopyPixels(ISurface& source, ISurface& target, const TransferRect& rect, int alpha, int colorKey)
{
    Run<Copy>(source, target, rect, alpha, colorKey);
}

} // namespace velisto
