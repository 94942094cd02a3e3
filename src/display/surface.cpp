// Pixel rectangles in memory.
#include "display/surface.h"

#include <cstring>

namespace velisto {

int BytesPerPixel(int bits)
{
    switch (bits) {
    case ISurface::PIXEL_BITS_A8: return 1;
    case ISurface::PIXEL_BITS_BGRX32:
    case ISurface::PIXEL_BITS_BGRA32: return 4;
    default: return 0;
    }
}

void PadSurfaceEdges(std::uint8_t* base, std::size_t texturePitch, int width, int height, int textureWidth,
                     int textureHeight, int bytesPerPixel)
{
    if (!base || width <= 0 || height <= 0 || bytesPerPixel <= 0) return;
    const auto bpp = static_cast<std::size_t>(bytesPerPixel);
    // The spare column is filled first, so the row copy below also carries the corner pixel; for
    // width 3 at 4 bytes, bytes 8..11 of each row go to 12..15.
    if (textureWidth > width) {
        const std::size_t last = static_cast<std::size_t>(width - 1) * bpp;
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = base + static_cast<std::size_t>(y) * texturePitch;
            std::memcpy(row + last + bpp, row + last, bpp);
        }
    }
    if (textureHeight > height) {
        std::uint8_t* last = base + static_cast<std::size_t>(height - 1) * texturePitch;
        // The whole texture-wide last row, padded column included, is copied into the row below
        // it.
        std::memcpy(last + texturePitch, last, static_cast<std::size_t>(textureWidth) * bpp);
    }
}

bool CSurface::Create(int width, int height, PIXEL_BITS bits, int flags)
{
    // State is reset before the checks, so a failed Create leaves no pixels and zero size, while
    // m_bits and m_flags keep the new values.
    m_pixels.reset();
    m_width = 0;
    m_height = 0;
    m_bits = bits;
    m_flags = flags;
    const int bpp = BytesPerPixel(bits);
    if (bpp == 0 || width < 0 || height < 0 || width > MAX_DIMENSION || height > MAX_DIMENSION) return true;
    // Computed in size_t; a zero width or height allocates nothing yet succeeds with a null pixel
    // buffer.
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * bpp;
    if (size > 0) {
        m_pixels.reset(static_cast<std::uint8_t*>(std::malloc(size)));
        if (!m_pixels) return true;
    }
    m_width = width;
    m_height = height;
    return false;
}

std::size_t CSurface::GetByteSize() const
{
    return static_cast<std::size_t>(GetBytesPerPixel()) * static_cast<std::size_t>(m_width) *
        static_cast<std::size_t>(m_height);
}

std::uint8_t* CSurface::GetLine(int y)
{
    if (!m_pixels || y < 0 || y >= m_height) return nullptr;
    return m_pixels.get() + static_cast<std::size_t>(y) * static_cast<std::size_t>(GetPitch());
}

int CSurface::GetPixel(const TPoint<int>& p)
{
    const std::uint8_t* row = GetLine(p.GetY());
    if (!row || p.GetX() < 0 || p.GetX() >= m_width) return -1;
    if (m_bits == PIXEL_BITS_A8) return row[p.GetX()];
    const std::uint8_t* px = row + static_cast<std::size_t>(p.GetX()) * 4;
    // Bytes B, G, R, A read low byte first give 0xAARRGGBB, the same layout Fill writes.
    const std::uint32_t value = px[0] | (px[1] << 8) | (px[2] << 16) | (static_cast<std::uint32_t>(px[3]) << 24);
    return static_cast<int>(value);
}

void CSurface::Fill(int value)
{
    if (!m_pixels) return;
    const std::size_t size = GetByteSize();
    if (m_bits == PIXEL_BITS_A8) {
        std::memset(m_pixels.get(), value & 0xFF, size);
        return;
    }
    const auto v = static_cast<std::uint32_t>(value);
    // Split low byte first, so 0xFF102030 is stored as 30 20 10 FF, that is B, G, R, A.
    const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                                   static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
    std::uint8_t* p = m_pixels.get();
    // Stepping by 4 fits the 32-bit formats, whose byte size is always a multiple of 4.
    for (std::size_t i = 0; i < size; i += 4) std::memcpy(p + i, bytes, 4);
}

void CSurface::Clear()
{
    if (m_pixels) std::memset(m_pixels.get(), 0, GetByteSize());
}

void CSurface::PadEdges()
{
    if (!m_pixels) return;
    // A CSurface's texture size equals its image size, so this copies nothing; PadSurfaceEdges
    // writes only when the texture is larger.
    PadSurfaceEdges(m_pixels.get(), static_cast<std::size_t>(GetPitch()), m_width, m_height, GetTextureWidth(),
                    GetTextureHeight(), GetBytesPerPixel());
}

} // namespace velisto
