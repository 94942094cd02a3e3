// Native top-level windows: geometry, the window stack, message handlers, fitting and full screen.
#include "framework/window.h"

#include "platform/window_messages.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

namespace velisto {

namespace {

// Only windows without a parent are pushed, in the order of their first successful Create.
std::vector<CWindow*> g_windowStack;
// Class names in use: two live windows never share one.
std::set<std::string> g_classes;

// The procedure is installed once, on the first Create, through the thread-safe local static.
void EnsureProcedure()
{
    static const bool installed = (platform::SetWindowProcedure(&CWindow::WindowProc), true);
    (void)installed;
}

} // namespace

CWindow* GetFirstWindow() { return g_windowStack.empty() ? nullptr : g_windowStack.front(); }
std::size_t GetWindowCount() { return g_windowStack.size(); }

void CTextInputHook::Attach(std::function<bool(const platform::WindowMessage& message)> handler)
{
    // A second Attach first drops the earlier entry and text input.
    Detach();
    CWindow* first = GetFirstWindow();
    // With no first window or no native handle, the hook stays detached and text input is not
    // started.
    if (!first || !first->GetHandle()) return;
    m_window = first->GetHandle();
    // The entry is keyed by this hook, so Detach removes exactly it. The lambda leaves result
    // untouched and passes on the handler's answer.
    first->AddMessageHandler(this,
                             [handler = std::move(handler)](const platform::WindowMessage& message, std::intptr_t&) {
                                 return handler(message);
                             });
    platform::StartTextInput();
}

void CTextInputHook::Detach()
{
    if (!m_window) return;
    // The first window may have gone before the entry: only a window still on the stack is touched.
    CWindow* first = GetFirstWindow();
    if (first && first->GetHandle() == m_window) first->RemoveMessageHandler(this);
    platform::StopTextInput();
    m_window = nullptr;
}

CWindow::~CWindow()
{
    // The qualified call runs the base Destroy, which releases the native window and the class
    // name. The window then leaves the stack.
    CWindow::Destroy();
    auto it = std::find(g_windowStack.begin(), g_windowStack.end(), this);
    if (it != g_windowStack.end()) g_windowStack.erase(it);
}

void CWindow::ReadScreenSize() { (void)platform::GetScreenSize(m_screenWidth, m_screenHeight); }

bool CWindow::Create(int x, int y, int width, int height, const std::string& className, const std::string& title,
                     std::uint32_t style, int showCommand, platform::WindowHandle parent)
{
    // A second Create first releases the previous native window and class name.
    Destroy();
    EnsureProcedure();
    m_style = style | wm::WS_CLIPCHILDREN;
    m_className = "";
    m_showCommand = showCommand;
    m_parent = parent;
    ReadScreenSize();
    int outerWidth = m_screenWidth;
    int outerHeight = m_screenHeight;
    // Both sizes must be non-zero; a zero in either one takes the whole screen.
    const bool sized = width != 0 && height != 0;
    if (sized) {
        // The outer size is the client size plus the frame: 800x600 with a 16x39 frame gives
        // 816x639.
        platform::GetFrameSize(m_style, m_frameWidth, m_frameHeight);
        outerWidth = width + m_frameWidth;
        outerHeight = height + m_frameHeight;
    }
    // An outer size larger than the screen, or a negative size, fails before any geometry is
    // stored.
    if (outerWidth > m_screenWidth || outerHeight > m_screenHeight || width < 0 || height < 0) return true;
    // Screen 1920 with an outer width of 816 gives x = 552.
    if (x == CENTERED) x = (m_screenWidth - outerWidth) / 2;
    if (y == CENTERED) y = (m_screenHeight - outerHeight) / 2;
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    m_aspect = sized ? static_cast<float>(width) / static_cast<float>(height) : 1.0f;
    // A class name already in use fails the call, and the name is left with its first owner.
    if (!g_classes.insert(className).second) return true;
    m_className = className;
    m_classRegistered = true;
    const int clientWidth = sized ? width : m_screenWidth;
    const int clientHeight = sized ? height : m_screenHeight;
    // The client size is passed here, not the outer size.
    m_handle = platform::CreateNativeWindow(title, x, y, clientWidth, clientHeight, m_style, showCommand);
    // If the native window is not made, the class name stays reserved until Destroy or the
    // destructor.
    if (!m_handle) return true;
    platform::SetWindowObject(m_handle, this);
    if (!sized) m_frameWidth = m_frameHeight = 0;
    // A window created again stays at its first place in the stack.
    if (!parent && std::find(g_windowStack.begin(), g_windowStack.end(), this) == g_windowStack.end()) {
        g_windowStack.push_back(this);
    }
    return false;
}

void CWindow::Restyle(int x, int y, int width, int height, std::uint32_t style)
{
    if (!m_handle) return;
    platform::GetFrameSize(style, m_frameWidth, m_frameHeight);
    const int outerWidth = width + m_frameWidth;
    const int outerHeight = height + m_frameHeight;
    if (x == CENTERED) x = (m_screenWidth - outerWidth) / 2;
    if (y == CENTERED) y = (m_screenHeight - outerHeight) / 2;
    platform::SetWindowStyle(m_handle, style);
    platform::SetWindowPlacement(m_handle, x, y, width, height);
}

void CWindow::Destroy()
{
    if (m_handle) {
        // The object is detached before the native window is destroyed. Messages sent while it
        // goes then find no object, and WindowProc lets them pass.
        platform::SetWindowObject(m_handle, nullptr);
        platform::DestroyNativeWindow(m_handle);
        m_handle = nullptr;
    }
    if (m_classRegistered) {
        g_classes.erase(m_className);
        m_classRegistered = false;
    }
    m_className.clear();
}

// Adding again under the same owner replaces that owner's handler.
void CWindow::AddMessageHandler(const void* owner, MessageHandler handler) { m_handlers[owner] = std::move(handler); }

void CWindow::RemoveMessageHandler(const void* owner) { m_handlers.erase(owner); }

bool CWindow::OnMessage(const platform::WindowMessage&, std::intptr_t&) { return true; }

bool CWindow::Route(const platform::WindowMessage& message, std::intptr_t& result)
{
    // The screen size is refreshed before any handler sees the display change.
    if (message.message == wm::DISPLAYCHANGE) ReadScreenSize();
    result = 0;
    // A snapshot: a handler may add or remove handlers, its own included.
    const std::vector<std::pair<const void*, MessageHandler>> handlers(m_handlers.begin(), m_handlers.end());
    for (const auto& entry : handlers) {
        // The first handler that handles the message ends the routing, and OnMessage is skipped.
        if (!entry.second(message, result)) return false;
    }
    return OnMessage(message, result);
}

bool CWindow::WindowProc(const platform::WindowMessage& message, std::intptr_t& result)
{
    result = 0;
    // Messages sent before SetWindowObject in Create, or after Destroy, find no object and go on.
    auto* window = static_cast<CWindow*>(platform::GetWindowObject(message.window));
    if (!window) return true;
    return window->Route(message, result);
}

WindowPlacement FitToScreen(int screenWidth, int screenHeight, int frameWidth, int frameHeight, int width, int height)
{
    WindowPlacement placement;
    const int availableWidth = screenWidth - frameWidth;
    const int availableHeight = screenHeight - frameHeight;
    // Any size or space that is not positive gives an all-zero placement, which
    // CGameWindow::Create treats as failure.
    if (width <= 0 || height <= 0 || availableWidth <= 0 || availableHeight <= 0) return placement;
    const float aspect = static_cast<float>(width) / static_cast<float>(height);
    const float availableAspect = static_cast<float>(availableWidth) / static_cast<float>(availableHeight);
    // Screen 1920x1080 with a 16x39 frame leaves 1904x1041. 800x600 has aspect 1.33, below 1.83,
    // so the height limits: 1388x1041 at x 266, y 0.
    if (availableAspect > aspect) {
        placement.width = static_cast<int>(std::floor(static_cast<float>(availableHeight) * aspect + 0.5f));
        placement.height = availableHeight;
        placement.x = (screenWidth - placement.width) / 2;
        placement.y = 0;
    } else {
        placement.width = availableWidth;
        placement.height = static_cast<int>(std::floor(static_cast<float>(availableWidth) / aspect + 0.5f));
        placement.x = 0;
        placement.y = (screenHeight - placement.height) / 2;
    }
    return placement;
}

void CorrectSizingRect(const platform::WindowRect& current, platform::WindowRect& proposed, int edge, int frameWidth,
                       int frameHeight, float aspect, bool& sizedByHeight)
{
    // An aspect that is not positive leaves the rectangle as proposed.
    if (aspect <= 0.0f) return;
    const bool widthMoved = proposed.left != current.left || proposed.right != current.right;
    const bool heightMoved = proposed.top != current.top || proposed.bottom != current.bottom;
    // Once height has driven, it keeps driving while the height moves. Otherwise width drives
    // whenever it moved, so a corner drag first sizes by width.
    const bool heightDrives = sizedByHeight ? heightMoved : !widthMoved;
    if (heightDrives) {
        const int clientHeight = proposed.bottom - proposed.top - frameHeight;
        // The width is truncated: a client height of 600 at aspect 1.5 gives 900.
        const int width = static_cast<int>(static_cast<float>(clientHeight) * aspect);
        switch (edge) {
        case wm::WMSZ_TOP:
        case wm::WMSZ_TOPRIGHT:
        case wm::WMSZ_BOTTOM:
        case wm::WMSZ_BOTTOMRIGHT: proposed.right = proposed.left + width + frameWidth; break;
        case wm::WMSZ_TOPLEFT:
        case wm::WMSZ_BOTTOMLEFT: proposed.left = proposed.right - width - frameWidth; break;
        // Other edges leave the rectangle alone but still record height as the driver.
        default: break;
        }
        sizedByHeight = true;
        return;
    }
    const int clientWidth = proposed.right - proposed.left - frameWidth;
    const int height = static_cast<int>(static_cast<float>(clientWidth) / aspect);
    switch (edge) {
    case wm::WMSZ_LEFT:
    case wm::WMSZ_RIGHT:
    case wm::WMSZ_BOTTOMLEFT:
    case wm::WMSZ_BOTTOMRIGHT: proposed.bottom = proposed.top + height + frameHeight; break;
    case wm::WMSZ_TOPLEFT:
    case wm::WMSZ_TOPRIGHT: proposed.top = proposed.bottom - height - frameHeight; break;
    default: break;
    }
    sizedByHeight = false;
}

bool CGameWindow::Create(int x, int y, int width, int height, const std::string& className, const std::string& title,
                         std::uint32_t style, int showCommand, platform::WindowHandle parent)
{
    // Create returns false on success, so the first attempt is kept if it worked. Only a failure
    // leads to the fitted retry.
    if (!CWindow::Create(x, y, width, height, className, title, style, showCommand, parent)) return false;
    const WindowPlacement fit = FitToScreen(m_screenWidth, m_screenHeight, m_frameWidth, m_frameHeight, width, height);
    // The screen and frame sizes come from the failed attempt; with no fit possible, this attempt
    // fails too.
    if (fit.width <= 0 || fit.height <= 0) return true;
    return CWindow::Create(fit.x, fit.y, fit.width, fit.height, className, title, style, showCommand, parent);
}

bool CGameWindow::OnMessage(const platform::WindowMessage& message, std::intptr_t&)
{
    // A non-zero lParam points to the proposed rectangle, which is corrected in place. Full screen
    // and free aspect skip the correction.
    if (message.message == wm::SIZING && m_fixedAspect && !m_fullScreen && message.lParam != 0) {
        platform::WindowRect current;
        platform::GetWindowRect(m_handle, current);
        auto* proposed = reinterpret_cast<platform::WindowRect*>(message.lParam);
        CorrectSizingRect(current, *proposed, static_cast<int>(message.wParam), m_frameWidth, m_frameHeight, m_aspect,
                          m_sizedByHeight);
    }
    return true;
}

void CGameWindow::SwitchFullScreen()
{
    if (!m_handle) return;
    // A minimised window is restored before it changes between windowed and full screen.
    if (platform::IsWindowMinimized(m_handle)) platform::RestoreWindow(m_handle);
    if (!m_fullScreen) {
        m_fullScreen = true;
        platform::SetDesktopFullScreen(m_handle, true);
        return;
    }
    m_fullScreen = false;
    platform::SetDesktopFullScreen(m_handle, false);
    // Leaving full screen puts back the stored style, since the desktop full screen may have
    // changed it.
    platform::SetWindowStyle(m_handle, m_style);
    // The size given at creation, not one the user dragged to.
    platform::SetWindowPlacement(m_handle, m_x, m_y, m_width, m_height);
}

} // namespace velisto
