// Fuzz target for full-screen movies: any bytes as a movie file through the demuxers we allow, decoded to
// pictures and sound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/movie_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::size_t position = 0;
    velisto::platform::SMovieReader reader;
    reader.read = [&bytes, &position](std::uint8_t* buffer, std::size_t n) {
        const std::size_t got = std::min(n, bytes.size() - position);
        std::memcpy(buffer, bytes.data() + position, got);
        position += got;
        return got;
    };
    reader.seek = [&bytes, &position](std::int64_t offset, int origin) {
        const std::int64_t base = origin == 0 ? 0
            : origin == 1                     ? static_cast<std::int64_t>(position)
                                              : static_cast<std::int64_t>(bytes.size());
        const std::int64_t target = base + offset;
        if (target < 0 || target > static_cast<std::int64_t>(bytes.size())) return false;
        position = static_cast<std::size_t>(target);
        return true;
    };
    reader.size = static_cast<std::int64_t>(size);
    velisto::platform::CMovieDecoder decoder;
    // A picture budget of 16 million pixels, about what a full-screen movie may take under the decode budget.
    if (decoder.Open(reader, 22050, std::int64_t{1} << 24)) return 0;
    velisto::platform::SMoviePiece piece;
    for (int i = 0; i < 64; ++i)
        if (decoder.Decode(piece) != velisto::platform::CMovieDecoder::RESULT_PIECE) break;
    return 0;
}
