// The interpreter object: construction in member order, destruction, and its window-facing calls.
#include "script/velisto.h"

#include <ctime>

#include "framework/text_encoding.h"
#include "framework/window.h"
#include "net/process_communication.h"
#include "platform/joystick.h"
#include "platform/key_source.h"
#include "tags/dialog_tags.h"
#include "tags/event_tags.h"
#include "tags/flow_tags.h"
#include "tags/save_tags.h"
#include "tags/var_tags.h"

namespace velisto {

CVelisto::CVelisto(CWindow& window, std::shared_ptr<platform::IKeySource> keys, std::shared_ptr<CSoundMixer> mixer)
    : m_window(window),
      m_input(keys ? std::make_shared<CVelistoInput>(std::move(keys), nullptr)
                   : std::make_shared<CVelistoInput>(platform::CreateSystemKeySource(window.GetHandle()),
                                                     platform::OpenFirstJoystick())),
      m_touch(std::make_shared<CVelistoTouch>(window)), m_stage(std::make_shared<CStage>(window)),
      m_keyConfig(std::make_shared<CVelistoKeyConfig>()), m_variables(std::make_shared<CVelistoVariables>()),
      m_backLog(MakeBackLog()), m_saveData(std::make_shared<CSaveData>(*this)), m_lua(std::make_shared<CLua>(*this)),
      m_randomEngine(static_cast<std::mt19937::result_type>(std::time(nullptr))),
      m_scriptEncoding(GetProcessEncoding()),
      m_glyphHomeLayer(std::make_shared<CVelistoLayer>(m_stage->GetRenderer(), m_stage->GetSurfaceManager())),
      m_soundLoaders(MakeDefaultSoundLoaders()), m_http(std::make_shared<CVelistoHttp>(*this))
{
    m_dialogTags = std::make_unique<CDialogTags>(*this, m_window, *m_input, *m_touch);
    // The sound family's channels, as [seton/delonsoundfinish] and [wait se=] name them.
    const auto findSoundChannel = [this](const std::string* id, std::int32_t& channel) -> CSoundManager* {
        if (!id) {
            channel = m_channels.bgmChannel;
            return m_bgmPlayers.get();
        }
        auto found = m_channels.seChannelNames.find(*id);
        if (found == m_channels.seChannelNames.end()) return nullptr;
        channel = found->second;
        return m_sePlayers.get();
    };
    m_eventTags = std::make_unique<CEventTags>(*this, *m_input, findSoundChannel);
    CFlowTags::CLinks flowLinks;
    flowLinks.dispatch = [this](CScriptBlock block, bool replay) { DispatchTag(std::move(block), replay); };
    flowLinks.findScenario = [this](const std::string& file) { return FindScenario(file); };
    flowLinks.isSkipping = [this] { return IsSkipping(); };
    flowLinks.showTypeIn = [this] { ShowTypeIn(); };
    flowLinks.stopped = [this] {
        if (m_modes.stopAutoModeByStop) SetAutoMode(false, false);
    };
    flowLinks.findSoundChannel = findSoundChannel;
    flowLinks.callLua = [this](const std::string& function, const CScriptBlock::ParameterMap& parameters, bool fromSlot,
                               std::string& error) {
        if (!(fromSlot ? m_lua->CallGameFunction(function, parameters) : m_lua->CallFunction(function, parameters)))
            return false;
        error = m_lua->GetLastError();
        return true;
    };
    m_flowTags = std::make_unique<CFlowTags>(*this, m_flow.callStack, std::move(flowLinks));
    CSaveTags::CLinks saveLinks;
    saveLinks.transition = [this](CScriptBlock& block, bool replay) { TagTrans(block, replay); };
    saveLinks.returnAfterTransition = [this] { m_tweens.transitionReturns = true; };
    saveLinks.stateRestored = [this] { SetLongPressForState(); };
    saveLinks.restart = [this] { Start(true); };
    m_saveTags = std::make_unique<CSaveTags>(*this, std::move(saveLinks));
    const auto seChannelNames = [this]() -> const std::map<std::string, std::int32_t>& {
        return m_channels.seChannelNames;
    };
    m_varTags = std::make_unique<CVarTags>(*this,
                                           CVarSources{m_window, *m_backLog, [this] { return NextRandom(); },
                                                       [this]() -> const CSoundManager& { return *m_bgmPlayers; },
                                                       [this] { return m_channels.bgmChannel; },
                                                       [this]() -> const CSoundManager& { return *m_sePlayers; },
                                                       seChannelNames});
    FillTagTable();
    m_input->SetTouch(m_touch);
    m_variables->SetEncoding(m_scriptEncoding);
    m_variables->AddQuoteChar('\'');
    m_stage->GetVideo().SetMixer(mixer);
    m_playerFactory = std::make_shared<CSoundPlayerFactory>(std::move(mixer));
    m_bgmPlayers = std::make_shared<CSoundManager>(m_playerFactory, m_soundLoaders);
    m_sePlayers = std::make_shared<CSoundManager>(m_playerFactory, m_soundLoaders);
}

CVelisto::~CVelisto()
{
    m_scenarios.clear();
    if (m_toolLink) m_toolLink->Send("EXIT", 5);
    // The input keeps the touch object; drop that link before the touch leaves its window.
    m_input->SetTouch(nullptr);
}

CDialog& CVelisto::GetDialog() { return m_dialogTags->GetDialog(); }

const CEventTags& CVelisto::GetEventTags() const { return *m_eventTags; }

const CFlowTags& CVelisto::GetFlowTags() const { return *m_flowTags; }

std::shared_ptr<CBackLog> CVelisto::MakeBackLog()
{
    CBackLog::CCallbacks callbacks;
    callbacks.playVoice = [this](const CScriptBlock& voice) {
        CScriptBlock block = voice;
        TagSePlay(block, true);
    };
    callbacks.gameArea = [this] { return m_stage->GetGameArea(); };
    // The font [fontinit] gives a message layer: the game's own, as its pages began.
    callbacks.pageFont = [this] { return m_text.defaultFont; };
    return std::make_shared<CBackLog>(std::move(callbacks), m_stage->GetCurrentMessageLayer());
}

void CVelisto::Render() { m_stage->Render(); }

bool CVelisto::IsSkipping() const
{
    return (m_modes.skipAllowed && (m_modes.commandSkip || m_modes.controlSkip)) || m_debug.skipTarget != 0;
}

int CVelisto::GetPowerSaving() const { return m_stage->GetPowerSaving(); }

void CVelisto::SetPowerSaving(int value) { m_stage->SetPowerSaving(value); }

void CVelisto::RequestFrame() { m_stage->RequestFrame(); }

std::int32_t CVelisto::NextRandom()
{
    // A copy of the distribution draws, so its own state never carries between calls.
    auto distribution = m_randomDistribution;
    return distribution(m_randomEngine);
}

const ScriptBlockList* CVelisto::FindScenario(const std::string& name) const
{
    auto found = m_scenarios.find(name);
    return found == m_scenarios.end() ? nullptr : &found->second;
}

bool CVelisto::FindLabel(const std::string& file, const std::string& label, std::int32_t& index) const
{
    const auto labels = m_labels.find(file);
    if (labels == m_labels.end()) return true;
    const auto found = labels->second.find(label);
    if (found == labels->second.end()) return true;
    index = found->second;
    return false;
}

std::string CVelisto::Utf8ToScriptText(const std::string& text) const
{
    return m_scriptEncoding == ENCODING_SHIFT_JIS ? ConvertUtf8ToSjis(text) : text;
}

std::string CVelisto::ScriptTextToUtf8(const std::string& text) const
{
    return m_scriptEncoding == ENCODING_SHIFT_JIS ? ConvertSjisToUtf8(text) : text;
}

} // namespace velisto
