// The software mixer in place of hardware sound buffers: per-voice ring buffers mixed to 16-bit stereo (per-frame path).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace velisto {

struct SPcmFormat {
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint16_t channels = 0;
    std::uint32_t BlockAlign() const { return channels * (bitsPerSample / 8u); }
};

// Hundredths of a decibel as an amplitude factor: 10^(mB/2000); -10000 and below are silent.
float MillibelsToAmplitude(int millibels);

// One buffer played by the mixer. The main thread writes regions and sets play state, volume and pan;
// the audio thread reads the buffer and moves the play cursor. Neither side ever waits for the other.
class CMixerVoice {
public:
    enum STATE : std::uint32_t { STATE_STOPPED = 0, STATE_ONCE = 1, STATE_LOOPING = 2 };

    CMixerVoice(const SPcmFormat& format, std::uint32_t bytes);

    const SPcmFormat& GetFormat() const { return m_format; }
    std::uint32_t GetSize() const { return static_cast<std::uint32_t>(m_buffer.size()); }

    // One region [offset, offset + bytes) for writing; null when it does not fit the buffer.
    std::uint8_t* Lock(std::uint32_t offset, std::uint32_t bytes);
    // Publishes what was written since Lock to the audio thread.
    void Unlock();
    // Once: stops at the end of the buffer; looping: wraps. Plays from the current cursor.
    void Play(bool loop);
    void Stop();
    void SetPosition(std::uint32_t bytes);
    // The play cursor in buffer bytes.
    std::uint32_t GetPosition() const;
    STATE GetState() const;
    void SetVolume(int millibels);
    void SetPan(int millibels);

    // Audio thread: adds this voice into interleaved stereo at the device rate.
    void MixInto(float* stereo, std::size_t frames, std::uint32_t deviceRate);

private:
    // Play state, cursor and a generation the main thread raises on every change, in one word so the
    // audio thread can publish its cursor only when the main thread did not change anything meanwhile.
    static std::uint64_t Pack(std::uint32_t generation, std::uint32_t state, std::uint32_t cursor)
    {
        return static_cast<std::uint64_t>(generation & 0x3FFFFFFFu) << 34 |
            static_cast<std::uint64_t>(state & 3u) << 32 | cursor;
    }
    void Change(std::uint32_t state, std::uint32_t cursor, bool keepState, bool keepCursor);
    // One source frame as left/right floats in -1..1.
    void FrameAt(std::uint32_t frame, float& left, float& right) const;
    void UpdateGains();

    SPcmFormat m_format;
    std::vector<std::uint8_t> m_buffer;
    std::uint32_t m_frames = 0;
    std::atomic<std::uint64_t> m_control{0};
    std::atomic<std::uint32_t> m_published{0};
    std::atomic<float> m_gainLeft{1.0f};
    std::atomic<float> m_gainRight{1.0f};
    int m_volume = 0;
    int m_pan = 0;
    // Audio thread only: the position in source frames, 32.32 fixed point, and the generation it follows.
    std::uint64_t m_position = 0;
    std::uint64_t m_seenGeneration = ~0ull;
};

// Mixes every registered voice. The audio thread only reads the voice table; a voice taken out of it is
// kept alive until every render that might still see it has ended.
class CSoundMixer {
public:
    static constexpr std::size_t kMaxVoices = 256;

    explicit CSoundMixer(std::uint32_t deviceRate = 44100, std::size_t maxFrames = 4096);
    ~CSoundMixer();
    CSoundMixer(const CSoundMixer&) = delete;
    CSoundMixer& operator=(const CSoundMixer&) = delete;

    std::uint32_t GetDeviceRate() const { return m_deviceRate; }

    // Main thread. Null for an unusable format or size, or when every slot is taken.
    std::shared_ptr<CMixerVoice> CreateVoice(const SPcmFormat& format, std::uint32_t bytes);
    void RemoveVoice(const std::shared_ptr<CMixerVoice>& voice);
    std::size_t GetVoiceCount() const { return m_voiceCount; }

    // Audio thread: renders 16-bit stereo frames. Allocates nothing.
    void Render(std::int16_t* out, std::size_t frames);

private:
    void CollectRemoved();

    std::uint32_t m_deviceRate;
    std::vector<float> m_scratch;
    std::array<std::atomic<CMixerVoice*>, kMaxVoices> m_slots{};
    std::array<std::shared_ptr<CMixerVoice>, kMaxVoices> m_owners;
    std::size_t m_voiceCount = 0;
    std::atomic<std::uint64_t> m_rendersBegun{0};
    std::atomic<std::uint64_t> m_rendersEnded{0};
    // Removed voices and the render count at their removal.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<CMixerVoice>>> m_removed;
};

} // namespace velisto
