// What the player may do while the script waits at a click or a stop: key events, right click,
// hiding the message window, the backlog, the mode keys and the debug reload.
#include "script/velisto.h"

#include "framework/engine_messages.h"
#include "platform/message_box.h"
#include "tags/debug_tags.h"

namespace velisto {

namespace {

constexpr int kReloadKey = 0x74; // F5

// Runs the first registration whose key the query reports; a map change by the event is safe.
template <class TQuery>
bool InvokeFirst(CVelisto& core, const std::map<std::int32_t, CScriptBlock>& events, TQuery query)
{
    for (auto entry = events.begin(); entry != events.end();) {
        const std::int32_t code = entry->first;
        if (!query(code)) {
            ++entry;
            continue;
        }
        const CScriptBlock block = entry->second;
        if (!core.InvokeEvent(block)) return true;
        entry = events.upper_bound(code);
    }
    return false;
}

} // namespace

CVelisto::PASS CVelisto::InvokeKeyEvents()
{
    CVelistoInput& input = *m_input;
    if (InvokeFirst(*this, m_events.keyEvents, [&input](int code) { return input.IsClicked(code); }))
        return PASS::END_FRAME;
    if (InvokeFirst(*this, m_events.keyRepeatEvents, [&input](int code) { return input.IsTriggered(code); })) {
        return PASS::END_FRAME;
    }
    return PASS::GO_ON;
}

CVelisto::PASS CVelisto::HandleWaitInput(bool& waiting)
{
    if (InvokeKeyEvents() == PASS::END_FRAME) return PASS::END_FRAME;
    if (m_screenDirection != m_previousScreenDirection) {
        m_variables->SetInt("s.status.screendirection", m_screenDirection);
        m_variables->SetInt("s.status.screendirectionprevious", m_previousScreenDirection);
        m_previousScreenDirection = m_screenDirection;
        if (!InvokeEvent(m_events.directionEvent)) return PASS::NEXT;
    }
    if (m_systemTags->RunRightClick()) return PASS::NEXT;
    if (!m_systemTags->IsInRightClick() &&
        ((m_hide.allowed && m_keyConfig->IsActionClicked(ACTION_HIDE)) || m_hide.request)) {
        m_hide.request = false;
        EnterHidden();
        waiting = true;
        return PASS::NEXT;
    }
    const bool backlogAsked =
        (m_backlogSettings.allowed && m_keyConfig->IsActionClicked(ACTION_BACKLOG)) || m_backlogSettings.request;
    if (!m_systemTags->IsInRightClick() && backlogAsked) {
        m_backlogSettings.request = false;
        // An empty backlog stays closed and the wait goes on.
        (void)EnterBacklog();
        waiting = true;
        return PASS::NEXT;
    }
    const bool autoOn = m_keyConfig->IsActionClicked(ACTION_AUTO_ON);
    const bool skipOn = m_keyConfig->IsActionClicked(ACTION_COMMAND_SKIP_ON);
    if (autoOn) SetAutoMode(true, true);
    if (skipOn) SetCommandSkip(true, true);
    if (autoOn || skipOn) {
        waiting = true;
        return PASS::NEXT;
    }
    if (m_debugTags->GetMode() != 0 && m_input->IsClicked(kReloadKey)) ReloadScenarios();
    return PASS::GO_ON;
}

void CVelisto::HideMessageLayer()
{
    auto layer = m_stage->GetCurrentMessageLayer();
    layer->DisableLinks();
    layer->FinishShowAndRelayout();
    auto effects = m_effects.hide.find(m_text.messageLayer);
    layer->ShowNew(effects == m_effects.hide.end() ? m_effects.none : effects->second, false);
}

void CVelisto::ShowMessageLayer()
{
    auto layer = m_stage->GetCurrentMessageLayer();
    layer->EnableLinks();
    layer->FinishShowAndRelayout();
    auto effects = m_effects.show.find(m_text.messageLayer);
    layer->ShowNew(effects == m_effects.show.end() ? m_effects.none : effects->second, false);
}

void CVelisto::EnterHidden()
{
    SetStatus(STATUS_HIDDEN);
    m_stage->SuspendDragging(true);
    for (const std::string& name : m_hide.layers) FadeOutLayer(name);
    HideMessageLayer();
    HideClickGlyph();
}

bool CVelisto::EnterBacklog()
{
    if (m_backLog->OpenPageView(m_stage->GetMessageLayer(m_backlogSettings.messageLayer))) return true;
    SetStatus(STATUS_BACKLOG);
    m_stage->SuspendDragging(true);
    for (const std::string& name : m_backlogSettings.hideLayers) FadeOutLayer(name);
    HideMessageLayer();
    HideClickGlyph();
    auto icon = m_backlogSettings.layers.find(m_text.messageLayer);
    if (icon != m_backlogSettings.layers.end() && icon->second.enabled && !icon->second.layer.empty()) {
        FadeInLayer(icon->second.layer);
    }
    return false;
}

void CVelisto::LeaveHidden()
{
    LeaveMode();
    m_stage->SuspendDragging(false);
    for (const std::string& name : m_hide.layers) FadeInLayer(name);
    ShowMessageLayer();
}

void CVelisto::LeaveBacklog()
{
    LeaveMode();
    m_stage->SuspendDragging(false);
    for (const std::string& name : m_backlogSettings.hideLayers) FadeInLayer(name);
    ShowMessageLayer();
    auto icon = m_backlogSettings.layers.find(m_text.messageLayer);
    if (icon != m_backlogSettings.layers.end() && icon->second.enabled && !icon->second.layer.empty()) {
        FadeOutLayer(icon->second.layer);
    }
    m_backLog->Close();
}

void CVelisto::ReadScenariosAgain()
{
    std::vector<std::string> names;
    for (const CCaret& caret : m_flow.callStack) names.push_back(caret.file);
    names.push_back(m_flow.caret.file);
    m_scenarios.clear();
    m_labels.clear();
    for (std::string& name : names) {
        // A scenario that cannot be read again stays missing; the caret ends the script there.
        if (!name.empty()) (void)LoadScenario(name);
    }
}

void CVelisto::ReloadScenarios()
{
    std::vector<std::string> names;
    for (const CCaret& caret : m_flow.callStack) names.push_back(caret.file);
    names.push_back(m_flow.caret.file);
    // Loaded beside the running game and swapped in only when all loaded, so a file that has
    // gone missing or is being saved leaves the game as it was.
    std::map<std::string, ScriptBlockList> oldScenarios;
    std::unordered_map<std::string, ScriptLabelMap> oldLabels;
    oldScenarios.swap(m_scenarios);
    oldLabels.swap(m_labels);
    for (std::string name : names) {
        if (name.empty() || !LoadScenario(name)) continue;
        Log(1, "%s: the scenario cannot be read again; the running scripts are kept", name.c_str());
        m_scenarios.swap(oldScenarios);
        m_labels.swap(oldLabels);
        return;
    }
    platform::ShowMessageBox(messages::kDebugCaption, messages::kScriptsReloaded, platform::MessageIcon::NONE);
}

} // namespace velisto
