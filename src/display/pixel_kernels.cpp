// Targets without alpha: the blending kernels that leave the fourth target byte alone, and the kernel table.
#include "display/pixel_kernels.h"

#include <cstring>

#include "display/pixel_kernels_rows.h"

namespace velisto {

namespace {

using namespace kernel_rows;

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
// An opaque source pixel is a copy: the blend with weight 255 would stop one level short of it.
struct NormalAlpha {
    static void P(Byte* d, const Byte* s, int)
    {
        const int sa = s[3];
        if (!sa) return;
        const int f = sa == 255 ? 256 : sa;
        for (int c = 0; c < 3; ++c) d[c] = static_cast<Byte>(d[c] + ((f * (s[c] - d[c])) >> 8));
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

// ---- four pixels at a time ----

#if defined(__SSE2__)

// Saturating add that leaves the target's fourth byte alone.
inline V AddColour(V d, V x) { return _mm_adds_epu8(d, _mm_andnot_si128(AlphaBytes(), x)); }

// d + ((f * (s - d)) >> 8) equals (d * (256 - f) + s * f) >> 8, whose terms stay unsigned below 65536.
inline V Lerp16(V d, V s, V f)
{
    return _mm_srli_epi16(
        _mm_add_epi16(_mm_mullo_epi16(d, _mm_sub_epi16(_mm_set1_epi16(256), f)), _mm_mullo_epi16(s, f)), 8);
}

struct NormalOpaqueKV : NormalOpaqueK {
    static V V4(V d, V s, V k) { return KeepTargetAlpha(Pack(Lerp16(Lo(d), Lo(s), k), Lerp16(Hi(d), Hi(s), k)), d); }
};
// Weight 255 becomes 256, so an opaque source pixel is copied as the scalar kernel does.
inline V CopyAtFull(V f) { return _mm_sub_epi16(f, _mm_cmpeq_epi16(f, _mm_set1_epi16(255))); }

struct NormalAlphaV : NormalAlpha {
    static constexpr bool kSkipsTransparent = true;
    static V V4(V d, V s, V)
    {
        const V sl = Lo(s), sh = Hi(s);
        return KeepTargetAlpha(
            Pack(Lerp16(Lo(d), sl, CopyAtFull(Spread(sl))), Lerp16(Hi(d), sh, CopyAtFull(Spread(sh)))), d);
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
    static V V4(V d, V s, V k) { return AddColour(d, Pack(MulShr(Lo(s), k), MulShr(Hi(s), k))); }
};
struct AddAlphaV : AddAlpha {
    static constexpr bool kSkipsTransparent = true;
    static V Half(V s) { return MulShr(s, Spread(s)); }
    static V V4(V d, V s, V) { return AddColour(d, Pack(Half(Lo(s)), Half(Hi(s)))); }
};
struct AddAlphaKV : AddAlphaK {
    static constexpr bool kSkipsTransparent = true;
    static V Half(V s, V k) { return MulShr(Spread(s), MulShr(k, s)); }
    static V V4(V d, V s, V k) { return AddColour(d, Pack(Half(Lo(s), k), Half(Hi(s), k))); }
};
struct KeyCopyV : KeyCopy {
    static V V4(V d, V s, V) { return KeepTargetAlpha(s, d); }
};

#else

struct NormalOpaqueKV : NormalOpaqueK {};
struct NormalAlphaV : NormalAlpha {};
struct NormalAlphaKV : NormalAlphaK {};
struct AddOpaqueV : AddOpaque {};
struct AddOpaqueKV : AddOpaqueK {};
struct AddAlphaV : AddAlpha {};
struct AddAlphaKV : AddAlphaK {};
struct KeyCopyV : KeyCopy {};

#endif

// [mode 0-4][source: 0 opaque, 1 alpha][0 partial, 1 full]
const TPixelKernel g_opaqueTargetKernels[5][2][2] = {
    {{Fast<NormalOpaqueKV>, &Run<Copy>}, {Fast<NormalAlphaKV>, Fast<NormalAlphaV>}},
    {{Fast<AddOpaqueKV>, Fast<AddOpaqueV>}, {Fast<AddAlphaKV>, Fast<AddAlphaV>}},
    {{Plain<MultiplyOpaqueK>, Plain<MultiplyOpaque>}, {Plain<MultiplyAlphaK>, Plain<MultiplyAlpha>}},
    {{FastKeyed<NormalOpaqueKV>, FastKeyed<KeyCopyV>}, {FastKeyed<NormalOpaqueKV>, FastKeyed<KeyCopyV>}},
    {{Plain<ScreenOpaqueK>, Plain<ScreenOpaque>}, {Plain<ScreenAlphaK>, Plain<ScreenAlpha>}},
};

} // namespace

TPixelKernel SelectPixelKernel(int targetBits, int mode, int sourceKind, bool fullAlpha)
{
    if (targetBits != ISurface::PIXEL_BITS_BGRX32 && targetBits != ISurface::PIXEL_BITS_BGRA32) return nullptr;
    if (mode < 0 || mode > 4) return nullptr;
    if (sourceKind != SOURCE_OPAQUE && sourceKind != SOURCE_ALPHA) return nullptr;
    const int full = fullAlpha ? 1 : 0;
    if (targetBits == ISurface::PIXEL_BITS_BGRA32) return kernel_rows::AlphaTargetKernel(mode, sourceKind - 1, full);
    return g_opaqueTargetKernels[mode][sourceKind - 1][full];
}

void CopyPixels(ISurface& source, ISurface& target, const TransferRect& rect, int alpha, int colorKey)
{
    Run<Copy>(source, target, rect, alpha, colorKey);
}

} // namespace velisto
