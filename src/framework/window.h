// Native top-level windows: geometry, the window stack, message handlers, fitting and full screen.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "platform/native_window.h"

namespace velisto {

// Answers false when it handled the message (result holds the answer), true to let it go on.
using MessageHandler = std::function<bool(const platform::WindowMessage& message, std::intptr_t& result)>;

class CWindow {
public:
    static constexpr int CENTERED = 0x7FFFFFFF;

    CWindow() = default;
    CWindow(const CWindow&) = delete;
    CWindow& operator=(const CWindow&) = delete;
    virtual ~CWindow();

    // True on failure. x or y CENTERED centres on that axis; a client size of 0 takes the screen.
    [[nodiscard]] virtual bool Create(int x, int y, int width, int height, const std::string& className,
                                      const std::string& title, std::uint32_t style, int showCommand,
                                      platform::WindowHandle parent);
    // New style and outer rectangle; the stored geometry is kept.
    virtual void Restyle(int x, int y, int width, int height, std::uint32_t style);
    virtual void Destroy();

    virtual int GetX() const { return m_x; }
    virtual int GetY() const { return m_y; }
    virtual int GetWidth() const { return m_width; }
    virtual int GetHeight() const { return m_height; }
    virtual float GetAspect() const { return m_aspect; }
    virtual std::string GetClassName() const { return m_className; }
    virtual std::uint32_t GetStyle() const { return m_style; }
    virtual int GetShowCommand() const { return m_showCommand; }
    virtual platform::WindowHandle GetParent() const { return m_parent; }
    virtual int GetScreenWidth() const { return m_screenWidth; }
    virtual int GetScreenHeight() const { return m_screenHeight; }
    virtual platform::WindowHandle GetHandle() const { return m_handle; }
    // Shown as an icon only; false without a native window.
    virtual bool IsMinimized() const { return platform::IsWindowMinimized(m_handle); }
    int GetFrameWidth() const { return m_frameWidth; }
    int GetFrameHeight() const { return m_frameHeight; }

    // One handler per owner; handlers run in ascending owner order before OnMessage.
    virtual void AddMessageHandler(const void* owner, MessageHandler handler);
    virtual void RemoveMessageHandler(const void* owner);
    virtual bool OnMessage(const platform::WindowMessage& message, std::intptr_t& result);

    // The procedure of every window: routes to the object the window belongs to.
    static bool WindowProc(const platform::WindowMessage& message, std::intptr_t& result);

protected:
    // Handlers, then OnMessage; true when nobody handled the message.
    bool Route(const platform::WindowMessage& message, std::intptr_t& result);
    void ReadScreenSize();

    int m_x = 0;
    int m_y = 0;
    int m_width = 0;
    int m_height = 0;
    float m_aspect = 1.0f;
    std::string m_className;
    bool m_classRegistered = false;
    std::uint32_t m_style = 0;
    int m_showCommand = 0;
    platform::WindowHandle m_parent = nullptr;
    int m_screenWidth = 0;
    int m_screenHeight = 0;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    platform::WindowHandle m_handle = nullptr;
    std::map<const void*, MessageHandler> m_handlers;
};

// Top-level windows in creation order; the first is the main window. Null when there is none.
CWindow* GetFirstWindow();
std::size_t GetWindowCount();

// A text entry's hold on the first window: its messages and text input, from Attach until Detach.
class CTextInputHook {
public:
    CTextInputHook() = default;
    CTextInputHook(const CTextInputHook&) = delete;
    CTextInputHook& operator=(const CTextInputHook&) = delete;
    ~CTextInputHook() { Detach(); }

    // Nothing when there is no first window.
    void Attach(std::function<bool(const platform::WindowMessage& message)> handler);
    void Detach();
    bool IsAttached() const { return m_window != nullptr; }

private:
    platform::WindowHandle m_window = nullptr;
};

struct WindowPlacement {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The largest client of the requested aspect that fits the screen with its frame, centred.
WindowPlacement FitToScreen(int screenWidth, int screenHeight, int frameWidth, int frameHeight, int width, int height);

// Keeps the client aspect while the user drags an edge of the outer rectangle: corrects the
// proposed rectangle in place; sizedByHeight records which side drove.
void CorrectSizingRect(const platform::WindowRect& current, platform::WindowRect& proposed, int edge, int frameWidth,
                       int frameHeight, float aspect, bool& sizedByHeight);

class CGameWindow : public CWindow {
public:
    ~CGameWindow() override = default;

    // Retries once with the largest fitting size of the same aspect.
    [[nodiscard]] bool Create(int x, int y, int width, int height, const std::string& className,
                              const std::string& title, std::uint32_t style, int showCommand,
                              platform::WindowHandle parent) override;
    int GetX() const override { return m_fullScreen ? 0 : m_x; }
    int GetY() const override { return m_fullScreen ? 0 : m_y; }
    bool OnMessage(const platform::WindowMessage& message, std::intptr_t& result) override;

    // Borderless desktop-sized window and back to the creation size; the display mode stays.
    virtual void SwitchFullScreen();
    virtual bool IsFullScreen() const { return m_fullScreen; }
    virtual bool GetFixedAspect() const { return m_fixedAspect; }
    virtual void SetFixedAspect(bool fixed) { m_fixedAspect = fixed; }

private:
    bool m_fullScreen = false;
    bool m_fixedAspect = false;
    bool m_sizedByHeight = false;
};

} // namespace velisto
