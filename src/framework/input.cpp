// Per-frame key states for keyboard, mouse, wheel, touch and joystick codes, with synthetic events.
#include "framework/input.h"

#include "framework/touch.h"

#include <algorithm>
#include <cmath>

namespace velisto {

namespace {

// The first input constructed. When it is destroyed this becomes null, even while other inputs
// live, until a new one is constructed.
CInputBase* g_current = nullptr;

// A trigger is the first frame down or any repeat frame.
bool IsTriggeredState(int s) { return s == KEY_STATE_PRESSED || s == KEY_STATE_REPEAT; }
// This depends on the enum order: PRESSED, HELD and REPEAT (1-3) are down, and RELEASED (4) is
// not.
bool IsDownState(int s) { return s >= KEY_STATE_PRESSED && s <= KEY_STATE_REPEAT; }

// Axis halves 288-303: (axis, negative half).
struct AxisHalf {
    int axis;
    bool negative;
};

// Indexed by code minus 288: code 290 is index 2, which is the positive half of axis 0.
constexpr AxisHalf kAxisHalves[16] = {
    {0, true},  {1, true},  {0, false}, {1, false}, {2, true}, {2, false}, {3, true}, {4, true},
    {3, false}, {4, false}, {5, true},  {5, false}, {6, true}, {6, false}, {7, true}, {7, false},
};

// Each direction takes a quarter band centred on 0, 9000, 18000 or 27000. A boundary falls to one
// side only: 4500 is right, 4499 is up.
bool HatDirectionDown(std::uint32_t value, int direction)
{
    // A value whose low 16 bits are all set reports no direction.
    if ((value & 0xFFFFu) == 0xFFFFu) return false;
    switch (direction) {
    case 0: return value >= 22500 && value < 31500;  // left
    case 1: return value < 4500 || value >= 31500;   // up
    case 2: return value >= 4500 && value < 13500;   // right
    default: return value >= 13500 && value < 22500; // down
    }
}

} // namespace

CInputBase::CInputBase()
{
    if (!g_current) g_current = this;
}

CInputBase::~CInputBase()
{
    if (g_current == this) g_current = nullptr;
}

CInputBase* CInputBase::GetCurrent() { return g_current; }

// Each frame takes one queued state per code. A pushed tap [PRESSED, RELEASED, UP] is therefore
// seen over three updates. Codes with empty queues keep their state, because this class polls
// nothing.
void CInputBase::Update(std::uint32_t)
{
    for (int code = 0; code < KEY_CODE_COUNT; ++code) {
        auto& queue = m_queues[code];
        if (queue.empty()) continue;
        m_states[code] = queue.front();
        queue.pop_front();
    }
}

void CInputBase::Reset()
{
    m_states.fill(KEY_STATE_UP);
    m_pressTimes.fill(0);
    m_heldByPush.reset();
    for (auto& queue : m_queues) queue.clear();
}

bool CInputBase::IsTriggered(int code) { return IsTriggeredState(GetKeyState(code)); }
bool CInputBase::IsDown(int code) { return IsDownState(GetKeyState(code)); }
bool CInputBase::IsPressed(int code) { return GetKeyState(code) == KEY_STATE_PRESSED; }
bool CInputBase::IsReleased(int code) { return GetKeyState(code) == KEY_STATE_RELEASED; }

bool CInputBase::IsCursorInRect(const TRect<float>& rect)
{
    const TPoint<float> p = GetCursor();
    return rect.GetLeft() <= p.GetX() && p.GetX() <= rect.GetRight() && rect.GetTop() <= p.GetY() &&
        p.GetY() <= rect.GetBottom();
}

bool CInputBase::IsCursorInWindow() { return true; }
TPoint<float> CInputBase::GetCursor() { return m_cursor; }
TPoint<int> CInputBase::GetCursorInt() { return m_cursorInt; }

void CInputBase::SetOffset(float x, float y)
{
    m_offsetX = x;
    m_offsetY = y;
}

// last is read before pending UP and HELD entries go. Those are settled states, so removing them
// lets a new event follow the last change directly. For example, PushKey(down) then PushKey(up)
// before an update turns [PRESSED, HELD] into [PRESSED, RELEASED, UP].
void CInputBase::PushKey(int code, bool down)
{
    if (!IsKeyCode(code)) return;
    auto& queue = m_queues[code];
    int last = queue.empty() ? m_states[code] : queue.back();
    queue.erase(
        std::remove_if(queue.begin(), queue.end(), [](int s) { return s == KEY_STATE_UP || s == KEY_STATE_HELD; }),
        queue.end());
    if (down) {
        if (last == KEY_STATE_PRESSED || last == KEY_STATE_HELD) {
            // The held state just removed must come back, or a key held by push (never polled)
            // would stay "went down" and click in every frame.
            if (queue.empty() || queue.back() != KEY_STATE_HELD) queue.push_back(KEY_STATE_HELD);
            return;
        }
        queue.push_back(KEY_STATE_PRESSED);
        queue.push_back(KEY_STATE_HELD);
        // Marks the code so CInput::Update leaves its state to the queue instead of polling it.
        m_heldByPush.set(code);
    } else {
        // A second release of a key already going up is ignored, as is a second press of a key
        // already down.
        if (last == KEY_STATE_RELEASED || last == KEY_STATE_UP) return;
        queue.push_back(KEY_STATE_RELEASED);
        queue.push_back(KEY_STATE_UP);
        m_heldByPush.reset(code);
    }
}

// Queues a press and a release in the frames that follow, whatever the key's state is now.
void CInputBase::PushKeyTap(int code)
{
    if (!IsKeyCode(code)) return;
    auto& queue = m_queues[code];
    queue.erase(
        std::remove_if(queue.begin(), queue.end(), [](int s) { return s == KEY_STATE_UP || s == KEY_STATE_HELD; }),
        queue.end());
    queue.push_back(KEY_STATE_PRESSED);
    queue.push_back(KEY_STATE_RELEASED);
    queue.push_back(KEY_STATE_UP);
}

void CInputBase::ClearKey(int code)
{
    if (!IsKeyCode(code)) return;
    m_queues[code].clear();
    // The next update shows the key up, and any events still pending are dropped.
    m_queues[code].push_back(KEY_STATE_UP);
    m_heldByPush.reset(code);
}

void CInputBase::SetCursor(const TPoint<int>& point) { SetCursorPoints(point.GetX(), point.GetY()); }

void CInputBase::SetCursorPoints(int x, int y)
{
    m_cursorInt = TPoint<int>(x, y);
    // Game coordinates are (window - offset) * scale: offset 100 and scale 0.5 turn x 300 into
    // 100.
    m_cursor =
        TPoint<float>((static_cast<float>(x) - m_offsetX) * m_scale, (static_cast<float>(y) - m_offsetY) * m_scale);
}

int CInputBase::GetKeyState(int code) const { return IsKeyCode(code) ? m_states[code] : KEY_STATE_UP; }

void CInputBase::SetKeyState(int code, int state)
{
    if (IsKeyCode(code)) m_states[code] = state;
}

// Down from UP or RELEASED gives PRESSED and stamps the time. While it stays down, the code is
// HELD until the delay passes and REPEAT on every frame after that. Up gives RELEASED for one
// frame, then UP.
void CInputBase::Advance(int& state, std::uint32_t& pressTime, bool down, std::uint32_t now) const
{
    if (!down) {
        state = IsDownState(state) ? KEY_STATE_RELEASED : KEY_STATE_UP;
        return;
    }
    if (state == KEY_STATE_UP || state == KEY_STATE_RELEASED) {
        state = KEY_STATE_PRESSED;
        pressTime = now;
        return;
    }
    // Wrap-safe: the age of the press, not a sum that may overflow.
    const bool old = now - pressTime > static_cast<std::uint32_t>(std::max(m_repeatDelay, 0));
    state = old ? KEY_STATE_REPEAT : KEY_STATE_HELD;
}

// Indexes 0-31 are button bits. Indexes 32-47 are axis halves, down at 500 or more past zero.
// Indexes 48-63 are four directions for each of four hats: code 309 is index 53, which is hat 1,
// direction 1 (up).
bool IsJoystickCodeDown(const platform::JoystickState& state, int code)
{
    const int index = code - JOYSTICK_FIRST_CODE;
    if (index < 0 || index >= JOYSTICK_CODE_COUNT) return false;
    if (index < 32) return (state.buttons >> index) & 1u;
    if (index < 48) {
        const AxisHalf& half = kAxisHalves[index - 32];
        const int value = state.axes[half.axis];
        return half.negative ? value <= -500 : value >= 500;
    }
    const int hat = (index - 48) / 4;
    return HatDirectionDown(state.hats[hat], (index - 48) % 4);
}

CInput::CInput(std::shared_ptr<platform::IKeySource> keys, std::shared_ptr<platform::IJoystick> joystick)
    : m_keys(std::move(keys)), m_joystick(std::move(joystick))
{
    // Called qualified: it clears the joystick states as well as the base ones.
    CInput::Reset();
}

void CInput::Reset()
{
    CInputBase::Reset();
    m_joystickStates.fill(KEY_STATE_UP);
    m_joystickPressTimes.fill(0);
}

void CInput::Update(std::uint32_t now)
{
    // Queued states are taken first, and only codes with nothing queued or pushed are polled
    // afterwards.
    CInputBase::Update(now);
    m_cursorFresh = false;
    if (m_keys) m_keys->Refresh();
    const bool touching = m_touch && m_touch->GetTouchCount() > 0;
    for (int code = 0; code < KEY_CODE_COUNT; ++code) {
        // The window sets wheel codes through SetKeyState and ConsumeWheel clears them, so polling
        // must not overwrite them.
        if (code == KEY_WHEEL_UP || code == KEY_WHEEL_DOWN) continue;
        // While touches are active, code 1 keeps its touch-driven state. Any synthetic activity
        // also marks the cursor fresh, so that frame's cursor is not read from the system.
        if (m_heldByPush[code] || !m_queues[code].empty() || (code == 1 && touching)) {
            m_cursorFresh = true;
            continue;
        }
        const bool down = m_keys && m_keys->IsKeyDown(code);
        Advance(m_states[code], m_pressTimes[code], down, now);
    }
    platform::JoystickState joystick;
    // Read answers false when it filled the state. Otherwise the joystick codes keep the states
    // they had last frame.
    if (m_joystick && !m_joystick->Read(joystick)) {
        for (int i = 0; i < JOYSTICK_CODE_COUNT; ++i) {
            Advance(m_joystickStates[i], m_joystickPressTimes[i], IsJoystickCodeDown(joystick, JOYSTICK_FIRST_CODE + i),
                    now);
        }
    }
}

int CInput::StateOf(int code) const
{
    if (IsKeyCode(code)) return m_states[code];
    if (code >= JOYSTICK_FIRST_CODE && code < INPUT_CODE_COUNT) return m_joystickStates[code - JOYSTICK_FIRST_CODE];
    return KEY_STATE_UP;
}

bool CInput::Accepts(int code)
{
    if (!m_keys || !m_keys->HasFocus()) return false;
    if (code == 1 || code == 2) return IsCursorInWindow();
    return true;
}

bool CInput::ConsumeWheel(int code, bool answer)
{
    // The first true answer resets the notch to UP. An IsDown then an IsTriggered on the same
    // notch give true and then false.
    if (answer && (code == KEY_WHEEL_UP || code == KEY_WHEEL_DOWN)) m_states[code] = KEY_STATE_UP;
    return answer;
}

bool CInput::IsTriggered(int code) { return Accepts(code) && ConsumeWheel(code, IsTriggeredState(StateOf(code))); }

bool CInput::IsDown(int code) { return Accepts(code) && ConsumeWheel(code, IsDownState(StateOf(code))); }

bool CInput::IsPressed(int code) { return Accepts(code) && ConsumeWheel(code, StateOf(code) == KEY_STATE_PRESSED); }

bool CInput::IsReleased(int code) { return Accepts(code) && StateOf(code) == KEY_STATE_RELEASED; }

// For a pushed tap, the state after the second update is RELEASED with [UP] still queued, so the
// click shows there.
bool CInput::IsClicked(int code)
{
    // A synthetic tap clicks when it goes up; a real button when it goes down.
    if (HasQueuedEvents(code)) return IsReleased(code);
    return IsPressed(code);
}

// Reads the system cursor at most once a frame. Without focus, or when the read fails, both
// cursors become (-1, -1), which IsCursorInWindow rejects.
void CInput::RefreshCursor()
{
    if (m_cursorFresh) return;
    int x = -1;
    int y = -1;
    if (m_keys && m_keys->HasFocus() && m_keys->GetCursor(x, y)) {
        SetCursorPoints(x, y);
    } else {
        m_cursorInt = TPoint<int>(-1, -1);
        m_cursor = TPoint<float>(-1.0f, -1.0f);
    }
    m_cursorFresh = true;
}

bool CInput::IsCursorInRect(const TRect<float>& rect)
{
    RefreshCursor();
    return CInputBase::IsCursorInRect(rect);
}

bool CInput::IsCursorInWindow()
{
    RefreshCursor();
    if (!m_keys) return false;
    int width = 0;
    int height = 0;
    m_keys->GetClientSize(width, height);
    const int x = m_cursorInt.GetX();
    const int y = m_cursorInt.GetY();
    // The right and bottom edges count as inside.
    return x >= 0 && y >= 0 && x <= width && y <= height;
}

TPoint<float> CInput::GetCursor()
{
    RefreshCursor();
    return m_cursor;
}

TPoint<int> CInput::GetCursorInt()
{
    RefreshCursor();
    return m_cursorInt;
}

void CInput::SetCursorPosition(float x, float y)
{
    // A zero scale is skipped because it would divide by zero. Otherwise this inverts
    // SetCursorPoints: floor(100 / 0.5 + 100) = 300.
    if (!m_keys || m_scale == 0.0f) return;
    const int cx = static_cast<int>(std::floor(x / m_scale + m_offsetX));
    const int cy = static_cast<int>(std::floor(y / m_scale + m_offsetY));
    m_keys->MoveCursor(cx, cy);
}

void CVelistoInput::Update(std::uint32_t now)
{
    CInput::Update(now);
    // Cleared after the poll, so overrides set between two updates answer the queries of that
    // frame only.
    m_overrides.fill(0);
}

void CVelistoInput::SetOverride(int code, std::uint32_t bits)
{
    if (code >= 0 && code < INPUT_CODE_COUNT) m_overrides[code] = bits;
}

int CVelistoInput::Override(int code, std::uint32_t bit) const
{
    // Any nonzero entry answers every query on the code. With only OVERRIDE_DOWN set, IsDown gives
    // true and IsPressed gives false instead of asking the system.
    if (code < 0 || code >= INPUT_CODE_COUNT || m_overrides[code] == 0) return 0;
    return (m_overrides[code] & bit) ? 2 : 1;
}

bool CVelistoInput::IsTriggered(int code)
{
    const int answer = Override(code, OVERRIDE_TRIGGERED);
    return answer ? answer == 2 : CInput::IsTriggered(code);
}

bool CVelistoInput::IsDown(int code)
{
    const int answer = Override(code, OVERRIDE_DOWN);
    return answer ? answer == 2 : CInput::IsDown(code);
}

bool CVelistoInput::IsPressed(int code)
{
    const int answer = Override(code, OVERRIDE_PRESSED);
    return answer ? answer == 2 : CInput::IsPressed(code);
}

bool CVelistoInput::IsReleased(int code)
{
    const int answer = Override(code, OVERRIDE_RELEASED);
    return answer ? answer == 2 : CInput::IsReleased(code);
}

bool CVelistoInput::IsClicked(int code)
{
    const int answer = Override(code, OVERRIDE_CLICKED);
    return answer ? answer == 2 : CInput::IsClicked(code);
}

} // namespace velisto
