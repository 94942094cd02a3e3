// Native top-level windows and the thread's message queue over SDL2, in the engine's message numbers.
#pragma once

#include <cstdint>
#include <string>

namespace velisto::platform {

// Opaque; null means no window.
using WindowHandle = void*;

struct WindowMessage {
    WindowHandle window = nullptr;
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

// Rectangle with exclusive right and bottom, as window rectangles are exchanged.
struct WindowRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// One finger of a touch message (wm::TOUCH: wParam = record count, lParam = the first record).
struct TouchRecord {
    std::int64_t id = 0;
    int x = 0; // client pixels
    int y = 0;
    std::uint32_t flags = 0; // wm::TOUCHEVENTF_*
};

// The text of wm::TEXTINPUT (committed) or wm::TEXTEDITING (the composition; empty when it ends).
struct TextRecord {
    std::string text; // UTF-8, whole characters
    int caret = 0;    // composition only: the caret, in characters from the start
};

// Every window's messages go through this one procedure. It returns true when the message was not
// handled, so the default behaviour applies; result receives the answer otherwise.
using WindowProcedure = bool (*)(const WindowMessage& message, std::intptr_t& result);
void SetWindowProcedure(WindowProcedure procedure);

// Starts the video and joystick subsystems once; true on failure. QuitVideo undoes it.
[[nodiscard]] bool InitVideo();
void QuitVideo();

// Size of the primary display in pixels; true on failure (then 0 x 0).
[[nodiscard]] bool GetScreenSize(int& width, int& height);
// Outer minus client size for a style. The window manager draws frames here, outside the
// client area we position, so this is 0 x 0.
void GetFrameSize(std::uint32_t style, int& width, int& height);

// x and y place the client area. Null on failure.
WindowHandle CreateNativeWindow(const std::string& title, int x, int y, int width, int height, std::uint32_t style,
                                int showCommand);
void DestroyNativeWindow(WindowHandle window);

// The object a window belongs to ("core"); null when none is set.
void SetWindowObject(WindowHandle window, void* object);
void* GetWindowObject(WindowHandle window);

void SetWindowStyle(WindowHandle window, std::uint32_t style);
void SetWindowPlacement(WindowHandle window, int x, int y, int width, int height);
void GetClientSize(WindowHandle window, int& width, int& height);
// Position and the size last accepted; while a resize report is being answered, the size before it.
void GetWindowRect(WindowHandle window, WindowRect& rect);
bool IsWindowMinimized(WindowHandle window);
bool IsWindowMaximized(WindowHandle window);
void RestoreWindow(WindowHandle window);
void MinimizeWindow(WindowHandle window);
void HideWindow(WindowHandle window);
// Borderless and desktop-sized on the window's display; the display mode is never changed.
void SetDesktopFullScreen(WindowHandle window, bool on);
void SetWindowTitle(WindowHandle window, const std::string& title);
// A touch screen or pad is attached.
bool HasTouchDevice();
// The native id tools such as xdotool know the window by (X11 window id); 0 when there is none.
std::uint64_t GetNativeWindowId(WindowHandle window);

// Text input for the text-entry controls: while it is on, typed text arrives as wm::TEXTINPUT and an
// input method's composition as wm::TEXTEDITING. Off from the start, so keys reach the game as keys.
// Counted: it stays on until every StartTextInput has had its StopTextInput.
void StartTextInput();
void StopTextInput();
// Whether some control has it on; the system's text input follows while video runs.
bool IsTextInputOn();
// Where the input method shows its own windows (candidates): the composition's place in client pixels.
void SetTextInputRect(int x, int y, int width, int height);

// Adds a wheel delta in notches (fractions from high-resolution wheels) to the remainder and
// takes the whole notches out: positive away from the user.
int TakeWheelNotches(float& remainder, float delta);

// Queue of the calling (main) thread. Posted messages come first, then translated system events.
void PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
void PostQuitMessage(int exitCode);
// Takes the next message; false when none is pending. A wm::QUIT message carries the exit code.
[[nodiscard]] bool PeekMessage(WindowMessage& out);
// A close request (a close box, a termination signal) waits, posted or still in the system's queue.
// Takes nothing out of either queue; cheap enough to ask every few milliseconds.
bool HasCloseRequest();
// Runs the window procedure for the message and applies the default behaviour when unhandled.
std::intptr_t DispatchMessage(const WindowMessage& message);
// Delivers a message at once, as the system does for events that need an answer.
bool SendMessage(const WindowMessage& message, std::intptr_t& result);

} // namespace velisto::platform
