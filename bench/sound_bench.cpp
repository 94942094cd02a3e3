// Sound: eight players refilling in one frame against raw ov_read, and the mixer against the buffer's duration.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <vorbis/vorbisfile.h>

#include "audio/sound_player.h"
#include "audio/sound_vorbis.h"

namespace {

constexpr int kPlayers = 8;
constexpr int kVoices = 32;
constexpr std::size_t kFrames = 1024;

// A 4-second stereo Vorbis file made once by ffmpeg.
const std::string& VorbisFile()
{
    // The lambda runs once, on the first call, and every benchmark then shares that path; `-y`
    // lets each new process overwrite the file left by an earlier one.
    static const std::string path = [] {
        const std::string file = (std::filesystem::temp_directory_path() / "velisto_sound_bench.ogg").string();
        const std::string command = "ffmpeg -hide_banner -loglevel error -y -f lavfi -i "
                                    "'sine=frequency=440:sample_rate=44100:duration=4' -ac 2 -c:a libvorbis '" +
            file + "'";
        // A failed ffmpeg run only prints a warning and the path is still returned, so the
        // benchmarks below fail to open the file and skip with an error.
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "ffmpeg failed\n");
        return file;
    }();
    return path;
}

// One frame in which every player refills: Play fills the first half, the first Stream the second.
void BM_EightPlayersRefill(benchmark::State& state)
{
    auto mixer = std::make_shared<velisto::CSoundMixer>(44100);
    std::vector<std::unique_ptr<velisto::CSoundPlayer>> players;
    for (int i = 0; i < kPlayers; ++i) {
        auto file = std::make_shared<velisto::CFile>();
        auto sound = std::make_shared<velisto::CVorbis>();
        // A nonzero result from either Open counts as failure; each player gets its own file and
        // decoder, so the eight never share a read position.
        if (file->Open(VorbisFile()) || sound->Open(file)) {
            state.SkipWithError("cannot open the Vorbis file");
            return;
        }
        players.push_back(std::make_unique<velisto::CSoundPlayer>(mixer));
        players.back()->SetSource(sound, false);
    }
    // Each iteration stops, replays and streams every player in turn, so one iteration stands for
    // one frame in which all eight refill.
    for (auto _ : state) {
        for (auto& player : players) {
            player->Stop();
            player->Play(true);
            player->Stream();
        }
    }
    // 176400 is one second of the file's PCM at 44100 Hz, 2 channels and 2 bytes per sample; two
    // seconds per player equals what BM_RawOvRead reads per file, so the byte rates compare
    // directly.
    state.SetBytesProcessed(state.iterations() * kPlayers * 2 * 176400);
}

// The same PCM straight from vorbisfile into a buffer.
void BM_RawOvRead(benchmark::State& state)
{
    std::vector<char> buffer(2 * 176400);
    for (auto _ : state) {
        for (int i = 0; i < kPlayers; ++i) {
            OggVorbis_File vf;
            if (ov_fopen(VorbisFile().c_str(), &vf) != 0) {
                state.SkipWithError("cannot open the Vorbis file");
                return;
            }
            std::size_t done = 0;
            int section = 0;
            while (done < buffer.size()) {
                // Asks for little-endian (0), 16-bit (2), signed (1) samples; ov_read may return
                // fewer bytes than requested, hence the loop.
                const long got =
                    ov_read(&vf, buffer.data() + done, static_cast<int>(buffer.size() - done), 0, 2, 1, &section);
                // Zero marks the end of the stream and a negative value an error; either ends this
                // read with the buffer only partly filled.
                if (got <= 0) break;
                done += static_cast<std::size_t>(got);
            }
            ov_clear(&vf);
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetBytesProcessed(state.iterations() * kPlayers * 2 * 176400);
}

// 32 looping 22 kHz voices resampled to 44.1 kHz, one device buffer of 1024 frames.
void BM_MixThirtyTwoVoices(benchmark::State& state)
{
    velisto::CSoundMixer mixer(44100);
    velisto::SPcmFormat format;
    format.sampleRate = 22050;
    format.bitsPerSample = 16;
    format.channels = 2;
    std::vector<std::shared_ptr<velisto::CMixerVoice>> voices;
    for (int i = 0; i < kVoices; ++i) {
        // 88200 bytes is one second of 22050 Hz 16-bit stereo, so each voice holds two seconds and
        // loops over them.
        auto voice = mixer.CreateVoice(format, 2 * 88200);
        std::uint8_t* bytes = voice->Lock(0, voice->GetSize());
        // The pattern wraps at 256 and is offset by the voice index, so no two voices carry
        // identical data.
        for (std::uint32_t j = 0; j < voice->GetSize(); ++j) bytes[j] = static_cast<std::uint8_t>(j * 7 + i);
        voice->Unlock();
        voice->SetVolume(-600);
        // `i % 5 - 2` runs from -2 to 2, so the pans cycle through -1000, -500, 0, 500 and 1000.
        voice->SetPan((i % 5 - 2) * 500);
        voice->Play(true);
        voices.push_back(voice);
    }
    std::vector<std::int16_t> out(2 * kFrames);
    for (auto _ : state) {
        mixer.Render(out.data(), kFrames);
        benchmark::DoNotOptimize(out.data());
    }
}

// The time one device buffer lasts, as a reference for the mixer.
void BM_BufferDuration(benchmark::State& state)
{
    // Nothing is timed: each iteration reports 1024 / 44100 ≈ 0.02322 s, about 23220 µs, and ten
    // iterations suffice since the figure never varies.
    for (auto _ : state) state.SetIterationTime(static_cast<double>(kFrames) / 44100.0);
}

BENCHMARK(BM_EightPlayersRefill)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_RawOvRead)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_MixThirtyTwoVoices)->Unit(benchmark::kMicrosecond)->Repetitions(3);
BENCHMARK(BM_BufferDuration)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    velisto::bench::CRatioReporter reporter;
    reporter.AddRatio("eight refills / raw ov_read", "BM_EightPlayersRefill", "BM_RawOvRead");
    // With the buffer lasting about 23220 µs, the goal means mixing one buffer in under about 1161
    // µs.
    reporter.AddRatio("mixing 32 voices / buffer duration (goal < 0.05)", "BM_MixThirtyTwoVoices", "BM_BufferDuration");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
