// The main window's calls: window buttons, size and full screen, closing.
#include "script/velisto.h"

#include "framework/window.h"
#include "tags/dialog_tags.h"
#include "tags/event_tags.h"
#include "tags/system_tags.h"
#include "tags/tween_tags.h"
#include "tags/ui_tags.h"

namespace velisto {

// With no event registered for the button the result is false; while avoid is on, rule 0 returns
// true and rule 1 returns false without touching any mode, and rule 2 switches avoid off and
// carries on. Otherwise the result is the negation of what InvokeEvent returns.
bool CVelisto::OnWindowButton(int button)
{
    const CScriptBlock* registered = m_eventTags->FindWindowButtonEvent(button);
    if (!registered) return false;
    const CScriptBlock block = *registered;
    if (m_systemTags->IsAvoid()) {
        const std::int32_t rule = m_systemTags->GetAvoidWindowButton();
        if (rule == 0) return true;
        if (rule == 1) return false;
        if (rule == 2) m_systemTags->SetAvoid(false);
    }
    // The current mode is left before the event runs. In the plain state, a running transition is
    // skipped instead.
    switch (m_flow.caret.state) {
    case STATUS_HIDDEN: LeaveHidden(); break;
    case STATUS_BACKLOG: LeaveBacklog(); break;
    case STATUS_VIDEO:
        m_stage->GetVideo().Stop();
        LeaveMode();
        break;
    case STATUS_HTTP: LeaveMode(); break;
    case STATUS_DIALOG:
        // Closing the game answers the dialog with a cancel.
        m_dialogTags->Cancel();
        break;
    default:
        if (m_stage->GetTransitionState() != CStage::TRANSITION_NONE) m_tweenTags->SkipTransition();
        break;
    }
    // This is set before the event runs, so the script can read which button was pressed.
    m_variables->SetInt("s.status.windowbutton", button);
    return !InvokeEvent(block);
}

void CVelisto::OnWindowSizeChanged()
{
    // Under the software renderer nothing here is resized.
    if (m_stage->IsSoftware()) return;
    m_stage->OnResize();
    m_uiTags->PlaceTextField();
}

void CVelisto::OnMaximize(bool maximized)
{
    if (m_stage->IsSoftware()) return;
    // Full screen is toggled when the window leaves maximised. On a maximise it is also toggled
    // unless s.enablemaximizedwindow is non-zero. In every case the stage is resized afterwards.
    if (!maximized || m_variables->GetInt("s.enablemaximizedwindow") == 0) {
        auto* window = dynamic_cast<CGameWindow*>(&m_window);
        // Some window managers report a maximise when full screen begins; that must not toggle back.
        if (window && !(maximized && window->IsFullScreen())) window->SwitchFullScreen();
    }
    OnWindowSizeChanged();
}

void CVelisto::SaveOnClose()
{
    // The file name is "autosave.dat" when the autosave mode is non-zero, and empty otherwise.
    m_saveData->Save(1, true, m_systemTags->GetAutosaveMode() != 0 ? "autosave.dat" : std::string());
}

} // namespace velisto
