// The renderer interface: the render target, scene framing, and the factory of layers and surfaces.
#pragma once

#include <memory>

#include "display/surface.h"
#include "platform/native_window.h"

namespace velisto {

class ILayer;

class IGraphicsRenderer {
public:
    virtual ~IGraphicsRenderer() = default;

    // True on failure (the window's client area stays empty).
    [[nodiscard]] virtual bool Init(platform::WindowHandle window) = 0;
    virtual void BeginScene() = 0;
    virtual void EndScene() = 0;
    virtual void Clear() = 0;
    virtual int GetWidth() const = 0;
    virtual int GetHeight() const = 0;
    virtual ISurface* GetRenderTarget() = 0;
    // Null selects the screen again.
    virtual void SetRenderTarget(ISurface* target) = 0;
    // out receives a screen-sized opaque copy of the screen; a new surface when out is empty.
    virtual void ReadBack(std::shared_ptr<ISurface>& out) = 0;
    // 1 while the next layer drawn must replace the target instead of blending into it.
    virtual int GetClearPending() const = 0;
    virtual void SetClearPending(int pending) = 0;
    virtual std::shared_ptr<ILayer> CreateLayer() = 0;
    // An empty surface; safe to call from the surface loader thread.
    virtual std::shared_ptr<ISurface> CreateSurface() = 0;
};

} // namespace velisto
