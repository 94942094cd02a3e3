// Targets with alpha: the blending kernels that weigh colours by both alphas and divide by the new alpha.
#include <cstdint>

#include "display/pixel_kernels_rows.h"

namespace velisto {
namespace kernel_rows {

namespace {

// ---- one pixel: colours stay straight, weighted by the alphas and divided by the new one ----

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

// ---- four pixels at a time, bit-exact with the ops above ----

#if defined(__SSE2__)

struct NormalOpaqueOverAlphaV : NormalOpaqueOverAlpha {
    static constexpr bool kIgnoresTarget = true;
    static V V4(V, V s, V) { return _mm_or_si128(s, AlphaBytes()); }
};

// Div (v, o) for 0 <= v <= o <= 255 as v * whole + ((v * fraction) >> 16) in 16-bit lanes; every colour over
// a target with alpha is a weighted mean, so v never exceeds o. Where v * 255 / o is a whole number, single
// precision comes out one below it for some o (o / 255 rounded up): the fraction is taken just above or just
// below (255 % o) / o to round the same way, and an o whose whole quotients round both ways is flagged.
// Per o: whole in the colour lanes and the flag in the fourth, then the fraction in the colour lanes.
// Written once, by the first Quotients () call.
alignas(16) std::uint16_t g_quotients[256][8];

// False if some quotient strays other than as described above: the kernels then stay per pixel.
bool BuildQuotients()
{
    bool usable = true;
    for (int o = 1; o <= 255; ++o) {
        const float o255 = static_cast<float>(o) / 255.0f;
        const int whole = 255 / o;
        const int above = (255 % o * 65536 + o - 1) / o;
        const int forms[2][2] = {{whole, above}, {above ? whole : whole - 1, above ? above - 1 : 65535}};
        int form = -1;
        for (int f = 0; f < 2 && form < 0; ++f) {
            form = f;
            for (int v = 0; v <= o; ++v)
                if (v * forms[f][0] + ((v * forms[f][1]) >> 16) != Div(v, o255)) form = -1;
        }
        const bool mixed = form < 0;
        if (mixed) {
            form = 0;
            for (int v = 0; v <= o; ++v)
                if (v * whole + ((v * above) >> 16) != Div(v, o255) && (v * 255) % o) usable = false;
        }
        std::uint16_t* e = g_quotients[o];
        for (int c = 0; c < 3; ++c) {
            e[c] = static_cast<std::uint16_t>(forms[form][0]);
            e[4 + c] = static_cast<std::uint16_t>(forms[form][1]);
        }
        e[3] = mixed ? 0xFFFF : 0;
    }
    return usable;
}

bool Quotients()
{
    static const bool usable = BuildQuotients();
    return usable;
}

inline V Entry(int at) { return _mm_load_si128(reinterpret_cast<const V*>(&g_quotients[0][0] + at)); }
inline V Quotient(V v, V whole, V fraction)
{
    return _mm_add_epi16(_mm_mullo_epi16(v, whole), _mm_mulhi_epu16(v, fraction));
}
// True when a flagged pixel of these two has a non-zero whole quotient, which only the float division rounds
// right; o32 holds the pixels' new alphas in 32-bit lanes.
inline bool WholeOnFlagged(V v, V o32, V q, V whole)
{
    const V o = _mm_shufflehi_epi16(_mm_shufflelo_epi16(_mm_unpacklo_epi32(o32, o32), 0xA0), 0xA0);
    const V exact = _mm_cmpeq_epi16(_mm_mullo_epi16(q, o), _mm_mullo_epi16(v, _mm_set1_epi16(255)));
    const V lanes = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi16(v, _mm_setzero_si128()), AlphaLanes()), exact);
    return _mm_movemask_epi8(_mm_and_si128(lanes, Spread(whole))) != 0;
}
// Four pixels from the colours v of their halves and their new alphas o32 (32-bit lanes): quotients in the
// colours, o in the fourth byte, and the target kept where o is 0. False when one needs the per-pixel op.
inline bool DivideFour(V d, V vlo, V vhi, V o32, V& out)
{
    const V at = _mm_slli_epi32(o32, 3); // eight table elements per o
    V wlo, flo, whi, fhi;
    if (_mm_movemask_epi8(_mm_cmpeq_epi32(o32, _mm_shuffle_epi32(o32, 0))) == 0xFFFF) {
        // One new alpha for all four, as over uniform targets.
        const V e = Entry(_mm_cvtsi128_si32(at));
        wlo = whi = _mm_unpacklo_epi64(e, e);
        flo = fhi = _mm_unpackhi_epi64(e, e);
    } else {
        const V e0 = Entry(_mm_extract_epi16(at, 0)), e1 = Entry(_mm_extract_epi16(at, 2));
        const V e2 = Entry(_mm_extract_epi16(at, 4)), e3 = Entry(_mm_extract_epi16(at, 6));
        wlo = _mm_unpacklo_epi64(e0, e1);
        flo = _mm_unpackhi_epi64(e0, e1);
        whi = _mm_unpacklo_epi64(e2, e3);
        fhi = _mm_unpackhi_epi64(e2, e3);
    }
    const V qlo = Quotient(vlo, wlo, flo), qhi = Quotient(vhi, whi, fhi);
    if (_mm_movemask_epi8(_mm_and_si128(_mm_or_si128(wlo, whi), AlphaLanes())) &&
        (WholeOnFlagged(vlo, o32, qlo, wlo) || WholeOnFlagged(vhi, _mm_srli_si128(o32, 8), qhi, whi)))
        return false;
    const V blended = _mm_or_si128(_mm_andnot_si128(AlphaBytes(), Pack(qlo, qhi)), _mm_slli_epi32(o32, 24));
    out = Select(_mm_cmpeq_epi32(o32, _mm_setzero_si128()), d, blended);
    return true;
}
// The new alpha f + ((Da (255 - f)) >> 8) of four pixels in 32-bit lanes, from their weights f in 32-bit lanes.
inline V NewAlpha(V d, V f32)
{
    const V inv = _mm_sub_epi32(_mm_set1_epi32(255), f32);
    return _mm_add_epi32(_mm_srli_epi32(_mm_mullo_epi16(_mm_srli_epi32(d, 24), inv), 8), f32);
}
// Source weights (K Sa) >> 8 of four pixels in 32-bit lanes; k holds K in every 16-bit lane.
inline V Weights32(V s, V k) { return _mm_srli_epi32(_mm_mullo_epi16(_mm_srli_epi32(s, 24), k), 8); }

// NormalOver's colour terms for two pixels in 16-bit lanes, source weight f per lane.
inline V OverTerms(V d, V s, V f)
{
    return _mm_add_epi16(MulShr(MulShr(d, Spread(d)), _mm_sub_epi16(_mm_set1_epi16(255), f)), MulShr(f, s));
}
// NormalOver for four pixels; flo and fhi hold the source weights of pixels 0-1 and 2-3, f32 all four.
inline bool Over4(V d, V s, V flo, V fhi, V f32, V& out)
{
    return DivideFour(d, OverTerms(Lo(d), Lo(s), flo), OverTerms(Hi(d), Hi(s), fhi), NewAlpha(d, f32), out);
}
struct NormalOpaqueKOverAlphaV : NormalOpaqueKOverAlpha {
    static constexpr bool kMayDefer = true;
    static bool Ready() { return Quotients(); }
    static bool V4(V d, V s, V k, V& out) { return Over4(d, s, k, k, _mm_srli_epi32(k, 16), out); }
};
struct NormalAlphaKOverAlphaV : NormalAlphaKOverAlpha {
    static constexpr bool kMayDefer = true;
    static bool Ready() { return Quotients(); }
    static bool V4(V d, V s, V k, V& out)
    {
        return Over4(d, s, MulShr(k, Spread(Lo(s))), MulShr(k, Spread(Hi(s))), Weights32(s, k), out);
    }
};

// The per-pixel-alpha normal kernel in single precision, one pixel per lane, each step as the scalar op takes it.
struct NormalAlphaOverAlphaV : NormalAlphaOverAlpha {
    static V V4(V d, V s, V)
    {
        const V alpha = AlphaBytes();
        // An opaque source pixel gives its colour exactly (u = 0, v = 255, weights 1 and 0), and a clear one
        // over a clear target leaves it (v = 0).
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, alpha), alpha)) == 0xFFFF) return s;
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(_mm_or_si128(s, d), alpha), _mm_setzero_si128())) == 0xFFFF)
            return d;
        const __m128 c255 = _mm_set1_ps(255.0f);
        const __m128 sa = _mm_cvtepi32_ps(_mm_srli_epi32(s, 24));
        const __m128 da = _mm_cvtepi32_ps(_mm_srli_epi32(d, 24));
        const __m128 u = _mm_div_ps(_mm_sub_ps(c255, sa), c255);
        const __m128 v = _mm_add_ps(_mm_mul_ps(da, u), sa);
        const __m128 sw = _mm_div_ps(sa, c255);
        const __m128 dw = _mm_mul_ps(_mm_div_ps(da, c255), u);
        const __m128 v255 = _mm_div_ps(v, c255);
        const V byte = _mm_set1_epi32(0xFF);
        V out = _mm_slli_epi32(_mm_cvttps_epi32(v), 24);
        for (int shift = 0; shift < 24; shift += 8) {
            const __m128 sc = _mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(s, _mm_cvtsi32_si128(shift)), byte));
            const __m128 dc = _mm_cvtepi32_ps(_mm_and_si128(_mm_srl_epi32(d, _mm_cvtsi32_si128(shift)), byte));
            const V q = _mm_cvttps_epi32(_mm_div_ps(_mm_add_ps(_mm_mul_ps(sc, sw), _mm_mul_ps(dc, dw)), v255));
            out = _mm_or_si128(out, _mm_sll_epi32(_mm_and_si128(q, byte), _mm_cvtsi32_si128(shift)));
        }
        return Select(_mm_castps_si128(_mm_cmpge_ps(v, _mm_set1_ps(0.5f))), out, d);
    }
};

