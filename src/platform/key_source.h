// Polled keyboard and mouse state in Windows virtual-key codes, behind an interface tests can fake.
#pragma once

#include <memory>

#include "platform/native_window.h"

namespace velisto::platform {

class IKeySource {
public:
    virtual ~IKeySource() = default;
    // Takes a new snapshot; called once per frame before the questions below.
    virtual void Refresh() = 0;
    // Code 0 to 255; mouse buttons are 1 left, 2 right, 4 middle, 5 and 6 the side buttons;
    // 16, 17 and 18 answer for either Shift, Control and Alt.
    virtual bool IsKeyDown(int code) const = 0;
    // The game window has the keyboard focus (it is the foreground window).
    virtual bool HasFocus() const = 0;
    // Cursor in client pixels (may lie outside the client area); false when it cannot be read.
    [[nodiscard]] virtual bool GetCursor(int& x, int& y) const = 0;
    virtual void GetClientSize(int& width, int& height) const = 0;
    virtual void MoveCursor(int x, int y) = 0;
};

// The system's keyboard and mouse as seen by the window.
std::shared_ptr<IKeySource> CreateSystemKeySource(WindowHandle window);

// SDL scancode to virtual-key code (the left-hand code for modifier keys); 0 when unmapped.
int VirtualKeyFromScancode(int scancode);
// Keeps a press visible to the next snapshot even when the key went up again in between.
void LatchKeyDown(int code);

} // namespace velisto::platform
