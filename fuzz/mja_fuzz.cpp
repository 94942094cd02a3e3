// Fuzz target for MJA movies: any bytes as a movie file, opened and played through its frames.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "../tests/support/memory_file.h"
#include "capped_surface.h"
#include "display/mja_movie.h"
#include "platform/clock.h"

namespace {

using velisto::fuzz::CCappedSurface;

std::uint32_t g_now = 1000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    velisto::platform::SetClockSource([] { return g_now; });
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto surface = std::make_shared<CCappedSurface>();
    velisto::CMja movie;
    // Odd sizes loop, so both ends of a movie are reached.
    if (movie.Open(surface, std::make_shared<velisto::test::CMemoryFile>(bytes), size % 2 != 0)) return 0;
    std::uint32_t rate = 0;
    for (int i = 0; i < 4; ++i) rate |= std::uint32_t{data[4 + i]} << (8 * i);
    const double msPerFrame = 1000.0 / rate;
    const std::uint32_t start = g_now = 1000;
    // One update per frame, and a few past the end.
    for (std::size_t k = 0; k < movie.GetFrameCount() + 3 && k < 64; ++k) {
        g_now = start + static_cast<std::uint32_t>(std::ceil(static_cast<double>(k) * msPerFrame));
        movie.Update();
    }
    return 0;
}
