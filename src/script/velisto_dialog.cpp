// The [dialog] dialog in the game window: its input, its picture over the game and its answer.
#include <algorithm>

#include "framework/string_util.h"
#include "framework/window.h"
#include "platform/clock.h"
#include "platform/native_window.h"
#include "platform/window_messages.h"
#include "script/velisto.h"
#include "text/dialog_view.h"

namespace velisto {

namespace {

constexpr std::uint32_t kDialogCaretBlink = 530;

bool DialogRectHolds(const DialogRect& rect, int x, int y)
{
    return x >= rect.x && y >= rect.y && x < rect.x + rect.width && y < rect.y + rect.height;
}

} // namespace

void CVelisto::OnDialogResult(bool ok, const std::string& utf8)
{
    if (!m_dialogVariable.empty()) m_variables->SetInt(m_dialogVariable, ok ? 1 : 0);
    if (!m_dialogText.empty()) {
        std::string text = Utf8ToScriptText(utf8);
        if (m_dialogTextSize != 0) text = LeftChars(text, m_dialogTextSize, m_scriptEncoding);
        m_variables->SetText(m_dialogText, text);
    }
    m_touch->SetDialogOpen(false);
    m_dialogViewStale = true;
    // The state may have moved on meanwhile (a restart or a load); only the dialog's own wait ends here.
    if (m_flow.caret.state == STATUS_DIALOG) LeaveMode();
}

bool CVelisto::OnDialogMessage(const platform::WindowMessage& message)
{
    if (!m_dialog->IsOpen()) return true;
    bool handled = true;
    switch (message.message) {
    case wm::KEYDOWN: m_dialog->OnKeyDown(static_cast<int>(message.wParam), KeyModifiersOf(message)); break;
    case wm::SYSKEYDOWN:
        // Alt+F4 belongs to the dialog, which swallows it; Alt+Enter still switches the screen.
        if (message.wParam != static_cast<std::uintptr_t>(textkey::F4)) return true;
        break;
    case wm::TEXTINPUT:
        if (message.lParam != 0)
            m_dialog->OnTextInput(reinterpret_cast<const platform::TextRecord*>(message.lParam)->text);
        break;
    case wm::LBUTTONDOWN: {
        const auto lParam = static_cast<std::uintptr_t>(message.lParam);
        const TPoint<float> at =
            CMatrix2D::CreateInverse(m_stage->GetScreenMatrix())
                .Transform(static_cast<float>(static_cast<std::int16_t>(lParam & 0xFFFFu)),
                           static_cast<float>(static_cast<std::int16_t>((lParam >> 16) & 0xFFFFu)));
        const DialogRect& client = m_dialog->GetClientRect();
        const int x = static_cast<int>(at.GetX()) - client.x;
        const int y = static_cast<int>(at.GetY()) - client.y;
        if (DialogRectHolds(m_dialog->GetOkRect(), x, y))
            m_dialog->OnCommand(CDialog::CONTROL_OK);
        else if (m_dialog->HasCancel() && DialogRectHolds(m_dialog->GetCancelRect(), x, y))
            m_dialog->OnCommand(CDialog::CONTROL_CANCEL);
        break;
    }
    case wm::RBUTTONDOWN:
    case wm::MBUTTONDOWN:
    case wm::MOUSEWHEEL: break;
    default: handled = false; break;
    }
    if (!handled) return true;
    m_dialogViewStale = true;
    if (!m_dialog->IsOpen()) {
        // The key or button that answered may still be down: the game must not take it for a press of its own.
        const int code = message.message == wm::LBUTTONDOWN ? KEY_LEFT_BUTTON : static_cast<int>(message.wParam);
        if (code > 0 && code < 256) m_input->SetKeyState(code, KEY_STATE_HELD);
    }
    return false;
}

void CVelisto::UpdateDialogView()
{
    // Typed text reaches the answer box only while text input is on; keys alone answer the other dialogs.
    const bool textInput = m_dialog->IsOpen() && m_dialog->IsInputMode();
    if (textInput != m_dialogTextInput) {
        m_dialogTextInput = textInput;
        if (textInput)
            platform::StartTextInput();
        else
            platform::StopTextInput();
    }
    if (!m_dialog->IsOpen()) {
        if (m_dialogView) {
            m_stage->SetDialogOverlay(nullptr);
            m_dialogView.reset();
        }
        return;
    }
    // Only a focused answer box shows the caret: other dialogs need no repaint when it blinks.
    const bool caret = m_dialog->IsInputMode() && m_dialog->GetFocus() == CDialog::CONTROL_EDIT &&
        (m_now / kDialogCaretBlink) % 2 == 0;
    if (m_dialogView && !m_dialogViewStale && caret == m_dialogCaretShown) return;
    m_dialogViewStale = false;
    m_dialogCaretShown = caret;
    if (!m_dialogView) m_dialogView = std::make_unique<CDialogView>(m_stage->GetRenderer());
    if (m_dialogView->Update(*m_dialog, caret)) return;
    if (m_stage->GetDialogOverlay() != m_dialogView->GetLayer()) m_stage->SetDialogOverlay(m_dialogView->GetLayer());
}

} // namespace velisto
