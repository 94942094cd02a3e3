// The first attached joystick, read as buttons, axes in -1000..1000 and hats in hundredths of a degree.
#include "platform/joystick.h"

#include <SDL.h>

#include <algorithm>

namespace velisto::platform {

namespace {

// Lets a unique_ptr close the SDL handle when the joystick object, or a reopened replacement,
// drops it.
struct JoystickCloser {
    void operator()(SDL_Joystick* joystick) const { SDL_JoystickClose(joystick); }
};
using JoystickPtr = std::unique_ptr<SDL_Joystick, JoystickCloser>;

// Returns null without initialising anything when the joystick subsystem is not running. The
// update refreshes SDL's device list first; then the lowest index that opens wins, and indexes
// that fail to open are skipped.
JoystickPtr OpenFirst()
{
    if (!SDL_WasInit(SDL_INIT_JOYSTICK)) return nullptr;
    SDL_JoystickUpdate();
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) {
        if (SDL_Joystick* joystick = SDL_JoystickOpen(i)) return JoystickPtr(joystick);
    }
    return nullptr;
}

class CSdlJoystick final : public IJoystick {
public:
    explicit CSdlJoystick(JoystickPtr joystick) : m_joystick(std::move(joystick)) {}

    // A lost or detached device is replaced by a fresh OpenFirst, and this read reports failure
    // with state untouched; the next call reads the new handle, or tries again if none opened. The
    // state is reset before filling, so members past the device's counts stay 0 or 0xFFFF, and
    // each count is capped at the array size (8 axes, 4 hats, 32 buttons).
    bool Read(JoystickState& state) override
    {
        SDL_JoystickUpdate();
        if (!m_joystick || !SDL_JoystickGetAttached(m_joystick.get())) {
            m_joystick = OpenFirst();
            return true;
        }
        SDL_Joystick* joystick = m_joystick.get();
        state = JoystickState{};
        const int axes = std::min(SDL_JoystickNumAxes(joystick), 8);
        for (int i = 0; i < axes; ++i) state.axes[i] = ScaleAxis(SDL_JoystickGetAxis(joystick, i));
        const int hats = std::min(SDL_JoystickNumHats(joystick), 4);
        for (int i = 0; i < hats; ++i) state.hats[i] = HatAngle(SDL_JoystickGetHat(joystick, i));
        const int buttons = std::min(SDL_JoystickNumButtons(joystick), 32);
        for (int i = 0; i < buttons; ++i) {
            if (SDL_JoystickGetButton(joystick, i)) state.buttons |= 1u << i;
        }
        return false;
    }

private:
    JoystickPtr m_joystick;
};

} // namespace

// Integer division truncates toward zero: 32767 gives 1000, 16384 gives 500 and -32768 gives -1000
// (from -1000.03), while the clamp holds the range.
int ScaleAxis(int raw) { return std::clamp(raw * 1000 / 32767, -1000, 1000); }

// Only the eight single and diagonal masks have an angle; centred (0) and any other combination,
// such as up with down, give 0xFFFF.
std::uint32_t HatAngle(std::uint8_t mask)
{
    switch (mask) {
    case SDL_HAT_UP: return 0;
    case SDL_HAT_RIGHTUP: return 4500;
    case SDL_HAT_RIGHT: return 9000;
    case SDL_HAT_RIGHTDOWN: return 13500;
    case SDL_HAT_DOWN: return 18000;
    case SDL_HAT_LEFTDOWN: return 22500;
    case SDL_HAT_LEFT: return 27000;
    case SDL_HAT_LEFTUP: return 31500;
    default: return 0xFFFF;
    }
}

std::shared_ptr<IJoystick> OpenFirstJoystick()
{
    JoystickPtr joystick = OpenFirst();
    if (!joystick) return nullptr;
    return std::make_shared<CSdlJoystick>(std::move(joystick));
}

// Starts the subsystem if it is not running. When that or the attach fails, m_device stays null,
// so IsAttached is false and the setters do nothing.
CVirtualJoystick::CVirtualJoystick(int axes, int buttons, int hats)
{
    if (!SDL_WasInit(SDL_INIT_JOYSTICK) && SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0) return;
    m_index = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, axes, buttons, hats);
    if (m_index < 0) return;
    m_device = SDL_JoystickOpen(m_index);
}

CVirtualJoystick::~CVirtualJoystick()
{
    if (m_device) SDL_JoystickClose(static_cast<SDL_Joystick*>(m_device));
    if (m_index >= 0) SDL_JoystickDetachVirtual(m_index);
}

void CVirtualJoystick::SetAxis(int axis, std::int16_t value)
{
    if (m_device) SDL_JoystickSetVirtualAxis(static_cast<SDL_Joystick*>(m_device), axis, value);
}

void CVirtualJoystick::SetButton(int button, bool down)
{
    if (m_device) SDL_JoystickSetVirtualButton(static_cast<SDL_Joystick*>(m_device), button, down ? 1 : 0);
}

void CVirtualJoystick::SetHat(int hat, std::uint8_t mask)
{
    if (m_device) SDL_JoystickSetVirtualHat(static_cast<SDL_Joystick*>(m_device), hat, mask);
}

} // namespace velisto::platform
