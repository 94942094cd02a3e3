// Window message numbers, style bits and codes the engine uses; the platform layer produces them.
#pragma once

#include <cstdint>

namespace velisto::wm {

constexpr std::uint32_t DESTROY = 0x0002;
constexpr std::uint32_t SIZE = 0x0005;
constexpr std::uint32_t PAINT = 0x000F;
constexpr std::uint32_t CLOSE = 0x0010;
constexpr std::uint32_t QUIT = 0x0012;
constexpr std::uint32_t DISPLAYCHANGE = 0x007E;
constexpr std::uint32_t CONTEXTMENU = 0x007B;
constexpr std::uint32_t NCLBUTTONDOWN = 0x00A1;
constexpr std::uint32_t NCRBUTTONDOWN = 0x00A4;
constexpr std::uint32_t KEYDOWN = 0x0100;
constexpr std::uint32_t SYSKEYDOWN = 0x0104;
constexpr std::uint32_t SYSCOMMAND = 0x0112;
constexpr std::uint32_t HSCROLL = 0x0114;
constexpr std::uint32_t VSCROLL = 0x0115;
constexpr std::uint32_t MOUSEMOVE = 0x0200;
constexpr std::uint32_t LBUTTONDOWN = 0x0201;
constexpr std::uint32_t RBUTTONDOWN = 0x0204;
constexpr std::uint32_t MBUTTONDOWN = 0x0207;
constexpr std::uint32_t MOUSEWHEEL = 0x020A;
constexpr std::uint32_t ENTERMENULOOP = 0x0211;
constexpr std::uint32_t EXITMENULOOP = 0x0212;
constexpr std::uint32_t SIZING = 0x0214;
constexpr std::uint32_t CAPTURECHANGED = 0x0215;
constexpr std::uint32_t ENTERSIZEMOVE = 0x0231;
constexpr std::uint32_t EXITSIZEMOVE = 0x0232;
constexpr std::uint32_t TOUCH = 0x0240;
// Typed text (committed, not a composition): lParam = a NUL-terminated UTF-8 text, valid until the next
// PeekMessage.
constexpr std::uint32_t TEXTINPUT = 0x8001;

// Modifier bits a KEYDOWN or SYSKEYDOWN carries in lParam, as held when the key went down.
constexpr std::intptr_t KEYFLAG_SHIFT = 1;
constexpr std::intptr_t KEYFLAG_CTRL = 2;
constexpr std::intptr_t KEYFLAG_ALT = 4;

// WM_SIZE kinds.
constexpr std::uintptr_t SIZE_RESTORED = 0;
constexpr std::uintptr_t SIZE_MINIMIZED = 1;
constexpr std::uintptr_t SIZE_MAXIMIZED = 2;

// WM_SYSCOMMAND commands (wParam AND 0xFFF0).
constexpr std::uintptr_t SC_MINIMIZE = 0xF020;
constexpr std::uintptr_t SC_MAXIMIZE = 0xF030;

// WM_SIZING edges.
constexpr std::uintptr_t WMSZ_LEFT = 1;
constexpr std::uintptr_t WMSZ_RIGHT = 2;
constexpr std::uintptr_t WMSZ_TOP = 3;
constexpr std::uintptr_t WMSZ_TOPLEFT = 4;
constexpr std::uintptr_t WMSZ_TOPRIGHT = 5;
constexpr std::uintptr_t WMSZ_BOTTOM = 6;
constexpr std::uintptr_t WMSZ_BOTTOMLEFT = 7;
constexpr std::uintptr_t WMSZ_BOTTOMRIGHT = 8;

// Touch record flags.
constexpr std::uint32_t TOUCHEVENTF_MOVE = 0x0001;
constexpr std::uint32_t TOUCHEVENTF_DOWN = 0x0002;
constexpr std::uint32_t TOUCHEVENTF_UP = 0x0004;

// Window style bits.
constexpr std::uint32_t WS_POPUP = 0x80000000u;
constexpr std::uint32_t WS_CLIPCHILDREN = 0x02000000u;
constexpr std::uint32_t WS_CAPTION = 0x00C00000u;
constexpr std::uint32_t WS_SYSMENU = 0x00080000u;
constexpr std::uint32_t WS_THICKFRAME = 0x00040000u;
constexpr std::uint32_t WS_MINIMIZEBOX = 0x00020000u;
constexpr std::uint32_t WS_MAXIMIZEBOX = 0x00010000u;

// Show commands.
constexpr int SW_HIDE = 0;
constexpr int SW_SHOWNORMAL = 1;
constexpr int SW_SHOWMINIMIZED = 2;
constexpr int SW_SHOWMAXIMIZED = 3;
constexpr int SW_RESTORE = 9;

// Packs two 16-bit values the way the message parameters carry points and sizes.
constexpr std::intptr_t MakeLParam(int low, int high)
{
    return static_cast<std::intptr_t>((static_cast<std::uint32_t>(low) & 0xFFFFu) |
                                      ((static_cast<std::uint32_t>(high) & 0xFFFFu) << 16));
}

} // namespace velisto::wm
