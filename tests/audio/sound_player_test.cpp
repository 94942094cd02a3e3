// Players and the mixer on a test clock: streaming, end detection, loops, volume, pan and resampling.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "audio/sound_fixtures.h"
#include "audio/sound_player.h"
#include "audio/sound_wave.h"
#include "fakes/fake_clock.h"

namespace velisto::test {
namespace {

// Mixer and source rate for these tests: 10 ms is 441 frames, and one second of 16-bit stereo is
// 176400 bytes.
constexpr std::uint32_t kRate = 44100;

// A source of known bytes: 16-bit stereo frames numbered from 1, so every position is recognisable.
class CCountingSound : public ISound {
public:
    // Frame i holds 1 + i % 30000 on the left and its negation on the right. No sample of the
    // sound is zero, so any zero in the output is silence added after it.
    CCountingSound(std::uint32_t frames, std::uint32_t rate = kRate) : m_rate(rate)
    {
        for (std::uint32_t i = 0; i < frames; ++i) {
            const auto v = static_cast<std::int16_t>(1 + i % 30000);
            const auto w = static_cast<std::int16_t>(-v);
            m_bytes.append(reinterpret_cast<const char*>(&v), 2);
            m_bytes.append(reinterpret_cast<const char*>(&w), 2);
        }
    }
    bool Open(std::shared_ptr<CFile>) override { return true; }
    void Preload() override {}
    std::int32_t Read(void* buffer, std::int32_t n) override
    {
        // failReads makes every read report -1, letting a test send a running player into its
        // error path.
        if (failReads) return -1;
        // Returns at most n bytes and 0 once the end is reached, so the player sees the exact
        // length.
        const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(n), m_bytes.size() - m_position);
        std::memcpy(buffer, m_bytes.data() + m_position, count);
        m_position += count;
        return static_cast<std::int32_t>(count);
    }
    void Rewind() override
    {
        m_position = 0;
        // With emptyAfterRewind set, a looping player finds nothing after its first pass, which is
        // the empty-loop case.
        if (emptyAfterRewind) m_bytes.clear();
    }
    std::uint32_t GetSampleRate() const override { return m_rate; }
    std::uint32_t GetBitsPerSample() const override { return 16; }
    std::uint32_t GetChannels() const override { return 2; }
    // Length is in bytes, 4 per frame. A loop length of 0 means there is no separate loop part.
    std::uint64_t GetLength() const override { return m_bytes.size(); }
    std::uint64_t GetLoopLength() const override { return 0; }

    const std::string& Bytes() const { return m_bytes; }
    bool failReads = false;
    bool emptyAfterRewind = false;

private:
    std::uint32_t m_rate;
    std::string m_bytes;
    std::size_t m_position = 0;
};

// Renders audio in 10 ms steps and streams after each, as frames of the game would.
class PlayerClock {
public:
    explicit PlayerClock(std::shared_ptr<CSoundMixer> mixer) : m_mixer(std::move(mixer)) {}

    // Runs until done() or the limit; returns the milliseconds of audio rendered.
    template <typename Done>
    std::uint32_t RunUntil(ISoundPlayer& player, std::uint32_t limit, Done done)
    {
        std::uint32_t elapsed = 0;
        std::vector<std::int16_t> block(2 * kRate / 100);
        // done() is checked before each 10 ms step, so the returned time is the audio rendered up
        // to the first step at which it held, capped at limit.
        while (elapsed < limit && !done()) {
            m_mixer->Render(block.data(), kRate / 100);
            output.insert(output.end(), block.begin(), block.end());
            elapsed += 10;
            m_clock.Advance(10);
            // Stream returning true marks the end; the harness, not the player, then calls the
            // finish handler.
            if (player.Stream() && player.GetOnFinish()) player.GetOnFinish()();
        }
        return elapsed;
    }

