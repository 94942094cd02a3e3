// Frame animations: display objects shown one after another by the clock, in passes that may repeat.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "display/display_object.h"

namespace velisto {

class CAnimationLayer : public CDisplayObject {
public:
    // Milliseconds since the start of a pass -> frame; an empty frame ends the pass.
    using TFrames = std::map<std::uint32_t, std::shared_ptr<IDisplayObject>>;

    CAnimationLayer() = default;
    ~CAnimationLayer() override = default;

    // The frames become just {0: object}; the clock starts again at the next advance and loops become endless.
    virtual void SetFirstFrame(std::shared_ptr<IDisplayObject> object);
    // Stores object at time (empty: the end of a pass); time 0 is ignored. Returns the frame no longer
    // held (object itself when ignored, the frame it replaced, or empty), so its owner can give back its image.
    virtual std::shared_ptr<IDisplayObject> AddFrame(std::shared_ptr<IDisplayObject> object, std::uint32_t time);
    // The current time is a key and the entry after it holds a frame.
    virtual bool HasNextFrame() const;
    // Restarts after the first pass; -1 repeats without end.
    virtual void SetLoopCount(int count) { m_loopCount = count; }
    virtual const TFrames& GetFrames() const { return m_frames; }
    // Moves to the frame the clock has reached.
    virtual void Advance();

    std::shared_ptr<IDisplayObject> Clone(bool copyState) const override;
    // Those of the frame at time 0.
    float GetRight() const override;
    float GetBottom() const override;
    float GetWidth() const override;
    float GetHeight() const override;
    // Asking whether the animation changed moves it on first (unless a frame change is still unseen).
    int GetDirty() const override;
    void CommitDirty() override;
    void OnProcess(const CMatrix2D& world, float alpha, int dirtyBits) override;
    void OnDraw(const CMatrix2D& world, float alpha, int dirtyBits) override;

    std::uint32_t GetCurrentTime() const { return m_currentTime; }
    int GetLoopCount() const { return m_loopCount; }
    // Empty when the current time holds no frame.
    std::shared_ptr<IDisplayObject> GetCurrentFrame() const;

private:
    IDisplayObject* FrameAt(std::uint32_t time) const;
    // Starts the pass after the end entry at duration; false when no loop is left.
    bool Restart(std::uint32_t duration, std::uint32_t elapsed);

    TFrames m_frames;
    // Kept apart from the start time: a start time may wrap to 0 and must not restart the clock.
    bool m_started = false;
    std::uint32_t m_startTime = 0;
    std::uint32_t m_currentTime = 0;
    int m_loopCount = -1;
};

} // namespace velisto
