// The switchable modes (auto, skip, avoid), layer fades, volumes and the main window's calls.
#include "script/velisto.h"

#include "framework/tween.h"
#include "framework/window.h"
#include "tags/dialog_tags.h"
#include "tags/system_tags.h"
#include "tags/ui_tags.h"

namespace velisto {

namespace {

constexpr int kFadeTime = 1000;

void SetFlagVariable(CVelistoVariables& variables, const char* name, bool on) { variables.SetInt(name, on ? 1 : 0); }

} // namespace

void CVelisto::ShowIndicator(const std::map<std::string, CIconInfo>& indicators, bool visible, bool requireEnabled)
{
    auto icon = indicators.find(m_text.messageLayer);
    if (icon == indicators.end() || icon->second.layer.empty()) return;
    if (requireEnabled && !icon->second.enabled) return;
    if (auto layer = m_stage->FindByPath(icon->second.layer)) layer->SetVisible(visible);
}

void CVelisto::SetAutoMode(bool on, bool force)
{
    if (on == m_modes.autoMode) return;
    if (on && !force && !m_modes.autoModeAllowed) return;
    m_modes.autoMode = on;
    ShowIndicator(m_modes.autoModeIndicators, on, on);
    SetFlagVariable(*m_variables, "s.status.automode", on);
    // The deadline auto mode set for a plain click wait goes with it; a timed wait keeps its own.
    if (!on && !m_flow.caret.IsWaiting()) m_flow.caret.deadline = 0;
    InvokeEvent(m_events.modeEvents[on ? MODE_EVENT_AUTOMODE_IN : MODE_EVENT_AUTOMODE_OUT]);
}

void CVelisto::SetSkipAllowed(bool allow)
{
    if (!allow) {
        if (m_modes.commandSkip) {
            m_modes.commandSkip = false;
            m_variables->SetInt("s.status.commandskip", 0);
            InvokeEvent(m_events.modeEvents[MODE_EVENT_COMMANDSKIP_OUT]);
        }
        if (m_modes.controlSkip) {
            m_modes.controlSkip = false;
            m_variables->SetInt("s.status.controlskip", 0);
            InvokeEvent(m_events.modeEvents[MODE_EVENT_CONTROLSKIP_OUT]);
        }
    }
    m_modes.skipAllowed = allow;
}

void CVelisto::SetCommandSkip(bool on, bool force)
{
    if (on == m_modes.commandSkip) return;
    if (on && !force && !m_modes.skipAllowed) return;
    m_modes.commandSkip = on;
    SetFlagVariable(*m_variables, "s.status.commandskip", on);
    InvokeEvent(m_events.modeEvents[on ? MODE_EVENT_COMMANDSKIP_IN : MODE_EVENT_COMMANDSKIP_OUT]);
}

void CVelisto::SetControlSkip(bool on)
{
    if (on == m_modes.controlSkip) return;
    if (on && !m_modes.skipAllowed) return;
    m_modes.controlSkip = on;
    SetFlagVariable(*m_variables, "s.status.controlskip", on);
    InvokeEvent(m_events.modeEvents[on ? MODE_EVENT_CONTROLSKIP_IN : MODE_EVENT_CONTROLSKIP_OUT]);
}

void CVelisto::FadeInLayer(const std::string& name)
{
    auto layer = m_stage->FindByPath(name);
    if (!layer) return;
    layer->FinishTweens();
    layer->SetAlpha(0.0f);
    layer->SetVisible(true);
    // The tween outlives nothing: a layer deleted meanwhile is simply no longer set.
    std::weak_ptr<CVelistoLayer> weak = layer;
    auto tween = std::make_unique<TTween<float>>(
        [weak](float alpha) {
            if (auto target = weak.lock()) target->SetAlpha(alpha);
        },
        0.0f, layer->GetStoredAlpha(), kFadeTime, 0);
    layer->AddTweenId(RegisterTween(std::move(tween)));
}

void CVelisto::FadeOutLayer(const std::string& name)
{
    auto layer = m_stage->FindByPath(name);
    if (!layer) return;
    layer->FinishTweens();
    std::weak_ptr<CVelistoLayer> weak = layer;
    auto tween = std::make_unique<TTween<float>>(
        [weak](float alpha) {
            if (auto target = weak.lock()) target->SetAlpha(alpha);
        },
        layer->GetAlpha(), 0.0f, kFadeTime, 0);
    layer->AddTweenId(RegisterTween(std::move(tween)));
}

void CVelisto::EndTransition()
{
    m_stage->EndTransition();
    // Only a transition wait has a state to return to; a transition that runs while the script
    // stops must not release the stop.
    if (m_flow.caret.state == STATUS_TRANSITION) LeaveMode();
}

void CVelisto::ApplyVolumes()
{
    const std::int32_t volumes[] = {m_variables->GetInt("s.bgmvol"), m_variables->GetInt("s.sevol")};
    CSoundManager* sets[] = {m_bgmPlayers.get(), m_sePlayers.get()};
    for (int i = 0; i < 2; ++i) {
        if (sets[i]->GetMasterVolume() == volumes[i]) continue;
        sets[i]->SetMasterVolume(volumes[i]);
        if (!sets[i]->IsMuted()) sets[i]->ApplyVolume();
    }
    for (auto entry = m_channels.seChannelNames.begin(); entry != m_channels.seChannelNames.end();) {
        auto player = m_sePlayers->FindChannel(entry->second);
        if (!player || player->GetState() == 0) {
            entry = m_channels.seChannelNames.erase(entry);
            continue;
        }
        const std::string gainName = "s.segain." + entry->first;
        if (m_variables->Find(gainName)) {
            const std::int32_t gain = m_variables->GetInt(gainName);
            if (gain != m_sePlayers->GetVolumeFactor(entry->second, 1))
                m_sePlayers->SetVolume(entry->second, 1, gain, 0);
        }
        ++entry;
    }
}

bool CVelisto::OnWindowButton(int button)
{
    auto own = m_events.windowButtonEvents.find(button);
    const bool hasOwn = own != m_events.windowButtonEvents.end() && !own->second.GetName().empty();
    if (!hasOwn && m_events.windowButtonEvent.GetName().empty()) return false;
    if (m_systemTags->IsAvoid()) {
        const std::int32_t rule = m_systemTags->GetAvoidWindowButton();
        if (rule == 0) return true;
        if (rule == 1) return false;
        if (rule == 2) m_systemTags->SetAvoid(false);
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
        if (m_stage->GetTransitionState() != CStage::TRANSITION_NONE) {
            FinishTween(m_tweens.transitionTweenId);
            EndTransition();
        }
        break;
    }
    m_variables->SetInt("s.status.windowbutton", button);
    const CScriptBlock block = hasOwn ? own->second : m_events.windowButtonEvent;
    return !InvokeEvent(block);
}

void CVelisto::OnWindowSizeChanged()
{
    if (m_stage->IsSoftware()) return;
    m_stage->OnResize();
    m_uiTags->PlaceTextField();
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

void CVelisto::SaveOnClose()
{
    m_saveData->Save(1, true, m_systemTags->GetAutosaveMode() != 0 ? "autosave.dat" : std::string());
}

} // namespace velisto
