// Whole-surface pixel routines: tiling and the stepwise bilinear downscale.
#include "display/surface_resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace velisto {

// Lays each source row end to end across the matching destination row, reusing source rows by y %
// sourceHeight. The last copy in a row is cut to the bytes left: for example, a 10-byte row filled
// from a 4-byte pattern gets 4, 4, then 2 bytes. Bytes are copied as they are, so the two pixel
// formats are not converted.
void TileSurface(ISurface& destination, ISurface& source)
{
    const int height = destination.GetHeight();
    const int sourceHeight = source.GetHeight();
    const std::size_t rowBytes = static_cast<std::size_t>(destination.GetWidth()) * destination.GetBytesPerPixel();
    const std::size_t sourceBytes = static_cast<std::size_t>(source.GetWidth()) * source.GetBytesPerPixel();
    // An empty surface on either side leaves the destination untouched. A sourceBytes of zero
    // would also stop the inner loop from ever advancing.
    if (height < 1 || sourceHeight < 1 || rowBytes == 0 || sourceBytes == 0) return;
    destination.Lock();
    source.Lock();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = destination.GetLine(y);
        const std::uint8_t* pattern = source.GetLine(y % sourceHeight);
        // A missing line stops the tiling at this row, and the rows already written stay written.
        if (!row || !pattern) return;
        for (std::size_t x = 0; x < rowBytes; x += sourceBytes)
            std::memcpy(row + x, pattern, std::min(sourceBytes, rowBytes - x));
    }
}

namespace {

// The weight counts 256ths of the way from a to b, for example Lerp(0, 255, 128) = (255 * 128) >>
// 8 = 127.
int Lerp(int a, int b, int weight) { return a + (((b - a) * weight) >> 8); }

// Walks source positions in 16.16 fixed point. The bits above 16 pick the source pixel, and bits 8
// to 15 give the blend weight toward the next one.
void ResampleBilinear(int destWidth, int destHeight, float srcX, float srcY, float srcWidth, float srcHeight,
                      float destX, float destY, ISurface& source, ISurface& destination)
{
    const int sourceWidth = source.GetWidth();
    const int sourceHeight = source.GetHeight();
    if (sourceWidth < 1 || sourceHeight < 1) return;
    // 65535 is the unit on purpose: a full step never quite reaches the next pixel.
    const std::int64_t stepX = static_cast<std::int64_t>(srcWidth * 65535.0f / static_cast<float>(destWidth));
    // For example, srcWidth 200 and destWidth 100 give stepX = 131070, just under two source
    // pixels per destination pixel.
    const std::int64_t stepY = static_cast<std::int64_t>(srcHeight * 65535.0f / static_cast<float>(destHeight));
    std::int64_t rowPos = static_cast<std::int64_t>(destY * static_cast<float>(stepY) + srcY * 65535.0f);
    const std::int64_t colStart = static_cast<std::int64_t>(destX * static_cast<float>(stepX) + srcX * 65535.0f);
    const int firstRow = static_cast<int>(destY);
    const int firstColumn = static_cast<int>(destX);
    source.Lock();
    destination.Lock();
    auto clampX = [&](std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 0, sourceWidth - 1)); };
    auto clampY = [&](std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 0, sourceHeight - 1)); };
    for (int row = 0; row < destHeight; ++row, rowPos += stepY) {
        const int y = firstRow + row;
        // Rows outside the destination are skipped, but rowPos still advances, so the later rows
        // sample the right source rows.
        std::uint8_t* out = y >= 0 && y < destination.GetHeight() ? destination.GetLine(y) : nullptr;
        if (!out) continue;
        const int y0 = clampY(rowPos >> 16);
        const std::uint8_t* top = source.GetLine(y0);
        const std::uint8_t* bottom = source.GetLine(std::min(y0 + 1, sourceHeight - 1));
        // For example, rowPos 0x18000 gives y0 = 1 and wy = 128, halfway toward the row below.
        const int wy = static_cast<int>((rowPos >> 8) & 0xFF);
        std::int64_t colPos = colStart;
        for (int column = 0; column < destWidth; ++column, colPos += stepX) {
            const int x = firstColumn + column;
            if (x < 0 || x >= destination.GetWidth()) continue;
            const int x0 = clampX(colPos >> 16);
            // At the right edge x1 equals x0, so the last column blends with itself.
            const int x1 = std::min(x0 + 1, sourceWidth - 1);
            const int wx = static_cast<int>((colPos >> 8) & 0xFF);
            // Four bytes per pixel; ResampleSurface only calls this for 32-bit surfaces.
            std::uint8_t* pixel = out + static_cast<std::size_t>(x) * 4;
            for (int c = 0; c < 4; ++c) {
                const int upper = Lerp(top[x0 * 4 + c], top[x1 * 4 + c], wx);
                const int lower = Lerp(bottom[x0 * 4 + c], bottom[x1 * 4 + c], wx);
                pixel[c] = static_cast<std::uint8_t>(Lerp(upper, lower, wy));
            }
        }
    }
}

} // namespace

void ResampleSurface(int destWidth, int destHeight, float srcX, float srcY, float srcWidth, float srcHeight,
                     float destX, float destY, ISurface& source, ISurface& destination)
{
    // Written as a negation so that NaN sizes are refused too.
    if (!(srcWidth > 0.0f && srcHeight > 0.0f && destWidth > 0 && destHeight > 0)) return;
    if (source.GetBytesPerPixel() != 4 || destination.GetBytesPerPixel() != 4) return;
    const float fx = static_cast<float>(destWidth) / srcWidth;
    const float fy = static_cast<float>(destHeight) / srcHeight;
    // For example, 400 pixels down to 100 gives fx = 0.25. The source is halved to 200 first, then
    // scaled directly with fx = 0.5.
    if (fx < 0.5f || fy < 0.5f) {
        // Bilinear sampling skips pixels below half size: halve first, as often as needed.
        CSurface half;
        // Rounding up keeps the last pixel of an odd size, for example 201 becomes 101.
        const int halfWidth = static_cast<int>(std::ceil(srcWidth * 0.5f));
        const int halfHeight = static_cast<int>(std::ceil(srcHeight * 0.5f));
        // A nonzero result from Create ends the scale and leaves the destination untouched.
        if (half.Create(halfWidth, halfHeight, static_cast<ISurface::PIXEL_BITS>(source.GetBits()), 0)) return;
        ResampleSurface(halfWidth, halfHeight, srcX, srcY, srcWidth, srcHeight, 0.0f, 0.0f, source, half);
        // The halved surface becomes the source, starting at its origin. The recursion halves
        // again until both factors reach 0.5.
        ResampleSurface(destWidth, destHeight, 0.0f, 0.0f, static_cast<float>(halfWidth),
                        static_cast<float>(halfHeight), destX, destY, half, destination);
        return;
    }
    ResampleBilinear(destWidth, destHeight, srcX, srcY, srcWidth, srcHeight, destX, destY, source, destination);
}

} // namespace velisto
