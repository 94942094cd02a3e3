// Surfaces for the image fuzz targets, capped well below the 16384 x 16384 real images may have, so
// the fuzzer's memory limit stays away.
#pragma once

#include "display/surface.h"

namespace velisto::fuzz {

class CCappedSurface : public CSurface {
public:
    bool Create(int width, int height, PIXEL_BITS bits, int flags) override
    {
        if (static_cast<long long>(width) * height > 4 * 1024 * 1024) return true;
        return CSurface::Create(width, height, bits, flags);
    }
};

} // namespace velisto::fuzz
