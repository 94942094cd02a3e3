// Native top-level windows and the thread's message queue over SDL2, in the engine's message numbers.
#include "platform/native_window.h"

#include "platform/gl_device.h"
#include "platform/key_source.h"
#include "platform/process_state.h"
#include "platform/window_messages.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <string>
#include <vector>

namespace velisto::platform {

namespace {

// Key under which SetWindowObject stores the caller's object among SDL's per-window data.
constexpr const char* kObjectKey = "core";

// A queued message with the touch or text payload it carries; the payload goes into g_currentTouch
// or g_currentText only when PeekMessage hands the message out, and lParam then points there.
struct QueuedMessage {
    WindowMessage message;
    TouchRecord touch;
    bool hasTouch = false;
    TextRecord text;
    bool hasText = false;
};

// Receives every SendMessage and DispatchMessage; while none is set, sends return true with result
// 0.
WindowProcedure g_procedure = nullptr;
// First in, first out: translated SDL events and posted messages alike. PeekMessage polls SDL only
// while it is empty.
std::deque<QueuedMessage> g_queue;
// The touch record of the message PeekMessage returned last; valid until the next call.
TouchRecord g_currentTouch;
// Like g_currentTouch, for text messages.
TextRecord g_currentText;
// Live windows in creation order.
struct WindowEntry {
    SDL_Window* window;
    float wheelRemainder; // in notches
    int width;            // size last accepted
    int height;
};
// Translation goes only to windows listed here: WheelRemainder returns null for any other SDL
// window, and its events are dropped. The front entry counts as the main window.
std::vector<WindowEntry> g_windows;
// Set by InitVideo; while false, text input and event polling make no SDL calls.
bool g_videoStarted = false;
// Number of StartTextInput calls not yet matched by StopTextInput; SDL text input is on while it
// is above 0 and video is up.
int g_textInputUsers = 0;

SDL_Window* Native(WindowHandle window) { return static_cast<SDL_Window*>(window); }

void Queue(SDL_Window* window, std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0)
{
    QueuedMessage entry;
    entry.message = WindowMessage{window, message, wParam, lParam};
    g_queue.push_back(entry);
}

// Linear search; the vector holds only the engine's own windows.
WindowEntry* Find(SDL_Window* window)
{
    for (auto& entry : g_windows) {
        if (entry.window == window) return &entry;
    }
    return nullptr;
}

// Doubles as the test that a window is one of the engine's.
float* WheelRemainder(SDL_Window* window)
{
    WindowEntry* entry = Find(window);
    return entry ? &entry->wheelRemainder : nullptr;
}

std::intptr_t SizeParam(SDL_Window* window)
{
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(window, &w, &h);
    return wm::MakeLParam(w, h);
}

// Veto-able window-manager actions arrive after the fact: ask first, undo when swallowed.
bool AskSystemCommand(SDL_Window* window, std::uintptr_t command)
{
    // The procedure's bool decides; with no procedure SendMessage returns true, so the action
    // stands.
    std::intptr_t result = 0;
    return SendMessage(WindowMessage{window, wm::SYSCOMMAND, command, 0}, result);
}

// A user's resize arrives already done. When maximized or fullscreen the size is only recorded;
// otherwise it is offered to the procedure as a SIZING drag of the bottom-right corner, and the
// window is set to the rectangle that comes back. A report of 801x600 corrected to 800x600 calls
// SDL_SetWindowSize, and its own report of 800x600 then matches the stored size and stops at the
// first check.
void OnResized(SDL_Window* window, int width, int height)
{
    WindowEntry* entry = Find(window);
    // Our own correction comes back as a report of the size we set: nothing more to do.
    if (!entry || (entry->width == width && entry->height == height)) return;
    if (SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED)) {
        entry->width = width;
        entry->height = height;
        return;
    }
    int x = 0;
    int y = 0;
    SDL_GetWindowPosition(window, &x, &y);
    // The report gives no edge; the window manager keeps the top-left corner, so treat it as a drag
    // of the bottom-right corner.
    WindowRect proposed{x, y, x + width, y + height};
    std::intptr_t result = 0;
    SendMessage(WindowMessage{window, wm::SIZING, wm::WMSZ_BOTTOMRIGHT, reinterpret_cast<std::intptr_t>(&proposed)},
                result);
    int w = proposed.right - proposed.left;
    int h = proposed.bottom - proposed.top;
    // A rectangle the procedure made empty or inverted is ignored and the reported size kept.
    if (w <= 0 || h <= 0) {
        w = width;
        h = height;
    }
    // Looked up again because the procedure may have created or destroyed windows, which can move
    // or remove entries of g_windows.
    entry = Find(window);
    if (entry) {
        entry->width = w;
        entry->height = h;
    }
    if (w != width || h != height) SDL_SetWindowSize(window, w, h);
}

// Events of windows that are not in g_windows are dropped.
void TranslateWindowEvent(const SDL_WindowEvent& event)
{
    SDL_Window* window = SDL_GetWindowFromID(event.windowID);
    if (!window || !WheelRemainder(window)) return;
    switch (event.event) {
    case SDL_WINDOWEVENT_CLOSE: Queue(window, wm::CLOSE); break;
    case SDL_WINDOWEVENT_RESIZED: OnResized(window, event.data1, event.data2); break;
    // Every size change, the engine's own or the user's, is stored and reported as SIZE with the
    // maximized or restored flag.
    case SDL_WINDOWEVENT_SIZE_CHANGED: {
        if (WindowEntry* entry = Find(window)) {
            entry->width = event.data1;
            entry->height = event.data2;
        }
        const bool maximized = (SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) != 0;
        Queue(window, wm::SIZE, maximized ? wm::SIZE_MAXIMIZED : wm::SIZE_RESTORED,
              wm::MakeLParam(event.data1, event.data2));
        break;
    }
    case SDL_WINDOWEVENT_MINIMIZED:
        // A minimize the procedure refuses is undone by restoring the window, and no SIZE is
        // queued; maximize below works the same way.
        if (!AskSystemCommand(window, wm::SC_MINIMIZE)) {
            SDL_RestoreWindow(window);
            break;
        }
        Queue(window, wm::SIZE, wm::SIZE_MINIMIZED, 0);
        break;
    case SDL_WINDOWEVENT_MAXIMIZED:
        if (!AskSystemCommand(window, wm::SC_MAXIMIZE)) {
            SDL_RestoreWindow(window);
            break;
        }
        Queue(window, wm::SIZE, wm::SIZE_MAXIMIZED, SizeParam(window));
        break;
    // The picture must be shown again: a window manager need not follow a map or restore with an expose.
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESTORED: Queue(window, wm::PAINT); break;
    default: break;
    }
}

void TranslateWheel(const SDL_MouseWheelEvent& event)
{
    SDL_Window* window = SDL_GetWindowFromID(event.windowID);
    float* remainder = window ? WheelRemainder(window) : nullptr;
    if (!remainder || event.which == SDL_TOUCH_MOUSEID) return;
    float delta = event.preciseY;
    // Undoes a flipped direction so the sign means the same on every system.
    if (event.direction == SDL_MOUSEWHEEL_FLIPPED) delta = -delta;
    const int notches = TakeWheelNotches(*remainder, delta);
    const int step = notches > 0 ? 120 : -120;
    // -120 is cut to 16 bits (0xFF88) before the shift, so it sits in bits 16..31 as a
    // two's-complement word.
    const auto wParam = static_cast<std::uintptr_t>(static_cast<std::uint16_t>(step)) << 16;
    for (int i = 0; i < (notches > 0 ? notches : -notches); ++i) Queue(window, wm::MOUSEWHEEL, wParam, 0);
}

// Presses are latched before the window check, so they count even with no window or an unknown
// one; auto-repeats are not latched. Only key downs are translated.
void TranslateKey(const SDL_KeyboardEvent& event)
{
    SDL_Window* window = SDL_GetWindowFromID(event.windowID);
    const int vk = VirtualKeyFromScancode(event.keysym.scancode);
    if (vk > 0 && !event.repeat) LatchKeyDown(vk);
    if (!window || !WheelRemainder(window) || vk <= 0) return;
    // Key code 18 also counts as Alt here. Alt keys go out as SYSKEYDOWN and their auto-repeats
    // are dropped.
    const bool alt = (event.keysym.mod & KMOD_ALT) != 0 || vk == 18;
    if (alt && event.repeat) return;
    std::intptr_t modifiers = 0;
    if (event.keysym.mod & KMOD_SHIFT) modifiers |= wm::KEYMOD_SHIFT;
    if (event.keysym.mod & KMOD_CTRL) modifiers |= wm::KEYMOD_CTRL;
    if (alt) modifiers |= wm::KEYMOD_ALT;
    Queue(window, alt ? wm::SYSKEYDOWN : wm::KEYDOWN, static_cast<std::uintptr_t>(vk), modifiers);
}

void TranslateButton(const SDL_MouseButtonEvent& event)
{
    if (event.which == SDL_TOUCH_MOUSEID) return;
    // Indexed by SDL's button number; buttons from 6 up, and entries of 0, latch nothing.
    static constexpr int kButtonKeys[] = {0, 1, 4, 2, 5, 6}; // SDL button number to key code
    const int vk = event.button < 6 ? kButtonKeys[event.button] : 0;
    if (vk > 0) LatchKeyDown(vk);
    SDL_Window* window = SDL_GetWindowFromID(event.windowID);
    if (!window || !WheelRemainder(window)) return;
    // Only left, right and middle become messages; other buttons are only latched.
    const std::uint32_t message = event.button == SDL_BUTTON_LEFT ? wm::LBUTTONDOWN
        : event.button == SDL_BUTTON_RIGHT                        ? wm::RBUTTONDOWN
        : event.button == SDL_BUTTON_MIDDLE                       ? wm::MBUTTONDOWN
                                                                  : 0;
    if (message) Queue(window, message, 0, wm::MakeLParam(event.x, event.y));
}

// SDL gives finger positions from 0 to 1; they are scaled to the window's size and floored, so x
// 0.5 on an 800-wide window is 400. A finger with no window goes to the main window, and wParam 1
// says one touch record comes with it.
void TranslateFinger(const SDL_TouchFingerEvent& event)
{
    SDL_Window* window = SDL_GetWindowFromID(event.windowID);
    if (!window && !g_windows.empty()) window = g_windows.front().window;
    if (!window) return;
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(window, &w, &h);
    QueuedMessage entry;
    entry.message = WindowMessage{window, wm::TOUCH, 1, 0};
    entry.hasTouch = true;
    entry.touch.id = static_cast<std::int64_t>(event.fingerId);
    entry.touch.x = static_cast<int>(std::floor(event.x * static_cast<float>(w)));
    entry.touch.y = static_cast<int>(std::floor(event.y * static_cast<float>(h)));
    entry.touch.flags = event.type == SDL_FINGERDOWN ? wm::TOUCHEVENTF_DOWN
        : event.type == SDL_FINGERUP                 ? wm::TOUCHEVENTF_UP
                                                     : wm::TOUCHEVENTF_MOVE;
    g_queue.push_back(entry);
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx): "né" is 3 bytes and 2
// characters.
int CharacterCount(const char* utf8)
{
    int count = 0;
    for (const char* p = utf8; *p != '\0'; ++p)
        if ((static_cast<unsigned char>(*p) & 0xC0u) != 0x80u) ++count;
    return count;
}

void QueueText(std::uint32_t windowId, std::uint32_t message, const char* utf8, int caret)
{
    SDL_Window* window = SDL_GetWindowFromID(windowId);
    // Input methods may report to no window in particular: the main window takes it.
    if (!window && !g_windows.empty()) window = g_windows.front().window;
    if (!window || !WheelRemainder(window)) return;
    QueuedMessage entry;
    entry.message = WindowMessage{window, message, 0, 0};
    entry.hasText = true;
    entry.text.text = utf8;
    // The caret is held within 0..characters, so a start past the text from the input method is
    // pulled back to its end.
    entry.text.caret = std::clamp(caret, 0, CharacterCount(utf8));
    g_queue.push_back(std::move(entry));
}

void Translate(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_QUIT:
        // A termination signal or the session ending: ask the main window, as its close box would.
        if (!g_windows.empty()) Queue(g_windows.front().window, wm::CLOSE);
        break;
    case SDL_WINDOWEVENT: TranslateWindowEvent(event.window); break;
    case SDL_DISPLAYEVENT:
        // A display change is reported to every window.
        for (auto& entry : g_windows) Queue(entry.window, wm::DISPLAYCHANGE);
        break;
    case SDL_KEYDOWN: TranslateKey(event.key); break;
    case SDL_MOUSEMOTION: {
        SDL_Window* window = SDL_GetWindowFromID(event.motion.windowID);
        if (window && WheelRemainder(window) && event.motion.which != SDL_TOUCH_MOUSEID) {
            Queue(window, wm::MOUSEMOVE, 0, wm::MakeLParam(event.motion.x, event.motion.y));
        }
        break;
    }
    case SDL_MOUSEBUTTONDOWN: TranslateButton(event.button); break;
    case SDL_MOUSEWHEEL: TranslateWheel(event.wheel); break;
    case SDL_FINGERDOWN:
    case SDL_FINGERMOTION:
    case SDL_FINGERUP: TranslateFinger(event.tfinger); break;
    case SDL_TEXTINPUT: QueueText(event.text.windowID, wm::TEXTINPUT, event.text.text, 0); break;
    case SDL_TEXTEDITING: QueueText(event.edit.windowID, wm::TEXTEDITING, event.edit.text, event.edit.start); break;
    case SDL_TEXTEDITING_EXT:
        // The extended event's text is allocated by SDL and freed here once QueueText has used it.
        if (event.editExt.text) {
            QueueText(event.editExt.windowID, wm::TEXTEDITING, event.editExt.text, event.editExt.start);
            SDL_free(event.editExt.text);
        }
        break;
    default: break;
    }
}

