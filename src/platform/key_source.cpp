// Polled keyboard and mouse state in Windows virtual-key codes, behind an interface tests can fake.
#include "platform/key_source.h"

#include "platform/process_state.h"

#include <SDL.h>

#include <array>
#include <bitset>

namespace velisto::platform {

namespace {

// Up to two scancodes per virtual key (either side of a modifier, main and keypad Enter).
struct KeyMapping {
    // Virtual-key code, also the index into ScancodeTables::byCode.
    int code;
    SDL_Scancode first;
    SDL_Scancode second;
};

// Marks an unused slot; Set and Refresh skip it.
constexpr SDL_Scancode kNone = SDL_SCANCODE_UNKNOWN;

// Keys outside the ranges the ScancodeTables constructor fills (letters, digits, keypad digits,
// function keys). A scancode listed under two codes, as SDL_SCANCODE_LSHIFT under 16 and 160, maps
// back to whichever comes first here.
constexpr KeyMapping kKeyTable[] = {
    {8, SDL_SCANCODE_BACKSPACE, kNone},
    {9, SDL_SCANCODE_TAB, kNone},
    {12, SDL_SCANCODE_CLEAR, kNone},
    {13, SDL_SCANCODE_RETURN, SDL_SCANCODE_KP_ENTER},
    {16, SDL_SCANCODE_LSHIFT, SDL_SCANCODE_RSHIFT},
    {17, SDL_SCANCODE_LCTRL, SDL_SCANCODE_RCTRL},
    {18, SDL_SCANCODE_LALT, SDL_SCANCODE_RALT},
    {19, SDL_SCANCODE_PAUSE, kNone},
    {20, SDL_SCANCODE_CAPSLOCK, kNone},
    {27, SDL_SCANCODE_ESCAPE, kNone},
    {32, SDL_SCANCODE_SPACE, kNone},
    {33, SDL_SCANCODE_PAGEUP, kNone},
    {34, SDL_SCANCODE_PAGEDOWN, kNone},
    {35, SDL_SCANCODE_END, kNone},
    {36, SDL_SCANCODE_HOME, kNone},
    {37, SDL_SCANCODE_LEFT, kNone},
    {38, SDL_SCANCODE_UP, kNone},
    {39, SDL_SCANCODE_RIGHT, kNone},
    {40, SDL_SCANCODE_DOWN, kNone},
    {41, SDL_SCANCODE_SELECT, kNone},
    {43, SDL_SCANCODE_EXECUTE, kNone},
    {44, SDL_SCANCODE_PRINTSCREEN, kNone},
    {45, SDL_SCANCODE_INSERT, kNone},
    {46, SDL_SCANCODE_DELETE, kNone},
    {47, SDL_SCANCODE_HELP, kNone},
    {91, SDL_SCANCODE_LGUI, kNone},
    {92, SDL_SCANCODE_RGUI, kNone},
    {93, SDL_SCANCODE_APPLICATION, kNone},
    {106, SDL_SCANCODE_KP_MULTIPLY, kNone},
    {107, SDL_SCANCODE_KP_PLUS, kNone},
    {109, SDL_SCANCODE_KP_MINUS, kNone},
    {110, SDL_SCANCODE_KP_PERIOD, kNone},
    {111, SDL_SCANCODE_KP_DIVIDE, kNone},
    {144, SDL_SCANCODE_NUMLOCKCLEAR, kNone},
    {145, SDL_SCANCODE_SCROLLLOCK, kNone},
    {160, SDL_SCANCODE_LSHIFT, kNone},
    {161, SDL_SCANCODE_RSHIFT, kNone},
    {162, SDL_SCANCODE_LCTRL, kNone},
    {163, SDL_SCANCODE_RCTRL, kNone},
    {164, SDL_SCANCODE_LALT, kNone},
    {165, SDL_SCANCODE_RALT, kNone},
    {186, SDL_SCANCODE_SEMICOLON, kNone},
    {187, SDL_SCANCODE_EQUALS, kNone},
    {188, SDL_SCANCODE_COMMA, kNone},
    {189, SDL_SCANCODE_MINUS, kNone},
    {190, SDL_SCANCODE_PERIOD, kNone},
    {191, SDL_SCANCODE_SLASH, kNone},
    {192, SDL_SCANCODE_GRAVE, kNone},
    {219, SDL_SCANCODE_LEFTBRACKET, kNone},
    {220, SDL_SCANCODE_BACKSLASH, kNone},
    {221, SDL_SCANCODE_RIGHTBRACKET, kNone},
    {222, SDL_SCANCODE_APOSTROPHE, kNone},
    {226, SDL_SCANCODE_NONUSBACKSLASH, kNone},
};

// Two lookups built once: byCode gives each virtual key up to two scancodes for Refresh, and
// byScancode gives each scancode one virtual key for VirtualKeyFromScancode, with 0 meaning
// unmapped.
struct ScancodeTables {
    std::array<std::array<SDL_Scancode, 2>, 256> byCode{};
    std::array<int, SDL_NUM_SCANCODES> byScancode{};

    void Set(int code, SDL_Scancode first, SDL_Scancode second)
    {
        byCode[code] = {first, second};
        // The left-hand and generic codes win: 16, 17, 18 are listed before 160 to 165.
        if (first != kNone && byScancode[first] == 0) byScancode[first] = code;
        if (second != kNone && byScancode[second] == 0) byScancode[second] = code;
    }

