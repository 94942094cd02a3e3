// Modal message boxes for start-up errors; the text also goes to stderr when no display shows it.
#pragma once

#include <string>

namespace velisto::platform {

enum class MessageIcon { NONE, STOP };

// Texts are UTF-8. Returns when the user closed the box (or at once when it could not be shown).
void ShowMessageBox(const std::string& caption, const std::string& text, MessageIcon icon);

} // namespace velisto::platform
