// Per-pixel composition of glyph cells (runs once per styled character); integer blend of the glyph renderer.
#include "text/glyph_compose.h"

#include <algorithm>
#include <vector>

namespace velisto {

std::uint8_t BlendAlpha(int d, int a) { return static_cast<std::uint8_t>(a + ((d * (255 - a)) >> 8)); }

namespace {

// The sums of the blend stay below 512: two terms of at most 254 each.
constexpr int kSums = 512;

// sum / (alpha / 255) in single precision, truncated, for every alpha and sum: a float division per
// channel would cost more than rasterising the glyph.
const std::vector<std::uint8_t>& QuotientTable()
{
    static const std::vector<std::uint8_t> table = [] {
        std::vector<std::uint8_t> out(256 * kSums);
        for (int alpha = 1; alpha < 256; ++alpha) {
            for (int sum = 0; sum < kSums; ++sum) {
                const int value = static_cast<int>(static_cast<float>(sum) / (static_cast<float>(alpha) / 255.0f));
                // Rounding in the two shifts can push the quotient just past a byte.
                out[alpha * kSums + sum] = static_cast<std::uint8_t>(std::min(value, 255));
            }
        }
        return out;
    }();
    return table;
}

struct CBgr {
    int b, g, r;
};

CBgr Channels(std::uint32_t rgb)
{
    return {static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>((rgb >> 16) & 0xFF)};
}

// The cell as a window on the page; coordinates outside it are dropped.
class CCell {
public:
    CCell(ISurface& page, int x, int y, int width, int height) : m_w(width), m_h(height)
    {
        // Rows of a page are evenly spaced; two look-ups give the cell's origin and stride.
        m_base = page.GetLine(y) + static_cast<std::ptrdiff_t>(x) * 4;
        m_stride = height > 1 ? page.GetLine(y + 1) - page.GetLine(y) : 0;
        // A surface that uploads only the rows asked for (the GPU's) must learn the cell's last row too,
        // or a glyph added to a page already on the screen stays cut off.
        if (height > 2) page.GetLine(y + height - 1);
    }

