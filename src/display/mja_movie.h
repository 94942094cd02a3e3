// MJA movies shown inside a layer: a sequence of JPEG frames, each with an optional greyscale JPEG mask as alpha.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "display/video_layer.h"

namespace velisto {

class CJpg;

// One thread: everything runs on the caller's (the main thread).
class CMja : public IVideoLayer {
public:
    CMja();
    ~CMja() override;
    CMja(const CMja&) = delete;
    CMja& operator=(const CMja&) = delete;

    // True, silently, for a file that is not an MJA movie (so another source may try it); true with a line
    // on stderr for an MJA movie whose header or frame index is damaged.
    [[nodiscard]] bool Open(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file, bool loop) override;
    // Writes the frame due now into the target; the last frame keeps its time on screen before the end.
    void Update() override;
    bool IsPlaying() override { return m_msPerFrame != 0; }
    void SetOption(int) override {}
    void SetOnEnd(TEndHandler handler) override { m_onEnd = std::move(handler); }

    // The frame last written into the target; -1 before the first.
    std::int64_t GetShownFrame() const { return m_shownFrame; }
    std::size_t GetFrameCount() const { return m_frames.size(); }

private:
    struct CFrameRecord {
        std::uint32_t imageOffset;
        std::uint32_t imageSize;
        std::uint32_t maskSize;
    };

    [[nodiscard]] bool IndexFrames();
    void DecodeFrame(std::size_t n);
    void Fail(const char* reason) const;

    std::shared_ptr<CJpg> m_jpg;
    std::shared_ptr<ISurface> m_target;
    std::shared_ptr<CFile> m_file;
    std::uint8_t m_flags = 0;
    bool m_loop = false;
    std::vector<CFrameRecord> m_frames;
    TEndHandler m_onEnd;
    std::uint32_t m_startTime = 0;
    float m_msPerFrame = 0;
    std::vector<std::uint8_t> m_image;
    std::vector<std::uint8_t> m_mask;
    std::int64_t m_shownFrame = -1;
    // A frame that fails to decode is reported once per movie.
    bool m_reportedDecodeFailure = false;
};

} // namespace velisto
