// Ogg Theora movies shown inside a layer: a decode thread per movie, an optional "_m" mask movie as alpha.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "display/video_layer.h"

namespace velisto {

// Main thread: Open, Update, SetOption, SetOnEnd, Close. Decode thread: reads the file, decodes packets and
// converts each picture, so the main thread only copies it.
// The two meet only through the counters under m_mutex: the thread counts a frame as decoded only while the decoded
// counter is below the wanted one; while they are equal it decodes the next frame ahead into a spare buffer and
// waits. The main thread reads the decoded picture only while they are equal, so it never waits for the thread.
class CTheora : public IVideoLayer {
public:
    CTheora();
    ~CTheora() override;
    CTheora(const CTheora&) = delete;
    CTheora& operator=(const CTheora&) = delete;

    // The first Theora stream of the file; true (the file's path on stderr) when there is none or it is damaged.
    [[nodiscard]] bool Open(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file, bool loop) override;
    // Writes the frame due now into the target when the thread has it ready; never waits for the thread.
    void Update() override;
    bool IsPlaying() override { return !m_stop.load(); }
    // Delay margin in milliseconds: when playback lags by more, frames are skipped to a key frame. -1: never.
    void SetOption(int option) override { m_delayMargin = option; }
    void SetOnEnd(TEndHandler handler) override { m_onEnd = std::move(handler); }
    // Stops and joins the decode thread and frees the decoding state.
    virtual void Close();

    // The number of the frame last written into the target (counting from the file's first frame across
    // loops); -1 before the first.
    std::int64_t GetShownFrame() const { return m_shownFrame; }
    // True when the thread has produced the wanted frame and waits (the picture may be read).
    bool IsIdle();
    // The number of the frame the thread was last asked for; only the main thread moves it.
    std::int64_t GetWantedFrame();
    bool HasMask() const { return m_mask != nullptr; }
    float GetMillisecondsPerFrame() const { return m_msPerFrame; }
    int GetDelayMargin() const { return m_delayMargin; }

private:
    struct CDecoder;

    [[nodiscard]] bool OpenMask(std::shared_ptr<CFile> file, bool loop);
    [[nodiscard]] bool ReadHeaders();
    // Starts the decode thread; true when none can be started.
    [[nodiscard]] bool Start();
    void DecodeThread();
    // Reads more of the file into the stream; false at the end of a file that does not loop, or of a pass over it
    // that gave no picture: such a movie ends as one that does not loop.
    bool ReadMore(bool& skipping);
    // The number of the frame due at a time, counted from the first shown one.
    std::int64_t Due(std::uint32_t now) const;
    void SetWanted(std::int64_t wanted);
    // On the decode thread: the decoded picture into the decoder's spare buffer; true when there is none.
    [[nodiscard]] bool ConvertPicture();
    // On the main thread: the converted picture (and the mask's luma as alpha) into the target.
    void WriteFrame();
    void Fail(const char* reason) const;

    std::shared_ptr<ISurface> m_target;
    std::shared_ptr<CFile> m_file;
    bool m_loop = false;
    TEndHandler m_onEnd;
    std::unique_ptr<CDecoder> m_decoder;
    float m_msPerFrame = 0;
    int m_delayMargin = -1;
    int m_skipLimit = 1;
    std::atomic<bool> m_stop{true};
    std::atomic<bool> m_newFrame{false};
    // Set once the decoder has produced a picture, so its planes hold one.
    std::atomic<bool> m_hasPicture{false};
    std::uint32_t m_startTime = 0;
    std::int64_t m_decoded = -1;
    std::int64_t m_wanted = 0;
    std::int64_t m_shownFrame = -1;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::thread m_thread;
    std::shared_ptr<CTheora> m_mask;
};

} // namespace velisto
