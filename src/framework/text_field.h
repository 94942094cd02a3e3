// The one-line text field placed over the game: text, caret and selection, change and Enter reports.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "framework/text_edit.h"
#include "framework/window.h"
#include "platform/window_messages.h"

namespace velisto {

static_assert(std::intptr_t{KEYMOD_SHIFT} == wm::KEYMOD_SHIFT && std::intptr_t{KEYMOD_CTRL} == wm::KEYMOD_CTRL &&
                  std::intptr_t{KEYMOD_ALT} == wm::KEYMOD_ALT,
              "the text models read the key messages' modifier bits as they are");

// The modifier bits (KEYMOD_*) of a wm::KEYDOWN or wm::SYSKEYDOWN; the latter always holds Alt.
inline unsigned KeyModifiersOf(const platform::WindowMessage& message)
{
    unsigned modifiers = static_cast<unsigned>(message.lParam) & (KEYMOD_SHIFT | KEYMOD_CTRL | KEYMOD_ALT);
    if (message.message == wm::SYSKEYDOWN) modifiers |= KEYMOD_ALT;
    return modifiers;
}

// The engine draws the field itself; this class holds its state and answers its input. Once created
// it takes the first window's text input and keys until it is destroyed. Handlers answer true when
// the input was not handled.
class CTextField {
public:
    using ChangeCallback = std::function<void(const std::string& text)>;
    using EnterCallback = std::function<void()>;
    // Enter this soon after creation does not finish the entry, so the key that started it cannot.
    static constexpr std::uint32_t kEnterGuard = 1000;

    CTextField() = default;
    CTextField(const CTextField&) = delete;
    CTextField& operator=(const CTextField&) = delete;
    virtual ~CTextField();

    // Places the field in the first window's client area; a later call moves and resizes it. A
    // non-empty text replaces the field's text. True on failure.
    [[nodiscard]] virtual bool Create(int x, int y, int width, int height, const std::string& text);
    virtual int GetX() const { return m_x; }
    virtual int GetY() const { return m_y; }
    virtual int GetWidth() const { return m_width; }
    virtual int GetHeight() const { return m_height; }
    virtual std::string GetText() const { return m_edit.GetText(); }
    // Called with the whole text after every change, and once more when Enter is pressed.
    virtual void SetOnChange(ChangeCallback callback) { m_onChange = std::move(callback); }
    virtual void SetOnEnter(EnterCallback callback) { m_onEnter = std::move(callback); }

    bool IsCreated() const { return m_created; }
    const CTextEdit& GetEdit() const { return m_edit; }
    // What the input method is composing (UTF-8) and its caret in characters; empty when nothing is.
    const std::string& GetComposition() const { return m_composition; }
    int GetCompositionCaret() const { return m_compositionCaret; }
    // Moves on with every change a drawing of the field must show (text, caret, composition, place).
    std::uint32_t GetRevision() const { return m_revision; }

    bool OnTextInput(const std::string& utf8);
    bool OnTextEditing(const std::string& utf8, int caret);
    bool OnKeyDown(int key, unsigned modifiers);
    // A message of the first window: text input, composition and keys.
    bool OnWindowMessage(const platform::WindowMessage& message);
    // Gives the first window's text input and keys back; the field keeps what it holds.
    void Detach();
    bool IsAttached() const { return m_hook.IsAttached(); }

private:
    void ReportChange();

    CTextInputHook m_hook;
    std::string m_composition;
    int m_compositionCaret = 0;
    std::uint32_t m_revision = 0;

    int m_x = 0;
    int m_y = 0;
    int m_width = 0;
    int m_height = 0;
    bool m_created = false;
    std::uint32_t m_createTime = 0;
    CTextEdit m_edit;
    ChangeCallback m_onChange;
    EnterCallback m_onEnter;
};

} // namespace velisto
