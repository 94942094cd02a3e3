// Per-pixel path: the 36 blending kernels as row loops over raw bytes, and their selection table.
#include "display/pixel_kernels.h"

#include <cstdint>
#include <cstring>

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

template <typename Pixel>
constexpr TPixelKernel Plain = &Run<PerPixel<Pixel>>;
template <typename Pixel>
constexpr TPixelKernel Keyed = &Run<PerPixelUnlessKey<Pixel>>;

// [target: 0 opaque, 1 alpha][mode 0-4][source: 0 opaque, 1 alpha][0 partial, 1 full]
const TPixelKernel g_kernels[2][5][2][2] = {
    {
        {{Plain<NormalOpaqueK>, &Run<Copy>}, {Plain<NormalAlphaK>, Plain<NormalAlpha>}},
        {{Plain<AddOpaqueK>, Plain<AddOpaque>}, {Plain<AddAlphaK>, Plain<AddAlpha>}},
        {{Plain<MultiplyOpaqueK>, Plain<MultiplyOpaque>}, {Plain<MultiplyAlphaK>, Plain<MultiplyAlpha>}},
        {{Keyed<NormalOpaqueK>, Keyed<KeyCopy>}, {Keyed<NormalOpaqueK>, Keyed<KeyCopy>}},
        {{Plain<ScreenOpaqueK>, Plain<ScreenOpaque>}, {Plain<ScreenAlphaK>, Plain<ScreenAlpha>}},
    },
    {
        {{Plain<NormalOpaqueKOverAlpha>, Plain<NormalOpaqueOverAlpha>},
         {Plain<NormalAlphaKOverAlpha>, Plain<NormalAlphaOverAlpha>}},
        {{Plain<AddOpaqueKOverAlpha>, Plain<AddOpaqueOverAlpha>},
         {Plain<AddAlphaKOverAlpha>, Plain<AddAlphaOverAlpha>}},
        {{Plain<MultiplyOpaqueKOverAlpha>, Plain<MultiplyOpaqueOverAlpha>},
         {Plain<MultiplyAlphaKOverAlpha>, Plain<MultiplyAlphaOverAlpha>}},
        {{Keyed<NormalOpaqueKOverAlpha>, Keyed<NormalOpaqueOverAlpha>},
         {Keyed<NormalOpaqueKOverAlpha>, Keyed<NormalOpaqueOverAlpha>}},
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
