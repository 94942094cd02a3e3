// Fuzz target for PNG decoding: any bytes as a file, header-only and full decodes, then re-encoding what decoded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "../tests/support/memory_file.h"
#include "capped_surface.h"
#include "display/png_image.h"

using velisto::fuzz::CCappedSurface;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    velisto::CPng png;
    velisto::TPngTextMap texts;
    velisto::test::CMemoryFile header(bytes);
    (void)png.Decode(nullptr, header, texts);

    velisto::test::CMemoryFile file(bytes);
    CCappedSurface surface;
    if (png.Decode(&surface, file, texts)) return 0;
    velisto::CPngOutput output;
    output.countOnly = size & 1;
    (void)png.Encode(surface, output, 1, texts);
    return 0;
}
