// Per-pixel path of transformed layers: a surface resampled along an affine walk in 16.16 fixed point.
#pragma once

#include <cstdint>

#include "display/surface.h"

namespace velisto {

// Output pixel (x, y) samples the source at (rowX + x * stepXx + y * stepYx, rowY + x * stepXy + y * stepYy),
// 16.16 fixed point. Only source pixels in [minX, maxX] x [minY, maxY] (within the image) are read; a sample
// within a pixel of those bounds shows the edge, one further out writes zeros.
struct ResampleWalk {
    std::int64_t rowX = 0, rowY = 0;
    std::int64_t stepXx = 0, stepXy = 0;
    std::int64_t stepYx = 0, stepYy = 0;
    int minX = 0, minY = 0, maxX = 0, maxY = 0;
    // Bilinear between the four neighbours; off (and on the last readable row and column) the nearest pixel.
    bool filter = true;
    // A source without alpha: every sample inside gets a fourth byte of 255 (its own carries nothing), so the
    // zeros written outside the image can be told from it.
    bool opaque = false;
};

// Fills every pixel of work, which has the source's format. A mask (the source's size) multiplies its last
// byte into the alpha byte.
void ResamplePixels(ISurface& source, ISurface* mask, ISurface& work, const ResampleWalk& walk);

} // namespace velisto