struct AddOpaqueOverAlphaV : AddOpaqueOverAlpha {
    static V Half(V d, V s, V sum)
    {
        const V da = Spread(d);
        return _mm_add_epi16(MulShr(da, sum), MulShr(s, _mm_sub_epi16(_mm_set1_epi16(255), da)));
    }
    static V V4(V d, V s, V)
    {
        const V sum = _mm_adds_epu8(s, d);
        // Over an opaque or a clear target one term vanishes and (255 x) >> 8 is x - 1 down to 0.
        const V da = _mm_and_si128(d, AlphaBytes());
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(da, AlphaBytes())) == 0xFFFF)
            return _mm_or_si128(_mm_subs_epu8(sum, _mm_set1_epi8(1)), AlphaBytes());
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(da, _mm_setzero_si128())) == 0xFFFF)
            return _mm_or_si128(_mm_subs_epu8(s, _mm_set1_epi8(1)), AlphaBytes());
        return _mm_or_si128(Pack(Half(Lo(d), Lo(s), Lo(sum)), Half(Hi(d), Hi(s), Hi(sum))), AlphaBytes());
    }
};
// AddOver's colour terms for two pixels, source weight f per lane; sum holds sat (s + d).
inline V AddTerms(V d, V s, V sum, V f)
{
    const V da = Spread(d);
    const V both = MulShr(f, MulShr(da, sum));
    const V target = MulShr(MulShr(d, da), _mm_sub_epi16(_mm_set1_epi16(255), f));
    const V source = MulShr(MulShr(f, s), _mm_sub_epi16(_mm_set1_epi16(255), da));
    return _mm_add_epi16(_mm_add_epi16(both, target), source);
}
inline bool Add4(V d, V s, V flo, V fhi, V f32, V& out)
{
    const V sum = _mm_adds_epu8(s, d);
    return DivideFour(d, AddTerms(Lo(d), Lo(s), Lo(sum), flo), AddTerms(Hi(d), Hi(s), Hi(sum), fhi), NewAlpha(d, f32),
                      out);
}
struct AddOpaqueKOverAlphaV : AddOpaqueKOverAlpha {
    static constexpr bool kMayDefer = true;
    static bool Ready() { return Quotients(); }
    static bool V4(V d, V s, V k, V& out) { return Add4(d, s, k, k, _mm_srli_epi32(k, 16), out); }
};
struct AddAlphaOverAlphaV : AddAlphaOverAlpha {
    static constexpr bool kMayDefer = true;
    static bool Ready() { return Quotients(); }
    static bool V4(V d, V s, V, V& out) { return Add4(d, s, Spread(Lo(s)), Spread(Hi(s)), _mm_srli_epi32(s, 24), out); }
};
struct AddAlphaKOverAlphaV : AddAlphaKOverAlpha {
    static constexpr bool kMayDefer = true;
    static bool Ready() { return Quotients(); }
    static bool V4(V d, V s, V k, V& out)
    {
        return Add4(d, s, MulShr(k, Spread(Lo(s))), MulShr(k, Spread(Hi(s))), Weights32(s, k), out);
    }
};

