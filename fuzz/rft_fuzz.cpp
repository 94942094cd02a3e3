// Fuzz target for pre-rendered fonts: any bytes as an .rft file, opened as a font and asked for a few glyphs.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "../tests/support/memory_file.h"
#include "display/png_image.h"
#include "display/psd_image.h"
#include "text/rendered_font.h"

namespace {

// Every name opens the input.
class CInputFactory : public velisto::CFileFactory {
public:
    explicit CInputFactory(std::string bytes) : m_bytes(std::move(bytes)) {}
    std::shared_ptr<velisto::CFile> Create() override { return std::make_shared<velisto::test::CMemoryFile>(m_bytes); }

private:
    std::string m_bytes;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Each input is a new file: the header's code ranges must be read again.
    velisto::CRenderedFontFile::CharsetCache().clear();
    auto factory = std::make_shared<CInputFactory>(std::string(reinterpret_cast<const char*>(data), size));
    auto loaders = std::make_shared<velisto::CImageLoaders>(factory);
    (void)loaders->Add(std::make_shared<velisto::CPng>());
    (void)loaders->Add(std::make_shared<velisto::CPsdLoader>());
    for (const int encoding : {0, 2}) {
        velisto::CRenderedFont font(loaders, factory);
        font.SetEncoding(encoding);
        if (font.Open("f", 0, 8, false, false)) return 0;
        const std::uint16_t chosen = size >= 6 ? static_cast<std::uint16_t>(data[4] | data[5] << 8) : 0x41;
        for (const std::uint16_t code :
             {std::uint16_t{0x41}, std::uint16_t{0x20}, std::uint16_t{0x8140}, std::uint16_t{0x3042}, chosen}) {
            const std::uint8_t* bitmap = nullptr;
            int advance, cellHeight, left, top, width, rows, bytesPerPixel, pitch;
            if (font.GetGlyph(code, bitmap, advance, cellHeight, left, top, width, rows, bytesPerPixel, pitch))
                continue;
            // Read every byte handed out, so a pitch beyond the image shows.
            unsigned sum = 0;
            for (int y = 0; bitmap && y < rows; ++y)
                for (int x = 0; x < width * bytesPerPixel; ++x) sum += bitmap[y * pitch + x];
            if (sum == 1u << 31) return 1;
        }
    }
    return 0;
}
