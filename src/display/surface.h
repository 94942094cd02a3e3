// Pixel rectangles in memory: the surface interface every producer and consumer uses, and its memory implementation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "framework/geometry.h"

namespace velisto {

class ISurface {
public:
    enum PIXEL_BITS {
        PIXEL_BITS_A8 = 0,     // one byte per pixel, alpha only
        PIXEL_BITS_BGRX32 = 1, // B, G, R and an unused byte
        PIXEL_BITS_BGRA32 = 2, // B, G, R, A
    };
    enum { SURFACE_RENDER_TARGET = 1 };
    // Larger sizes come only from damaged or hostile files.
    static constexpr int MAX_DIMENSION = 16384;

    virtual ~ISurface() = default;

    // True on failure (size outside 0..MAX_DIMENSION, unknown format, no memory); the surface then holds no pixels.
    [[nodiscard]] virtual bool Create(int width, int height, PIXEL_BITS bits, int flags) = 0;
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    virtual int GetBits() const = 0;
    virtual int GetFlags() const = 0;
    virtual int GetTextureWidth() const = 0;
    virtual int GetTextureHeight() const = 0;
    virtual int GetBytesPerPixel() const = 0;
    virtual int GetPitch() const = 0;
    virtual std::size_t GetByteSize() const = 0;
    virtual void Lock() = 0;
    // Null without pixels or for a row outside the surface.
    virtual std::uint8_t* GetLine(int y) = 0;
    // The pixel's bytes as a little-endian int; -1 outside the surface or without pixels.
    virtual int GetPixel(const TPoint<int>& p) = 0;
    // A8: every byte := the low byte; 32-bit: every pixel := value as 0xAARRGGBB.
    virtual void Fill(int value) = 0;
    virtual void Clear() = 0;
    // Copies the last column and row into the texture's spare column and row, for edge filtering.
    virtual void PadEdges() = 0;
};

// Bytes per pixel of a format; 0 for a value that is not one.
int BytesPerPixel(int bits);

// PadEdges on raw rows: image width x height inside a texture of textureWidth x textureHeight,
// rows texturePitch bytes apart.
void PadSurfaceEdges(std::uint8_t* base, std::size_t texturePitch, int width, int height, int textureWidth,
                     int textureHeight, int bytesPerPixel);

class CSurface : public ISurface {
public:
    CSurface() = default;
    CSurface(const CSurface&) = delete;
    CSurface& operator=(const CSurface&) = delete;

    [[nodiscard]] bool Create(int width, int height, PIXEL_BITS bits, int flags) override;
    int GetWidth() const override { return m_width; }
    int GetHeight() const override { return m_height; }
    int GetBits() const override { return m_bits; }
    int GetFlags() const override { return m_flags; }
    int GetTextureWidth() const override { return m_width; }
    int GetTextureHeight() const override { return m_height; }
    int GetBytesPerPixel() const override { return m_bits == PIXEL_BITS_A8 ? 1 : 4; }
    int GetPitch() const override { return GetBytesPerPixel() * m_width; }
    std::size_t GetByteSize() const override;
    void Lock() override {}
    std::uint8_t* GetLine(int y) override;
    int GetPixel(const TPoint<int>& p) override;
    void Fill(int value) override;
    void Clear() override;
    void PadEdges() override;

private:
    struct CFreeDeleter {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };

    // Left uninitialised: decoders overwrite every byte, and a large image would pay for clearing it.
    std::unique_ptr<std::uint8_t, CFreeDeleter> m_pixels;
    int m_width = 0;
    int m_height = 0;
    int m_bits = PIXEL_BITS_BGRA32;
    int m_flags = 0;
};

} // namespace velisto
