// Comparing a rendered surface with a reviewed golden PNG; VELISTO_UPDATE_GOLDEN=1 rewrites the golden instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "display/png_image.h"
#include "display/surface.h"
#include "support/memory_file.h"

namespace velisto::test {

inline bool WritePng(ISurface& surface, const std::string& path)
{
    CPngOutput out;
    if (CPng().Encode(surface, out, 9, {})) return false;
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data.data()), static_cast<std::streamsize>(out.written));
    return true;
}

// Writes a PNG whose pixel (x, y) is pixel(x, y) as 0xAARRGGBB (the low byte alone for 8-bit images).
inline void WritePngImage(const std::string& path, int width, int height, ISurface::PIXEL_BITS bits,
                          const std::function<std::uint32_t(int x, int y)>& pixel)
{
    CSurface surface;
    ASSERT_FALSE(surface.Create(width, height, bits, 0));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* line = surface.GetLine(y);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t value = pixel(x, y);
            if (bits == ISurface::PIXEL_BITS_A8) {
                line[x] = static_cast<std::uint8_t>(value);
                continue;
            }
            for (int b = 0; b < 4; ++b) line[4 * x + b] = static_cast<std::uint8_t>(value >> (8 * b));
        }
    }
    ASSERT_TRUE(WritePng(surface, path));
}

// Colour channels may differ by at most tolerance; alpha is not compared. A failing image is saved beside
// the test's working folder as "<name>.actual.png" for review.
inline void CheckGolden(const std::string& path, ISurface& screen, int tolerance = 0)
{
    const char* update = std::getenv("VELISTO_UPDATE_GOLDEN");
    if (update && *update == '1') {
        ASSERT_TRUE(WritePng(screen, path));
    }
    std::ifstream in(path, std::ios::binary);
    CMemoryFile file{std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>())};
    CSurface golden;
    TPngTextMap texts;
    ASSERT_FALSE(CPng().Decode(&golden, file, texts)) << "missing or unreadable " << path;
    ASSERT_EQ(screen.GetWidth(), golden.GetWidth()) << path;
    ASSERT_EQ(screen.GetHeight(), golden.GetHeight()) << path;
    int differing = 0;
    for (int y = 0; y < screen.GetHeight(); ++y)
        for (int x = 0; x < screen.GetWidth(); ++x) {
            const TPoint<int> p(x, y);
            const int a = screen.GetPixel(p), b = golden.GetPixel(p);
            for (int shift = 0; shift < 24; shift += 8) {
                const int d = ((a >> shift) & 0xFF) - ((b >> shift) & 0xFF);
                if (d > tolerance || -d > tolerance) {
                    if (differing++ < 5) ADD_FAILURE() << path << " differs at " << x << "," << y;
                    break;
                }
            }
        }
    if (differing) {
        const std::string name = path.substr(path.rfind('/') + 1);
        const std::string actual =
            (std::filesystem::current_path() / (name.substr(0, name.size() - 4) + ".actual.png")).string();
        WritePng(screen, actual);
        ADD_FAILURE() << differing << " pixels of " << path << " differ by more than " << tolerance
                      << "; the image drawn is " << actual;
    }
}

} // namespace velisto::test
