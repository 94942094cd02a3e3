// What the player may do while the script waits at a click or a stop: key events, right click,
// hiding the message window, the backlog, the mode keys and the debug reload.
#include "script/velisto.h"

#include "framework/engine_messages.h"
#include "platform/message_box.h"
#include "tags/backlog_tags.h"
#include "tags/debug_tags.h"
#include "tags/event_tags.h"
#include "tags/message_tags.h"
#include "tags/mode_tags.h"
#include "tags/tween_tags.h"

namespace velisto {

namespace {

constexpr int kReloadKey = 0x74; // F5

} // namespace

// The result steers CheckWait. END_FRAME stops the state loop for this frame, NEXT starts another
// pass at once, and GO_ON lets the click and deadline checks in CheckWait run in this same pass.
CVelisto::PASS CVelisto::HandleWaitInput(bool& waiting)
{
    // When the key events report true, the frame ends before direction, right click or any mode
    // key is looked at.
    if (m_eventTags->InvokeKeyEvents()) return PASS::END_FRAME;
    // Each turn is published once: after the copy into m_previousScreenDirection, the two values
    // compare equal until the direction changes again.
    if (m_screenDirection != m_previousScreenDirection) {
        m_variables->SetInt("s.status.screendirection", m_screenDirection);
        m_variables->SetInt("s.status.screendirectionprevious", m_previousScreenDirection);
        m_previousScreenDirection = m_screenDirection;
        // The pass restarts only when the direction event reports false; otherwise the input
        // checks go on in this pass.
        if (!m_eventTags->InvokeDirectionEvent()) return PASS::NEXT;
    }
    if (m_systemTags->RunRightClick()) return PASS::NEXT;
    const CBacklogTags::CHideSettings& hide = m_backlogTags->GetHideSettings();
    // Hiding and the backlog never open while a right click runs. A pending request, set
    // elsewhere, opens them even when the key is not allowed.
    if (!m_systemTags->IsInRightClick() &&
        ((hide.allowed && m_keyConfig->IsActionClicked(ACTION_HIDE)) || hide.request)) {
        m_backlogTags->TakeHideRequest();
        EnterHidden();
        // Setting waiting makes RunStateLoop return after this pass unless a debug fast-forward is
        // on.
        waiting = true;
        return PASS::NEXT;
    }
    const CBacklogTags::CBacklogSettings& backlog = m_backlogTags->GetBacklogSettings();
    const bool backlogAsked = (backlog.allowed && m_keyConfig->IsActionClicked(ACTION_BACKLOG)) || backlog.request;
    if (!m_systemTags->IsInRightClick() && backlogAsked) {
        m_backlogTags->TakeBacklogRequest();
        // An empty backlog stays closed and the wait goes on.
        (void)EnterBacklog();
        waiting = true;
        return PASS::NEXT;
    }
    // Both keys are read before either mode changes, so a frame where both were clicked turns both
    // modes on.
    const bool autoOn = m_keyConfig->IsActionClicked(ACTION_AUTO_ON);
    const bool skipOn = m_keyConfig->IsActionClicked(ACTION_COMMAND_SKIP_ON);
    if (autoOn) m_modeTags->SetAutoMode(true, true);
    if (skipOn) m_modeTags->SetCommandSkip(true, true);
    if (autoOn || skipOn) {
        waiting = true;
        return PASS::NEXT;
    }
    // A reload still ends in GO_ON, so the wait checks go on in the same pass.
    if (m_debugTags->GetMode() != 0 && m_input->IsClicked(kReloadKey)) ReloadScenarios();
    return PASS::GO_ON;
}

// SetStatus runs first, so the hide-in mode event fires before any layer starts to fade.
void CVelisto::EnterHidden()
{
    SetStatus(STATUS_HIDDEN);
    m_stage->SuspendDragging(true);
    for (const std::string& name : m_backlogTags->GetHideSettings().layers) m_tweenTags->FadeOutLayer(name);
    m_messageTags->HideMessageLayer();
    m_messageTags->HideClickGlyph();
}

// Returns true when the backlog was not entered, and then the state and the layers stay untouched.
// HandleWaitInput ignores the result either way.
bool CVelisto::EnterBacklog()
{
    const CBacklogTags::CBacklogSettings& settings = m_backlogTags->GetBacklogSettings();
    if (m_backLog->OpenPageView(m_stage->GetMessageLayer(settings.messageLayer))) return true;
    SetStatus(STATUS_BACKLOG);
    m_stage->SuspendDragging(true);
    for (const std::string& name : settings.hideLayers) m_tweenTags->FadeOutLayer(name);
    m_messageTags->HideMessageLayer();
    m_messageTags->HideClickGlyph();
    // The icon is looked up by the current message layer's id. It fades in only when its entry
    // exists, is enabled and names a layer.
    auto icon = settings.layers.find(GetMessageLayerId());
    if (icon != settings.layers.end() && icon->second.enabled && !icon->second.layer.empty()) {
        m_tweenTags->FadeInLayer(icon->second.layer);
    }
    return false;
}

void CVelisto::LeaveHidden()
{
    // LeaveMode runs first, so queued events and the hide-out event fire before dragging resumes
    // and the layers fade back in.
    LeaveMode();
    m_stage->SuspendDragging(false);
    for (const std::string& name : m_backlogTags->GetHideSettings().layers) m_tweenTags->FadeInLayer(name);
    m_messageTags->ShowMessageLayer();
}

void CVelisto::LeaveBacklog()
{
    LeaveMode();
    m_stage->SuspendDragging(false);
    const CBacklogTags::CBacklogSettings& settings = m_backlogTags->GetBacklogSettings();
    for (const std::string& name : settings.hideLayers) m_tweenTags->FadeInLayer(name);
    m_messageTags->ShowMessageLayer();
    auto icon = settings.layers.find(GetMessageLayerId());
    if (icon != settings.layers.end() && icon->second.enabled && !icon->second.layer.empty()) {
        m_tweenTags->FadeOutLayer(icon->second.layer);
    }
    m_backLog->Close();
}

// Callers come first and the current caret's file comes last. A caret with no file adds an empty
// name.
std::vector<std::string> CVelisto::RunningScenarioNames() const
{
    std::vector<std::string> names;
    for (const CCaret& caret : m_flow.callStack) names.push_back(caret.file);
    names.push_back(m_flow.caret.file);
    return names;
}

// Unlike ReloadScenarios, this drops the loaded maps first and keeps whatever can be read again.
void CVelisto::ReadScenariosAgain()
{
    std::vector<std::string> names = RunningScenarioNames();
    m_scenarios.clear();
    m_labels.clear();
    for (std::string& name : names) {
        // A scenario that cannot be read again stays missing; the caret ends the script there.
        if (!name.empty()) (void)LoadScenario(name);
    }
}

void CVelisto::ReloadScenarios()
{
    const std::vector<std::string> names = RunningScenarioNames();
    // Loaded beside the running game and swapped in only when all loaded, so a file that has
    // gone missing or is being saved leaves the game as it was.
    std::map<std::string, ScriptBlockList> oldScenarios;
    std::unordered_map<std::string, ScriptLabelMap> oldLabels;
    oldScenarios.swap(m_scenarios);
    oldLabels.swap(m_labels);
    for (std::string name : names) {
        // A nonzero result from LoadScenario counts as a failure: the maps loaded so far are
        // dropped and the old ones come back.
        if (name.empty() || !LoadScenario(name)) continue;
        Log(1, "%s: the scenario cannot be read again; the running scripts are kept", name.c_str());
        m_scenarios.swap(oldScenarios);
        m_labels.swap(oldLabels);
        return;
    }
    // The box shows only when every running scenario loaded again.
    platform::ShowMessageBox(messages::kDebugCaption, messages::kScriptsReloaded, platform::MessageIcon::NONE);
}

} // namespace velisto
