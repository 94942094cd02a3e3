// The desktop's clipboard through SDL's video subsystem.
#include "platform/clipboard.h"

#include <SDL.h>

namespace velisto::platform {

bool SetClipboardText(const std::string& utf8)
{
    // Without the video subsystem SDL has no clipboard, so failure is reported without calling it.
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return true;
    return SDL_SetClipboardText(utf8.c_str()) != 0;
}

bool GetClipboardText(std::string& utf8)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO) || !SDL_HasClipboardText()) return true;
    // SDL returns its own copy, which is copied into utf8 and then released with SDL_free.
    char* text = SDL_GetClipboardText();
    if (!text) return true;
    utf8 = text;
    SDL_free(text);
    return false;
}

} // namespace velisto::platform
