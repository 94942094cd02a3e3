// Per-frame key states for keyboard, mouse, wheel, touch and joystick codes, with synthetic events.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <memory>

#include "framework/geometry.h"
#include "platform/joystick.h"
#include "platform/key_source.h"

namespace velisto {

class CMultiTouchBase;

// One code space: 0-255 virtual keys and mouse buttons (136/137 the wheel, 139-154 touch gestures),
// 256-287 joystick buttons, 288-303 axis halves, 304-319 hat directions.
enum : int {
    KEY_STATE_UP = 0,
    KEY_STATE_PRESSED = 1,
    KEY_STATE_HELD = 2,
    KEY_STATE_REPEAT = 3,
    KEY_STATE_RELEASED = 4,
};

enum : int {
    KEY_LEFT_BUTTON = 1,
    KEY_WHEEL_UP = 136,
    KEY_WHEEL_DOWN = 137,
    KEY_CODE_COUNT = 256,
    JOYSTICK_FIRST_CODE = 256,
    JOYSTICK_CODE_COUNT = 64,
    INPUT_CODE_COUNT = 320,
};

class CInputBase {
public:
    CInputBase();
    CInputBase(const CInputBase&) = delete;
    CInputBase& operator=(const CInputBase&) = delete;
    virtual ~CInputBase();

    // The first input made and still alive; null when none.
    static CInputBase* GetCurrent();

    virtual void Update(std::uint32_t now);
    virtual void Reset();
    virtual bool IsTriggered(int code);
    virtual bool IsDown(int code);
    virtual bool IsPressed(int code);
    virtual bool IsReleased(int code);
    virtual bool IsClicked(int code) = 0;
    virtual bool IsCursorInRect(const TRect<float>& rect);
    virtual bool IsCursorInWindow();
    virtual TPoint<float> GetCursor();
    virtual TPoint<int> GetCursorInt();
    virtual int GetRepeatDelay() const { return m_repeatDelay; }
    virtual float GetScale() const { return m_scale; }
    virtual float GetOffsetX() const { return m_offsetX; }
    virtual float GetOffsetY() const { return m_offsetY; }
    virtual void SetRepeatDelay(int milliseconds) { m_repeatDelay = milliseconds; }
    virtual void SetScale(float scale) { m_scale = scale; }
    virtual void SetOffset(float x, float y);
    virtual void PushKey(int code, bool down);
    virtual void PushKeyTap(int code);
    virtual void ClearKey(int code);
    virtual void SetCursor(const TPoint<int>& point);

    // Direct state of a code 0-255 (0 for others); the window sets wheel notches through it.
    int GetKeyState(int code) const;
    void SetKeyState(int code, int state);

protected:
    static bool IsKeyCode(int code) { return code >= 0 && code < KEY_CODE_COUNT; }
    bool HasQueuedEvents(int code) const { return IsKeyCode(code) && !m_queues[code].empty(); }
    bool IsHeldByPush(int code) const { return IsKeyCode(code) && m_heldByPush[code]; }
    // Moves one polled code through the state table; pressTime is that code's.
    void Advance(int& state, std::uint32_t& pressTime, bool down, std::uint32_t now) const;
    void SetCursorPoints(int x, int y);

    int m_repeatDelay = 500;
    float m_scale = 1.0f;
    float m_offsetX = 0.0f;
    float m_offsetY = 0.0f;
    std::array<int, KEY_CODE_COUNT> m_states{};
    std::array<std::uint32_t, KEY_CODE_COUNT> m_pressTimes{};
    std::bitset<KEY_CODE_COUNT> m_heldByPush;
    TPoint<float> m_cursor{0.0f, 0.0f};
    TPoint<int> m_cursorInt{0, 0};
    std::array<std::deque<int>, KEY_CODE_COUNT> m_queues;
};

// True when the joystick code (256-319) is down in the state.
bool IsJoystickCodeDown(const platform::JoystickState& state, int code);

// Input polled from the system through a key source, with the first joystick.
class CInput : public CInputBase {
public:
    CInput(std::shared_ptr<platform::IKeySource> keys, std::shared_ptr<platform::IJoystick> joystick);

    void Update(std::uint32_t now) override;
    void Reset() override;
    bool IsTriggered(int code) override;
    bool IsDown(int code) override;
    bool IsPressed(int code) override;
    bool IsReleased(int code) override;
    bool IsClicked(int code) override;
    bool IsCursorInRect(const TRect<float>& rect) override;
    bool IsCursorInWindow() override;
    TPoint<float> GetCursor() override;
    TPoint<int> GetCursorInt() override;

    void SetTouch(std::shared_ptr<CMultiTouchBase> touch) { m_touch = std::move(touch); }
    // Moves the system cursor to a point in game coordinates.
    void SetCursorPosition(float x, float y);

private:
    int StateOf(int code) const;
    // Focus for every code, and the cursor inside the window for the two main buttons.
    bool Accepts(int code);
    // A wheel notch answers one query only.
    bool ConsumeWheel(int code, bool answer);
    void RefreshCursor();

    std::shared_ptr<platform::IKeySource> m_keys;
    std::shared_ptr<platform::IJoystick> m_joystick;
    std::shared_ptr<CMultiTouchBase> m_touch;
    bool m_cursorFresh = false;
    std::array<int, JOYSTICK_CODE_COUNT> m_joystickStates{};
    std::array<std::uint32_t, JOYSTICK_CODE_COUNT> m_joystickPressTimes{};
};

// The game's input: an override table set from scripts answers before the system does.
class CVelistoInput : public CInput {
public:
    enum : std::uint32_t {
        OVERRIDE_TRIGGERED = 1u << 1,
        OVERRIDE_DOWN = 1u << 2,
        OVERRIDE_PRESSED = 1u << 3,
        OVERRIDE_RELEASED = 1u << 4,
        OVERRIDE_CLICKED = 1u << 5,
    };

    using CInput::CInput;

    void Update(std::uint32_t now) override;
    bool IsTriggered(int code) override;
    bool IsDown(int code) override;
    bool IsPressed(int code) override;
    bool IsReleased(int code) override;
    bool IsClicked(int code) override;

    // Lasts until the next update; 0 lets the system answer again.
    void SetOverride(int code, std::uint32_t bits);

private:
    // 0 when the code has no override; else 1 + the bit.
    int Override(int code, std::uint32_t bit) const;

    std::array<std::uint32_t, INPUT_CODE_COUNT> m_overrides{};
};

} // namespace velisto
