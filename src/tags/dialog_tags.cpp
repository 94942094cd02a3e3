// [dialog]: the dialog in the game window, its input, its picture over the game and its answer.
#include "tags/dialog_tags.h"

#include "core/velisto_variables.h"
#include "framework/input.h"
#include "framework/string_util.h"
#include "framework/text_field.h"
#include "framework/touch.h"
#include "framework/window.h"
#include "platform/native_window.h"
#include "platform/window_messages.h"
#include "stage/stage.h"
#include "tags/tag_args.h"
#include "text/dialog_view.h"

namespace velisto {

namespace {

constexpr std::uint32_t kDialogCaretBlink = 530;
constexpr const char* kDialogFailed = "the dialog could not be opened; the script goes on";

bool DialogRectHolds(const DialogRect& rect, int x, int y)
{
    return x >= rect.x && y >= rect.y && x < rect.x + rect.width && y < rect.y + rect.height;
}

} // namespace

CDialogTags::CDialogTags(CTagContext& context, CWindow& window, CVelistoInput& input, CVelistoTouch& touch)
    : m_context(context), m_window(window), m_input(input), m_touch(touch)
{
    m_window.AddMessageHandler(
        this, [this](const platform::WindowMessage& message, std::intptr_t&) { return OnWindowMessage(message); });
}

CDialogTags::~CDialogTags() { m_window.RemoveMessageHandler(this); }

void CDialogTags::Register(CTagTable& table) { table.Add("dialog", *this, &CDialogTags::TagDialog); }

void CDialogTags::Restart()
{
    m_dialog.Destroy();
    m_touch.SetDialogOpen(false);
    m_viewStale = true;
}

void CDialogTags::Cancel()
{
    OnResult(false, std::string());
    m_dialog.Destroy();
}

void CDialogTags::TagDialog(CScriptBlock& block, bool)
{
    if (tags::IsFastForwarding(m_context.GetDebugSkipTarget())) return;
    const bool withCancel = block.HasParameter("varname");
    const bool inputMode = block.HasParameter("textfield");
    m_resultVariable = block.GetParameter("varname");
    m_textVariable = block.GetParameter("textfield");
    m_textSize = inputMode ? tags::ReadInt(block, "textfieldsize") : 0;
    const std::string title = m_context.ScriptTextToUtf8(block.GetParameter("title"));
    const std::string message = m_context.ScriptTextToUtf8(block.GetParameter("message"));
    // Over the game picture, in game pixels: the dialog scales with the game and works in full screen.
    CStage& stage = m_context.GetStage();
    const bool failed = m_dialog.IsOpen() ||
        m_dialog.ShowOver(stage.GetWidth(), stage.GetHeight(), title, message, withCancel, inputMode,
                          [this](bool ok, const std::string& text) { OnResult(ok, text); });
    if (failed) {
        // Nothing would ever end the wait.
        m_context.ScriptError(1, block, "%s", kDialogFailed);
        return;
    }
    m_input.Reset();
    m_touch.SetDialogOpen(true);
    m_viewStale = true;
    if (m_context.GetCaret().state != STATUS_LOADING) m_context.SetStatus(STATUS_DIALOG);
    UpdateView();
}

void CDialogTags::OnResult(bool ok, const std::string& utf8)
{
    CVelistoVariables& variables = m_context.GetVariables();
    if (!m_resultVariable.empty()) variables.SetInt(m_resultVariable, ok ? 1 : 0);
    if (!m_textVariable.empty()) {
        std::string text = m_context.Utf8ToScriptText(utf8);
        if (m_textSize != 0) text = LeftChars(text, m_textSize, m_context.GetScriptEncoding());
        variables.SetText(m_textVariable, text);
    }
    m_touch.SetDialogOpen(false);
    m_viewStale = true;
    // The state may have moved on meanwhile (a restart or a load); only the dialog's own wait ends here.
    if (m_context.GetCaret().state == STATUS_DIALOG) m_context.LeaveMode();
}

bool CDialogTags::OnWindowMessage(const platform::WindowMessage& message)
{
    if (!m_dialog.IsOpen()) return true;
    bool handled = true;
    switch (message.message) {
    case wm::KEYDOWN: m_dialog.OnKeyDown(static_cast<int>(message.wParam), KeyModifiersOf(message)); break;
    case wm::SYSKEYDOWN:
        // Alt+F4 belongs to the dialog, which swallows it; Alt+Enter still switches the screen.
        if (message.wParam != static_cast<std::uintptr_t>(textkey::F4)) return true;
        break;
    case wm::TEXTINPUT:
        if (message.lParam != 0)
            m_dialog.OnTextInput(reinterpret_cast<const platform::TextRecord*>(message.lParam)->text);
        break;
    case wm::LBUTTONDOWN: {
        const auto lParam = static_cast<std::uintptr_t>(message.lParam);
        const TPoint<float> at =
            CMatrix2D::CreateInverse(m_context.GetStage().GetScreenMatrix())
                .Transform(static_cast<float>(static_cast<std::int16_t>(lParam & 0xFFFFu)),
                           static_cast<float>(static_cast<std::int16_t>((lParam >> 16) & 0xFFFFu)));
        const DialogRect& client = m_dialog.GetClientRect();
        const int x = static_cast<int>(at.GetX()) - client.x;
        const int y = static_cast<int>(at.GetY()) - client.y;
        if (DialogRectHolds(m_dialog.GetOkRect(), x, y))
            m_dialog.OnCommand(CDialog::CONTROL_OK);
        else if (m_dialog.HasCancel() && DialogRectHolds(m_dialog.GetCancelRect(), x, y))
            m_dialog.OnCommand(CDialog::CONTROL_CANCEL);
        break;
    }
    case wm::RBUTTONDOWN:
    case wm::MBUTTONDOWN:
    case wm::MOUSEWHEEL: break;
    default: handled = false; break;
    }
    if (!handled) return true;
    m_viewStale = true;
    if (!m_dialog.IsOpen()) {
        // The key or button that answered may still be down: the game must not take it for a press of its own.
        const int code = message.message == wm::LBUTTONDOWN ? KEY_LEFT_BUTTON : static_cast<int>(message.wParam);
        if (code > 0 && code < 256) m_input.SetKeyState(code, KEY_STATE_HELD);
    }
    return false;
}

void CDialogTags::UpdateView()
{
    // Typed text reaches the answer box only while text input is on; keys alone answer the other dialogs.
    const bool textInput = m_dialog.IsOpen() && m_dialog.IsInputMode();
    if (textInput != m_textInput) {
        m_textInput = textInput;
        if (textInput)
            platform::StartTextInput();
        else
            platform::StopTextInput();
    }
    CStage& stage = m_context.GetStage();
    if (!m_dialog.IsOpen()) {
        if (m_view) {
            stage.SetDialogOverlay(nullptr);
            m_view.reset();
        }
        return;
    }
    // Only a focused answer box shows the caret: other dialogs need no repaint when it blinks.
    const bool caret = m_dialog.IsInputMode() && m_dialog.GetFocus() == CDialog::CONTROL_EDIT &&
        (m_context.GetNow() / kDialogCaretBlink) % 2 == 0;
    if (m_view && !m_viewStale && caret == m_caretShown) return;
    m_viewStale = false;
    m_caretShown = caret;
    if (!m_view) m_view = std::make_unique<CDialogView>(stage.GetRenderer());
    if (m_view->Update(m_dialog, caret)) return;
    if (stage.GetDialogOverlay() != m_view->GetLayer()) stage.SetDialogOverlay(m_view->GetLayer());
}

} // namespace velisto
