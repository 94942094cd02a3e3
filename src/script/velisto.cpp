// The interpreter object: construction in member order, destruction, and its window-facing calls.
#include "script/velisto.h"

#include <ctime>

#include "framework/text_encoding.h"
#include "framework/window.h"
#include "platform/joystick.h"
#include "platform/key_source.h"
#include "script/debug_pages.h"
#include "tags/backlog_tags.h"
#include "tags/debug_tags.h"
#include "tags/dialog_tags.h"
#include "tags/event_tags.h"
#include "tags/file_tags.h"
#include "tags/flow_tags.h"
#include "tags/http_tags.h"
#include "tags/layer_tags.h"
#include "tags/message_tags.h"
#include "tags/mode_tags.h"
#include "tags/save_tags.h"
#include "tags/sound_tags.h"
#include "tags/system_tags.h"
#include "tags/tween_tags.h"
#include "tags/ui_tags.h"
#include "tags/var_tags.h"
#include "tags/video_tags.h"

namespace velisto {

// Members initialize in declaration order, not list order: m_stage comes before m_backLog, so
// MakeBackLog can read the current message layer. makeLua gets *this while every tag family
// pointer is still null. Given keys mean no joystick; with none, the window's system key source
// and the first joystick open. The engine is seeded with the current time in whole seconds.
CVelisto::CVelisto(CWindow& window, const TLuaMaker& makeLua, std::shared_ptr<platform::IKeySource> keys,
                   std::shared_ptr<CSoundMixer> mixer)
    : m_window(window),
      m_input(keys ? std::make_shared<CVelistoInput>(std::move(keys), nullptr)
                   : std::make_shared<CVelistoInput>(platform::CreateSystemKeySource(window.GetHandle()),
                                                     platform::OpenFirstJoystick())),
      m_touch(std::make_shared<CVelistoTouch>(window)), m_stage(std::make_shared<CStage>(window)),
      m_keyConfig(std::make_shared<CVelistoKeyConfig>()), m_variables(std::make_shared<CVelistoVariables>()),
      m_backLog(MakeBackLog()), m_saveData(std::make_shared<CSaveData>(*this)), m_lua(makeLua(*this)),
      m_randomEngine(static_cast<std::mt19937::result_type>(std::time(nullptr))), m_scriptEncoding(GetProcessEncoding())
{
    // Each family is built after the families it is handed by reference, so this order follows
    // their needs: message tags take the backlog tags, event tags the sound tags, and mode tags
    // five earlier families.
    m_dialogTags = std::make_unique<CDialogTags>(*this, m_window, *m_input, *m_touch);
    m_backlogTags = std::make_unique<CBacklogTags>(*this, m_backLog);
    // The message tags draw through NextRandom, sharing the one engine with the variable tags.
    m_messageTags = std::make_unique<CMessageTags>(*this, *m_backlogTags, [this] { return NextRandom(); });
    m_soundTags = std::make_unique<CSoundTags>(*this, mixer);
    m_eventTags = std::make_unique<CEventTags>(*this, *m_input, *m_soundTags);
    m_systemTags = std::make_unique<CSystemTags>(*this, m_window, *m_input, *m_keyConfig, *m_soundTags);
    m_modeTags = std::make_unique<CModeTags>(*this, *m_touch, m_window, *m_backlogTags, *m_eventTags, *m_systemTags,
                                             [this] { OnMaximize(false); });
    // A layer rename reaches MoveMessageLayer, which touches the message, mode and backlog tags;
    // all three exist by this point.
    m_layerTags = std::make_unique<CLayerTags>(
        *this, [this](const std::string& from, const std::string& to) { MoveMessageLayer(from, to); });
    m_tweenTags = std::make_unique<CTweenTags>(*this, m_stage, *m_layerTags);
    m_videoTags = std::make_unique<CVideoTags>(*this, *m_layerTags, *m_eventTags);
    CFlowTags::CLinks flowLinks;
    // The flow tags reach dispatch, scenario lookup and Lua only through these links, each of
    // which calls back into this object.
    flowLinks.dispatch = [this](CScriptBlock block, bool replay) { DispatchTag(std::move(block), replay); };
    flowLinks.findScenario = [this](const std::string& file) { return FindScenario(file); };
    flowLinks.callLua = [this](const std::string& function, const CScriptBlock::ParameterMap& parameters, bool fromSlot,
                               std::string& error) {
        // When Call returns true, the host's last error is copied into error and true is passed
        // on; when it returns false, false comes back and error is left untouched.
        if (!m_lua->Call(function, parameters, fromSlot)) return false;
        error = m_lua->GetLastError();
        return true;
    };
    m_flowTags = std::make_unique<CFlowTags>(*this, *m_messageTags, *m_modeTags, *m_soundTags, std::move(flowLinks));
    CSaveTags::CLinks saveLinks;
    // After a load restores state, SetLongPressForState runs; the restart link runs Start(true).
    saveLinks.stateRestored = [this] { SetLongPressForState(); };
    saveLinks.restart = [this] { Start(true); };
    m_saveTags = std::make_unique<CSaveTags>(*this, *m_tweenTags, std::move(saveLinks));
    m_varTags = std::make_unique<CVarTags>(
        *this, CVarSources{m_window, *m_backlogTags, [this] { return NextRandom(); }, *m_soundTags});
    // The debug tags get a fresh actor factory for each root they ask for, and a way to run
    // ReadScenariosAgain.
    m_debugTags = std::make_unique<CDebugTags>(
        *this, [this](const std::string& root) { return std::make_shared<CDebugActorFactory>(this, root); },
        [this] { ReadScenariosAgain(); });
    m_uiTags = std::make_unique<CUiTags>(*this, *m_touch);
    m_fileTags = std::make_unique<CFileTags>(*this);
    m_httpTags = std::make_unique<CHttpTags>(*this);
    // The tag table is filled only once every family pointer is set.
    FillTagTable();
    m_input->SetTouch(m_touch);
    m_variables->SetEncoding(m_scriptEncoding);
    // The variables learn the script encoding before a single quote is added as a further quote
    // character.
    m_variables->AddQuoteChar('\'');
    // The mixer is moved only here, after the sound tags were handed it, so they received it
    // before it is emptied.
    m_stage->GetVideo().SetMixer(std::move(mixer));
}

CVelisto::~CVelisto()
{
    // Clearing here frees the scenario blocks first; left alone they would outlive the tag
    // families, which are declared after them and so end before them.
    m_scenarios.clear();
    // The input keeps the touch object; drop that link before the touch leaves its window.
    m_input->SetTouch(nullptr);
}

const CEventTags& CVelisto::GetEventTags() const { return *m_eventTags; }

const CFlowTags& CVelisto::GetFlowTags() const { return *m_flowTags; }
void CVelisto::OnMouseMoved() { m_systemTags->OnMouseMoved(); }

std::int32_t CVelisto::GetDebugSkipTarget() const { return m_debugTags->GetSkipTarget(); }

// These callbacks dereference tag families that are still null when the initializer list calls
// this, so they may only fire once the constructor body has built them.
std::shared_ptr<CBackLog> CVelisto::MakeBackLog()
{
    CBackLog::CCallbacks callbacks;
    callbacks.playVoice = [this](const CScriptBlock& voice) { m_soundTags->PlayVoice(voice); };
    callbacks.gameArea = [this] { return m_stage->GetGameArea(); };
    // The font [fontinit] gives a message layer: the game's own, as its pages began.
    callbacks.pageFont = [this] { return m_messageTags->GetDefaultFont(); };
    return std::make_shared<CBackLog>(std::move(callbacks), m_stage->GetCurrentMessageLayer());
}

void CVelisto::Render() { m_stage->Render(); }

const std::string& CVelisto::GetMessageLayerId() const { return m_messageTags->GetMessageLayerId(); }

void CVelisto::MoveMessageLayer(const std::string& from, const std::string& to)
{
    // A rename to the same name changes nothing, so the three families are not told.
    if (from == to) return;
    m_messageTags->MoveMessageLayer(from, to);
    m_modeTags->MoveMessageLayer(from, to);
    m_backlogTags->MoveMessageLayer(from, to);
}

bool CVelisto::IsSkipping() const
{
    const CModeTags::CModeState& modes = m_modeTags->GetModes();
    // A skip is on when skipping is allowed and a command or control skip is active, or whenever a
    // debug skip target is set, regardless of the allowance.
    return (modes.skipAllowed && (modes.commandSkip || modes.controlSkip)) || GetDebugSkipTarget() != 0;
}

int CVelisto::GetPowerSaving() const { return m_stage->GetPowerSaving(); }

void CVelisto::SetPowerSaving(int value) { m_stage->SetPowerSaving(value); }

void CVelisto::RequestFrame() { m_stage->RequestFrame(); }

std::int32_t CVelisto::NextRandom()
{
    // A copy of the distribution draws, so its own state never carries between calls.
    auto distribution = m_randomDistribution;
    // Values run from 0 to 65535 inclusive.
    return distribution(m_randomEngine);
}

bool CVelisto::AtPageEnd() const
{
    // A missing scenario, a negative index or an index past the end counts as no page end;
    // otherwise the block under the caret must be named rp.
    const ScriptBlockList* blocks = FindScenario(m_flow.caret.file);
    const std::int32_t index = m_flow.caret.index;
    return blocks && index >= 0 && static_cast<std::size_t>(index) < blocks->size() &&
        (*blocks)[static_cast<std::size_t>(index)]->GetName() == "rp";
}

const ScriptBlockList* CVelisto::FindScenario(const std::string& name) const
{
    auto found = m_scenarios.find(name);
    return found == m_scenarios.end() ? nullptr : &found->second;
}

bool CVelisto::FindLabel(const std::string& file, const std::string& label, std::int32_t& index) const
{
    const auto labels = m_labels.find(file);
    // index is written only on success, so callers keep their own default when a scenario or label
    // is missing.
    if (labels == m_labels.end()) return true;
    const auto found = labels->second.find(label);
    if (found == labels->second.end()) return true;
    index = found->second;
    return false;
}

std::string CVelisto::Utf8ToScriptText(const std::string& text) const
{
    // Only Shift JIS scripts are converted; any other encoding passes through unchanged, in both
    // directions.
    return m_scriptEncoding == ENCODING_SHIFT_JIS ? ConvertUtf8ToSjis(text) : text;
}

std::string CVelisto::ScriptTextToUtf8(const std::string& text) const
{
    return m_scriptEncoding == ENCODING_SHIFT_JIS ? ConvertSjisToUtf8(text) : text;
}

} // namespace velisto
