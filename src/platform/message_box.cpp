// Modal message boxes for start-up errors; the text also goes to stderr when no display shows it.
#include "platform/message_box.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace velisto::platform {

namespace {

// The dummy and offscreen drivers have nobody to click OK; never block on them.
bool HeadlessVideo()
{
    const char* driver = std::getenv("SDL_VIDEODRIVER");
    return driver && (std::strcmp(driver, "dummy") == 0 || std::strcmp(driver, "offscreen") == 0);
}

} // namespace

void ShowMessageBox(const std::string& caption, const std::string& text, MessageIcon icon)
{
    std::fprintf(stderr, "%s%s%s\n", caption.c_str(), caption.empty() ? "" : ": ", text.c_str());
    std::fflush(stderr);
    if (HeadlessVideo()) return;
    const Uint32 flags = icon == MessageIcon::STOP ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_INFORMATION;
    SDL_ShowSimpleMessageBox(flags, caption.c_str(), text.c_str(), nullptr);
}

} // namespace velisto::platform
