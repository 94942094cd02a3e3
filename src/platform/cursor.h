// Showing and hiding the system mouse cursor over the game's windows.
#pragma once

namespace velisto::platform {

// The cursor has no display count here: one call shows or hides it whatever came before.
void ShowSystemCursor(bool show);
// What the last ShowSystemCursor asked for; shown at start.
bool IsSystemCursorShown();

} // namespace velisto::platform
