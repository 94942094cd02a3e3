// Showing a finished software frame in a window: the narrow seam between the software renderer and SDL.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/native_window.h"

namespace velisto::platform {

class IScreenPresenter {
public:
    virtual ~IScreenPresenter() = default;

    // The window's client size; 0 x 0 while minimised.
    virtual void GetClientSize(int& width, int& height) = 0;
    virtual bool IsMinimized() = 0;
    virtual void Restore() = 0;
    // Shows the width x height block at (srcX, srcY) of a frame of B, G, R, X rows (pitch bytes apart)
    // at (dstX, dstY) of the window. The block lies inside the frame.
    virtual void Present(const std::uint8_t* frame, int pitch, int srcX, int srcY, int dstX, int dstY, int width,
                         int height) = 0;
};

// Presents through the window's own surface; null for a null window.
std::shared_ptr<IScreenPresenter> CreateScreenPresenter(WindowHandle window);

} // namespace velisto::platform
