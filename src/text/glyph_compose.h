// Per-pixel composition of one styled glyph cell: shadow, outline, glyph and the two lines.
#pragma once

#include <cstdint>

#include "display/surface.h"

namespace velisto {

// A font's glyph bitmap and metrics, as CFont::GetGlyph gives them.
struct CGlyphBitmap {
    const std::uint8_t* bitmap = nullptr;
    int left = 0;
    int top = 0;
    int width = 0;
    int rows = 0;
    int bytesPerPixel = 1;
    int pitch = 0;
};

// A horizontal line of the cell: first row from the cell's top, and its thickness.
struct CGlyphLine {
    bool on = false;
    int position = 0;
    int size = 0;
};

struct CGlyphStyle {
    bool shadow = false;
    bool outline = false;
    std::uint32_t color = 0; // 0xRRGGBB
    std::uint32_t shadowColor = 0;
    std::uint32_t outlineColor = 0;
    CGlyphLine underline;
    CGlyphLine strikeOut;
};

// Draws into the cell (x, y, width, height) of a 32-bit page, which must lie inside the page.
void ComposeGlyph(ISurface& page, int x, int y, int width, int height, const CGlyphBitmap& glyph,
                  const CGlyphStyle& style);

// Source of coverage a and colour s over a pixel of alpha d and colour p, one channel.
std::uint8_t BlendChannel(int p, int d, int s, int a);
std::uint8_t BlendAlpha(int d, int a);

} // namespace velisto
