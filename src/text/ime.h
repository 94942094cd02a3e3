// In-game text entry shown in a text layer: committed text, the input method's composition underlined, a caret.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/window.h"

namespace velisto {

class CTextLayer;

// While active it takes the first window's text input, Backspace and Enter. The input method draws
// nothing of its own in the game; its candidate lists are not reported to the game, so only the
// composition is shown. Handlers answer true when the input was not handled.
class CIme {
public:
    using ChangeCallback = std::function<void(const std::string& text)>;
    using FinishCallback = std::function<void()>;

    CIme() = default;
    CIme(const CIme&) = delete;
    CIme& operator=(const CIme&) = delete;
    virtual ~CIme();

    // Starts an entry of text (UTF-8) shown in target. False (success) always; without a target the
    // entry stays inactive.
    virtual bool Activate(std::shared_ptr<CTextLayer> target, const std::string& text);
    virtual const std::string& GetText() const { return m_text; }
    virtual void SetOnChange(ChangeCallback callback) { m_onChange = std::move(callback); }
    virtual void SetOnFinish(FinishCallback callback) { m_onFinish = std::move(callback); }
    virtual bool OnMessage(const platform::WindowMessage& message);
    // Reports the text and draws the entry again.
    virtual void Refresh();
    virtual void Deactivate();

    bool IsActive() const { return m_target != nullptr; }
    bool IsFinished() const { return m_finished; }
    const std::string& GetComposition() const { return m_composition; }

private:
    void PrintUtf8(const std::string& text);

    std::shared_ptr<CTextLayer> m_target;
    std::string m_text;
    ChangeCallback m_onChange;
    FinishCallback m_onFinish;
    CTextInputHook m_hook;
    bool m_finished = false;
    std::string m_composition;
};

} // namespace velisto
