// The streaming player: two halves refilled as the play cursor leaves them, end detection by a tail count.
#include "audio/sound_player.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/audio_device.h"
#include "platform/clock.h"
#include "platform/process_state.h"

namespace velisto {

namespace {

// Whole-sound buffers hold a complete file; anything larger than this is refused rather than allocated.
constexpr std::uint64_t kMaxWholeBytes = 64ull << 20;

// Process-wide output. The device renders the mixer on its own thread; renderedUntil and scratch
// are used only by PumpDefaultSoundOutput, which runs when no device could be opened.
struct CDefaultOutput {
    std::shared_ptr<CSoundMixer> mixer;
    std::unique_ptr<platform::IAudioDevice> device;
    // Without a device: the time rendered up to and a buffer for one pump.
    std::uint32_t renderedUntil = 0;
    std::vector<std::int16_t> scratch;
};

// A function-local static, so it is built on first use and not at static initialisation, when the
// reset registration below already needs it.
CDefaultOutput& DefaultOutput()
{
    static CDefaultOutput output;
    return output;
}

// Plays silence for the whole process once the first player is set up on the process mixer.
std::shared_ptr<ISoundPlayer>& SilencePlayer()
{
    static std::shared_ptr<ISoundPlayer> player;
    return player;
}

// Runs on process reset. Order matters: the device thread calls Render through a raw mixer
// pointer, so it is stopped first. The silence player holds its own reference to the mixer and a
// voice in it, so it goes before the output's mixer reference is dropped.
void ReleaseDefaultOutput()
{
    CDefaultOutput& output = DefaultOutput();
    // The device's thread renders the mixer: it stops before the mixer can go.
    output.device.reset();
    SilencePlayer().reset();
    output.mixer.reset();
    output.renderedUntil = 0;
    // Assigning a new vector gives the capacity back, which clear would keep.
    output.scratch = std::vector<std::int16_t>();
}

// Registers the reset during static initialisation; the value itself is unused.
[[maybe_unused]] const bool kSoundPlayerRegistered =
    platform::RegisterProcessReset(platform::EProcessHolder::SOUND_OUTPUT, &ReleaseDefaultOutput);

} // namespace

// Rounds 2000·log10(volume/1000) to the nearest integer with floor(x + 0.5). For example, 500
// gives -602.06 + 0.5, which floors to -602, and 100 gives -2000. Out-of-range inputs clamp to
// full volume or silence.
int VolumeToMillibels(int volume)
{
    if (volume >= 1000) return 0;
    if (volume <= 0) return -10000;
    return static_cast<int>(std::floor(2000.0 * std::log10(volume / 1000.0) + 0.5));
}

// Negative pans give negative millibels and positive pans give positive ones, with the same
// magnitude for the same distance from centre. For example, -500 gives 2000·log10(0.5) ≈ -602 and
// 500 gives +602.
int PanToMillibels(int pan)
{
    if (pan >= 1000) return 10000;
    if (pan <= -1000) return -10000;
    if (pan == 0) return 0;
    if (pan < 0) return static_cast<int>(std::floor(2000.0 * std::log10((pan + 1000) / 1000.0) + 0.5));
    return static_cast<int>(std::floor(-2000.0 * std::log10((1000 - pan) / 1000.0) + 0.5));
}

// Zero bytes are silence for the 16-bit format this source reports. Read never returns short, so
// the source never ends.
std::int32_t CSoundPlayer::CSilence::Read(void* buffer, std::int32_t n)
{
    if (n <= 0) return 0;
    std::memset(buffer, 0, static_cast<std::size_t>(n));
    return n;
}

CSoundPlayer::CSoundPlayer(std::shared_ptr<CSoundMixer> mixer) : m_mixer(std::move(mixer)) {}

CSoundPlayer::~CSoundPlayer() { Release(); }

// Returns true on failure, like the rest of this interface. Every failure after the Release call
// leaves the player released. The first Init on the process mixer also starts a looping silence
// player there.
bool CSoundPlayer::Init(std::shared_ptr<ISound> sound, bool whole, std::uint32_t halfMilliseconds)
{
    if (!m_mixer) return true;
    if (!SilencePlayer() && m_mixer == DefaultOutput().mixer) {
        auto silence = std::make_shared<CSoundPlayer>(m_mixer);
        // Stored before the nested Init, so that call finds a silence player already set and does
        // not create another.
        SilencePlayer() = silence;
        if (!silence->Init(std::make_shared<CSilence>(), true, 1000)) (void)silence->Play(true);
    }
    Release();
    if (!sound) return true;
    SPcmFormat format;
    format.sampleRate = sound->GetSampleRate();
    format.bitsPerSample = static_cast<std::uint16_t>(sound->GetBitsPerSample());
    format.channels = static_cast<std::uint16_t>(sound->GetChannels());
    const std::uint32_t block = format.BlockAlign();
    if (block == 0) return true;
    std::uint64_t bytes = 0;
    if (whole) {
        // A whole buffer holds the intro and any loop companion back to back.
        bytes = sound->GetLength() + sound->GetLoopLength();
        if (bytes > kMaxWholeBytes) return true;
    } else {
        // For example, 16-bit stereo at 44100 Hz with 1000 ms gives block 4 and half = 176400
        // bytes, so the buffer is 352800 bytes. Rounding down to a whole block keeps both halves
        // frame-aligned.
        const std::uint64_t half = static_cast<std::uint64_t>(block) * format.sampleRate * halfMilliseconds / 1000;
        m_halfSize = static_cast<std::uint32_t>(std::min<std::uint64_t>(half - half % block, kMaxWholeBytes));
        bytes = 2ull * m_halfSize;
    }
    m_voice = m_mixer->CreateVoice(format, static_cast<std::uint32_t>(bytes));
    if (!m_voice) {
        Release();
        return true;
    }
    // Volume and pan set before Init are kept in members and applied to each new voice.
    m_voice->SetVolume(VolumeToMillibels(m_volume));
    m_voice->SetPan(PanToMillibels(m_pan));
    m_format = format;
    m_sound = std::move(sound);
    m_whole = whole;
    return false;
}

// Volume, pan, the finish handler and the mixer survive a release; everything tied to the source
// and voice is cleared.
void CSoundPlayer::Release()
{
    if (m_voice) m_mixer->RemoveVoice(m_voice);
    m_voice.reset();
    m_sound.reset();
    m_halfSize = 0;
    m_state = 0;
    m_startTime = 0;
    m_whole = false;
    m_nextHalf = false;
    m_tail = 0;
    m_format = SPcmFormat();
}

// 8-bit PCM is unsigned with silence at 128; 16-bit is signed with silence at 0.
void CSoundPlayer::FillSilence(std::uint8_t* out, std::uint32_t n) const
{
    std::memset(out, m_format.bitsPerSample == 8 ? 128 : 0, n);
}

// got is set only when the first read succeeds. A negative first read reports failure; later reads
// that return nothing pad the area with silence.
bool CSoundPlayer::Fill(std::uint8_t* out, std::uint32_t n, bool loop, std::uint32_t& got)
{
    std::int32_t read = m_sound->Read(out, static_cast<std::int32_t>(n));
    if (read < 0) return true;
    got = static_cast<std::uint32_t>(read);
    while (loop && got < n) {
        m_sound->Rewind();
        read = m_sound->Read(out + got, static_cast<std::int32_t>(n - got));
        if (read <= 0) {
            // A loop that yields nothing after a rewind would spin here for ever.
            FillSilence(out + got, n - got);
            got = n;
            break;
        }
        got += static_cast<std::uint32_t>(read);
    }
    return false;
}

bool CSoundPlayer::Play(bool loop)
{
    if (!m_voice) return true;
    if (m_state != 0) return false;
    // A whole sound fills its entire buffer up front; a streamed one fills only the first half,
    // and Stream fills the second.
    const std::uint32_t area = m_whole ? m_voice->GetSize() : m_halfSize;
    std::uint8_t* out = m_voice->Lock(0, area);
    if (!out) {
        Release();
        return true;
    }
    m_tail = 0;
    m_sound->Rewind();
    std::int32_t read = m_sound->Read(out, static_cast<std::int32_t>(area));
    // A source that yields nothing from its start cannot be played, so the player is released.
    if (read <= 0) {
        Release();
        return true;
    }
    std::uint32_t got = static_cast<std::uint32_t>(read);
    while (got < area) {
        if (!loop) {
            // Silence stays inside the locked area, which for a whole sound can be shorter than a half.
            FillSilence(out + got, area - got);
            // The sound ends inside the first half. The tail count of 2 lets Stream end it once
            // the cursor has played through that half (see the count below).
            m_tail = 2;
            break;
        }
        m_sound->Rewind();
        read = m_sound->Read(out + got, static_cast<std::int32_t>(area - got));
        if (read <= 0) {
            Release();
            return true;
        }
        got += static_cast<std::uint32_t>(read);
    }
    m_voice->Unlock();
    m_voice->SetPosition(0);
    // Streamed buffers always loop as a ring. Only a whole sound played once relies on the voice
    // stopping at the end of its buffer.
    m_voice->Play(!(m_whole && !loop));
    m_state = loop ? 2 : 1;
    m_startTime = platform::NowMilliseconds();
    // The first half is already filled, so Stream refills the second half first.
    m_nextHalf = true;
    return false;
}

bool CSoundPlayer::Stream()
{
    if (m_state == 0 || !m_voice) return false;
    if (m_whole) {
        // A looping whole sound never ends by itself. A once-played one ends when the voice has
        // stopped at its buffer end.
        if (m_state == 2 || m_voice->GetState() != CMixerVoice::STATE_STOPPED) return false;
        Stop();
        return true;
    }
    const std::uint32_t cursor = m_voice->GetPosition();
    // Refills only the half the cursor is not in. With m_nextHalf set, the second half is filled
    // while the cursor is in the first; otherwise the first half is filled once the cursor has
    // passed the midpoint.
    if (m_nextHalf ? cursor >= m_halfSize : cursor <= m_halfSize) return false;
    std::uint8_t* out = m_voice->Lock(m_nextHalf ? m_halfSize : 0, m_halfSize);
    if (!out) {
        Release();
        return false;
    }
    std::uint32_t got = 0;
    if (Fill(out, m_halfSize, m_state == 2, got)) {
        // A source that cannot be read any more ends the player, so waits on it end too.
        Release();
        return false;
    }
    bool ended = false;
    // Tail count: the refill where data runs out sets 2. The next refill (cursor now in that half)
    // gives 1. The one after that (cursor has left it) gives 0 and ends the sound, so the last
    // data is heard in full.
    if (got < m_halfSize) {
        FillSilence(out + got, m_halfSize - got);
        if (m_tail == 0) {
            m_tail = 2;
        } else if (--m_tail == 0) {
            ended = true;
        }
    }
    m_voice->Unlock();
    m_nextHalf = !m_nextHalf;
    if (ended) Stop();
    return ended;
}

// Keeps the voice and source, so Play can start again; Play rewinds the source itself.
void CSoundPlayer::Stop()
{
    if (!m_voice || m_state == 0) return;
    m_state = 0;
    m_startTime = 0;
    m_voice->Stop();
    m_voice->SetPosition(0);
}

void CSoundPlayer::SetVolume(int volume)
{
    m_volume = volume;
    if (m_voice) m_voice->SetVolume(VolumeToMillibels(volume));
}

void CSoundPlayer::SetPan(int pan)
{
    m_pan = pan;
    if (m_voice) m_voice->SetPan(PanToMillibels(pan));
}

std::shared_ptr<ISoundPlayer> CSoundPlayerFactory::Create()
{
    // Binds to the process mixer on the first Create only, so every player from this factory
    // shares one mixer.
    if (!m_mixer) m_mixer = GetDefaultSoundMixer();
    return std::make_shared<CSoundPlayer>(m_mixer);
}

// Lazily creates the process mixer and opens the device whose callback renders it. If no device
// opens, the pump path takes over from the current time.
std::shared_ptr<CSoundMixer> GetDefaultSoundMixer()
{
    CDefaultOutput& output = DefaultOutput();
    if (output.mixer) return output.mixer;
    output.mixer = std::make_shared<CSoundMixer>(44100);
    CSoundMixer* mixer = output.mixer.get();
    output.device =
        platform::OpenAudioDevice([mixer](std::int16_t* out, std::size_t frames) { mixer->Render(out, frames); });
    // A device running at another rate is closed before the mixer it captured is replaced, so its
    // callback cannot touch the old one.
    if (output.device && output.device->GetSampleRate() != mixer->GetDeviceRate()) {
        output.device.reset();
        output.mixer = std::make_shared<CSoundMixer>(44100);
    }
    if (!output.device) output.renderedUntil = platform::NowMilliseconds();
    return output.mixer;
}

// The rendered frames are discarded; rendering only advances the voices' cursors so that Stream
// sees progress and sounds end.
void PumpDefaultSoundOutput()
{
    CDefaultOutput& output = DefaultOutput();
    if (!output.mixer || output.device) return;
    const std::uint32_t now = platform::NowMilliseconds();
    // At most one second per pump: a long stall is not worth rendering in full.
    const std::uint32_t elapsed = std::min<std::uint32_t>(now - output.renderedUntil, 1000);
    output.renderedUntil = now;
    const std::size_t frames = static_cast<std::size_t>(elapsed) * output.mixer->GetDeviceRate() / 1000;
    if (frames == 0) return;
    // At least 2·rate samples, which is one second of stereo frames and matches the one-second cap
    // above.
    output.scratch.resize(std::max(output.scratch.size(), 2 * static_cast<std::size_t>(output.mixer->GetDeviceRate())));
    output.mixer->Render(output.scratch.data(), frames);
}

} // namespace velisto