    std::vector<std::int16_t> output;

private:
    std::shared_ptr<CSoundMixer> m_mixer;
    fakes::FakeClock m_clock{5000};
};

std::string AsBytes(const std::vector<std::int16_t>& samples, std::size_t count)
{
    // Takes the first count samples as raw bytes, clipped to the samples held.
    return std::string(reinterpret_cast<const char*>(samples.data()), std::min(count, samples.size()) * 2);
}

TEST(SoundPlayerTest, SoundsPlayedOnceEndAndCallBackWhenTheCursorLeavesTheirLastHalf)
{
    struct Case {
        const char* name;
        double seconds;
        std::uint32_t endFrom;
        std::uint32_t endTo;
    };
    // The end shows once playback leaves the half holding the sound's last byte. 0.3 s fits in the
    // first one-second half, so it ends near 1 s; 2.5 s ends inside the third half, so it ends
    // near 3 s.
    const Case cases[] = {
        {"0.3 s sound ends about one second after the start", 0.3, 990, 1100},
        {"2.5 s sound ends at about three seconds", 2.5, 2990, 3100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mixer = std::make_shared<CSoundMixer>(kRate);
        CSoundPlayer player(mixer);
        auto sound = std::make_shared<CCountingSound>(static_cast<std::uint32_t>(c.seconds * kRate));
        ASSERT_FALSE(player.SetSource(sound, false));
        // The half size is 176400 bytes, one second of 16-bit stereo at 44.1 kHz.
        EXPECT_EQ(kRate * 4, player.GetHalfSize());
        int calls = 0;
        player.SetOnFinish([&] { ++calls; });
        ASSERT_FALSE(player.Play(false));
        EXPECT_EQ(1, player.GetState());
        // A nonzero start time marks a play in progress; the checks after the run expect it back
        // at 0.
        EXPECT_NE(0u, player.GetStartTime());
        PlayerClock clock(mixer);
        const std::uint32_t ended = clock.RunUntil(player, 5000, [&] { return player.GetState() == 0; });
        EXPECT_GE(ended, c.endFrom);
        EXPECT_LE(ended, c.endTo);
        EXPECT_EQ(1, calls);
        EXPECT_EQ(0u, player.GetStartTime());
        // Unity gain, same rate: the sound comes out as it is, then silence.
        const std::string& expected = sound->Bytes();
        EXPECT_TRUE(AsBytes(clock.output, expected.size() / 2) == expected);
        // From the first sample past the sound to the end of the output, every sample must be
        // zero.
        for (std::size_t i = expected.size() / 2; i < clock.output.size(); ++i) ASSERT_EQ(0, clock.output[i]) << i;
    }
}

TEST(SoundPlayerTest, LoopingIntroAndLoopPairPlaysIntroOnceThenTheLoopByteForByte)
{
    CTempDir dir;
    MakeTone(dir / "music_a.wav", "pcm_s16le", 44100, 2, 0.45, 440);
    MakeTone(dir / "music_b.wav", "pcm_s16le", 44100, 2, 0.7, 660);
    const std::string a = OracleDecode(dir / "music_a.wav", "s16le");
    const std::string b = OracleDecode(dir / "music_b.wav", "s16le");
    auto loaders = std::make_shared<CSoundLoaders>();
    (void)loaders->Add(std::make_shared<CWaveLoader>());
    std::shared_ptr<ISound> sound;
    // Loading music_a alone also picks up music_b as its loop part. The player then plays a once
    // and b over and over, with no gap or change at the seam.
    ASSERT_FALSE(loaders->LoadFile(sound, dir / "music_a.wav"));

    auto mixer = std::make_shared<CSoundMixer>(kRate);
    CSoundPlayer player(mixer);
    ASSERT_FALSE(player.SetSource(sound, false));
    ASSERT_FALSE(player.Play(true));
    EXPECT_EQ(2, player.GetState());
    PlayerClock clock(mixer);
    clock.RunUntil(player, 4000, [] { return false; });
    EXPECT_EQ(2, player.GetState());
    std::string expected = a;
    while (expected.size() < clock.output.size() * 2) expected += b;
    expected.resize(clock.output.size() * 2);
    EXPECT_TRUE(AsBytes(clock.output, clock.output.size()) == expected);
}

TEST(SoundPlayerTest, VolumeAndPanInHundredthsOfADecibel)
{
    struct Case {
        const char* name;
        int value;
        int volume;
        int pan;
    };
    // The volume cases fit 100 × 20·log10(v/1000), rounded, capped at 0 and floored at -10000: 500
    // gives -602 and 1 gives -6000. Pan keeps its sign and fits that curve at 1000 - |p|, negated:
    // 500 gives 602, and 1 gives 0.87, which rounds to 1.
    const Case cases[] = {
        {"full", 1000, 0, 10000},
        {"half", 500, -602, 602},
        {"one", 1, -6000, 1},
        {"none", 0, -10000, 0},
        {"over", 1200, 0, 10000},
        {"negative", -500, -10000, -602},
        {"left edge", -1000, -10000, -10000},
        {"past the left edge", -2000, -10000, -10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.volume, VolumeToMillibels(c.value));
        EXPECT_EQ(c.pan, PanToMillibels(c.value));
    }
    EXPECT_FLOAT_EQ(1.0f, MillibelsToAmplitude(0));
    // The amplitudes fit 10^(mB/2000): -602 gives about 0.5, and -10000 must give exactly zero.
    EXPECT_NEAR(0.5f, MillibelsToAmplitude(-602), 0.001f);
    EXPECT_EQ(0.0f, MillibelsToAmplitude(-10000));
}

// The peak of each side over the rendered output.
std::pair<int, int> Peaks(const std::vector<std::int16_t>& samples)
{
    int left = 0, right = 0;
    // Samples are interleaved left then right; a trailing odd sample is ignored.
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
        left = std::max(left, std::abs(static_cast<int>(samples[i])));
        right = std::max(right, std::abs(static_cast<int>(samples[i + 1])));
    }
    return {left, right};
}

TEST(SoundPlayerTest, VolumeAndPanScaleTheOutput)
{
    struct Case {
        const char* name;
        int volume;
        int pan;
        double left;
        double right;
    };
    const Case cases[] = {
        {"unity", 1000, 0, 1.0, 1.0},        {"half volume", 500, 0, 0.5, 0.5},
        {"silent", 0, 0, 0.0, 0.0},          {"hard right", 1000, 1000, 0.0, 1.0},
        {"half left", 1000, -500, 1.0, 0.5}, {"half volume, hard left", 500, -1000, 0.5, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto mixer = std::make_shared<CSoundMixer>(kRate);
        CSoundPlayer player(mixer);
        // Half a second of source and 300 ms of rendering keep the whole measurement inside the
        // sound.
        ASSERT_FALSE(player.SetSource(std::make_shared<CCountingSound>(kRate / 2), false));
        player.SetVolume(c.volume);
        // Pan only lowers the far side: hard right silences the left, -500 halves the right, and
        // the near side keeps the volume's gain.
        player.SetPan(c.pan);
        EXPECT_EQ(c.volume, player.GetVolume());
        EXPECT_EQ(c.pan, player.GetPan());
        ASSERT_FALSE(player.Play(false));
        PlayerClock clock(mixer);
        clock.RunUntil(player, 300, [] { return false; });
        const auto peaks = Peaks(clock.output);
        // The counting source peaks at 1 + 13229 on the left and its negation on the right.
        EXPECT_NEAR(c.left * 13230, peaks.first, 13230 * 0.002 + 1);
        EXPECT_NEAR(c.right * 13230, peaks.second, 13230 * 0.002 + 1);
    }
}

// Zero crossings of the left side per second.
double CrossingsPerSecond(const std::vector<std::int16_t>& samples, std::size_t frames)
{
    int crossings = 0;
    // A crossing is counted when consecutive left samples differ in sign; scaling by kRate/frames
    // turns the count into a rate per second.
    for (std::size_t i = 1; i < frames; ++i) crossings += (samples[2 * i - 2] < 0) != (samples[2 * i] < 0);
    return crossings * static_cast<double>(kRate) / static_cast<double>(frames);
}

TEST(SoundPlayerTest, ResamplingKeepsPitchAndDuration)
{
    CTempDir dir;
    for (int rate : {22050, 11025, 48000}) {
        SCOPED_TRACE(rate);
        const std::string path = dir / ("tone" + std::to_string(rate) + ".wav");
        // One second of 500 Hz, 8-bit mono tone at each source rate, played through the 44.1 kHz
        // mixer.
        MakeTone(path, "pcm_u8", rate, 1, 1.0, 500);
        auto sound = std::make_shared<CWave>();
        auto file = std::make_shared<CFile>();
        ASSERT_FALSE(file->Open(path));
        ASSERT_FALSE(sound->Open(file));
        auto mixer = std::make_shared<CSoundMixer>(kRate);
        CSoundPlayer player(mixer);
        ASSERT_FALSE(player.SetSource(sound, false));
        ASSERT_FALSE(player.Play(false));
        PlayerClock clock(mixer);
        clock.RunUntil(player, 1500, [] { return false; });
        // 500 Hz crosses zero 1000 times a second; the tone lasts one second at any source rate.
        EXPECT_NEAR(1000.0, CrossingsPerSecond(clock.output, kRate * 9 / 10), 15.0);
        std::size_t lastSound = 0;
        for (std::size_t i = 0; i < clock.output.size(); i += 2) {
            // lastSound ends as the last frame whose left sample exceeds 600 in size. It must fall
            // within 1% of frame 44100, one second in.
            if (std::abs(clock.output[i]) > 600) lastSound = i / 2;
        }
        EXPECT_NEAR(static_cast<double>(kRate), static_cast<double>(lastSound), kRate * 0.01);
    }
}

TEST(SoundPlayerTest, FailingRefillsReleaseThePlayerAndEmptyLoopsFillSilence)
{
    auto mixer = std::make_shared<CSoundMixer>(kRate);
    {
        CSoundPlayer player(mixer);
        auto sound = std::make_shared<CCountingSound>(3 * kRate);
        ASSERT_FALSE(player.SetSource(sound, false));
        ASSERT_FALSE(player.Play(false));
        // Reads fail after the fill done by Play, so later refills fail. The player must stop
        // before the 5 s limit, free its mixer voice and refuse a new Play.
        sound->failReads = true;
        PlayerClock clock(mixer);
        const std::uint32_t ended = clock.RunUntil(player, 5000, [&] { return player.GetState() == 0; });
        EXPECT_LT(ended, 5000u) << "a wait on this player must end";
        EXPECT_EQ(0u, mixer->GetVoiceCount());
        EXPECT_TRUE(player.Play(false));
    }
    {
        CSoundPlayer player(mixer);
        auto sound = std::make_shared<CCountingSound>(kRate + kRate / 2);
        ASSERT_FALSE(player.SetSource(sound, false));
        ASSERT_FALSE(player.Play(true));
        // After the first 1.5 s pass the rewound source is empty. The player keeps state 2 and
        // plays silence, so every sample from 2 × 66150 onward, 66150 frames in interleaved
        // samples, must be zero.
        sound->emptyAfterRewind = true;
        PlayerClock clock(mixer);
        clock.RunUntil(player, 2500, [] { return false; });
        EXPECT_EQ(2, player.GetState());
        for (std::size_t i = 2 * (kRate + kRate / 2); i < clock.output.size(); ++i) ASSERT_EQ(0, clock.output[i]) << i;
    }
    {
        // A first read that gives nothing, looping: released, true.
        CSoundPlayer player(mixer);
        auto sound = std::make_shared<CCountingSound>(100);
        ASSERT_FALSE(player.SetSource(sound, false));
        sound->failReads = true;
        EXPECT_TRUE(player.Play(true));
        EXPECT_EQ(0, player.GetState());
    }
}

TEST(SoundPlayerTest, WholeSoundPlayersHoldTheSoundAndEndWithIt)
{
    auto mixer = std::make_shared<CSoundMixer>(kRate);
    CSoundPlayer player(mixer);
    // Shorter than a half: the silence after it must stay inside the buffer.
    auto sound = std::make_shared<CCountingSound>(kRate / 10);
    // Init takes the whole 0.1 s sound, so the player must end about 100 ms in, near the sound's
    // real end rather than at a buffer-half boundary.
    ASSERT_FALSE(player.Init(sound, true, 1000));
    ASSERT_FALSE(player.Play(false));
    int calls = 0;
    player.SetOnFinish([&] { ++calls; });
    PlayerClock clock(mixer);
    const std::uint32_t ended = clock.RunUntil(player, 1000, [&] { return player.GetState() == 0; });
    EXPECT_NEAR(100.0, ended, 20.0);
    EXPECT_EQ(1, calls);

    CSoundPlayer silence(mixer);
    // A looping CSilence player keeps playing for 2.5 s and adds only zeros.
    ASSERT_FALSE(silence.Init(std::make_shared<CSoundPlayer::CSilence>(), true, 1000));
    ASSERT_FALSE(silence.Play(true));
    PlayerClock more(mixer);
    more.RunUntil(silence, 2500, [] { return false; });
    EXPECT_EQ(2, silence.GetState());
    EXPECT_EQ(std::make_pair(0, 0), Peaks(more.output));
}

TEST(SoundMixerTest, VoicesComeAndGoWhileAnotherThreadRenders)
{
    auto mixer = std::make_shared<CSoundMixer>(kRate, 512);
    std::atomic<bool> stop{false};
    // A second thread renders without pause while this one creates, fills, plays, stops and
    // removes voices, so adding and removing voices race with Render. Afterwards no voice may
    // remain.
    std::thread audio([&] {
        std::vector<std::int16_t> out(2 * 512);
        while (!stop) mixer->Render(out.data(), 512);
    });
    SPcmFormat format;
    format.sampleRate = 22050;
    format.bitsPerSample = 16;
    format.channels = 2;
    for (int i = 0; i < 2000; ++i) {
        auto voice = mixer->CreateVoice(format, 4096);
        ASSERT_TRUE(voice);
        std::uint8_t* bytes = voice->Lock(0, 4096);
        ASSERT_TRUE(bytes);
        std::memset(bytes, i & 0x7F, 4096);
        voice->Unlock();
        // Even iterations loop and odd ones play once; every third voice is stopped, and each is
        // removed, possibly still playing.
        voice->Play(i % 2 == 0);
        if (i % 3 == 0) voice->Stop();
        mixer->RemoveVoice(voice);
    }
    stop = true;
    audio.join();
    EXPECT_EQ(0u, mixer->GetVoiceCount());
}

TEST(SoundMixerTest, RefusesUnusableVoices)
{
    CSoundMixer mixer(kRate);
    SPcmFormat format;
    format.sampleRate = 44100;
    format.bitsPerSample = 16;
    format.channels = 2;
    // A 3-byte buffer, less than one 4-byte frame of 16-bit stereo, is refused.
    EXPECT_FALSE(mixer.CreateVoice(format, 3));
    auto voice = mixer.CreateVoice(format, 4096);
    ASSERT_TRUE(voice);
    // 4000 + 100 runs past the 4096-byte buffer. 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, so
    // the range check must not trust the wrapped sum.
    EXPECT_FALSE(voice->Lock(4000, 100));
    EXPECT_FALSE(voice->Lock(0xFFFFFFF0u, 0x20));
    format.bitsPerSample = 24;
    // 24-bit samples are refused when the voice is created, not only when a file is read.
    EXPECT_FALSE(mixer.CreateVoice(format, 4096));
}

} // namespace
} // namespace velisto::test
