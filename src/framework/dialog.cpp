// The question dialog: a message or a one-line answer box with OK and optional Cancel, answered once.
#include "framework/dialog.h"

#include <algorithm>

#include "platform/clipboard.h"
#include "platform/clock.h"

namespace velisto {

namespace {

// This is the narrowest width unit. The dialog width is the unit times 10 plus 20, so a
// 40-character longest line gives 420 pixels and anything shorter gives 240.
constexpr int kMinimumWidthUnit = 22;
constexpr int kButtonWidth = 100;
constexpr int kButtonHeight = 30;

// Always yields at least one element: "" gives one empty line, and "a\nb\n" gives "a", "b" and a
// final empty line.
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return lines;
        start = end + 1;
    }
}

} // namespace

bool CDialog::Show(platform::WindowHandle parent, const std::string& title, const std::string& text, bool withCancel,
                   bool inputMode, Callback callback)
{
    if (m_open) return true;
    int width = 0;
    int height = 0;
    platform::GetClientSize(parent, width, height);
    // A minimized parent reports no client area, so it is restored and measured again. Any other
    // window without an area fails.
    if (width <= 0 || height <= 0) {
        if (!platform::IsWindowMinimized(parent)) return true;
        platform::RestoreWindow(parent);
        platform::GetClientSize(parent, width, height);
    }
    return ShowOver(width, height, title, text, withCancel, inputMode, std::move(callback));
}

bool CDialog::ShowOver(int parentWidth, int parentHeight, const std::string& title, const std::string& text,
                       bool withCancel, bool inputMode, Callback callback)
{
    if (m_open || parentWidth <= 0 || parentHeight <= 0) return true;
    m_title = title;
    m_inputMode = inputMode;
    m_withCancel = withCancel;
    m_callback = std::move(callback);
    m_openTime = platform::NowMilliseconds();

    // The line count sets the height in both modes, so a multi-line default answer makes a taller
    // box.
    m_lines = SplitLines(text);
    int unit = kMinimumWidthUnit;
    m_shownText.clear();
    m_edit.SetText("");
    if (inputMode) {
        m_edit.SetText(text);
    } else {
        for (const std::string& line : m_lines) {
            // Line length is capped so that unit * 10 + 20 cannot overflow int.
            unit = std::max(unit, static_cast<int>(std::min<std::size_t>(line.size(), 0x7FFFFF)));
            m_shownText += line + "\r\n";
        }
    }
    const long long lineCount = static_cast<long long>(m_lines.size());
    int width = unit * 10 + 20;
    // Three lines give 120 pixels. The 64-bit product keeps a huge count from overflowing before
    // the clamp.
    int height = static_cast<int>(std::min<long long>(lineCount * 20 + 60, 0x7FFFFFFF));
    m_horizontalScroll = m_verticalScroll = false;
    // A dialog larger than the parent shrinks to fit it and, in message mode only, marks that axis
    // for scrolling.
    if (parentWidth < width) {
        width = parentWidth;
        m_horizontalScroll = !inputMode;
    }
    if (parentHeight < height) {
        height = parentHeight;
        m_verticalScroll = !inputMode;
    }
    m_client = DialogRect{(parentWidth - width) / 2, (parentHeight - height) / 2, width, height};
    m_focus = inputMode ? CONTROL_EDIT : CONTROL_OK;
    m_open = true;
    return false;
}

void CDialog::Destroy()
{
    m_open = false;
    m_callback = nullptr;
}

DialogRect CDialog::GetEditRect() const
{
    return DialogRect{10, 10, std::max(0, m_client.width - 20), std::max(0, m_client.height - 60)};
}

DialogRect CDialog::GetOkRect() const
{
    const int y = m_client.height - 40;
    if (!m_withCancel) return DialogRect{(m_client.width - kButtonWidth) / 2, y, kButtonWidth, kButtonHeight};
    // With Cancel, OK is centred in the left half and Cancel in the right: a 240-wide dialog puts
    // OK at x 10 and Cancel at x 130.
    return DialogRect{(m_client.width / 2 - kButtonWidth) / 2, y, kButtonWidth, kButtonHeight};
}

DialogRect CDialog::GetCancelRect() const
{
    if (!m_withCancel) return DialogRect{};
    const int half = m_client.width / 2;
    return DialogRect{half + (half - kButtonWidth) / 2, m_client.height - 40, kButtonWidth, kButtonHeight};
}

// While this is true, Answer leaves the dialog open and still reports the input handled.
bool CDialog::Guarded() const { return platform::NowMilliseconds() - m_openTime < kAnswerGuard; }

bool CDialog::Answer(bool ok)
{
    if (Guarded()) return false;
    // The text is read before Destroy. The callback is moved out because Destroy clears
    // m_callback.
    const std::string text = m_inputMode ? m_edit.GetText() : m_shownText;
    Callback callback = std::move(m_callback);
    // Closed before the call: the callback may open the next dialog on this object.
    Destroy();
    if (callback) callback(ok, text);
    return false;
}

bool CDialog::OnKeyDown(int key, unsigned modifiers)
{
    if (!m_open) return true;
    // Alt combinations are reported handled and go nowhere.
    if ((modifiers & KEYMOD_ALT) != 0) return false;
    switch (key) {
    case textkey::TAB:
        // Focus cycles edit, OK, Cancel when present, then back to edit, in message mode too.
        m_focus = m_focus == CONTROL_EDIT           ? CONTROL_OK
            : m_focus == CONTROL_OK && m_withCancel ? CONTROL_CANCEL
                                                    : CONTROL_EDIT;
        return false;
    // Return and Escape answer whatever control has focus.
    case textkey::RETURN: return Answer(true);
    case textkey::ESCAPE: return Answer(false);
    case textkey::SPACE:
        // A focused button is pressed by Space.
        if (m_focus != CONTROL_EDIT) return OnCommand(m_focus);
        break;
    default: break;
    }
    if (m_inputMode && m_focus == CONTROL_EDIT) {
        // A Ctrl key that is not a clipboard key falls through to the edit box.
        if ((modifiers & KEYMOD_CTRL) != 0 && OnClipboardKey(key)) return false;
        bool changed = false;
        m_edit.OnKey(key, modifiers, changed);
    }
    return false;
}

// Returns true when the key was a clipboard key, the opposite sense of the public handlers.
bool CDialog::OnClipboardKey(int key)
{
    switch (key) {
    case textkey::C:
    case textkey::X:
        // A failed copy keeps the text, so a cut never loses what it could not put away.
        if (!m_edit.HasSelection() || platform::SetClipboardText(m_edit.GetSelectedText())) return true;
        if (key == textkey::X) m_edit.EraseSelection();
        return true;
    case textkey::V: {
        std::string pasted;
        // Inserts only when the clipboard read returns false.
        if (!platform::GetClipboardText(pasted)) m_edit.Insert(pasted);
        return true;
    }
    default: return false;
    }
}

bool CDialog::OnTextInput(const std::string& utf8)
{
    if (!m_open) return true;
    // Typed text is dropped in message mode or while a button has focus, yet it is still reported
    // handled.
    if (m_inputMode && m_focus == CONTROL_EDIT) m_edit.Insert(utf8);
    return false;
}

bool CDialog::OnCommand(int control)
{
    if (!m_open) return true;
    if (control == CONTROL_OK) return Answer(true);
    // Cancel without a Cancel button, or any other id, is reported unhandled.
    if (control == CONTROL_CANCEL && m_withCancel) return Answer(false);
    return true;
}

} // namespace velisto
