// Pre-rendered font files written by the tests: the code ranges of each magic, glyph images as PNG.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "display/png_image.h"
#include "display/surface.h"

namespace velisto::text_test {

struct SRftRange {
    std::uint16_t first;
    std::uint16_t last;
};

// The ranges of each kind of file, as the format lays them out.
inline std::vector<SRftRange> RftRanges(const std::string& kind)
{
    const std::vector<SRftRange> shiftJis = {
        {0x21, 0x7E}, {0xA1, 0xDF}, {0x8140, 0x9FFC}, {0xE040, 0xEAA4}, {0xF040, 0xF9FC}};
    if (kind == "rft0") return {{0x21, 0x7E}, {0xA1, 0xDF}, {0x8141, 0x9FFC}, {0xE040, 0xEAA4}, {0xF040, 0xF9FC}};
    if (kind == "rft3") {
        std::vector<SRftRange> ranges{{0, 0}};
        ranges.insert(ranges.end(), shiftJis.begin(), shiftJis.end());
        return ranges;
    }
    if (kind == "rft3 utf-8") return {{0, 0}, {0x21, 0x7E}, {0x80, 0xD7FF}, {0xE000, 0xFFFF}};
    return shiftJis;
}

// The bytes of an .rft file: magic, little-endian index, then each code's data. kind is the magic, or
// "rft3 utf-8" for the UTF-8 ranges (magic "rft3"); a code absent from glyphs gets an empty entry.
inline std::string MakeRft(const std::string& kind, const std::map<std::uint16_t, std::string>& glyphs,
                           std::map<std::uint16_t, std::size_t>* entryPositions = nullptr)
{
    const std::vector<SRftRange> ranges = RftRanges(kind);
    std::size_t entries = 0;
    for (const SRftRange& r : ranges) entries += r.last - r.first + 1u;
    std::string index;
    std::string data;
    const std::size_t dataStart = 4 + 8 * entries;
    const auto put32 = [&index](std::size_t v) {
        for (int i = 0; i < 4; ++i) index += static_cast<char>(v >> (8 * i));
    };
    for (const SRftRange& r : ranges) {
        for (std::uint32_t code = r.first; code <= r.last; ++code) {
            const auto found = glyphs.find(static_cast<std::uint16_t>(code));
            if (entryPositions && found != glyphs.end()) (*entryPositions)[found->first] = 4 + index.size();
            const std::string bytes = found == glyphs.end() ? std::string() : found->second;
            put32(bytes.empty() ? 0 : dataStart + data.size());
            put32(bytes.size());
            data += bytes;
        }
    }
    return kind.substr(0, 4) + index + data;
}

// A PNG glyph image of width x height whose pixel (x, y) is f(x, y): coverage for A8, 0xAARRGGBB otherwise.
inline std::string GlyphPng(int width, int height, ISurface::PIXEL_BITS bits,
                            const std::function<std::uint32_t(int, int)>& f)
{
    CSurface surface;
    if (surface.Create(width, height, bits, 0)) return {};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t v = f(x, y);
            if (bits == ISurface::PIXEL_BITS_A8) {
                surface.GetLine(y)[x] = static_cast<std::uint8_t>(v);
                continue;
            }
            for (int k = 0; k < 4; ++k) surface.GetLine(y)[x * 4 + k] = static_cast<std::uint8_t>(v >> (8 * k));
        }
    }
    CPngOutput out;
    if (CPng().Save(surface, out, 1)) return {};
    return std::string(reinterpret_cast<const char*>(out.data.data()), out.written);
}

} // namespace velisto::text_test
