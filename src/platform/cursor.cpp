// Showing and hiding the system mouse cursor over the game's windows.
#include "platform/cursor.h"

#include "platform/process_state.h"

#include <SDL.h>

#include <atomic>

namespace velisto::platform {

namespace {

std::atomic<bool> g_shown{true};

[[maybe_unused]] const bool kCursorRegistered =
    RegisterProcessReset(EProcessHolder::CURSOR, [] { ShowSystemCursor(true); });

} // namespace

void ShowSystemCursor(bool show)
{
    g_shown = show;
    // Without video there is no cursor; the wish is kept for when a window exists.
    if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
    SDL_ShowCursor(show ? SDL_ENABLE : SDL_DISABLE);
}

bool IsSystemCursorShown() { return g_shown; }

} // namespace velisto::platform
