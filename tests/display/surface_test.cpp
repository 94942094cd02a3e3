// Memory surfaces: formats, sizes, pixel access and edge padding.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "display/surface.h"

namespace velisto {
namespace {

// Tests that a memory surface checks its format and size on Create, gives bytes and pixels back as
// laid out, and pads edges. Create returns true on failure, so success is asserted with
// ASSERT_FALSE. Each case row gives the pixel format as a plain int cast to PIXEL_BITS, whether
// Create must fail, and the pitch and byte size it must leave behind.
struct CreateCase {
    const char* name;
    int width, height, bits;
    bool fails;
    int pitch;
    std::size_t bytes;
};

TEST(SurfaceTest, CreateChecksFormatAndSize)
{
    // Pitch is width times bytes per pixel, and the size is pitch times height: 3 wide in bgra
    // gives 12, and 2 rows give 24. A failed or empty Create leaves both at zero.
    const CreateCase cases[] = {
        {"a8", 3, 2, 0, false, 3, 6},
        {"bgrx", 3, 2, 1, false, 12, 24},
        {"bgra", 3, 2, 2, false, 12, 24},
        {"empty", 0, 0, 2, false, 0, 0},
        {"largest", ISurface::MAX_DIMENSION, 1, 0, false, ISurface::MAX_DIMENSION, ISurface::MAX_DIMENSION},
        {"unknown format", 3, 2, 3, true, 0, 0},
        {"negative format", 3, 2, -1, true, 0, 0},
        {"negative width", -1, 2, 2, true, 0, 0},
        {"too wide", ISurface::MAX_DIMENSION + 1, 1, 0, true, 0, 0},
        {"too tall", 1, ISurface::MAX_DIMENSION + 1, 0, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CSurface surface;
        ASSERT_EQ(c.fails, surface.Create(c.width, c.height, static_cast<ISurface::PIXEL_BITS>(c.bits), 0));
        EXPECT_EQ(c.pitch, surface.GetPitch());
        EXPECT_EQ(c.bytes, surface.GetByteSize());
        // With no pixels there is no line pointer, and GetPixel reports -1.
        if (c.fails || c.bytes == 0) {
            EXPECT_EQ(nullptr, surface.GetLine(0));
            EXPECT_EQ(-1, surface.GetPixel(TPoint<int>(0, 0)));
        } else {
            // The last byte is writable (ASan catches a short buffer).
            surface.GetLine(c.height - 1)[c.pitch - 1] = 1;
        }
    }
}

TEST(SurfaceTest, RecreateReplacesFormatAndFailureLeavesNoPixels)
{
    CSurface surface;
    ASSERT_FALSE(surface.Create(4, 4, ISurface::PIXEL_BITS_BGRA32, 0));
    ASSERT_FALSE(surface.Create(2, 1, ISurface::PIXEL_BITS_A8, 0));
    EXPECT_EQ(1, surface.GetBytesPerPixel());
    EXPECT_EQ(2u, surface.GetByteSize());
    // Format 7 is unknown, so the failure also drops the 2 bytes of the earlier A8 surface.
    EXPECT_TRUE(surface.Create(2, 1, static_cast<ISurface::PIXEL_BITS>(7), 0));
    EXPECT_EQ(nullptr, surface.GetLine(0));
    EXPECT_EQ(0u, surface.GetByteSize());
}

TEST(SurfaceTest, FillAndGetPixelAreLittleEndianBgra)
{
    CSurface color;
    ASSERT_FALSE(color.Create(3, 2, ISurface::PIXEL_BITS_BGRA32, 0));
    color.Fill(static_cast<int>(0x80FF2010u));
    const std::uint8_t expected[4] = {0x10, 0x20, 0xFF, 0x80};
    EXPECT_EQ(0, std::memcmp(color.GetLine(1) + 8, expected, 4));
    EXPECT_EQ(static_cast<int>(0x80FF2010u), color.GetPixel(TPoint<int>(2, 1)));
    // Coordinates outside the surface give -1, and a negative line gives nullptr.
    EXPECT_EQ(-1, color.GetPixel(TPoint<int>(3, 0)));
    EXPECT_EQ(-1, color.GetPixel(TPoint<int>(0, 2)));
    EXPECT_EQ(nullptr, color.GetLine(-1));

    CSurface mask;
    ASSERT_FALSE(mask.Create(3, 2, ISurface::PIXEL_BITS_A8, 0));
    // A8 keeps only the low byte of the fill value, 0x34.
    mask.Fill(0x1234);
    EXPECT_EQ(0x34, mask.GetPixel(TPoint<int>(2, 1)));
    mask.Clear();
    EXPECT_EQ(0, mask.GetPixel(TPoint<int>(1, 1)));
}

TEST(SurfaceTest, PadEdgesCopiesLastColumnAndRowIntoTheTexture)
{
    // A 3x3 picture sits in a 4x4 texture, and every byte of pixel (x,y) holds 10*y+x+1, so (2,1)
    // holds 13.
    for (int bpp : {1, 4}) {
        SCOPED_TRACE(bpp);
        const std::size_t pitch = 4 * static_cast<std::size_t>(bpp);
        std::vector<std::uint8_t> texture(4 * pitch, 0);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 3; ++x)
                for (int k = 0; k < bpp; ++k)
                    texture[y * pitch + x * bpp + k] = static_cast<std::uint8_t>(10 * y + x + 1);
        // Column 3 takes column 2 and row 3 takes row 2, so the corner (3,3) gets (2,2), which is
        // 23.
        PadSurfaceEdges(texture.data(), pitch, 3, 3, 4, 4, bpp);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 4; ++x) {
                const int sy = y < 3 ? y : 2;
                const int sx = x < 3 ? x : 2;
                for (int k = 0; k < bpp; ++k)
                    ASSERT_EQ(10 * sy + sx + 1, texture[y * pitch + x * bpp + k]) << "x " << x << " y " << y;
            }
        }
    }
}

TEST(SurfaceTest, PadEdgesOnMemorySurfaceChangesNothing)
{
    CSurface surface;
    ASSERT_FALSE(surface.Create(2, 2, ISurface::PIXEL_BITS_A8, 0));
    surface.GetLine(0)[0] = 1;
    surface.GetLine(0)[1] = 2;
    surface.GetLine(1)[0] = 3;
    surface.GetLine(1)[1] = 4;
    // A memory surface has nothing beyond its size to pad, so its pixels keep their values.
    surface.PadEdges();
    EXPECT_EQ(1, surface.GetPixel(TPoint<int>(0, 0)));
    EXPECT_EQ(4, surface.GetPixel(TPoint<int>(1, 1)));
}

} // namespace
} // namespace velisto