    // The table goes in before the ranges, so its entries claim byScancode first. SDL numbers the
    // digit row 1 to 9 and then 0, hence '0' (48) and keypad 0 (96) are set apart from their
    // loops.
    ScancodeTables()
    {
        for (const KeyMapping& m : kKeyTable) Set(m.code, m.first, m.second);
        for (int i = 0; i < 26; ++i) Set('A' + i, static_cast<SDL_Scancode>(SDL_SCANCODE_A + i), kNone);
        Set('0', SDL_SCANCODE_0, kNone);
        for (int i = 1; i < 10; ++i) Set('0' + i, static_cast<SDL_Scancode>(SDL_SCANCODE_1 + i - 1), kNone);
        Set(96, SDL_SCANCODE_KP_0, kNone);
        for (int i = 1; i < 10; ++i) Set(96 + i, static_cast<SDL_Scancode>(SDL_SCANCODE_KP_1 + i - 1), kNone);
        // F1 to F12 become codes 112 to 123, and F13 to F24 codes 124 to 135.
        for (int i = 0; i < 12; ++i) Set(112 + i, static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + i), kNone);
        for (int i = 0; i < 12; ++i) Set(124 + i, static_cast<SDL_Scancode>(SDL_SCANCODE_F13 + i), kNone);
    }
};

// Built on first use and shared by every key source and by VirtualKeyFromScancode.
const ScancodeTables& Tables()
{
    static const ScancodeTables tables;
    return tables;
}

// Presses latched by LatchKeyDown since the last Refresh, shared by all key sources; the process
// reset hook below clears them too.
std::bitset<256> g_latched;

// Registered during static initialisation; the flag itself is never read.
[[maybe_unused]] const bool kKeySourceRegistered =
    RegisterProcessReset(EProcessHolder::KEY_LATCH, [] { g_latched.reset(); });

class CSystemKeySource final : public IKeySource {
public:
    explicit CSystemKeySource(WindowHandle window) : m_window(static_cast<SDL_Window*>(window)) {}

    // Starts from the latched presses and clears them, so a key that went down and up between two
    // calls shows as down in exactly one snapshot; then any code with one of its scancodes down is
    // set. The count check keeps the index inside SDL's key array. Mouse buttons take the codes 1,
    // 2, 4, 5 and 6.
    void Refresh() override
    {
        m_down = g_latched;
        g_latched.reset();
        int count = 0;
        const Uint8* keys = SDL_GetKeyboardState(&count);
        const auto& tables = Tables();
        for (int code = 0; code < 256; ++code) {
            for (SDL_Scancode scancode : tables.byCode[code]) {
                if (scancode != kNone && scancode < count && keys[scancode]) m_down.set(code);
            }
        }
        const Uint32 buttons = SDL_GetMouseState(nullptr, nullptr);
        if (buttons & SDL_BUTTON_LMASK) m_down.set(1);
        if (buttons & SDL_BUTTON_RMASK) m_down.set(2);
        if (buttons & SDL_BUTTON_MMASK) m_down.set(4);
        if (buttons & SDL_BUTTON_X1MASK) m_down.set(5);
        if (buttons & SDL_BUTTON_X2MASK) m_down.set(6);
    }

    // Codes outside 0..255 answer false instead of reaching bitset::test, which would throw.
    bool IsKeyDown(int code) const override { return code >= 0 && code < 256 && m_down.test(code); }

    bool HasFocus() const override { return m_window && SDL_GetKeyboardFocus() == m_window; }

    bool GetCursor(int& x, int& y) const override
    {
        // Without a window there is nothing to measure against, so the read fails.
        if (!m_window) return false;
        // Over the window, and all through a drag (SDL captures the mouse), the position its own events
        // brought is current; under X11 the system-wide one stays where a button went down until it is up.
        if (SDL_GetMouseFocus() == m_window) {
            SDL_GetMouseState(&x, &y);
            return true;
        }
        // Elsewhere, the desktop position minus the window position gives client coordinates,
        // which may be negative or past the size: a cursor at 500, 300 with the window at 100, 50
        // gives 400, 250.
        int gx = 0;
        int gy = 0;
        int wx = 0;
        int wy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        SDL_GetWindowPosition(m_window, &wx, &wy);
        x = gx - wx;
        y = gy - wy;
        return true;
    }

    void GetClientSize(int& width, int& height) const override
    {
        // Both are 0 when there is no window.
        width = height = 0;
        if (m_window) SDL_GetWindowSize(m_window, &width, &height);
    }

    void MoveCursor(int x, int y) override
    {
        if (m_window) SDL_WarpMouseInWindow(m_window, x, y);
    }

private:
    SDL_Window* m_window;
    std::bitset<256> m_down;
};

} // namespace

// A null window is accepted: focus and cursor then answer false, the size is 0 x 0 and MoveCursor
// does nothing.
std::shared_ptr<IKeySource> CreateSystemKeySource(WindowHandle window)
{
    return std::make_shared<CSystemKeySource>(window);
}

// Scancode 0 and out-of-range values give 0. The first entry claiming a scancode wins, so
// SDL_SCANCODE_RSHIFT gives 16, not 161, and keypad Enter gives 13.
int VirtualKeyFromScancode(int scancode)
{
    if (scancode <= 0 || scancode >= SDL_NUM_SCANCODES) return 0;
    return Tables().byScancode[scancode];
}

void LatchKeyDown(int code)
{
    // Codes outside 0..255 are dropped.
    if (code >= 0 && code < 256) g_latched.set(code);
}

} // namespace velisto::platform
