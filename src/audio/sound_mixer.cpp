// Mixing voices to 16-bit stereo with linear resampling; the render path runs on the audio thread (per-frame path).
#include "audio/sound_mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velisto {

// Hundredths of a decibel become a linear gain, 10^(mB/2000), clamped to silence at -10000 and
// below and to unity at 0 and above: -600 gives about 0.501.
float MillibelsToAmplitude(int millibels)
{
    if (millibels <= -10000) return 0.0f;
    if (millibels >= 0) return 1.0f;
    return static_cast<float>(std::pow(10.0, millibels / 2000.0));
}

// The buffer is cut to whole frames: 1003 bytes with BlockAlign 4 give 1000 bytes and 250 frames.
CMixerVoice::CMixerVoice(const SPcmFormat& format, std::uint32_t bytes)
    : m_format(format), m_buffer(bytes - bytes % format.BlockAlign()), m_frames(bytes / format.BlockAlign())
{
    // Silence of the format, so a region never written plays as nothing.
    std::fill(m_buffer.begin(), m_buffer.end(), format.bitsPerSample == 8 ? 128 : 0);
}

std::uint8_t* CMixerVoice::Lock(std::uint32_t offset, std::uint32_t bytes)
{
    // Comparing bytes with the space left after offset avoids the overflow that offset + bytes
    // could reach.
    if (offset > m_buffer.size() || bytes > m_buffer.size() - offset) return nullptr;
    return m_buffer.data() + offset;
}

// The release increment pairs with MixInto's acquire load, so bytes written through Lock are
// visible to the audio thread.
void CMixerVoice::Unlock() { m_published.fetch_add(1, std::memory_order_release); }

void CMixerVoice::Change(std::uint32_t state, std::uint32_t cursor, bool keepState, bool keepCursor)
{
    std::uint64_t current = m_control.load(std::memory_order_acquire);
    for (;;) {
        // m_control holds the cursor in its low 32 bits, the state in bits 32 and 33 and a
        // generation from bit 34; each change bumps the generation so MixInto resyncs its
        // position.
        const std::uint32_t generation = static_cast<std::uint32_t>(current >> 34) + 1;
        const std::uint32_t newState = keepState ? static_cast<std::uint32_t>(current >> 32) & 3u : state;
        const std::uint32_t newCursor = keepCursor ? static_cast<std::uint32_t>(current) : cursor;
        // On failure current is reloaded and the word rebuilt, so a concurrent write by the audio
        // thread is not overwritten blindly.
        if (m_control.compare_exchange_weak(current, Pack(generation, newState, newCursor),
                                            std::memory_order_acq_rel)) {
            return;
        }
    }
}

// The stored cursor is kept: after Stop, play resumes where it stopped; after a natural end
// MixInto left the cursor at 0, so play starts over.
void CMixerVoice::Play(bool loop) { Change(loop ? STATE_LOOPING : STATE_ONCE, 0, false, true); }

void CMixerVoice::Stop() { Change(STATE_STOPPED, 0, false, true); }

void CMixerVoice::SetPosition(std::uint32_t bytes)
{
    // Rounded down to a frame and clamped to GetSize(): 1003 bytes with BlockAlign 4 become 1000.
    Change(0, std::min<std::uint32_t>(bytes - bytes % m_format.BlockAlign(), GetSize()), true, false);
}

std::uint32_t CMixerVoice::GetPosition() const
{
    return static_cast<std::uint32_t>(m_control.load(std::memory_order_acquire));
}

CMixerVoice::STATE CMixerVoice::GetState() const
{
    return static_cast<STATE>(m_control.load(std::memory_order_acquire) >> 32 & 3u);
}

void CMixerVoice::SetVolume(int millibels)
{
    m_volume = millibels;
    UpdateGains();
}

void CMixerVoice::SetPan(int millibels)
{
    m_pan = millibels;
    UpdateGains();
}

void CMixerVoice::UpdateGains()
{
    // A pan to one side lowers the other side only, by the pan's size.
    const float volume = MillibelsToAmplitude(m_volume);
    // A positive pan lowers the left side, a negative one the right: pan 600 at volume 0 gives
    // left about 0.501 and right 1.0.
    m_gainLeft.store(volume * MillibelsToAmplitude(m_pan > 0 ? -m_pan : 0), std::memory_order_relaxed);
    m_gainRight.store(volume * MillibelsToAmplitude(m_pan < 0 ? m_pan : 0), std::memory_order_relaxed);
}

