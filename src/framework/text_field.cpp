// The one-line text field placed over the game: text, caret and selection, change and Enter reports.
#include "framework/text_field.h"

#include "framework/window.h"
#include "platform/clock.h"
#include "platform/window_messages.h"

namespace velisto {

CTextField::~CTextField() { Detach(); }

void CTextField::Detach() { m_hook.Detach(); }

bool CTextField::Create(int x, int y, int width, int height, const std::string& text)
{
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    ++m_revision;
    if (!m_created) {
        m_created = true;
        m_createTime = platform::NowMilliseconds();
        m_hook.Attach([this](const platform::WindowMessage& message) { return OnWindowMessage(message); });
    }
    // The input method's own windows open under the field.
    if (m_hook.IsAttached()) platform::SetTextInputRect(x, y, width, height);
    if (!text.empty()) m_edit.SetText(text);
    return false;
}

void CTextField::ReportChange()
{
    ++m_revision;
    // A copy: the callback may replace itself.
    if (ChangeCallback callback = m_onChange) callback(m_edit.GetText());
}

bool CTextField::OnTextInput(const std::string& utf8)
{
    if (!m_created) return true;
    if (m_edit.Insert(utf8)) ReportChange();
    return false;
}

bool CTextField::OnTextEditing(const std::string& utf8, int caret)
{
    if (!m_created) return true;
    const std::string clean = CleanTextInput(utf8);
    if (clean != m_composition || caret != m_compositionCaret) ++m_revision;
    m_composition = clean;
    m_compositionCaret = clean.empty() ? 0 : caret;
    return false;
}

bool CTextField::OnKeyDown(int key, unsigned modifiers)
{
    if (!m_created) return true;
    if ((modifiers & KEYMOD_ALT) != 0) {
        // Alt+F4 goes on to the game window, which asks the script's close veto as it always does;
        // no other Alt key reaches the field.
        return key == textkey::F4;
    }
    // While the input method composes, its keys are its own.
    if (!m_composition.empty()) return false;
    if (key == textkey::RETURN) {
        ReportChange();
        if (platform::NowMilliseconds() - m_createTime <= kEnterGuard) return false;
        if (EnterCallback callback = m_onEnter) callback();
        return false;
    }
    const std::size_t caret = m_edit.GetCaret();
    const std::size_t anchor = m_edit.GetAnchor();
    bool changed = false;
    if (!m_edit.OnKey(key, modifiers, changed)) return true;
    if (changed)
        ReportChange();
    else if (caret != m_edit.GetCaret() || anchor != m_edit.GetAnchor())
        ++m_revision;
    return false;
}

bool CTextField::OnWindowMessage(const platform::WindowMessage& message)
{
    const auto* text = reinterpret_cast<const platform::TextRecord*>(message.lParam);
    switch (message.message) {
    case wm::TEXTINPUT: return text ? OnTextInput(text->text) : true;
    case wm::TEXTEDITING: return text ? OnTextEditing(text->text, text->caret) : true;
    case wm::KEYDOWN:
    case wm::SYSKEYDOWN: return OnKeyDown(static_cast<int>(message.wParam), KeyModifiersOf(message));
    default: return true;
    }
}

} // namespace velisto
