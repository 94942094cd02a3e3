// Fuzz target for Photoshop images: any bytes as a file, decoded as the merged picture and as layers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "../tests/support/memory_file.h"
#include "capped_surface.h"
#include "display/gdi_renderer.h"
#include "display/psd_image.h"

namespace {

using velisto::fuzz::CCappedSurface;

class CCappedRenderer : public velisto::CGdiRenderer {
public:
    std::shared_ptr<velisto::ISurface> CreateSurface() override { return std::make_shared<CCappedSurface>(); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    velisto::CPsdLoader loader;
    velisto::test::CMemoryFile merged(bytes);
    CCappedSurface surface;
    (void)loader.Load(surface, merged);

    static const auto renderer = std::make_shared<CCappedRenderer>();
    velisto::test::CMemoryFile layered(bytes);
    velisto::CPsdLoader::TLayerList layers;
    int width = 0;
    int height = 0;
    if (loader.LoadLayers(layers, width, height, layered, *renderer)) return 0;
    // Touch every pixel of every layer, so a surface smaller than its rectangle shows.
    unsigned sum = 0;
    for (const auto& entry : layers) {
        velisto::ISurface& pixels = *entry.second->GetSurface();
        for (int y = 0; y < pixels.GetHeight(); ++y)
            for (int x = 0; x < pixels.GetWidth(); ++x) sum += static_cast<unsigned>(pixels.GetPixel({x, y}));
    }
    return static_cast<int>(sum & 0);
}