void CMixerVoice::FrameAt(std::uint32_t frame, float& left, float& right) const
{
    const std::uint8_t* p = m_buffer.data() + static_cast<std::size_t>(frame) * m_format.BlockAlign();
    if (m_format.bitsPerSample == 8) {
        // 8-bit samples are unsigned around 128; a mono frame is copied to both sides.
        left = (static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
        right = m_format.channels == 2 ? (static_cast<int>(p[1]) - 128) * (1.0f / 128.0f) : left;
        return;
    }
    // 16-bit samples are signed little-endian, read byte by byte.
    left = static_cast<std::int16_t>(p[0] | p[1] << 8) * (1.0f / 32768.0f);
    right = m_format.channels == 2 ? static_cast<std::int16_t>(p[2] | p[3] << 8) * (1.0f / 32768.0f) : left;
}

void CMixerVoice::MixInto(float* stereo, std::size_t frames, std::uint32_t deviceRate)
{
    const std::uint64_t control = m_control.load(std::memory_order_acquire);
    // The value is unused; this acquire load pairs with Unlock's release so the buffer bytes are
    // visible before they are read.
    m_published.load(std::memory_order_acquire);
    const std::uint32_t state = static_cast<std::uint32_t>(control >> 32) & 3u;
    if (state == STATE_STOPPED || m_frames == 0) return;
    const std::uint64_t generation = control >> 34;
    if (generation != m_seenGeneration) {
        // A new generation means the main thread played, stopped or seeked; the position restarts
        // at the stored cursor, in frames, with fraction 0.
        m_position = static_cast<std::uint64_t>(static_cast<std::uint32_t>(control) / m_format.BlockAlign()) << 32;
        m_seenGeneration = generation;
    }
    const float gainLeft = m_gainLeft.load(std::memory_order_relaxed);
    const float gainRight = m_gainRight.load(std::memory_order_relaxed);
    // The source-to-device rate ratio in 32.32 fixed point: 22050 into 44100 gives 0x80000000,
    // half a source frame per output frame.
    const std::uint64_t step = (static_cast<std::uint64_t>(m_format.sampleRate) << 32) / deviceRate;
    const bool looping = state == STATE_LOOPING;
    bool ended = false;
    for (std::size_t i = 0; i < frames; ++i) {
        std::uint64_t index = m_position >> 32;
        // Past the end, a single play stops here, while a loop wraps the index and keeps the
        // fraction.
        if (index >= m_frames) {
            if (!looping) {
                ended = true;
                break;
            }
            index %= m_frames;
            m_position = index << 32 | (m_position & 0xFFFFFFFFu);
        }
        float left, right;
        FrameAt(static_cast<std::uint32_t>(index), left, right);
        const std::uint32_t fraction = static_cast<std::uint32_t>(m_position);
        if (fraction != 0) {
            std::uint64_t next = index + 1;
            // At the last frame, interpolation goes toward frame 0 when looping, and otherwise
            // toward the same frame.
            if (next >= m_frames) next = looping ? 0 : index;
            float nextLeft, nextRight;
            FrameAt(static_cast<std::uint32_t>(next), nextLeft, nextRight);
            const float t = fraction * (1.0f / 4294967296.0f);
            left += (nextLeft - left) * t;
            right += (nextRight - right) * t;
        }
        // Added, not stored: every voice sums into the same scratch.
        stereo[2 * i] += left * gainLeft;
        stereo[2 * i + 1] += right * gainRight;
        m_position += step;
    }
    std::uint64_t index = m_position >> 32;
    // Wrapping again keeps the stored cursor inside the buffer.
    if (looping && index >= m_frames) {
        index %= m_frames;
        m_position = index << 32 | (m_position & 0xFFFFFFFFu);
    }
    const std::uint32_t newState = ended ? STATE_STOPPED : state;
    // An ended voice stores cursor 0, so the next Play starts from the beginning.
    const std::uint32_t cursor =
        ended ? 0 : static_cast<std::uint32_t>(std::min<std::uint64_t>(index, m_frames) * m_format.BlockAlign());
    // Fails only when the main thread changed the voice meanwhile; its change wins.
    std::uint64_t expected = control;
    // The generation is kept, so the audio thread's own write does not look like a main-thread
    // change.
    m_control.compare_exchange_strong(expected, Pack(static_cast<std::uint32_t>(generation), newState, cursor),
                                      std::memory_order_acq_rel);
}

CSoundMixer::CSoundMixer(std::uint32_t deviceRate, std::size_t maxFrames)
    : m_deviceRate(deviceRate ? deviceRate : 44100), m_scratch(2 * std::max<std::size_t>(maxFrames, 64))
{
    for (auto& slot : m_slots) slot.store(nullptr, std::memory_order_relaxed);
}

CSoundMixer::~CSoundMixer() = default;

std::shared_ptr<CMixerVoice> CSoundMixer::CreateVoice(const SPcmFormat& format, std::uint32_t bytes)
{
    // Each creation also frees removed voices whose renders have ended.
    CollectRemoved();
    // Only 8- or 16-bit mono or stereo at 1 to 384000 Hz with at least one frame is accepted;
    // anything else gives null.
    if ((format.bitsPerSample != 8 && format.bitsPerSample != 16) || (format.channels != 1 && format.channels != 2) ||
        format.sampleRate == 0 || format.sampleRate > 384000 || bytes < format.BlockAlign()) {
        return nullptr;
    }
    // The first free slot is taken; when all kMaxVoices are in use the result is null.
    for (std::size_t i = 0; i < kMaxVoices; ++i) {
        if (m_owners[i]) continue;
        auto voice = std::make_shared<CMixerVoice>(format, bytes);
        m_owners[i] = voice;
        // m_owners keeps ownership on the main thread; the raw pointer in the slot is what the
        // audio thread reads.
        m_slots[i].store(voice.get(), std::memory_order_seq_cst);
        ++m_voiceCount;
        return voice;
    }
    return nullptr;
}

void CSoundMixer::RemoveVoice(const std::shared_ptr<CMixerVoice>& voice)
{
    for (std::size_t i = 0; i < kMaxVoices; ++i) {
        if (!voice || m_owners[i] != voice) continue;
        m_slots[i].store(nullptr, std::memory_order_seq_cst);
        // Renders begun before this point may still read the voice; those that begin later cannot.
        m_removed.emplace_back(m_rendersBegun.load(std::memory_order_seq_cst), std::move(m_owners[i]));
        m_owners[i].reset();
        --m_voiceCount;
        break;
    }
    CollectRemoved();
}

void CSoundMixer::CollectRemoved()
{
    const std::uint64_t ended = m_rendersEnded.load(std::memory_order_acquire);
    // An entry is freed once the renders ended reach the renders begun at removal: removed at 5
    // begun, it waits until 5 have ended.
    m_removed.erase(
        std::remove_if(m_removed.begin(), m_removed.end(), [ended](const auto& entry) { return ended >= entry.first; }),
        m_removed.end());
}

void CSoundMixer::Render(std::int16_t* out, std::size_t frames)
{
    // The begun and ended counters bracket each render, which is what lets CollectRemoved know
    // when a removed voice is no longer read.
    m_rendersBegun.fetch_add(1, std::memory_order_seq_cst);
    const std::size_t capacity = m_scratch.size() / 2;
    while (frames > 0) {
        // Long requests are mixed in chunks no larger than the scratch.
        const std::size_t chunk = std::min(frames, capacity);
        float* mix = m_scratch.data();
        std::fill(mix, mix + 2 * chunk, 0.0f);
        for (auto& slot : m_slots) {
            if (CMixerVoice* voice = slot.load(std::memory_order_acquire)) voice->MixInto(mix, chunk, m_deviceRate);
        }
        for (std::size_t i = 0; i < 2 * chunk; ++i) {
            const float scaled = mix[i] * 32768.0f;
            // Scaled samples are clamped to 16 bits: a full-scale 1.0 gives 32768, which becomes
            // 32767.
            out[i] = static_cast<std::int16_t>(scaled >= 32767.0f        ? 32767
                                                   : scaled <= -32768.0f ? -32768
                                                                         : std::lrint(scaled));
        }
        out += 2 * chunk;
        frames -= chunk;
    }
    m_rendersEnded.fetch_add(1, std::memory_order_seq_cst);
}

} // namespace velisto
