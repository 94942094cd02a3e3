// Streaming sound players: a source pulled into a two-half ring buffer of the mixer, refilled by polling.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "audio/sound_mixer.h"
#include "audio/sound_source.h"

namespace velisto {

// Volume 0..1000 and pan -1000..1000 as hundredths of a decibel.
int VolumeToMillibels(int volume);
int PanToMillibels(int pan);

class ISoundPlayer {
public:
    using FinishHandler = std::function<void()>;

    virtual ~ISoundPlayer() = default;
    // Init with one-second halves; true on failure.
    [[nodiscard]] virtual bool SetSource(std::shared_ptr<ISound> sound, bool whole) = 0;
    virtual void Release() = 0;
    // The per-frame refill. True when the sound ended in this step: the caller then runs the end
    // callback, after whatever walk it is in (the callback may load or stop sounds).
    [[nodiscard]] virtual bool Stream() = 0;
    [[nodiscard]] virtual bool Play(bool loop) = 0;
    virtual void Stop() = 0;
    // 0 stopped, 1 playing once, 2 looping.
    virtual int GetState() const = 0;
    virtual std::uint32_t GetStartTime() const = 0;
    virtual int GetVolume() const = 0;
    virtual int GetPan() const = 0;
    virtual const FinishHandler& GetOnFinish() const = 0;
    virtual void SetVolume(int volume) = 0;
    virtual void SetPan(int pan) = 0;
    virtual void SetOnFinish(FinishHandler handler) = 0;
    virtual void ClearOnFinish() = 0;
    [[nodiscard]] virtual bool Init(std::shared_ptr<ISound> sound, bool whole, std::uint32_t halfMilliseconds) = 0;
};

class CSoundPlayer : public ISoundPlayer {
public:
    // Endless silence.
    class CSilence : public ISound {
    public:
        bool Open(std::shared_ptr<CFile>) override { return true; }
        void Preload() override {}
        std::int32_t Read(void* buffer, std::int32_t n) override;
        void Rewind() override {}
        std::uint32_t GetSampleRate() const override { return 44100; }
        std::uint32_t GetBitsPerSample() const override { return 16; }
        std::uint32_t GetChannels() const override { return 2; }
        std::uint64_t GetLength() const override { return 176400; }
        std::uint64_t GetLoopLength() const override { return 0; }
    };

    explicit CSoundPlayer(std::shared_ptr<CSoundMixer> mixer);
    ~CSoundPlayer() override;
    CSoundPlayer(const CSoundPlayer&) = delete;
    CSoundPlayer& operator=(const CSoundPlayer&) = delete;

    [[nodiscard]] bool SetSource(std::shared_ptr<ISound> sound, bool whole) override
    {
        return Init(std::move(sound), whole, 1000);
    }
    void Release() override;
    [[nodiscard]] bool Stream() override;
    [[nodiscard]] bool Play(bool loop) override;
    void Stop() override;
    int GetState() const override { return m_state; }
    std::uint32_t GetStartTime() const override { return m_startTime; }
    int GetVolume() const override { return m_volume; }
    int GetPan() const override { return m_pan; }
    const FinishHandler& GetOnFinish() const override { return m_onFinish; }
    void SetVolume(int volume) override;
    void SetPan(int pan) override;
    void SetOnFinish(FinishHandler handler) override { m_onFinish = std::move(handler); }
    void ClearOnFinish() override { m_onFinish = nullptr; }
    [[nodiscard]] bool Init(std::shared_ptr<ISound> sound, bool whole, std::uint32_t halfMilliseconds) override;

    std::uint32_t GetHalfSize() const { return m_halfSize; }

private:
    // Reads into [out, out + n); looping rewinds and reads on. True when the player must be released.
    [[nodiscard]] bool Fill(std::uint8_t* out, std::uint32_t n, bool loop, std::uint32_t& got);
    void FillSilence(std::uint8_t* out, std::uint32_t n) const;

    std::shared_ptr<CSoundMixer> m_mixer;
    std::shared_ptr<CMixerVoice> m_voice;
    SPcmFormat m_format;
    std::uint32_t m_halfSize = 0;
    int m_state = 0;
    std::uint32_t m_startTime = 0;
    int m_volume = 1000;
    int m_pan = 0;
    FinishHandler m_onFinish;
    std::shared_ptr<ISound> m_sound;
    bool m_whole = false;
    bool m_nextHalf = false;
    int m_tail = 0;
};

class ISoundPlayerFactory {
public:
    virtual ~ISoundPlayerFactory() = default;
    virtual std::shared_ptr<ISoundPlayer> Create() = 0;
};

// Makes players on one mixer; without one, on the process's mixer and audio device.
class CSoundPlayerFactory : public ISoundPlayerFactory {
public:
    explicit CSoundPlayerFactory(std::shared_ptr<CSoundMixer> mixer = nullptr) : m_mixer(std::move(mixer)) {}
    std::shared_ptr<ISoundPlayer> Create() override;

private:
    std::shared_ptr<CSoundMixer> m_mixer;
};

// The process's mixer, rendering to the audio device opened on first use.
std::shared_ptr<CSoundMixer> GetDefaultSoundMixer();
// Without an audio device, renders the process mixer from the main thread as time passes, so sounds
// still advance and end; does nothing while a device plays.
void PumpDefaultSoundOutput();

} // namespace velisto
