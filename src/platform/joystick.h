// The first attached joystick, read as buttons, axes in -1000..1000 and hats in hundredths of a degree.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

namespace velisto::platform {

struct JoystickState {
    // Axes X, Y, Z, rotation X, Y, Z, slider 0, slider 1.
    std::array<int, 8> axes{};
    // Clockwise from up; 0xFFFF when centred.
    std::array<std::uint32_t, 4> hats{0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF};
    std::uint32_t buttons = 0; // bit n = button n
};

class IJoystick {
public:
    virtual ~IJoystick() = default;
    // True when the device could not be read; it is opened again on the next read.
    [[nodiscard]] virtual bool Read(JoystickState& state) = 0;
};

// Empty when no joystick is attached.
std::shared_ptr<IJoystick> OpenFirstJoystick();

// A joystick that exists only in software, attached while the object lives.
class CVirtualJoystick {
public:
    CVirtualJoystick(int axes, int buttons, int hats);
    ~CVirtualJoystick();
    CVirtualJoystick(const CVirtualJoystick&) = delete;
    CVirtualJoystick& operator=(const CVirtualJoystick&) = delete;

    bool IsAttached() const { return m_device != nullptr; }
    void SetAxis(int axis, std::int16_t value);
    void SetButton(int button, bool down);
    // Hat position as the SDL bit mask (1 up, 2 right, 4 down, 8 left; 0 centred).
    void SetHat(int hat, std::uint8_t mask);

private:
    int m_index = -1;
    void* m_device = nullptr;
};

// SDL's axis range to ours; SDL's hat mask to hundredths of a degree.
int ScaleAxis(int raw);
std::uint32_t HatAngle(std::uint8_t mask);

} // namespace velisto::platform
