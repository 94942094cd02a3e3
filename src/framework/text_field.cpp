// The one-line text field placed over the game: text, caret and selection, change and Enter reports.
#include "framework/text_field.h"

#include "framework/window.h"
#include "platform/clock.h"
#include "platform/window_messages.h"

namespace velisto {

bool CTextField::Create(int x, int y, int width, int height, const std::string& text)
{
    m_x = x;
    m_y = y;
    m_width = width;
    m_height = height;
    if (!m_created) {
        m_created = true;
        m_createTime = platform::NowMilliseconds();
    }
    if (!text.empty()) m_edit.SetText(text);
    return false;
}

void CTextField::ReportChange()
{
    // A copy: the callback may replace itself.
    if (ChangeCallback callback = m_onChange) callback(m_edit.GetText());
}

bool CTextField::OnTextInput(const std::string& utf8)
{
    if (!m_created) return true;
    if (m_edit.Insert(utf8)) ReportChange();
    return false;
}

bool CTextField::OnKeyDown(int key, unsigned modifiers)
{
    if (!m_created) return true;
    if ((modifiers & KEYMOD_ALT) != 0) {
        // Alt+F4 ends the game as it would on the game window; no other Alt key reaches the field.
        if (key == textkey::F4) {
            if (CWindow* first = GetFirstWindow()) platform::PostMessage(first->GetHandle(), wm::DESTROY, 0, 0);
        }
        return false;
    }
    if (key == textkey::RETURN) {
        ReportChange();
        if (platform::NowMilliseconds() - m_createTime <= kEnterGuard) return false;
        if (EnterCallback callback = m_onEnter) callback();
        return false;
    }
    bool changed = false;
    if (!m_edit.OnKey(key, modifiers, changed)) return true;
    if (changed) ReportChange();
    return false;
}

} // namespace velisto
