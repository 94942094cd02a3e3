// Sound files made by the ffmpeg command line at test time, and ffmpeg's own decode of them as the oracle.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "audio/sound_source.h"
#include "support/test_env.h"

namespace velisto::test {

inline std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// Runs ffmpeg with the arguments; true when it failed.
inline bool Ffmpeg(const std::string& arguments)
{
    const std::string out =
        RunCommand("ffmpeg -hide_banner -loglevel error -y " + arguments + " >/dev/null 2>&1; echo $?");
    return out.empty() || std::stoi(out) != 0;
}

// The root mean square of samples [from, to).
inline double Rms(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to)
{
    double sum = 0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

// A sine tone: encoder "libvorbis", "pcm_s16le" or "pcm_u8"; channels 1 or 2.
// Each distinct tone is made by ffmpeg once per process and copied after that.
inline void MakeTone(const std::string& path, const std::string& encoder, int rate, int channels, double seconds,
                     int frequency = 440)
{
    static std::map<std::string, std::string> made;
    const std::string source = "sine=frequency=" + std::to_string(frequency) + ":sample_rate=" + std::to_string(rate) +
        ":duration=" + std::to_string(seconds);
    const std::string extension = path.substr(std::min(path.size(), path.rfind('.')));
    const std::string key = source + " " + std::to_string(channels) + " " + encoder + " " + extension;
    auto found = made.find(key);
    if (found == made.end()) {
        ASSERT_FALSE(Ffmpeg("-f lavfi -i " + ShellQuote(source) + " -ac " + std::to_string(channels) + " -c:a " +
                            encoder + " " + ShellQuote(path)))
            << path;
        made[key] = ReadFileBytes(path);
        return;
    }
    WriteFileBytes(path, found->second);
}

// ffmpeg's decode of a file as raw PCM ("s16le" or "u8").
inline std::string OracleDecode(const std::string& path, const std::string& format)
{
    const std::string raw = path + "." + format + ".raw";
    const std::string codec = format == "u8" ? "pcm_u8" : "pcm_s16le";
    EXPECT_FALSE(Ffmpeg("-i " + ShellQuote(path) + " -f " + format + " -c:a " + codec + " " + ShellQuote(raw)));
    return ReadFileBytes(raw);
}

// Everything a source gives, read in pieces of the given size.
inline std::string ReadAll(ISound& sound, std::int32_t piece = 4096, std::size_t limit = 1u << 26)
{
    std::string bytes;
    std::string buffer(static_cast<std::size_t>(piece), '\0');
    while (bytes.size() < limit) {
        const std::int32_t got = sound.Read(buffer.data(), piece);
        if (got > 0) bytes.append(buffer.data(), static_cast<std::size_t>(got));
        if (got < piece) break;
    }
    return bytes;
}

// The largest difference between two buffers of 16-bit samples of the same size.
inline int MaxSampleDifference(const std::string& a, const std::string& b)
{
    int worst = 0;
    for (std::size_t i = 0; i + 1 < a.size() && i + 1 < b.size(); i += 2) {
        const int x =
            static_cast<std::int16_t>(static_cast<std::uint8_t>(a[i]) | static_cast<std::uint8_t>(a[i + 1]) << 8);
        const int y =
            static_cast<std::int16_t>(static_cast<std::uint8_t>(b[i]) | static_cast<std::uint8_t>(b[i + 1]) << 8);
        worst = std::max(worst, std::abs(x - y));
    }
    return worst;
}

} // namespace velisto::test