// A popup, or a style without a caption, is borderless; a thick frame makes it resizable.
Uint32 WindowFlags(std::uint32_t style)
{
    Uint32 flags = 0;
    if ((style & wm::WS_POPUP) || !(style & wm::WS_CAPTION)) flags |= SDL_WINDOW_BORDERLESS;
    if (style & wm::WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
    return flags;
}

} // namespace

// Nested callers count up; SDL is switched on only by the first, and only once video is up, where
// InitVideo otherwise keeps it off.
void StartTextInput()
{
    if (++g_textInputUsers == 1 && g_videoStarted) SDL_StartTextInput();
}

// A stop without a matching start is ignored.
void StopTextInput()
{
    if (g_textInputUsers == 0) return;
    if (--g_textInputUsers == 0 && g_videoStarted) SDL_StopTextInput();
}

bool IsTextInputOn() { return g_textInputUsers > 0; }

// Tells the input method where the text field is; sizes below 1 are raised to 1.
void SetTextInputRect(int x, int y, int width, int height)
{
    if (!g_videoStarted) return;
    SDL_Rect rect{x, y, std::max(width, 1), std::max(height, 1)};
    SDL_SetTextInputRect(&rect);
}

int TakeWheelNotches(float& remainder, float delta)
{
    // A turn back the other way drops what was gathered towards the first direction.
    if ((remainder > 0.0f && delta < 0.0f) || (remainder < 0.0f && delta > 0.0f)) remainder = 0.0f;
    remainder += delta;
    // trunc rounds toward zero, so a negative remainder keeps its sign: -1.3 gives -1 and keeps
    // -0.3.
    const float whole = std::trunc(remainder);
    remainder -= whole;
    return static_cast<int>(whole);
}

