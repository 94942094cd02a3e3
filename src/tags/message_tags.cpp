// Message layer tags: choosing the message layer, its effect lists, showing and hiding it, links and backlog writing.
#include <iterator>

#include "framework/tween.h"
#include "script/velisto.h"
#include "tags/tag_args.h"

namespace velisto {

namespace {

constexpr const char* kLayerChanged = "メッセージレイヤーが %s に変更されました。";
constexpr const char* kNoChgMsgPair = "対になるchgmsgタグが見つかりません。現在のメッセージレイヤーは %s です。";

using CTweenInfo = CTextLayer::CTweenInfo;

// The `param` words: the six properties, each also as a whole-block "entire" form.
constexpr const char* kEffectProperties[] = {"left", "top", "alpha", "xscale", "yscale", "rotate"};

// "none" is no easing; a word that names none of the thirty curves lies outside them and runs linearly.
constexpr int kNoEase = 0;
constexpr int kUnknownEase = EASE_COUNT;

int FindEffectEase(const std::string& name)
{
    if (name == "none") return kNoEase;
    const int ease = FindEase(name);
    return ease > 0 ? ease : kUnknownEase;
}

void SetEffectProperty(CTweenInfo& info, const std::string& param)
{
    static const std::string kEntire = "entire";
    const bool entire = param.compare(0, kEntire.size(), kEntire) == 0;
    const std::string name = entire ? param.substr(kEntire.size()) : param;
    info.property = CTweenInfo::PROPERTY_NONE;
    info.wholeBlock = false;
    for (int i = 0; i < static_cast<int>(std::size(kEffectProperties)); ++i) {
        if (name != kEffectProperties[i]) continue;
        info.property = i;
        info.wholeBlock = entire;
        return;
    }
}

// Opacity is written 0-255 and scales in percent; the effect moves the fraction.
float EffectDiff(int property, double written)
{
    if (property == CTweenInfo::PROPERTY_ALPHA) return tags::ToOpacity(written);
    if (property == CTweenInfo::PROPERTY_XSCALE || property == CTweenInfo::PROPERTY_YSCALE)
        return tags::ToScale(written);
    return static_cast<float>(written);
}

bool IsOutgoingList(const std::string& type)
{
    return type == "out" || type == "hide" || type == "backlog_down_out" || type == "backlog_up_out";
}

} // namespace

void CVelisto::TagChgMsg(CScriptBlock& block, bool)
{
    if (tags::ReadFlag(block, "stack", true)) m_text.messageLayerStack.push_back(m_text.messageLayer);
    const std::string id = block.HasParameter("id") ? block.GetParameter("id") : std::to_string(NextRandom());
    m_text.messageLayer = id;
    int place = 0;
    if (block.HasParameter("layered")) place = tags::ReadFlag(block, "layered", true) ? 1 : -1;
    m_stage->SetMessageLayer(id, place);
    // Out of the tree, the layer's [lyprop] records would replay onto a tree layer of the same name.
    if (place < 0) m_saveData->GetLayerRecords().erase(id);

    const auto stack = m_text.fontStacks.find(id);
    if (stack == m_text.fontStacks.end() || stack->second.empty()) {
        if (const auto& layer = m_stage->GetCurrentMessageLayer()) ApplyFontToLayer(*layer, m_text.defaultFont);
        m_text.fontStacks[id] = FontStack(1, m_text.defaultFont);
        m_saveData->GetFontStackRecords()[id] = m_text.fontStacks[id];
    }
    m_variables->SetText("s.current_message_layer", id);
    ScriptError(3, block, kLayerChanged, id.c_str());
    HideClickGlyph();
}

void CVelisto::TagChgMsgEnd(CScriptBlock& block, bool)
{
    if (m_text.messageLayerStack.empty()) {
        ScriptError(3, block, kNoChgMsgPair, m_text.messageLayer.c_str());
        return;
    }
    m_text.messageLayer = m_text.messageLayerStack.back();
    m_text.messageLayerStack.pop_back();
    m_stage->SetMessageLayer(m_text.messageLayer, 0);
    m_variables->SetText("s.current_message_layer", m_text.messageLayer);
    ScriptError(3, block, kLayerChanged, m_text.messageLayer.c_str());
    HideClickGlyph();
}

CVelisto::EffectList* CVelisto::FindEffectList(const std::string& type)
{
    const std::string& layer = m_text.messageLayer;
    if (type == "in") return &m_effects.in[layer];
    if (type == "out") return &m_effects.out[layer];
    if (type == "show") return &m_effects.show[layer];
    if (type == "hide") return &m_effects.hide[layer];
    if (type == "backlog_down_in") return &m_backLog->downIn;
    if (type == "backlog_down_out") return &m_backLog->downOut;
    if (type == "backlog_up_in") return &m_backLog->upIn;
    if (type == "backlog_up_out") return &m_backLog->upOut;
    return nullptr;
}

void CVelisto::TagSceTween(CScriptBlock& block, bool)
{
    const std::string mode = block.GetParameter("mode");
    if (mode != "init" && mode != "add") return;
    const std::string type = block.GetParameter("type");
    EffectList* list = FindEffectList(type);
    if (!list) return;
    if (mode == "init") {
        list->clear();
        return;
    }
    CTweenInfo info;
    SetEffectProperty(info, block.GetParameter("param"));
    info.ease = FindEffectEase(block.GetParameter("ease"));
    info.diff = EffectDiff(info.property, tags::ReadReal(block, "diff"));
    info.time = tags::ReadInt(block, block.HasParameter("time") ? "time" : "msec");
    info.delay = tags::ReadInt(block, "delay");
    info.random = tags::ReadFlag(block, "randomdelay", false);
    info.yoyo = 0;
    info.out = IsOutgoingList(type);
    list->push_back(info);
}

void CVelisto::ShowWithEffects(const CScriptBlock& block, bool replay, const std::map<std::string, EffectList>& lists)
{
    const auto& layer = m_stage->GetCurrentMessageLayer();
    if (layer && !tags::IsFastForwarding(GetDebugSkipTarget())) {
        layer->FinishShowAndRelayout();
        const auto found = lists.find(m_text.messageLayer);
        layer->ShowNew(found == lists.end() ? m_effects.none : found->second, false);
    }
    if (!replay) m_saveData->AppendPrintRecord(m_text.messageLayer, block);
}

void CVelisto::TagSceIn(CScriptBlock& block, bool replay) { ShowWithEffects(block, replay, m_effects.show); }

void CVelisto::TagSceOut(CScriptBlock& block, bool replay) { ShowWithEffects(block, replay, m_effects.hide); }

void CVelisto::TagLink(CScriptBlock& block, bool replay)
{
    // Recorded with its file, so a link replayed by a load still leads into the scenario it was made in.
    if (!block.HasParameter("file")) block.SetParameter("file", m_flow.caret.file);
    if (const auto& layer = m_stage->GetCurrentMessageLayer())
        layer->BeginLink(m_lifetime.Guard([this, target = CScriptBlock(block)] { (void)InvokeEvent(target); }));
    if (!replay) m_saveData->AppendPrintRecord(m_text.messageLayer, block);
}

void CVelisto::TagLinkEnd(CScriptBlock& block, bool replay)
{
    if (const auto& layer = m_stage->GetCurrentMessageLayer()) layer->EndLink();
    if (!replay) m_saveData->AppendPrintRecord(m_text.messageLayer, block);
}

void CVelisto::TagLinkEnable(CScriptBlock&, bool)
{
    if (const auto& layer = m_stage->GetCurrentMessageLayer()) layer->EnableLinks();
}

void CVelisto::TagLinkDisable(CScriptBlock&, bool)
{
    if (const auto& layer = m_stage->GetCurrentMessageLayer()) layer->DisableLinks();
}

void CVelisto::MoveMessageLayer(const std::string& from, const std::string& to)
{
    if (from == to) return;
    const auto move = [&](auto& map) { tags::MoveEntry(map, from, to); };
    m_stage->RenameMessageLayer(from, to);
    move(m_text.fontStacks);
    for (auto* lists : {&m_effects.in, &m_effects.out, &m_effects.show, &m_effects.hide}) move(*lists);
    move(m_glyphs.settings);
    move(m_modes.autoModeIndicators);
    move(m_backlogSettings.layers);
    if (m_backlogSettings.messageLayer == from) m_backlogSettings.messageLayer = to;
    for (std::string& id : m_text.messageLayerStack)
        if (id == from) id = to;
    if (m_text.messageLayer == from) {
        m_text.messageLayer = to;
        m_variables->SetText("s.current_message_layer", to);
    }
    // The current layer stays the one the current id names, should the entry at the new name have been it.
    m_stage->SetMessageLayer(m_text.messageLayer, 0);
}

void CVelisto::TagWriteBacklog(CScriptBlock& block, bool)
{
    m_backlogSettings.write = tags::ReadFlag(block, "mode", false);
}

} // namespace velisto
