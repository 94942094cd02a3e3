// The budget of decoded pixels: small files whose headers claim huge sizes are refused before any surface is made.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "display/decode_budget.h"
#include "display/jpeg_image.h"
#include "display/png_image.h"
#include "support/memory_file.h"
#include "support/test_env.h"

namespace velisto {
namespace {

using test::kImages;

// Records every size asked of it; a large one is refused without allocating, as if memory ran out.
class CRecordingSurface : public CSurface {
public:
    // Checks that PNG and JPEG decoding reserve their decoded pixel bytes from a shared budget,
    // and that an image whose reservation does not fit is refused before any surface is created.
    // The test files are tiny but their headers claim huge sizes: HugePng writes a minimal chunked
    // PNG, and ResizedJpeg patches the frame header of a test photo. A recording surface logs each
    // size a decoder asks for, so an empty log means the refusal came first. Reservations add to a
    // process-wide total that GetDecodeBytesInUse reports, and each CDecodeReservation gives its
    // bytes back when destroyed.
    bool Create(int width, int height, PIXEL_BITS bits, int flags) override
    {
        requested.push_back(std::to_string(width) + "x" + std::to_string(height));
        // The product is taken in 64 bits. A refused create returns true, the same failure result
        // the Load and Decode calls below are expected to give.
        if (std::int64_t{width} * height > 1024 * 1024) return true;
        return CSurface::Create(width, height, bits, flags);
    }
    std::vector<std::string> requested;
};

void PutBigEndian(std::string& bytes, std::uint32_t value)
{
    // Writes the most significant byte first, as PNG stores integers: 300 becomes 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((value >> shift) & 0xFF);
}

void AppendChunk(std::string& png, const char* type, const std::string& data)
{
    PutBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    png += body;
    // The CRC covers the type and the data but not the length, as the PNG format requires; zlib's
    // crc32 with a start of 0 computes it.
    PutBigEndian(png,
                 static_cast<std::uint32_t>(
                     crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// A PNG of a few dozen bytes: a valid header claiming the size, and the start of a pixel stream.
std::string HugePng(std::uint32_t width, std::uint32_t height, int colourType)
{
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    PutBigEndian(header, width);
    PutBigEndian(header, height);
    // Bit depth 8 and the colour type, then the compression, filter and interlace methods, all 0.
    header += std::string{8, static_cast<char>(colourType), 0, 0, 0};
    AppendChunk(png, "IHDR", header);
    // IDAT holds only two bytes, so the file stays a few dozen bytes whatever size IHDR claims.
    AppendChunk(png, "IDAT", std::string("\x78\x01", 2));
    AppendChunk(png, "IEND", "");
    return png;
}

// The test photo with the size in its frame header replaced.
std::string ResizedJpeg(std::uint16_t width, std::uint16_t height)
{
    std::string jpeg = test::ReadFileBytes(kImages + "photo.jpg");
    // Start-of-frame markers 0xC0 to 0xC2 are followed by a two-byte length and a precision byte,
    // then height and width, big-endian. The scan starts past the two-byte start-of-image marker,
    // and i + 9 < size keeps i + 8 in range. An empty string means no such marker was found, and
    // the test refuses it.
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        if (static_cast<unsigned char>(jpeg[i]) != 0xFF || marker < 0xC0 || marker > 0xC2) continue;
        jpeg[i + 5] = static_cast<char>(height >> 8);
        jpeg[i + 6] = static_cast<char>(height & 0xFF);
        jpeg[i + 7] = static_cast<char>(width >> 8);
        jpeg[i + 8] = static_cast<char>(width & 0xFF);
        return jpeg;
    }
    return std::string();
}

TEST(DecodeBudgetTest, HugeImagesAreRefusedBeforeAnySurfaceIsMade)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t heldElsewhere; // bytes another decode holds meanwhile
        std::vector<std::string> requested;
    };
    const std::vector<std::string> none;
    // 16000 x 16000 grey and 8000 x 8000 RGBA both come to 256,000,000 bytes of 8-bit samples.
    // Alone they pass the budget and reach Create, which the recording surface then refuses. The
    // same RGBA image is refused once 300 << 20 = 314,572,800 bytes are held elsewhere.
    const Case cases[] = {
        {"png 16000 x 16000 RGBA", HugePng(16000, 16000, 6), 0, none},
        {"png 16000 x 16000 RGB", HugePng(16000, 16000, 2), 0, none},
        {"png 16000 x 16000 grey fits alone", HugePng(16000, 16000, 0), 0, {"16000x16000"}},
        {"png 8000 x 8000 RGBA fits alone", HugePng(8000, 8000, 6), 0, {"8000x8000"}},
        {"png 8000 x 8000 RGBA beside another decode", HugePng(8000, 8000, 6), 300u << 20, none},
        {"jpeg 16000 x 16000", ResizedJpeg(16000, 16000), 0, none},
        {"jpeg 8000 x 8000 fits alone", ResizedJpeg(8000, 8000), 0, {"8000x8000"}},
        {"jpeg 8000 x 8000 beside another decode", ResizedJpeg(8000, 8000), 300u << 20, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        // Several in a row: a refusal gives back what it reserved.
        for (int round = 0; round < 3; ++round) {
            CDecodeReservation other;
            // Reserve returns false on success; this reservation stands for another decode running
            // at the same time.
            ASSERT_FALSE(other.Reserve(c.heldElsewhere));
            CRecordingSurface surface;
            // Only the PNG signature has 'P' as its second byte.
            const bool isPng = c.bytes[1] == 'P';
            if (isPng) {
                test::CMemoryFile file(c.bytes);
                EXPECT_TRUE(CPng().Load(surface, file));
            } else {
                const auto* data = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
                EXPECT_TRUE(CJpg().Decode(&surface, data, c.bytes.size(), nullptr, 0));
            }
            EXPECT_EQ(surface.requested, c.requested);
            // After a refusal, only the other reservation's bytes are still counted.
            EXPECT_EQ(GetDecodeBytesInUse(), c.heldElsewhere);
        }
        // Once the last round's other reservation is out of scope, the total is back to 0.
        EXPECT_EQ(GetDecodeBytesInUse(), 0u);
    }
}

TEST(DecodeBudgetTest, ReservationsAddUpAndEndWithTheirOwners)
{
    CDecodeReservation first;
    EXPECT_FALSE(first.Reserve(kDecodeBudgetBytes / 2));
    {
        CDecodeReservation second;
        EXPECT_FALSE(second.Reserve(kDecodeBudgetBytes / 2));
        // The refused request leaves this reservation holding what it already had.
        EXPECT_TRUE(second.Reserve(1)) << "the budget is full";
        EXPECT_EQ(second.GetBytes(), kDecodeBudgetBytes / 2);
    }
    // The inner reservation gave its half back when it was destroyed.
    EXPECT_EQ(GetDecodeBytesInUse(), kDecodeBudgetBytes / 2);
    // Adding 2^63 to the half already in use is refused rather than wrapping around to a small
    // total.
    EXPECT_TRUE(first.Reserve(std::uint64_t{1} << 63)) << "no overflow past the budget";
    EXPECT_FALSE(first.Reserve(1));
    // Reserve calls on one reservation add up, so first now holds half the budget plus 1.
    EXPECT_EQ(GetDecodeBytesInUse(), kDecodeBudgetBytes / 2 + 1);
}

} // namespace
} // namespace velisto
