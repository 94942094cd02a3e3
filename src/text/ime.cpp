// In-game text entry shown in a text layer: committed text, the input method's composition underlined, a caret.
#include "text/ime.h"

#include "framework/text_edit.h"
#include "framework/text_encoding.h"
#include "framework/window.h"
#include "platform/window_messages.h"
#include "text/text_layer.h"

namespace velisto {

namespace {

constexpr const char* kImeCaret = "_";

} // namespace

// Detaching here matters because the hook's callback captures this and must not outlive the entry.
CIme::~CIme() { Deactivate(); }

bool CIme::Activate(std::shared_ptr<CTextLayer> target, const std::string& text)
{
    // Any earlier entry is dropped first, so a second Activate leaves no old target, text or hook
    // attached.
    Deactivate();
    if (!target) return false;
    m_target = std::move(target);
    m_text = CleanTextInput(text);
    m_hook.Attach([this](const platform::WindowMessage& message) { return OnMessage(message); });
    Refresh();
    return false;
}

void CIme::Deactivate()
{
    m_finished = false;
    m_text.clear();
    m_composition.clear();
    m_target.reset();
    m_hook.Detach();
}

void CIme::PrintUtf8(const std::string& text)
{
    if (text.empty()) return;
    // This relies on the caller having checked m_target; Refresh does so before each print.
    const int encoding = m_target->GetEncoding();
    // A page that is full keeps what fits; the entry goes on.
    (void)m_target->Print(encoding == ENCODING_UTF8 ? text : ConvertEncoding(text, ENCODING_UTF8, encoding));
}

void CIme::Refresh()
{
    if (!m_target || m_finished) return;
    // Copies: a callback may deactivate the entry.
    std::shared_ptr<CTextLayer> target = m_target;
    if (ChangeCallback callback = m_onChange) callback(m_text);
    // If the change callback deactivated the entry, m_target is now null and nothing is drawn.
    if (!m_target) return;
    target->Clear();
    PrintUtf8(m_text);
    // The underline is switched on only around the composition and then restored, so the committed
    // text and the caret print in the layer's own style.
    std::uint32_t& style = target->GetProperty().style;
    const std::uint32_t saved = style;
    style |= CTextProperty::STYLE_UNDERLINE;
    PrintUtf8(m_composition);
    style = saved;
    PrintUtf8(kImeCaret);
}

bool CIme::OnMessage(const platform::WindowMessage& message)
{
    if (!m_target || m_finished) return true;
    const auto* record = reinterpret_cast<const platform::TextRecord*>(message.lParam);
    switch (message.message) {
    case wm::TEXTINPUT:
        if (!record) return true;
        // The committed piece is appended and the composition is dropped, because the input method
        // has now turned it into text.
        m_text += CleanTextInput(record->text);
        m_composition.clear();
        Refresh();
        return false;
    case wm::TEXTEDITING:
        if (!record) return true;
        m_composition = CleanTextInput(record->text);
        Refresh();
        return false;
    case wm::KEYDOWN:
        // While the input method composes, its keys are its own.
        if (!m_composition.empty()) return true;
        if (message.wParam == static_cast<std::uintptr_t>(textkey::BACK)) {
            // The whole last UTF-8 character is erased, not only its last byte.
            m_text.erase(PreviousUtf8Boundary(m_text, m_text.size()));
            Refresh();
            return false;
        }
        if (message.wParam == static_cast<std::uintptr_t>(textkey::RETURN)) {
            // The entry is marked finished before the callbacks run, so later messages and Refresh
            // calls do nothing. The copies keep the callbacks and the text valid even if a
            // callback replaces them or deactivates the entry, which clears m_text.
            m_finished = true;
            ChangeCallback change = m_onChange;
            FinishCallback finish = m_onFinish;
            const std::string text = m_text;
            if (change) change(text);
            if (finish) finish();
            return false;
        }
        return true;
    default: return true;
    }
}

} // namespace velisto
