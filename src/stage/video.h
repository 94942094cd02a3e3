// The full-screen movie player: decodes on a thread of its own, plays the sound on a mixer voice and
// shows the picture due at the sound's clock, letterboxed over the whole window.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/sound_mixer.h"
#include "display/decode_budget.h"
#include "display/graphics_renderer.h"
#include "display/layer.h"
#include "framework/loader_registry.h"
#include "platform/movie_decoder.h"

namespace velisto {

class CVideo {
public:
    // Without a mixer the process's mixer is taken when a movie with sound starts.
    CVideo(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CFileFactory> files,
           std::shared_ptr<CSoundMixer> mixer = nullptr);
    ~CVideo();
    CVideo(const CVideo&) = delete;
    CVideo& operator=(const CVideo&) = delete;

    // The mixer of the next movie's sound (the interpreter's own, so that tests drive it).
    void SetMixer(std::shared_ptr<CSoundMixer> mixer) { m_mixer = std::move(mixer); }
    // Stops any movie and starts the named file (pack-aware, script encoding) at volume 0..1000.
    // True on failure (GetError): nothing plays then.
    [[nodiscard]] bool Play(const std::string& name, int volume);
    // Ends the movie and joins the decoder; safe to call at any time, any number of times.
    void Stop();
    // From Play until the movie ended, failed or was stopped.
    bool IsPlaying() const { return m_playing; }

    // Once a frame on the main thread: feeds the sound and takes the picture due. True when the picture
    // to show changed. A movie that ended or broke off stops here.
    bool Update();
    // A picture came since the last Draw.
    bool HasFreshPicture() const { return m_freshPicture; }
    // Draws the current picture letterboxed into the renderer's scene (the caller begins and ends it).
    void Draw();

    // Movie time in milliseconds: the sound played so far, or the wall clock for a movie without sound;
    // after the end, where the movie stopped.
    std::int64_t GetClock() const;
    // The time of the picture shown; -1 before the first.
    std::int64_t GetPictureTime() const { return m_pictureTime; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    const std::shared_ptr<ISurface>& GetSurface() const { return m_surface; }
    // Where the picture lands in a target of width x height: full width or full height, centred.
    static TRect<int> FitRect(int movieWidth, int movieHeight, int width, int height);

    // The reason the last movie failed to start or broke off; empty when it did not. Taking clears it.
    std::string TakeError();

    // The memory the queues between the decoder and the player have taken since Play: the picture buffers made
    // and the sound buffer. Neither is given back before Stop, so this is also the most they held.
    struct SQueueMemory {
        std::size_t pictureBytes = 0;
        std::size_t soundBytes = 0;
    };
    SQueueMemory GetQueueMemory() const;

private:
    struct SPicture {
        std::int64_t time = 0;
        std::vector<std::uint8_t> pixels;
    };

    // Stops what Play began and gives the reason: true, for Play to return.
    bool Refuse(const std::string& error);
    void DecodeLoop();
    // Queues one decoded piece; the lock is held.
    void Queue(platform::SMoviePiece& piece);
    // Both queues are below their bounds: the decoder may add a piece of either kind.
    bool HasRoom() const;
    // Logs why the decoder left the sound out.
    void NoteSoundLeftOut(const std::string& why) const;
    void FeedSound();
    void ShowPicture(const SPicture& picture);
    void Finish(const std::string& error);
    // Releases the voice; the pictures then follow the wall clock and the sound is no longer kept.
    void DropVoice();
    // Drops the voice; the pictures go on by the wall clock from where the sound stopped.
    void FollowWallClock();

    std::shared_ptr<IGraphicsRenderer> m_renderer;
    std::shared_ptr<CFileFactory> m_files;
    std::shared_ptr<CSoundMixer> m_mixer;
    std::shared_ptr<CSoundMixer> m_voiceMixer;
    std::shared_ptr<CMixerVoice> m_voice;
    std::shared_ptr<ISurface> m_surface;
    std::shared_ptr<ILayer> m_layer;
    std::unique_ptr<platform::CMovieDecoder> m_decoder;
    // The decoded pictures' share of the decode budget, held from Play to Stop.
    std::unique_ptr<CDecodeReservation> m_reservation;
    std::thread m_thread;
    std::string m_name;

    // Shared with the decoder thread under m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<SPicture> m_pictures;
    std::size_t m_maxPictures = 2;
    // Picture buffers made since Play: queued, spare, being decoded or being shown.
    std::size_t m_pictureBuffers = 0;
    bool m_soundLeftOut = false;
    // Pictures shown or passed over, for the decoder to fill again without allocating and zeroing one.
    std::vector<std::vector<std::uint8_t>> m_spareFrames;
    std::vector<std::int16_t> m_sound;
    std::size_t m_soundRead = 0;
    std::int64_t m_soundQueuedEnd = 0;
    bool m_stopRequested = false;
    std::atomic<bool> m_stopReading{false};
    bool m_discardSound = false;
    bool m_decodeEnded = false;
    std::string m_decodeError;

    // Main thread only.
    bool m_playing = false;
    std::string m_error;
    int m_width = 0;
    int m_height = 0;
    std::uint32_t m_soundRate = 44100;
    std::uint32_t m_startTime = 0;
    std::int64_t m_pictureTime = -1;
    std::int64_t m_endClock = 0;
    bool m_hasPicture = false;
    bool m_freshPicture = false;
    bool m_soundStarted = false;
    std::uint32_t m_lastCursor = 0;
    std::uint32_t m_lastMove = 0;
    std::uint64_t m_played = 0;
    std::uint64_t m_written = 0;
    std::uint64_t m_dataWritten = 0;
    // Ring byte ranges of silence written while sound was late: they stand for no movie time.
    std::deque<std::pair<std::uint64_t, std::uint64_t>> m_gaps;
    std::uint64_t m_gapBytesPlayed = 0;
};

} // namespace velisto
