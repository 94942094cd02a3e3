// The question dialog: a message or a one-line answer box with OK and optional Cancel, answered once.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "framework/text_edit.h"
#include "platform/native_window.h"

namespace velisto {

// Client-area rectangle: position and size in pixels.
struct DialogRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The engine draws the dialog itself; this class holds its state and answers its input. Key and
// command handlers follow the window-message convention: true when the input was not handled.
class CDialog {
public:
    using Callback = std::function<void(bool ok, const std::string& text)>;
    enum CONTROL { CONTROL_EDIT = 100, CONTROL_OK = 101, CONTROL_CANCEL = 102 };
    // Input this soon after opening is ignored, so the key that opened the dialog cannot answer it.
    static constexpr std::uint32_t kAnswerGuard = 500;

    CDialog() = default;
    CDialog(const CDialog&) = delete;
    CDialog& operator=(const CDialog&) = delete;
    virtual ~CDialog() = default;

    // Centred on the parent's client area. True on failure: already open, or the parent has no
    // client area even after a restore.
    [[nodiscard]] virtual bool Show(platform::WindowHandle parent, const std::string& title, const std::string& text,
                                    bool withCancel, bool inputMode, Callback callback);
    // The same over a parent client area of the given size.
    [[nodiscard]] bool ShowOver(int parentWidth, int parentHeight, const std::string& title, const std::string& text,
                                bool withCancel, bool inputMode, Callback callback);
    virtual void Destroy();
    virtual bool IsOpen() const { return m_open; }

    bool OnKeyDown(int key, unsigned modifiers);
    bool OnTextInput(const std::string& utf8);
    bool OnCommand(int control);
    // A close request (Alt+F4, the window manager's close box) is swallowed.
    bool OnClose() const { return !m_open; }

    const std::string& GetTitle() const { return m_title; }
    bool IsInputMode() const { return m_inputMode; }
    bool HasCancel() const { return m_withCancel; }
    // Message mode: the lines shown in the read-only box.
    const std::vector<std::string>& GetLines() const { return m_lines; }
    // Input mode: the answer being typed.
    const CTextEdit& GetEdit() const { return m_edit; }
    CONTROL GetFocus() const { return m_focus; }
    // The dialog's client area in the parent's client coordinates, and the controls inside it.
    const DialogRect& GetClientRect() const { return m_client; }
    DialogRect GetEditRect() const;
    DialogRect GetOkRect() const;
    DialogRect GetCancelRect() const;
    // The message did not fit the parent on that axis.
    bool HasHorizontalScroll() const { return m_horizontalScroll; }
    bool HasVerticalScroll() const { return m_verticalScroll; }

private:
    bool Answer(bool ok);
    // Ctrl+C, Ctrl+X and Ctrl+V in the answer box; false for any other key.
    bool OnClipboardKey(int key);
    bool Guarded() const;

    bool m_open = false;
    bool m_inputMode = false;
    bool m_withCancel = false;
    Callback m_callback;
    std::string m_title;
    std::vector<std::string> m_lines;
    std::string m_shownText; // message mode: every line followed by "\r\n"
    CTextEdit m_edit;
    CONTROL m_focus = CONTROL_OK;
    DialogRect m_client;
    bool m_horizontalScroll = false;
    bool m_verticalScroll = false;
    std::uint32_t m_openTime = 0;
};

} // namespace velisto
