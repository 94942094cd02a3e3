// The software meaning of the five layer modes: integer blending kernels over 32-bit B, G, R, A rows.
#pragma once

#include "display/surface.h"
#include "display/transfer_rect.h"

namespace velisto {

enum LAYER_MODE {
    LAYER_MODE_NORMAL = 0,
    LAYER_MODE_ADD = 1,
    LAYER_MODE_MULTIPLY = 2,
    LAYER_MODE_COLOR_KEY = 3,
    LAYER_MODE_SCREEN = 4,
};

enum SOURCE_KIND {
    SOURCE_OPAQUE = 1, // the fourth byte is ignored
    SOURCE_ALPHA = 2,  // the fourth byte is a straight (not premultiplied) alpha
};

// Blends rect.width x rect.height source pixels into the target. alpha is the constant alpha byte
// (used by the partial-opacity kernels), colorKey the 0xRRGGBB skipped in colour-key mode.
// A rectangle that does not fit both surfaces, or a surface without 32-bit pixels, draws nothing.
using TPixelKernel = void (*)(ISurface& source, ISurface& target, const TransferRect& rect, int alpha, int colorKey);

// The kernel for a target format (PIXEL_BITS 1 or 2), layer mode, source kind and whether the
// constant alpha is 255; null for any other combination. Colour-key mode ignores the source kind.
TPixelKernel SelectPixelKernel(int targetBits, int mode, int sourceKind, bool fullAlpha);

// The copy kernel: all four bytes of every source pixel.
void CopyPixels(ISurface& source, ISurface& target, const TransferRect& rect, int alpha = 255, int colorKey = 0);

// The widest vector lanes the kernels use, in bytes: 32 (AVX2), 16 (SSE2) or 0 (one pixel at a time). The
// widest the CPU runs is the default; tests set each width the CPU runs to check every path.
int KernelLanes();
bool KernelLanesSupported(int bytes);
void SetKernelLanes(int bytes); // ignored for a width KernelLanesSupported refuses

} // namespace velisto
