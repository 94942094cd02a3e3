// PNG decoding of every colour type and depth against ImageMagick, encoding round trips, damaged files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "display/png_image.h"
#include "support/memory_file.h"
#include "support/requirement.h"
#include "support/test_env.h"

namespace velisto {
namespace {

using test::kImages;

// ImageMagick's reading of a file as 8-bit RGBA bytes; empty when ImageMagick is missing.
std::string OracleRgba(const std::string& path)
{
    // Quoting the path and asking for `-depth 8 rgba:-` makes convert write raw RGBA bytes, four
    // per pixel and row by row, to standard output. Its error output goes to /dev/null, so only
    // pixel bytes come back.
    return test::RunCommand("convert '" + path + "' -depth 8 rgba:- 2>/dev/null");
}

// Compares a surface with RGBA bytes: A8 holds the grey (red) value; the fourth byte of BGRX is 255 when
// decoded and anything in a surface made here.
void ExpectPixels(ISurface& surface, const std::string& rgba, int tolerance, bool decoded = true)
{
    // The byte count must match before any indexing into the oracle. For the 7 x 5 fixtures that
    // is 140 bytes. A wrong size stops the comparison instead of letting it read past the string.
    ASSERT_EQ(static_cast<std::size_t>(surface.GetWidth() * surface.GetHeight() * 4), rgba.size());
    for (int y = 0; y < surface.GetHeight(); ++y) {
        const std::uint8_t* row = surface.GetLine(y);
        for (int x = 0; x < surface.GetWidth(); ++x) {
            // The oracle is packed with no row padding. Pixel (2, 1) of a 7-wide picture starts at
            // (1 * 7 + 2) * 4 = 36.
            const auto* want = reinterpret_cast<const std::uint8_t*>(rgba.data()) + (y * surface.GetWidth() + x) * 4;
            int got[4];
            // The oracle's RGBA order is rearranged into the surface's BGRA byte order: byte 0 of
            // a surface pixel is blue, so it is compared with want[2].
            int expected[4] = {want[2], want[1], want[0], want[3]};
            // An A8 surface has one byte per pixel, so it is read at row[x], not row[x * 4], and
            // no alpha is checked.
            if (surface.GetBits() == ISurface::PIXEL_BITS_A8) {
                ASSERT_NEAR(want[0], row[x], tolerance) << "x " << x << " y " << y;
                continue;
            }
            for (int k = 0; k < 4; ++k) got[k] = row[x * 4 + k];
            // When decoded is false, the expected fourth byte of a BGRX pixel is taken from the
            // surface itself, so that byte always passes. Only colour is checked for surfaces
            // built here.
            if (surface.GetBits() == ISurface::PIXEL_BITS_BGRX32) expected[3] = decoded ? 255 : got[3];
            for (int k = 0; k < 4; ++k)
                ASSERT_NEAR(expected[k], got[k], tolerance) << "x " << x << " y " << y << " byte " << k;
        }
    }
}

// Each fixture must decode to 7 x 5 pixels. The bits value is compared raw with GetBits. Open,
// Load, Save and Create return false on success throughout, hence ASSERT_FALSE.
TEST(PngTest, EveryColourTypeAndDepthDecodesLikeImageMagick)
{
    const struct {
        const char* file;
        int bits;
        int tolerance; // 16-bit samples are cut to their high byte, ImageMagick rounds
    } cases[] = {
        {"grey1.png", 0, 0},       {"grey2.png", 0, 0},           {"grey4.png", 0, 0},
        {"grey8.png", 0, 0},       {"grey16.png", 0, 1},          {"rgb8.png", 1, 0},
        {"rgb16.png", 1, 1},       {"palette.png", 1, 0},         {"palette_trns.png", 2, 0},
        {"grey_alpha8.png", 2, 0}, {"grey_alpha16.png", 2, 1},    {"rgba8.png", 2, 0},
        {"rgba16.png", 2, 1},      {"rgba_interlaced.png", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string oracle = OracleRgba(kImages + c.file);
        // Without reference bytes there is nothing to compare against, so the test requires
        // ImageMagick before it touches the decoder.
        VELISTO_REQUIRE(!oracle.empty(), "ImageMagick (the reference decoder)");
        CFile file;
        ASSERT_FALSE(file.Open(kImages + c.file));
        CSurface surface;
        ASSERT_FALSE(CPng().Load(surface, file));
        EXPECT_EQ(c.bits, surface.GetBits());
        EXPECT_EQ(7, surface.GetWidth());
        EXPECT_EQ(5, surface.GetHeight());
        ExpectPixels(surface, oracle, c.tolerance);
    }
}

// Fills every byte up to the pitch, padding included, with x * 29 + y * 71 taken modulo 256. For
// example, byte 3 of row 2 holds 87 + 142 = 229. Neighbouring bytes and channels then differ, so a
// swapped or shifted channel shows. The surface is returned for chaining.
CSurface& Pattern(CSurface& surface, ISurface::PIXEL_BITS bits)
{
    EXPECT_FALSE(surface.Create(9, 4, bits, 0));
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < surface.GetPitch(); ++x) surface.GetLine(y)[x] = static_cast<std::uint8_t>(x * 29 + y * 71);
    return surface;
}

// Each surface format must be saved as an 8-bit PNG of the expected colour type, read the same by
// ImageMagick, and load back byte for byte.
TEST(PngTest, SaveRoundTripsThroughImageMagickAndBack)
{
    const struct {
        const char* name;
        ISurface::PIXEL_BITS bits;
        // PNG colour type 0 is greyscale, 2 is RGB and 6 is RGBA.
        int colorType;
    } cases[] = {{"a8 as grey", ISurface::PIXEL_BITS_A8, 0},
                 {"bgrx as rgb", ISurface::PIXEL_BITS_BGRX32, 2},
                 {"bgra as rgba", ISurface::PIXEL_BITS_BGRA32, 6}};
    test::CTempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSurface source;
        Pattern(source, c.bits);
        CPngOutput output;
        // A reservation far below the finished file's size means the output has to grow while Save
        // writes.
        output.data.reserve(16);
        ASSERT_FALSE(CPng().Save(source, output, 9));
        ASSERT_EQ(output.written, output.data.size());
        const std::string bytes(output.data.begin(), output.data.end());
        // In PNG, the 8-byte signature, the IHDR length and type (8 bytes) and the width and
        // height (8 bytes) place the bit depth at byte 24 and the colour type at byte 25.
        EXPECT_EQ(8, bytes[24]) << "bit depth";
        EXPECT_EQ(c.colorType, bytes[25]) << "colour type";

        // A counting-only output stores nothing, yet must report the same length as the real
        // write.
        CPngOutput counted;
        counted.countOnly = true;
        ASSERT_FALSE(CPng().Save(source, counted, 9));
        EXPECT_EQ(output.written, counted.written);

        const std::string path = dir / "saved.png";
        test::WriteFileBytes(path, bytes);
        const std::string oracle = OracleRgba(path);
        // Here the oracle is optional. With decoded = false, the BGRX filler byte is not checked
        // against ImageMagick.
        if (!oracle.empty()) ExpectPixels(source, oracle, 0, false);

        test::CMemoryFile file(bytes);
        CSurface decoded;
        ASSERT_FALSE(CPng().Load(decoded, file));
        ASSERT_EQ(source.GetBits(), decoded.GetBits());
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < source.GetPitch(); ++x) {
                // An RGB file has no place for the pattern's fourth byte of a BGRX pixel, so every
                // byte with x % 4 == 3 must come back as 255. Every other byte must match exactly.
                const int want = (c.bits == ISurface::PIXEL_BITS_BGRX32 && x % 4 == 3) ? 255 : source.GetLine(y)[x];
                ASSERT_EQ(want, decoded.GetLine(y)[x]) << "x " << x << " y " << y;
            }
        }
    }
}

