// Whole-surface pixel routines: tiling an image over a surface and the stepwise bilinear downscale.
#pragma once

#include "display/surface.h"

namespace velisto {

// Repeats source from destination's top-left corner; rows are copied as bytes.
void TileSurface(ISurface& destination, ISurface& source);

// Scales the source area into destWidth x destHeight pixels at (destX, destY) of destination; 32-bit pixels only.
// Reads are clamped to the source, so an area reaching past it repeats the edge pixels.
void ResampleSurface(int destWidth, int destHeight, float srcX, float srcY, float srcWidth, float srcHeight,
                     float destX, float destY, ISurface& source, ISurface& destination);

} // namespace velisto
