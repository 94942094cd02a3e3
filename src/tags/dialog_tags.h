// [dialog]: the dialog in the game window, its input, its picture over the game and its answer.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/tag_context.h"
#include "core/tag_table.h"
#include "framework/dialog.h"

namespace velisto {

class CDialogView;
class CVelistoInput;
class CVelistoTouch;
class CWindow;

namespace platform {
struct WindowMessage;
}

class CDialogTags : public CTagFamily {
public:
    // While the dialog is open it takes the keys, typed text and clicks of the window.
    CDialogTags(CTagContext& context, CWindow& window, CVelistoInput& input, CVelistoTouch& touch);
    ~CDialogTags() override;
    CDialogTags(const CDialogTags&) = delete;
    CDialogTags& operator=(const CDialogTags&) = delete;

    void Register(CTagTable& table) override;
    // An open dialog belongs to the old game: it goes without answering.
    void Restart() override;

    // Closing the game answers an open dialog with a cancel.
    void Cancel();
    bool IsOpen() const { return m_dialog.IsOpen(); }
    // Draws the open dialog over the game, or takes its picture away once it closed; once a frame.
    void UpdateView();
    CDialog& GetDialog() { return m_dialog; }

private:
    void TagDialog(CScriptBlock& block, bool replay);
    void OnResult(bool ok, const std::string& utf8);
    bool OnWindowMessage(const platform::WindowMessage& message);

    CTagContext& m_context;
    CWindow& m_window;
    CVelistoInput& m_input;
    CVelistoTouch& m_touch;
    CDialog m_dialog;
    // Where the answer goes: the result and text variable names, the text's maximum length in characters (0 for
    // any).
    std::string m_textVariable;
    std::string m_resultVariable;
    std::int32_t m_textSize = 0;
    std::unique_ptr<CDialogView> m_view;
    bool m_viewStale = false;
    bool m_caretShown = false;
    bool m_textInput = false; // our StartTextInput is in force
};

} // namespace velisto
