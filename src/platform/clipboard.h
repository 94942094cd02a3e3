// The desktop's clipboard, as UTF-8 text.
#pragma once

#include <string>

namespace velisto::platform {

// Puts the text on the clipboard. True on failure: no video subsystem runs, or the desktop refused.
[[nodiscard]] bool SetClipboardText(const std::string& utf8);

// The clipboard's text; true on failure (no video subsystem, or no text on the clipboard).
[[nodiscard]] bool GetClipboardText(std::string& utf8);

} // namespace velisto::platform
