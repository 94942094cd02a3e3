// Finger tracks and the gestures made of them: finger count, drag, long press, flick, end of touch.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>

#include "framework/geometry.h"

namespace velisto {

class CInputBase;
class CWindow;

struct TouchSample {
    TPoint<int> position;
    std::uint32_t time = 0;
};

struct TouchTrack {
    TouchSample current;
    TouchSample start;
    std::uint32_t touchDownTime = 0;
    std::deque<TouchSample> history; // oldest first, at most kMaxHistory
};

class CMultiTouchBase {
public:
    static constexpr std::size_t kMaxHistory = 99;
    enum FLICK { FLICK_UP = 0, FLICK_RIGHT = 1, FLICK_DOWN = 2, FLICK_LEFT = 3 };

    CMultiTouchBase() = default;
    CMultiTouchBase(const CMultiTouchBase&) = delete;
    CMultiTouchBase& operator=(const CMultiTouchBase&) = delete;
    virtual ~CMultiTouchBase() = default;

    // Once per frame: fires the long press.
    virtual void Update();
    virtual const TPoint<int>& GetPrimaryPoint() const { return m_primary; }
    virtual int GetTouchCount() const { return static_cast<int>(m_tracks.size()); }
    virtual void CopyTracks(std::map<std::int64_t, TouchTrack>& out) const { out = m_tracks; }
    virtual void SetMaxTouches(int count) { m_maxTouches = count; }
    virtual void SetLongPressEnabled(int enabled) { m_longPressEnabled = enabled; }
    // Negative: no flicks.
    virtual void SetFlickThreshold(int pixels) { m_flickThreshold = pixels; }
    virtual void TouchDown(std::int64_t id, const TPoint<int>& position, std::uint32_t time);
    virtual void TouchMove(std::int64_t id, const TPoint<int>& position, std::uint32_t time);
    virtual void CancelAll();
    virtual void TouchUp(std::int64_t id, const TPoint<int>& position, std::uint32_t time);

    int GetGestureCount() const { return m_gestureCount; }
    int GetMaxTouches() const { return m_maxTouches; }
    int GetLongPressEnabled() const { return m_longPressEnabled; }
    int GetFlickThreshold() const { return m_flickThreshold; }

protected:
    virtual void OnTouchCount(int) {}
    virtual void OnLongPress() {}
    virtual void OnDrag() {}
    virtual void OnTouchEnd(int) {}
    virtual void OnFlick(int, const TouchSample&) {}

private:
    std::map<std::int64_t, TouchTrack> m_tracks;
    TPoint<int> m_primary{-1, -1};
    int m_gestureCount = 0;
    std::uint32_t m_lastTouchDown = 0;
    bool m_consumed = false;
    int m_maxTouches = -1;
    int m_longPressEnabled = 0;
    int m_flickThreshold = 40;
};

// Feeds the tracks from the window's touch messages.
class CMultiTouch : public CMultiTouchBase {
public:
    explicit CMultiTouch(CWindow& window);
    ~CMultiTouch() override;

    // A touch device is present.
    virtual bool IsAvailable() const { return m_available; }

private:
    CWindow& m_window;
    bool m_available = false;
};

// Gestures as synthetic keys of the current input: 1 one finger (and the cursor), 139 and 140 two
// and three fingers, 143 long press, 151-154 flicks up, right, down, left.
class CVelistoTouch : public CMultiTouch {
public:
    explicit CVelistoTouch(CWindow& window);

    void SetDialogOpen(bool open) { m_dialogOpen = open; }
    bool IsDialogOpen() const { return m_dialogOpen; }

protected:
    void OnTouchCount(int count) override;
    void OnLongPress() override;
    void OnDrag() override;
    void OnTouchEnd(int count) override;
    void OnFlick(int direction, const TouchSample& reference) override;

private:
    CInputBase* m_input;
    bool m_dialogOpen = false;
};

} // namespace velisto
