// Fuzz target for Theora movies: any bytes as a movie file, its headers read and its packets decoded on the
// movie's own thread while the caller updates it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "../tests/support/memory_file.h"
#include "capped_surface.h"
#include "display/theora_movie.h"
#include "platform/clock.h"

namespace {

using velisto::fuzz::CCappedSurface;

std::uint32_t g_theoraNow = 1000;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    velisto::platform::SetClockSource([] { return g_theoraNow; });
    g_theoraNow = 1000;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    auto surface = std::make_shared<CCappedSurface>();
    velisto::CTheora movie;
    // Odd sizes loop; a delay margin of 0 makes the skipping path run too.
    if (movie.Open(surface, std::make_shared<velisto::test::CMemoryFile>(bytes), size % 2 != 0)) return 0;
    if (size % 3 == 0) movie.SetOption(0);
    // Time runs a frame ahead at each update; the updates are bounded, as a looping movie never ends.
    for (int k = 0; k < 200 && movie.IsPlaying(); ++k) {
        movie.Update();
        g_theoraNow += 40;
        std::this_thread::yield();
    }
    movie.Close();
    return 0;
}