TEST(PngTest, TextChunksRoundTripAndHeaderOnlyDecode)
{
    CSurface source;
    Pattern(source, ISurface::PIXEL_BITS_BGRA32);
    const TPngTextMap texts = {{"Comment", "made here"}, {"Software", "velisto"}};
    CPngOutput output;
    ASSERT_FALSE(CPng().Encode(source, output, -1, texts));
    const std::string bytes(output.data.begin(), output.data.end());
    // The keys must be written in the map's order, so "Comment" comes before "Software".
    EXPECT_LT(bytes.find("Comment"), bytes.find("Software")) << "key order";

    test::CMemoryFile file(bytes);
    // The map starts with a stale entry. The equality check below then shows that Decode replaces
    // the map's contents rather than adding to them.
    TPngTextMap read = {{"stale", "entry"}};
    // A null surface asks for the header and text chunks only, with no pixels.
    ASSERT_FALSE(CPng().Decode(nullptr, file, read));
    EXPECT_EQ(texts, read);

    TPngTextMap bad = {{"", "an empty keyword is not allowed"}};
    // Encode returns true, meaning failure, when any keyword is empty.
    EXPECT_TRUE(CPng().Encode(source, output, 6, bad));
}

TEST(PngTest, DamagedFilesFailWithoutHarm)
{
    const std::string good = test::ReadFileBytes(kImages + "rgba8.png");
    // The file must be long enough that the edited offsets (16, 29 and 45 to 69) lie inside it.
    ASSERT_GT(good.size(), 60u);
    std::string badCrc = good;
    // The 8-byte signature, the 4-byte length, the 4-byte type and the 13 bytes of IHDR data put
    // the IHDR CRC at bytes 29 to 32.
    badCrc[29] ^= 0x55; // inside the IHDR CRC
    std::string badData = good;
    // The overwrite stops 12 bytes before the end, which leaves the closing 12-byte IEND chunk
    // whole, so only data in the middle is damaged.
    for (std::size_t i = 45; i < 70 && i < badData.size() - 12; ++i) badData[i] = static_cast<char>(0xA5);
    std::string hugeSize = good;
    // Byte 16 is the most significant byte of the big-endian width. Setting it to 0x7F makes the
    // width at least 0x7F000000.
    hugeSize[16] = 0x7F; // width far beyond any surface
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not a png", std::string("GIF89a") + std::string(40, '\0')},
        {"signature only", good.substr(0, 16)},
        {"cut in the header", good.substr(0, 30)},
        {"cut in the pixels", good.substr(0, good.size() - 40)},
        {"header crc", badCrc},
        {"pixel stream", badData},
        {"huge width", hugeSize},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CMemoryFile file(c.bytes);
        CSurface surface;
        // Each damaged input must fail. The test also requires that no load crashes or reads
        // outside the bytes.
        EXPECT_TRUE(CPng().Load(surface, file));
    }
}

} // namespace
} // namespace velisto
