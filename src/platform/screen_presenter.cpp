// Software frames shown through the SDL window surface.
#include "platform/screen_presenter.h"

#include <SDL.h>

namespace velisto::platform {

namespace {

class CWindowSurfacePresenter : public IScreenPresenter {
public:
    explicit CWindowSurfacePresenter(SDL_Window* window) : m_window(window) {}

    void GetClientSize(int& width, int& height) override
    {
        width = 0;
        height = 0;
        if (IsMinimized()) return;
        SDL_GetWindowSize(m_window, &width, &height);
    }

    bool IsMinimized() override { return (SDL_GetWindowFlags(m_window) & SDL_WINDOW_MINIMIZED) != 0; }

    void Restore() override { SDL_RestoreWindow(m_window); }

    void Present(const std::uint8_t* frame, int pitch, int srcX, int srcY, int dstX, int dstY, int width,
                 int height) override
    {
        // The window surface is remade by SDL after a resize, so it is asked for every time.
        SDL_Surface* screen = SDL_GetWindowSurface(m_window);
        if (!screen || !frame) return;
        if (dstX < 0 || dstY < 0 || width <= 0 || height <= 0) return;
        if (width > screen->w - dstX) width = screen->w - dstX;
        if (height > screen->h - dstY) height = screen->h - dstY;
        if (width <= 0 || height <= 0) return;
        if (SDL_MUSTLOCK(screen) && SDL_LockSurface(screen) != 0) return;
        const std::uint8_t* from = frame + static_cast<std::size_t>(srcY) * pitch + static_cast<std::size_t>(srcX) * 4;
        auto* to = static_cast<std::uint8_t*>(screen->pixels) + static_cast<std::size_t>(dstY) * screen->pitch +
            static_cast<std::size_t>(dstX) * screen->format->BytesPerPixel;
        SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_XRGB8888, from, pitch, screen->format->format, to,
                          screen->pitch);
        if (SDL_MUSTLOCK(screen)) SDL_UnlockSurface(screen);
        const SDL_Rect rect{dstX, dstY, width, height};
        SDL_UpdateWindowSurfaceRects(m_window, &rect, 1);
    }

private:
    SDL_Window* m_window;
};

} // namespace

std::shared_ptr<IScreenPresenter> CreateScreenPresenter(WindowHandle window)
{
    if (!window) return nullptr;
    // The frame is already composed in memory: a plain copy to the window beats routing it through a
    // GL texture, and keeps headless drivers from loading GL at all.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    return std::make_shared<CWindowSurfacePresenter>(static_cast<SDL_Window*>(window));
}

} // namespace velisto::platform