    int Width() const { return m_w; }
    int Height() const { return m_h; }
    std::uint8_t* At(int x, int y)
    {
        if (x < 0 || y < 0 || x >= m_w || y >= m_h) return nullptr;
        return m_base + m_stride * y + static_cast<std::ptrdiff_t>(x) * 4;
    }
    void Write(int x, int y, const CBgr& c, int alpha)
    {
        if (std::uint8_t* p = At(x, y)) {
            p[0] = static_cast<std::uint8_t>(c.b);
            p[1] = static_cast<std::uint8_t>(c.g);
            p[2] = static_cast<std::uint8_t>(c.r);
            p[3] = static_cast<std::uint8_t>(alpha);
        }
    }
    void Blend(int x, int y, const CBgr& c, int a)
    {
        std::uint8_t* p = At(x, y);
        if (!p) return;
        const int d = p[3];
        if (a == 0 && d == 0) return; // alpha stays 0 and so do the channels
        const int alpha = BlendAlpha(d, a);
        p[3] = static_cast<std::uint8_t>(alpha);
        if (alpha == 0) return;
        const std::uint8_t* quotient = m_quotients + alpha * kSums;
        const int keep = 255 - a;
        p[0] = quotient[((((p[0] * d) >> 8) * keep) >> 8) + ((c.b * a) >> 8)];
        p[1] = quotient[((((p[1] * d) >> 8) * keep) >> 8) + ((c.g * a) >> 8)];
        p[2] = quotient[((((p[2] * d) >> 8) * keep) >> 8) + ((c.r * a) >> 8)];
    }
    // Fills the rows of a line across the cell, from offset down; stops at the first row below the cell.
    void FillLine(const CGlyphLine& line, int offset, const CBgr& c)
    {
        if (!line.on) return;
        for (int i = 0; i < line.size; ++i) {
            const int row = line.position + offset + i;
            if (row >= m_h) break;
            for (int x = 0; x < m_w; ++x) Write(x, row, c, 255);
        }
    }

private:
    const std::uint8_t* m_quotients = QuotientTable().data();
    std::uint8_t* m_base;
    std::ptrdiff_t m_stride;
    int m_w, m_h;
};

std::uint8_t Coverage(const CGlyphBitmap& g, int c, int r)
{
    return g.bitmap[static_cast<std::ptrdiff_t>(r) * g.pitch + c * g.bytesPerPixel + g.bytesPerPixel - 1];
}

void DrawShadow(CCell& cell, const CGlyphBitmap& g, const CGlyphStyle& style)
{
    const int o = style.outline ? 3 : 1;
    const CBgr shadow = Channels(style.shadowColor);
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.width; ++c) cell.Write(g.left + o + c, g.top + o + r, shadow, Coverage(g, c, r));
    cell.FillLine(style.underline, o, shadow);
    cell.FillLine(style.strikeOut, o, shadow);
}

void MaskLine(CSurface& mask, const CGlyphLine& line)
{
    if (!line.on) return;
    for (int i = 0; i < line.size; ++i) {
        const int row = line.position + i;
        if (row >= mask.GetHeight()) break;
        for (const int y : {row, row + 2}) {
            if (y < 0 || y >= mask.GetHeight()) continue;
            std::fill_n(mask.GetLine(y), mask.GetWidth(), std::uint8_t{255});
        }
    }
}

void DrawOutline(CCell& cell, const CGlyphBitmap& g, const CGlyphStyle& style)
{
    CSurface mask;
    if (mask.Create(cell.Width(), cell.Height(), ISurface::PIXEL_BITS_A8, 0)) return;
    mask.Lock();
    mask.Clear();
    // A one-pixel dilation around the glyph as it is drawn at offset 1.
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.width; ++c) {
            const std::uint8_t v = Coverage(g, c, r);
            if (!v) continue;
            for (int y = g.top + r; y < g.top + r + 3; ++y) {
                if (y < 0 || y >= mask.GetHeight()) continue;
                std::uint8_t* row = mask.GetLine(y);
                for (int x = g.left + c; x < g.left + c + 3; ++x) {
                    if (x >= 0 && x < mask.GetWidth()) row[x] = std::max(row[x], v);
                }
            }
        }
    }
    MaskLine(mask, style.underline);
    MaskLine(mask, style.strikeOut);
    const CBgr outline = Channels(style.outlineColor);
    for (int y = 0; y < cell.Height(); ++y) {
        const std::uint8_t* row = mask.GetLine(y);
        for (int x = 0; x < cell.Width(); ++x) {
            if (style.shadow)
                cell.Blend(x, y, outline, row[x]);
            else
                cell.Write(x, y, outline, row[x]);
        }
    }
}

void DrawGlyph(CCell& cell, const CGlyphBitmap& g, const CGlyphStyle& style)
{
    const int o = style.outline ? 1 : 0;
    const CBgr text = Channels(style.color);
    const bool over = style.shadow || style.outline;
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.width; ++c) {
            const int x = g.left + o + c;
            const int y = g.top + o + r;
            const std::uint8_t* source = g.bitmap + static_cast<std::ptrdiff_t>(r) * g.pitch + c * g.bytesPerPixel;
            if (g.bytesPerPixel == 4) {
                const CBgr own{source[0], source[1], source[2]};
                if (over)
                    cell.Blend(x, y, own, source[3]);
                else
                    cell.Write(x, y, own, source[3]);
            } else if (over) {
                cell.Blend(x, y, text, source[0]);
            } else {
                cell.Write(x, y, text, source[0]);
            }
        }
    }
    cell.FillLine(style.underline, o, text);
    cell.FillLine(style.strikeOut, o, text);
}

} // namespace

std::uint8_t BlendChannel(int p, int d, int s, int a)
{
    const int alpha = BlendAlpha(d, a);
    if (alpha == 0) return static_cast<std::uint8_t>(p);
    const int sum = ((((p * d) >> 8) * (255 - a)) >> 8) + ((s * a) >> 8);
    return QuotientTable()[static_cast<std::size_t>(alpha) * kSums + sum];
}

void ComposeGlyph(ISurface& page, int x, int y, int width, int height, const CGlyphBitmap& glyph,
                  const CGlyphStyle& style)
{
    page.Lock();
    CCell cell(page, x, y, width, height);
    CGlyphBitmap g = glyph;
    if (!g.bitmap) g.width = g.rows = 0;
    if (style.shadow) DrawShadow(cell, g, style);
    if (style.outline) DrawOutline(cell, g, style);
    DrawGlyph(cell, g, style);
}

} // namespace velisto
