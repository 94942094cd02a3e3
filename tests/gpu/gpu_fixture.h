// The GPU test world: one hidden window with a GL 3.3 core context on SDL's offscreen driver (EGL, Mesa llvmpipe).
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ios>
#include <memory>
#include <sstream>
#include <string>

#include "display/gpu_renderer.h"
#include "platform/gl_device.h"
#include "platform/native_window.h"
#include "platform/window_messages.h"

namespace velisto::test {

struct CGpuWorld {
    platform::WindowHandle window = nullptr;
    std::shared_ptr<CGpuRenderer> renderer;
    std::string error;

    // True on failure, with the reason in error.
    bool Open(int width, int height)
    {
        // The suite's environment names the dummy driver, which has no GL.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        if (platform::InitVideo()) return Fail("no video");
        platform::SetOpenGlWindows(true);
        window = platform::CreateNativeWindow("gpu", 0, 0, width, height, wm::WS_POPUP, wm::SW_HIDE);
        platform::SetOpenGlWindows(false);
        if (!window) return Fail("no window");
        renderer = std::make_shared<CGpuRenderer>();
        if (renderer->Init(window)) return Fail(renderer->GetError());
        // Mesa's loaders stay mapped to the end, so leak reports inside them name their library
        // (lsan suppressions in gpu_renderer_test.cpp) instead of an unknown module.
        for (const char* library : {"libEGL_mesa.so.0", "libGLX_mesa.so.0", "swrast_dri.so", "libgallium_dri.so"})
            dlopen(library, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return false;
    }

    bool Fail(const std::string& why)
    {
        error = why;
        return true;
    }

    ~CGpuWorld()
    {
        renderer.reset();
        if (window) platform::DestroyNativeWindow(window);
    }
};

// A surface made by the renderer's own factory, each pixel f(x, y) as 0xAARRGGBB (A8 surfaces take the low
// byte); a render target is left as made.
inline std::shared_ptr<ISurface> FilledSurface(IGraphicsRenderer& renderer, int w, int h, ISurface::PIXEL_BITS bits,
                                               const std::function<std::uint32_t(int, int)>& f, int flags = 0)
{
    std::shared_ptr<ISurface> s = renderer.CreateSurface();
    if (s->Create(w, h, bits, flags)) return nullptr;
    if (flags & ISurface::SURFACE_RENDER_TARGET) return s;
    s->Lock();
    for (int y = 0; y < h; ++y) {
        std::uint8_t* row = s->GetLine(y);
        for (int x = 0; x < w; ++x) {
            const std::uint32_t v = f(x, y);
            if (bits == ISurface::PIXEL_BITS_A8) {
                row[x] = static_cast<std::uint8_t>(v);
                continue;
            }
            for (int i = 0; i < 4; ++i) row[x * 4 + i] = static_cast<std::uint8_t>(v >> (8 * i));
        }
    }
    return s;
}

// The largest difference of a colour channel (blue, green, red) between two pictures of one size, and where it
// stands.
struct CPictureDifference {
    int worst = 0;
    int x = -1;
    int y = -1;

    // The two pixels at the worst place, for a failure message.
    std::string Where(ISurface& a, ISurface& b) const
    {
        if (x < 0) return "nowhere";
        std::ostringstream text;
        text << "at (" << x << ", " << y << "): " << std::hex << a.GetPixel({x, y}) << " against "
             << b.GetPixel({x, y});
        return text.str();
    }
};

inline CPictureDifference ColourDifference(ISurface& a, ISurface& b)
{
    CPictureDifference out;
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x) {
            const auto pa = static_cast<std::uint32_t>(a.GetPixel({x, y}));
            const auto pb = static_cast<std::uint32_t>(b.GetPixel({x, y}));
            for (int shift : {0, 8, 16}) {
                const int d = std::abs(static_cast<int>(pa >> shift & 0xFF) - static_cast<int>(pb >> shift & 0xFF));
                if (d > out.worst) out = {d, x, y};
            }
        }
    return out;
}

} // namespace velisto::test