void SetWindowProcedure(WindowProcedure procedure) { g_procedure = procedure; }

// Returns true on failure; while already started it does nothing.
bool InitVideo()
{
    if (g_videoStarted) return false;
    // Touch arrives as finger events only; a finger must not also press the left button.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    // SDL must not post a quit when the last window closes; closing goes through the engine's
    // CLOSE message instead.
    SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
    SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
    // Long compositions come whole instead of cut into pieces.
    SDL_SetHint(SDL_HINT_IME_SUPPORT_EXTENDED_TEXT, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return true;
    // A joystick that fails to start does not fail InitVideo.
    SDL_InitSubSystem(SDL_INIT_JOYSTICK);
    // An input method must not take the game's keys until a text field asks for text.
    if (g_textInputUsers == 0) SDL_StopTextInput();
    g_videoStarted = true;
    return false;
}

// Queued messages are dropped with the subsystem.
void QuitVideo()
{
    if (!g_videoStarted) return;
    g_queue.clear();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    g_videoStarted = false;
}

namespace {

// Ends video and puts every global of this file back to its first state for the process reset.
void ResetMessageQueue()
{
    QuitVideo();
    // Messages posted without video (a quit, a message to no window) are queued all the same.
    g_queue.clear();
    g_currentTouch = TouchRecord{};
    g_currentText = TextRecord{};
    g_textInputUsers = 0;
}

// Registered during static initialization, so the process reset always knows this file's state.
[[maybe_unused]] const bool kNativeWindowRegistered =
    RegisterProcessReset(EProcessHolder::MESSAGE_QUEUE, &ResetMessageQueue);

} // namespace

// Desktop size of display 0; on failure true with 0 x 0.
bool GetScreenSize(int& width, int& height)
{
    SDL_DisplayMode mode{};
    if (SDL_GetDesktopDisplayMode(0, &mode) != 0) {
        width = height = 0;
        return true;
    }
    width = mode.w;
    height = mode.h;
    return false;
}

// The frame is reported as 0 x 0, so window size and client size are the same in this file.
void GetFrameSize(std::uint32_t, int& width, int& height)
{
    width = 0;
    height = 0;
}

// Tries an OpenGL window first when one is wanted, then a plain one; sizes below 1 become 1. The
// window enters g_windows with the size SDL actually gave, and its events are translated from then
// on.
WindowHandle CreateNativeWindow(const std::string& title, int x, int y, int width, int height, std::uint32_t style,
                                int showCommand)
{
    Uint32 flags = WindowFlags(style);
    if (showCommand == wm::SW_HIDE) flags |= SDL_WINDOW_HIDDEN;
    if (showCommand == wm::SW_SHOWMINIMIZED) flags |= SDL_WINDOW_MINIMIZED;
    if (showCommand == wm::SW_SHOWMAXIMIZED) flags |= SDL_WINDOW_MAXIMIZED;
    SDL_Window* window = nullptr;
    // A driver without GL (dummy) still gets its window; the GPU renderer then falls back.
    if (OpenGlWindowsWanted())
        window =
            SDL_CreateWindow(title.c_str(), x, y, std::max(width, 1), std::max(height, 1), flags | SDL_WINDOW_OPENGL);
    if (!window) window = SDL_CreateWindow(title.c_str(), x, y, std::max(width, 1), std::max(height, 1), flags);
    if (!window) return nullptr;
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(window, &w, &h);
    g_windows.push_back(WindowEntry{window, 0.0f, w, h});
    return window;
}

// The entry and the window's queued messages go before SDL destroys it, so no message naming a
// freed window is handed out later.
void DestroyNativeWindow(WindowHandle window)
{
    if (!window) return;
    g_windows.erase(std::remove_if(g_windows.begin(), g_windows.end(),
                                   [window](const WindowEntry& entry) { return entry.window == Native(window); }),
                    g_windows.end());
    g_queue.erase(std::remove_if(g_queue.begin(), g_queue.end(),
                                 [window](const QueuedMessage& entry) { return entry.message.window == window; }),
                  g_queue.end());
    SDL_DestroyWindow(Native(window));
}

void SetWindowObject(WindowHandle window, void* object)
{
    if (window) SDL_SetWindowData(Native(window), kObjectKey, object);
}

void* GetWindowObject(WindowHandle window) { return window ? SDL_GetWindowData(Native(window), kObjectKey) : nullptr; }

void SetWindowStyle(WindowHandle window, std::uint32_t style)
{
    const Uint32 flags = WindowFlags(style);
    SDL_SetWindowBordered(Native(window), (flags & SDL_WINDOW_BORDERLESS) ? SDL_FALSE : SDL_TRUE);
    SDL_SetWindowResizable(Native(window), (flags & SDL_WINDOW_RESIZABLE) ? SDL_TRUE : SDL_FALSE);
}

// Size is set before position, and the window is shown as well.
void SetWindowPlacement(WindowHandle window, int x, int y, int width, int height)
{
    SDL_SetWindowSize(Native(window), std::max(width, 1), std::max(height, 1));
    SDL_SetWindowPosition(Native(window), x, y);
    SDL_ShowWindow(Native(window));
}

void GetClientSize(WindowHandle window, int& width, int& height)
{
    width = height = 0;
    if (window) SDL_GetWindowSize(Native(window), &width, &height);
}

// For the engine's windows the size is the one last accepted in g_windows, otherwise SDL's.
void GetWindowRect(WindowHandle window, WindowRect& rect)
{
    rect = WindowRect{};
    if (!window) return;
    SDL_GetWindowPosition(Native(window), &rect.left, &rect.top);
    int w = 0;
    int h = 0;
    if (const WindowEntry* entry = Find(Native(window))) {
        w = entry->width;
        h = entry->height;
    } else {
        SDL_GetWindowSize(Native(window), &w, &h);
    }
    rect.right = rect.left + w;
    rect.bottom = rect.top + h;
}

bool IsWindowMinimized(WindowHandle window)
{
    return window && (SDL_GetWindowFlags(Native(window)) & SDL_WINDOW_MINIMIZED) != 0;
}

bool IsWindowMaximized(WindowHandle window)
{
    return window && (SDL_GetWindowFlags(Native(window)) & SDL_WINDOW_MAXIMIZED) != 0;
}

void RestoreWindow(WindowHandle window) { SDL_RestoreWindow(Native(window)); }
void MinimizeWindow(WindowHandle window) { SDL_MinimizeWindow(Native(window)); }

void HideWindow(WindowHandle window) { SDL_HideWindow(Native(window)); }

void SetDesktopFullScreen(WindowHandle window, bool on)
{
    SDL_SetWindowFullscreen(Native(window), on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void SetWindowTitle(WindowHandle window, const std::string& title)
{
    SDL_SetWindowTitle(Native(window), title.c_str());
}

bool HasTouchDevice() { return g_videoStarted && SDL_GetNumTouchDevices() > 0; }

// The X11 window id, or 0 on other systems or when SDL cannot tell.
std::uint64_t GetNativeWindowId(WindowHandle window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!window || !SDL_GetWindowWMInfo(Native(window), &info)) return 0;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11) return static_cast<std::uint64_t>(info.info.x11.window);
#endif
    return 0;
}

void PostMessage(WindowHandle window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    Queue(Native(window), message, wParam, lParam);
}

// Queued with no window: PeekMessage hands it out, while SendMessage ignores a message without a
// window.
void PostQuitMessage(int exitCode) { Queue(nullptr, wm::QUIT, static_cast<std::uintptr_t>(exitCode), 0); }

// Polls SDL only while the queue is empty, and stops as soon as one event produced a message,
// leaving the rest in SDL for later calls. A touch or text payload is copied to its global and
// lParam points at it until the next call.
bool PeekMessage(WindowMessage& out)
{
    if (g_queue.empty() && g_videoStarted) {
        SDL_Event event;
        while (g_queue.empty() && SDL_PollEvent(&event)) Translate(event);
    }
    if (g_queue.empty()) return false;
    QueuedMessage entry = std::move(g_queue.front());
    g_queue.pop_front();
    out = entry.message;
    if (entry.hasTouch) {
        g_currentTouch = entry.touch;
        out.lParam = reinterpret_cast<std::intptr_t>(&g_currentTouch);
    }
    if (entry.hasText) {
        g_currentText = std::move(entry.text);
        out.lParam = reinterpret_cast<std::intptr_t>(&g_currentText);
    }
    return true;
}

// Looks without taking anything: first the engine's queue, then SDL's, for a quit or a window
// close. Pumping first brings in events still waiting with the system.
bool HasCloseRequest()
{
    for (const QueuedMessage& entry : g_queue) {
        const std::uint32_t message = entry.message.message;
        if (message == wm::CLOSE || message == wm::DESTROY || message == wm::QUIT) return true;
    }
    if (!g_videoStarted) return false;
    SDL_PumpEvents();
    if (SDL_HasEvent(SDL_QUIT)) return true;
    // Two steps: the first call only counts the queued window events, the second copies up to that
    // many, and only their close events count.
    const int count = SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    if (count <= 0) return false;
    std::vector<SDL_Event> events(static_cast<std::size_t>(count));
    const int peeked = SDL_PeepEvents(events.data(), count, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_WINDOWEVENT);
    for (int i = 0; i < peeked; ++i) {
        if (events[static_cast<std::size_t>(i)].window.event == SDL_WINDOWEVENT_CLOSE) return true;
    }
    return false;
}

std::intptr_t DispatchMessage(const WindowMessage& message)
{
    std::intptr_t result = 0;
    SendMessage(message, result);
    return result;
}

// Calls the procedure at once, not through the queue; with no procedure or no window it returns
// true with result 0.
bool SendMessage(const WindowMessage& message, std::intptr_t& result)
{
    result = 0;
    if (!g_procedure || !message.window) return true;
    return g_procedure(message, result);
}

} // namespace velisto::platform
