// Fuzz target for JPEG decoding: any bytes as an image, or split into an image and its mask.
#include <cstddef>
#include <cstdint>

#include "capped_surface.h"
#include "display/jpeg_image.h"

using velisto::fuzz::CCappedSurface;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    velisto::CJpg jpg;
    CCappedSurface surface;
    (void)jpg.Decode(&surface, data, size, nullptr, 0);
    // "M", a 2-byte image length, the image, then the mask.
    if (size < 3 || data[0] != 'M') return 0;
    const std::size_t split = (static_cast<std::size_t>(data[1]) << 8 | data[2]) % (size - 2);
    (void)jpg.Decode(&surface, data + 3, split, data + 3 + split, size - 3 - split);
    return 0;
}
