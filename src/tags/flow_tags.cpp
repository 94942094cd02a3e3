// Flow-control tags and the position operations behind them: jumps, calls, returns and waits.
#include "script/velisto.h"

#include <algorithm>
#include <vector>

#include "framework/script_attributes.h"
#include "framework/string_util.h"
#include "framework/system_util.h"
#include "tags/system_tags.h"

namespace velisto {

namespace {

constexpr const char* kNotFound = "指定された場所は見つかりません。";
constexpr const char* kBadParameter = "パラメータが不正です。";

} // namespace

bool CVelisto::Jump(const std::string& label, const std::string& file)
{
    std::string name = file.empty() ? m_flow.caret.file : file;
    if (LoadScenario(name)) return true;
    std::int32_t index = 0;
    if (!label.empty()) {
        const auto& labels = m_labels[name];
        auto found = labels.find(label);
        if (found == labels.end()) return true;
        index = found->second;
    }
    m_flow.caret = CCaret(name, index);
    HideClickGlyph();
    return false;
}

bool CVelisto::CallLabel(const std::string& file, const std::string& label)
{
    if (m_flow.callStack.size() >= kMaxCallDepth) return true;
    m_flow.callStack.push_back(m_flow.caret);
    if (Jump(label, file)) {
        m_flow.callStack.pop_back();
        return true;
    }
    m_systemTags->OnCall();
    m_variables->PushLocalFrame();
    return false;
}

bool CVelisto::Return()
{
    if (m_flow.callStack.empty()) return true;
    m_flow.caret = std::move(m_flow.callStack.back());
    m_flow.callStack.pop_back();
    m_touch->SetLongPressEnabled(m_modes.autoModeAllowed && m_flow.caret.state == STATUS_CLICK_WAIT);
    m_variables->PopLocalFrame();
    m_systemTags->OnReturn();
    return false;
}

void CVelisto::TagGoto(CScriptBlock& block, bool)
{
    m_flow.caret.index = attributes::ReadInt(block, CScriptBlock::kJumpParameter);
}

void CVelisto::TagIf(CScriptBlock& block, bool)
{
    if (attributes::ReadInt(block, "estimate") != 0) return;
    if (block.HasParameter(CScriptBlock::kJumpParameter)) {
        m_flow.caret.index = attributes::ReadInt(block, CScriptBlock::kJumpParameter);
        return;
    }
    // A conditional the parser never saw closed has no target: going to block 0 would restart
    // the scenario forever, so the scenario ends here instead.
    ScriptError(1, block, "%s", "this block is never closed; the scenario ends here");
    const ScriptBlockList* blocks = FindScenario(m_flow.caret.file);
    m_flow.caret.index = blocks ? static_cast<std::int32_t>(blocks->size()) : 0;
}

void CVelisto::TagJump(CScriptBlock& block, bool)
{
    if (Jump(block.GetParameter("label"), block.GetParameter("file"))) ScriptError(1, block, "%s", kNotFound);
}

bool CVelisto::CallDepthFull(const CScriptBlock& block)
{
    if (m_flow.callStack.size() < kMaxCallDepth) return false;
    ScriptError(1, block, "calls nest %zu deep; this call is not made and the script goes on", kMaxCallDepth);
    return true;
}

void CVelisto::TagCall(CScriptBlock& block, bool)
{
    if (CallDepthFull(block)) return;
    if (CallLabel(block.GetParameter("file"), block.GetParameter("label"))) ScriptError(1, block, "%s", kNotFound);
}

void CVelisto::TagReturn(CScriptBlock&, bool)
{
    if (Return()) SetStatus(STATUS_END);
}

void CVelisto::TagExit(CScriptBlock&, bool) { SetStatus(STATUS_END); }

void CVelisto::ShowTypeIn()
{
    auto layer = m_stage->GetCurrentMessageLayer();
    if (!layer) return;
    if (IsSkipping()) {
        layer->ShowNew(m_effects.none, true);
        return;
    }
    auto found = m_effects.in.find(m_text.messageLayer);
    layer->ShowNew(found == m_effects.in.end() ? m_effects.none : found->second, true);
}

void CVelisto::TagStop(CScriptBlock&, bool)
{
    ShowTypeIn();
    SetStatus(STATUS_STOPPED);
    if (m_modes.stopAutoModeByStop) SetAutoMode(false, false);
}

void CVelisto::TagClickWait(CScriptBlock&, bool)
{
    ShowTypeIn();
    SetStatus(STATUS_CLICK_WAIT);
}

void CVelisto::TagWait(CScriptBlock& block, bool)
{
    const std::int32_t input = attributes::ReadInt(block, "input");
    if (input == 2 && IsSkipping()) return;
    if (block.HasParameter("se")) {
        const std::string channelName = block.GetParameter("se");
        auto channel = m_channels.seChannelNames.find(channelName);
        if (channel == m_channels.seChannelNames.end()) return;
        if (!block.HasParameter("time")) {
            m_flow.caret.soundEffectWait = true;
            m_flow.caret.soundEffectChannelName = channelName;
            m_flow.caret.soundEffectChannel = channel->second;
        } else {
            auto player = m_sePlayers->FindChannel(channel->second);
            if (!player || player->GetStartTime() == 0) return;
            m_flow.caret.timeWait = true;
            m_flow.caret.deadline =
                player->GetStartTime() + static_cast<std::uint32_t>(attributes::ReadInt(block, "time"));
        }
    } else if (block.HasParameter("video")) {
        m_flow.caret.videoWait = true;
        m_flow.caret.videoLayerName = block.GetParameter("video");
    } else {
        switch (attributes::ReadInt(block, "scenario")) {
        case 1:
            m_flow.caret.textWait = true;
            ShowTypeIn();
            break;
        case 2: m_flow.caret.effectWait = true; break;
        default:
            m_flow.caret.timeWait = true;
            m_flow.caret.deadline = GetTime() + static_cast<std::uint32_t>(attributes::ReadInt(block, "time"));
            ShowTypeIn();
            break;
        }
    }
    SetStatus(input == 1 ? STATUS_CLICK_WAIT : STATUS_WAIT);
}

void CVelisto::TagTag(CScriptBlock& block, bool replay)
{
    std::vector<std::string> pieces;
    SplitStringEscaped(block.GetParameter("data"), pieces, ",", "\\", m_scriptEncoding);
    if (pieces.empty() || pieces.size() % 2 == 0) {
        ScriptError(1, block, "%s", kBadParameter);
        return;
    }
    CScriptBlock made(pieces[0]);
    for (std::size_t i = 1; i + 1 < pieces.size(); i += 2) made.SetParameter(pieces[i], pieces[i + 1]);
    DispatchTag(made, replay);
}

void CVelisto::TagCallLua(CScriptBlock& block, bool)
{
    // The mark of a slot's block is no attribute of the call.
    const bool fromSlot = block.GetParameters().erase(CSaveData::kFromSlot) != 0;
    const std::string function = block.GetParameter("function");
    const CScriptBlock::ParameterMap& parameters = block.GetParameters();
    if (fromSlot ? m_lua->CallGameFunction(function, parameters) : m_lua->CallFunction(function, parameters)) {
        ScriptError(1, block, "%s", m_lua->GetLastError().c_str());
    }
}

void CVelisto::TagCallNative(CScriptBlock& block, bool)
{
    const std::string module = block.GetParameter("module");
    std::string result;
    if (IsAcceptedNativeModuleName(module)) {
        result = CallNativeFunction(module, block.GetParameter("method"), block.GetParameter("param"));
    } else {
        ScriptError(1, block, "%s", "a native module is named by its bare file name in the game folder");
    }
    m_variables->SetText(block.GetParameter("result"), result);
}

void CVelisto::TagMacroAdd(CScriptBlock& block, bool)
{
    const std::string file = block.GetParameter("file");
    std::vector<std::string>& files = m_flow.macroFiles;
    if (std::find(files.begin(), files.end(), file) == files.end()) files.push_back(file);
}

void CVelisto::TagMacroDel(CScriptBlock& block, bool)
{
    auto found = std::find(m_flow.macroFiles.begin(), m_flow.macroFiles.end(), block.GetParameter("file"));
    if (found != m_flow.macroFiles.end()) m_flow.macroFiles.erase(found);
}

void CVelisto::TagIgnore(CScriptBlock&, bool) {}

} // namespace velisto
