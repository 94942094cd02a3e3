// Finger tracks and the gestures made of them: finger count, drag, long press, flick, end of touch.
#include "framework/touch.h"

#include "framework/input.h"
#include "framework/window.h"
#include "platform/clock.h"
#include "platform/native_window.h"
#include "platform/window_messages.h"

#include <cstdlib>
#include <vector>

namespace velisto {

void CMultiTouchBase::TouchDown(std::int64_t id, const TPoint<int>& position, std::uint32_t time)
{
    // With a non-negative limit, a finger beyond the current gesture's count is not tracked at
    // all, so its later move and up events fail the lookups and are ignored; for example, with a
    // limit of 2 during a two-finger gesture, a third finger is dropped.
    if (m_maxTouches >= 0 && m_gestureCount >= m_maxTouches) return;
    TouchTrack track;
    track.current = track.start = TouchSample{position, time};
    track.touchDownTime = time;
    m_tracks[id] = track;
    // After a long press, new fingers are still tracked so that TouchUp can clear the consumed
    // state once every finger is up, but they start no gesture.
    if (m_consumed) return;
    const int count = static_cast<int>(m_tracks.size());
    if (count == 1) {
        m_primary = position;
        m_gestureCount = 1;
    } else {
        // A finger that comes late is a new touch, not part of a multi-finger gesture.
        if (time - m_lastTouchDown > 499) {
            m_lastTouchDown = time;
            return;
        }
        // Only a finger within 499 ms of the previous down gets here. Downs at 1000 and 1400 make
        // a two-finger gesture. Downs at 1000 and 1600 leave the count at 1, but the late down
        // still resets the timer, so a third down at 1900 makes a gesture of 3.
        m_gestureCount = count;
        // A multi-finger gesture has no primary point.
        m_primary = TPoint<int>(-1, -1);
    }
    OnTouchCount(count);
    m_lastTouchDown = time;
}

void CMultiTouchBase::TouchMove(std::int64_t id, const TPoint<int>& position, std::uint32_t time)
{
    auto it = m_tracks.find(id);
    if (it == m_tracks.end()) return;
    TouchTrack& track = it->second;
    track.history.push_back(track.current);
    // History is capped at 99 by dropping the oldest sample, so a flick measures from at most 99
    // moves back.
    if (track.history.size() > kMaxHistory) track.history.pop_front();
    track.current = TouchSample{position, time};
    if (!m_consumed && m_tracks.size() == 1) {
        m_primary = position;
        OnDrag();
    }
}

void CMultiTouchBase::TouchUp(std::int64_t id, const TPoint<int>&, std::uint32_t time)
{
    auto it = m_tracks.find(id);
    if (it == m_tracks.end()) return;
    const TouchTrack& track = it->second;
    bool flicked = false;
    // A flick needs a one-finger gesture, at least one move, and a lift within 500 ms of the down.
    if (!m_consumed && m_flickThreshold >= 0 && m_gestureCount == 1 && !track.history.empty() &&
        time - track.touchDownTime <= 500) {
        const TouchSample& reference = track.history.front();
        const int rx = reference.position.GetX();
        const int ry = reference.position.GetY();
        // A reference with a negative coordinate gives no flick.
        if (rx >= 0 && ry >= 0) {
            const int dx = track.current.position.GetX() - rx;
            const int dy = track.current.position.GetY() - ry;
            // Horizontal wins only when strictly wider. With a threshold of 40, dx -50 and dy 20
            // gives FLICK_LEFT, dx 30 and dy -45 gives FLICK_UP, and dx = dy = 50 gives
            // FLICK_DOWN.
            if (std::abs(dy) < std::abs(dx) && std::abs(dx) > m_flickThreshold) {
                OnFlick(dx <= 0 ? FLICK_LEFT : FLICK_RIGHT, reference);
                flicked = true;
            } else if (std::abs(dy) > m_flickThreshold) {
                OnFlick(dy <= 0 ? FLICK_UP : FLICK_DOWN, reference);
                flicked = true;
            }
        }
    }
    m_tracks.erase(it);
    // Lifts after a long press send no end event; the consumed state clears only when the last
    // finger is up.
    if (m_consumed) {
        if (m_tracks.empty()) m_consumed = false;
        return;
    }
    if (!m_tracks.empty()) return;
    // The end event fires once per gesture, when the last finger lifts, and not after a flick.
    if (!flicked) OnTouchEnd(m_gestureCount);
    m_gestureCount = 0;
}

void CMultiTouchBase::Update()
{
    if (m_consumed) return;
    const std::uint32_t now = platform::NowMilliseconds();
    if (!m_longPressEnabled || m_gestureCount != 1 || m_tracks.empty()) return;
    const TouchTrack& track = m_tracks.begin()->second;
    // A long press needs a one-finger gesture held at least 1001 ms, with every sample in history
    // within 10 px of the start on both axes.
    if (now - track.touchDownTime < 1001) return;
    const int sx = track.start.position.GetX();
    const int sy = track.start.position.GetY();
    for (const TouchSample& sample : track.history) {
        if (std::abs(sample.position.GetX() - sx) > 10 || std::abs(sample.position.GetY() - sy) > 10) return;
    }
    OnLongPress();
    // Setting the consumed state and zeroing the count makes the long press fire once, and the
    // later lift sends no end event.
    m_consumed = true;
    m_gestureCount = 0;
}

void CMultiTouchBase::CancelAll()
{
    // The ids are copied first because TouchUp erases map entries.
    std::vector<std::int64_t> ids;
    for (const auto& entry : m_tracks) ids.push_back(entry.first);
    for (std::int64_t id : ids) TouchUp(id, TPoint<int>(-1, -1), platform::NowMilliseconds());
}

CMultiTouch::CMultiTouch(CWindow& window) : m_window(window)
{
    m_available = platform::HasTouchDevice();
    // Finger events come only from touch devices, so listening costs nothing without one.
    m_window.AddMessageHandler(this, [this](const platform::WindowMessage& message, std::intptr_t&) {
        // Other messages, and touch messages without records, return true; handled touch messages
        // return false.
        if (message.message != wm::TOUCH || message.lParam == 0) return true;
        const auto* records = reinterpret_cast<const platform::TouchRecord*>(message.lParam);
        const std::uint32_t now = platform::NowMilliseconds();
        // wParam is the record count. Every record gets the same arrival time, and down is checked
        // before move and up.
        for (std::uintptr_t i = 0; i < message.wParam; ++i) {
            const platform::TouchRecord& record = records[i];
            const TPoint<int> position(record.x, record.y);
            if (record.flags & wm::TOUCHEVENTF_DOWN)
                TouchDown(record.id, position, now);
            else if (record.flags & wm::TOUCHEVENTF_MOVE)
                TouchMove(record.id, position, now);
            else if (record.flags & wm::TOUCHEVENTF_UP)
                TouchUp(record.id, position, now);
        }
        return false;
    });
}

CMultiTouch::~CMultiTouch()
{
    // The window may outlive us; it must not call into a destroyed object.
    m_window.RemoveMessageHandler(this);
}

// This captures the input that is current at construction.
CVelistoTouch::CVelistoTouch(CWindow& window) : CMultiTouch(window), m_input(CInputBase::GetCurrent()) {}

void CVelistoTouch::OnTouchCount(int count)
{
    // One of keys 1, 139 or 140 is pressed for the finger count and the others are cleared; more
    // than three fingers clears all three.
    if (m_dialogOpen || !m_input) return;
    switch (count) {
    case 1:
        m_input->PushKey(1, true);
        m_input->ClearKey(139);
        m_input->ClearKey(140);
        m_input->SetCursor(GetPrimaryPoint());
        break;
    case 2:
        m_input->ClearKey(1);
        m_input->PushKey(139, true);
        m_input->ClearKey(140);
        m_input->SetCursor(TPoint<int>(-1, -1));
        break;
    case 3:
        m_input->ClearKey(1);
        m_input->ClearKey(139);
        m_input->PushKey(140, true);
        m_input->SetCursor(TPoint<int>(-1, -1));
        break;
    default:
        m_input->ClearKey(1);
        m_input->ClearKey(139);
        m_input->ClearKey(140);
        m_input->SetCursor(TPoint<int>(-1, -1));
        break;
    }
}

void CVelistoTouch::OnLongPress()
{
    if (m_dialogOpen || !m_input) return;
    m_input->ClearKey(1);
    // Key 1, pressed at the down, is cleared and 143 is tapped instead.
    m_input->PushKeyTap(143);
}

void CVelistoTouch::OnDrag()
{
    if (m_dialogOpen || !m_input) return;
    m_input->SetCursor(GetPrimaryPoint());
}

void CVelistoTouch::OnTouchEnd(int count)
{
    if (m_dialogOpen || !m_input) return;
    static constexpr int kCodes[] = {1, 139, 140};
    // A count above 3 releases nothing.
    if (count >= 1 && count <= 3) m_input->PushKey(kCodes[count - 1], false);
}

void CVelistoTouch::OnFlick(int direction, const TouchSample&)
{
    if (m_dialogOpen || !m_input) return;
    // The key is 151 plus the direction, so FLICK_LEFT (3) taps 154. No end event follows a flick,
    // so key 1 is cleared here.
    if (direction >= 0 && direction <= 3) m_input->PushKeyTap(151 + direction);
    m_input->ClearKey(1);
    m_input->ClearKey(139);
}

} // namespace velisto
