// The avoid mode, volumes and the main window's calls.
#include "script/velisto.h"

#include "framework/window.h"
#include "tags/dialog_tags.h"
#include "tags/event_tags.h"
#include "tags/sound_tags.h"
#include "tags/tween_tags.h"

namespace velisto {

namespace {

void SetFlagVariable(CVelistoVariables& variables, const char* name, bool on) { variables.SetInt(name, on ? 1 : 0); }

} // namespace

void CVelisto::SetAvoid(bool on)
{
    if (on == m_system.avoid) return;
    m_system.avoid = on;
    if (on) {
        auto overlay = m_stage->GetRenderer()->CreateLayer();
        overlay->SetSurface(m_stage->GetSurfaceManager()->Get(m_system.avoidFile));
        m_stage->SetAvoidOverlay(overlay);
    } else if (auto overlay = std::dynamic_pointer_cast<ILayer>(m_stage->GetAvoidOverlay())) {
        m_stage->GetSurfaceManager()->Release(overlay->GetSurface().get());
        m_stage->SetAvoidOverlay(nullptr);
    }
    m_stage->SuspendDragging(on);
    m_soundTags->SetMute(on);
    SetFlagVariable(*m_variables, "s.status.avoid", on);
}

void CVelisto::SetAvoidSettings(const std::string& file, std::int32_t windowButton)
{
    m_system.avoidFile = file;
    m_system.avoidWindowButton = windowButton;
}

bool CVelisto::OnWindowButton(int button)
{
    const CScriptBlock* registered = m_eventTags->FindWindowButtonEvent(button);
    if (!registered) return false;
    const CScriptBlock block = *registered;
    if (m_system.avoid) {
        if (m_system.avoidWindowButton == 0) return true;
        if (m_system.avoidWindowButton == 1) return false;
        if (m_system.avoidWindowButton == 2) SetAvoid(false);
    }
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
    m_variables->SetInt("s.status.windowbutton", button);
    return !InvokeEvent(block);
}

void CVelisto::OnWindowSizeChanged()
{
    if (m_stage->IsSoftware()) return;
    m_stage->OnResize();
    PlaceTextField();
}

void CVelisto::OnMaximize(bool maximized)
{
    if (m_stage->IsSoftware()) return;
    if (!maximized || m_variables->GetInt("s.enablemaximizedwindow") == 0) {
        auto* window = dynamic_cast<CGameWindow*>(&m_window);
        // Some window managers report a maximise when full screen begins; that must not toggle back.
        if (window && !(maximized && window->IsFullScreen())) window->SwitchFullScreen();
    }
    OnWindowSizeChanged();
}

void CVelisto::SaveOnClose() { m_saveData->Save(1, true, m_system.autosaveMode != 0 ? "autosave.dat" : std::string()); }

} // namespace velisto