#else

struct NormalOpaqueOverAlphaV : NormalOpaqueOverAlpha {};
struct NormalOpaqueKOverAlphaV : NormalOpaqueKOverAlpha {};
struct NormalAlphaOverAlphaV : NormalAlphaOverAlpha {};
struct NormalAlphaKOverAlphaV : NormalAlphaKOverAlpha {};
struct AddOpaqueOverAlphaV : AddOpaqueOverAlpha {};
struct AddOpaqueKOverAlphaV : AddOpaqueKOverAlpha {};
struct AddAlphaOverAlphaV : AddAlphaOverAlpha {};
struct AddAlphaKOverAlphaV : AddAlphaKOverAlpha {};

#endif

// [mode 0-4][source: 0 opaque, 1 alpha][0 partial, 1 full]
const TPixelKernel g_kernels[5][2][2] = {
    {{Fast<NormalOpaqueKOverAlphaV>, Fast<NormalOpaqueOverAlphaV>},
     {Fast<NormalAlphaKOverAlphaV>, Fast<NormalAlphaOverAlphaV>}},
    {{Fast<AddOpaqueKOverAlphaV>, Fast<AddOpaqueOverAlphaV>}, {Fast<AddAlphaKOverAlphaV>, Fast<AddAlphaOverAlphaV>}},
    {{Plain<MultiplyOpaqueKOverAlpha>, Plain<MultiplyOpaqueOverAlpha>},
     {Plain<MultiplyAlphaKOverAlpha>, Plain<MultiplyAlphaOverAlpha>}},
    {{FastKeyed<NormalOpaqueKOverAlphaV>, FastKeyed<NormalOpaqueOverAlphaV>},
     {FastKeyed<NormalOpaqueKOverAlphaV>, FastKeyed<NormalOpaqueOverAlphaV>}},
    {{Plain<ScreenOpaqueKOverAlpha>, Plain<ScreenOpaqueOverAlpha>},
     {Plain<ScreenAlphaKOverAlpha>, Plain<ScreenAlphaOverAlpha>}},
};

} // namespace

TPixelKernel AlphaTargetKernel(int mode, int source, int full) { return g_kernels[mode][source][full]; }

} // namespace kernel_rows
} // namespace velisto
