// Message layer tags: choosing the message layer, its effect lists, showing and hiding it, links and backlog writing.
#include "tags/message_tags.h"

#include <iterator>
#include <utility>

#include "core/save_data.h"
#include "core/velisto_variables.h"
#include "display/velisto_layer.h"
#include "framework/lifetime_token.h"
#include "framework/tween.h"
#include "stage/stage.h"
#include "tags/backlog_tags.h"
#include "tags/tag_args.h"
#include "text/backlog.h"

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

// FindEase's result counts as a curve only when it is positive, and anything else becomes
// kUnknownEase. That is why "none" is tested first: it is the one word that yields kNoEase.
int FindEffectEase(const std::string& name)
{
    if (name == "none") return kNoEase;
    const int ease = FindEase(name);
    return ease > 0 ? ease : kUnknownEase;
}

// A leading "entire" is removed before the lookup. "entirealpha" gives the index of "alpha" (2)
// with wholeBlock true, and "alpha" gives 2 with wholeBlock false. A word that matches nothing,
// such as a bare "entire", leaves PROPERTY_NONE.
void SetEffectProperty(CTweenInfo& info, const std::string& param)
{
    static const std::string kEntire = "entire";
    // compare on a word shorter than six characters simply differs, so "top" is never taken for an
    // entire form.
    const bool entire = param.compare(0, kEntire.size(), kEntire) == 0;
    const std::string name = entire ? param.substr(kEntire.size()) : param;
    // Both fields are reset first, so an unmatched word leaves no earlier property in the info.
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
    // Left, top and rotate pass through as written, only narrowed to float.
    return static_cast<float>(written);
}

bool IsOutgoingList(const std::string& type)
{
    // These four lists clear text, so TagSceTween marks their entries as out. The in, show and
    // backlog in lists are not marked.
    return type == "out" || type == "hide" || type == "backlog_down_out" || type == "backlog_up_out";
}

} // namespace

// The glyph home layer is made once, from the stage's renderer and surface manager, and Restart
// does not replace it.
CMessageTags::CMessageTags(CTagContext& context, CBacklogTags& backlog, std::function<std::int32_t()> random)
    : m_context(context), m_backlog(backlog), m_random(std::move(random)),
      m_glyphHomeLayer(
          std::make_shared<CVelistoLayer>(context.GetStage().GetRenderer(), context.GetStage().GetSurfaceManager()))
{}

CMessageTags::~CMessageTags() = default;

void CMessageTags::Register(CTagTable& table)
{
    using F = CMessageTags;
    // Each row binds a tag name to a member handler called on this object. [linkreset] and
    // [linkenable] share one handler.
    const std::pair<const char*, void (F::*)(CScriptBlock&, bool)> rows[] = {
        {"print", &F::TagPrint},
        {"rt", &F::TagRt},
        {"rp", &F::TagRp},
        {"fontdefault", &F::TagFontDefault},
        {"fontinit", &F::TagFontInit},
        {"font", &F::TagFont},
        {"/font", &F::TagFontEnd},
        {"ruby", &F::TagRuby},
        {"/ruby", &F::TagRubyEnd},
        {"prohibit", &F::TagProhibit},
        {"indent", &F::TagIndent},
        {"wordparts", &F::TagWordParts},
        {"glyph", &F::TagGlyph},
        {"chgmsg", &F::TagChgMsg},
        {"/chgmsg", &F::TagChgMsgEnd},
        {"scetween", &F::TagSceTween},
        {"scein", &F::TagSceIn},
        {"sceout", &F::TagSceOut},
        {"link", &F::TagLink},
        {"/link", &F::TagLinkEnd},
        {"linkreset", &F::TagLinkEnable},
        {"linkenable", &F::TagLinkEnable},
        {"linkdisable", &F::TagLinkDisable},
        {"writebacklog", &F::TagWriteBacklog},
    };
    for (const auto& [name, handler] : rows) table.Add(name, *this, handler);
}

void CMessageTags::Restart()
{
    // The defaults bring fontStacks back to its two entries, "" and "backlog", each holding one
    // default font. The ids, stack and all effect lists are emptied.
    m_text = CMessageText();
    m_effects = CMessageEffects();
    m_glyphs = CGlyphState();
}

const CMessageTags::FontStack& CMessageTags::GetFontStack(const std::string& layer) const
{
    // A static empty stack gives unknown layers a reference that outlives the call.
    static const FontStack kNoFonts;
    const auto found = m_text.fontStacks.find(layer);
    return found == m_text.fontStacks.end() ? kNoFonts : found->second;
}

const CMessageTags::EffectList& CMessageTags::CurrentList(const std::map<std::string, EffectList>& lists) const
{
    // This is a lookup only, so asking about a layer creates no entry. The fallback is the member
    // list none, which stays empty unless something fills it.
    const auto found = lists.find(m_text.messageLayer);
    return found == lists.end() ? m_effects.none : found->second;
}

void CMessageTags::ShowTypeIn()
{
    auto layer = m_context.GetStage().GetCurrentMessageLayer();
    if (!layer) return;
    // While skipping, the in list is passed over, so the reveal runs with no effects.
    layer->ShowNew(m_context.IsSkipping() ? m_effects.none : CurrentList(m_effects.in), true);
}

void CMessageTags::HideMessageLayer()
{
    auto layer = m_context.GetStage().GetCurrentMessageLayer();
    // Links go off before the hide and come back on in ShowMessageLayer. The running show is
    // finished before the new list starts.
    layer->DisableLinks();
    layer->FinishShowAndRelayout();
    layer->ShowNew(CurrentList(m_effects.hide), false);
}

void CMessageTags::ShowMessageLayer()
{
    auto layer = m_context.GetStage().GetCurrentMessageLayer();
    layer->EnableLinks();
    layer->FinishShowAndRelayout();
    layer->ShowNew(CurrentList(m_effects.show), false);
}

void CMessageTags::SelectMessageLayer(const std::string& id)
{
    // Place 0 is passed, and unlike TagChgMsg this leaves the stack, the status variable and the
    // font stacks alone.
    m_context.GetStage().SetMessageLayer(id, 0);
    m_text.messageLayer = id;
}

void CMessageTags::TagChgMsg(CScriptBlock& block, bool)
{
    // "stack" defaults to true, so each [chgmsg] pushes the layer it leaves, and [/chgmsg] pops
    // it.
    if (tags::ReadFlag(block, "stack", true)) m_text.messageLayerStack.push_back(m_text.messageLayer);
    // Without an id, the layer is named by the decimal text of a draw: 4821 gives "4821". A draw
    // that equals an existing id selects that layer.
    const std::string id = block.HasParameter("id") ? block.GetParameter("id") : std::to_string(m_random());
    m_text.messageLayer = id;
    int place = 0;
    // place stays 0 when layered is absent, becomes 1 for a true flag and -1 for a false one.
    if (block.HasParameter("layered")) place = tags::ReadFlag(block, "layered", true) ? 1 : -1;
    m_context.GetStage().SetMessageLayer(id, place);
    // Out of the tree, the layer's [lyprop] records would replay onto a tree layer of the same name.
    if (place < 0) m_context.GetSaveData().GetLayerRecords().erase(id);

    const auto stack = m_text.fontStacks.find(id);
    // A layer with no stack, or an empty one, starts with one copy of the default font. That font
    // is applied to the layer if one exists and is mirrored into the save data's font stack
    // records.
    if (stack == m_text.fontStacks.end() || stack->second.empty()) {
        if (const auto& layer = m_context.GetStage().GetCurrentMessageLayer())
            ApplyFontToLayer(*layer, m_text.defaultFont);
        m_text.fontStacks[id] = FontStack(1, m_text.defaultFont);
        m_context.GetSaveData().GetFontStackRecords()[id] = m_text.fontStacks[id];
    }
    m_context.GetVariables().SetText("s.current_message_layer", id);
    m_context.ScriptError(3, block, kLayerChanged, id.c_str());
    // The shown glyph belonged to the layer just left.
    HideClickGlyph();
}

void CMessageTags::TagChgMsgEnd(CScriptBlock& block, bool)
{
    // Without a matching [chgmsg], the mismatch is reported and the layer stays as it is.
    if (m_text.messageLayerStack.empty()) {
        m_context.ScriptError(3, block, kNoChgMsgPair, m_text.messageLayer.c_str());
        return;
    }
    m_text.messageLayer = m_text.messageLayerStack.back();
    m_text.messageLayerStack.pop_back();
    // Place 0 is passed, and the popped layer's font stack is not re-seeded.
    m_context.GetStage().SetMessageLayer(m_text.messageLayer, 0);
    m_context.GetVariables().SetText("s.current_message_layer", m_text.messageLayer);
    m_context.ScriptError(3, block, kLayerChanged, m_text.messageLayer.c_str());
    HideClickGlyph();
}

CMessageTags::EffectList* CMessageTags::FindEffectList(const std::string& type)
{
    const std::string& layer = m_text.messageLayer;
    // operator[] creates an empty list for the current layer on first use. So even [scetween
    // mode=init] gives the layer its own list, which then replaces the fallback.
    if (type == "in") return &m_effects.in[layer];
    if (type == "out") return &m_effects.out[layer];
    if (type == "show") return &m_effects.show[layer];
    if (type == "hide") return &m_effects.hide[layer];
    // The backlog lists belong to the backlog pages and are shared, not kept per message layer.
    if (type == "backlog_down_in") return &m_backlog.GetPages().downIn;
    if (type == "backlog_down_out") return &m_backlog.GetPages().downOut;
    if (type == "backlog_up_in") return &m_backlog.GetPages().upIn;
    if (type == "backlog_up_out") return &m_backlog.GetPages().upOut;
    return nullptr;
}

void CMessageTags::TagSceTween(CScriptBlock& block, bool)
{
    const std::string mode = block.GetParameter("mode");
    // Any other mode, or a type FindEffectList does not know, leaves every list untouched.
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
    // time wins over msec: time=500 msec=300 reads 500. msec is used only when time is absent.
    info.time = tags::ReadInt(block, block.HasParameter("time") ? "time" : "msec");
    info.delay = tags::ReadInt(block, "delay");
    info.random = tags::ReadFlag(block, "randomdelay", false);
    info.yoyo = 0;
    // The out flag follows the list's name, not a parameter.
    info.out = IsOutgoingList(type);
    list->push_back(info);
}

void CMessageTags::ShowWithEffects(const CScriptBlock& block, bool replay,
                                   const std::map<std::string, EffectList>& lists)
{
    const auto& layer = m_context.GetStage().GetCurrentMessageLayer();
    // While fast forwarding to the debug skip target, no effect plays, but the block is still
    // recorded.
    if (layer && !tags::IsFastForwarding(m_context.GetDebugSkipTarget())) {
        layer->FinishShowAndRelayout();
        layer->ShowNew(CurrentList(lists), false);
    }
    RecordPrint(block, replay);
}

// [scein] plays the show lists and [sceout] the hide lists.
void CMessageTags::TagSceIn(CScriptBlock& block, bool replay) { ShowWithEffects(block, replay, m_effects.show); }

void CMessageTags::TagSceOut(CScriptBlock& block, bool replay) { ShowWithEffects(block, replay, m_effects.hide); }

void CMessageTags::TagLink(CScriptBlock& block, bool replay)
{
    // Recorded with its file, so a link replayed by a load still leads into the scenario it was made in.
    if (!block.HasParameter("file")) block.SetParameter("file", m_context.GetCaret().file);
    // The callback holds its own copy of the block, because the parameter is only a reference.
    // InvokeEvent's result is dropped.
    if (const auto& layer = m_context.GetStage().GetCurrentMessageLayer())
        layer->BeginLink(m_context.GetLifetime().Guard(
            [this, target = CScriptBlock(block)] { (void)m_context.InvokeEvent(target); }));
    // The block is recorded even when there is no message layer to draw the link on.
    RecordPrint(block, replay);
}

void CMessageTags::TagLinkEnd(CScriptBlock& block, bool replay)
{
    if (const auto& layer = m_context.GetStage().GetCurrentMessageLayer()) layer->EndLink();
    RecordPrint(block, replay);
}

// Without a current message layer, this and [linkdisable] do nothing.
void CMessageTags::TagLinkEnable(CScriptBlock&, bool)
{
    if (const auto& layer = m_context.GetStage().GetCurrentMessageLayer()) layer->EnableLinks();
}

void CMessageTags::TagLinkDisable(CScriptBlock&, bool)
{
    if (const auto& layer = m_context.GetStage().GetCurrentMessageLayer()) layer->DisableLinks();
}

void CMessageTags::MoveMessageLayer(const std::string& from, const std::string& to)
{
    // Renaming a layer to its own name changes nothing.
    if (from == to) return;
    const auto move = [&](auto& map) { tags::MoveEntry(map, from, to); };
    CStage& stage = m_context.GetStage();
    stage.RenameMessageLayer(from, to);
    move(m_text.fontStacks);
    // Only the per-layer effect maps move. The backlog lists are not keyed by layer.
    for (auto* lists : {&m_effects.in, &m_effects.out, &m_effects.show, &m_effects.hide}) move(*lists);
    move(m_glyphs.settings);
    // Every stacked occurrence is renamed, so a later [/chgmsg] returns to the new name.
    for (std::string& id : m_text.messageLayerStack)
        if (id == from) id = to;
    if (m_text.messageLayer == from) {
        m_text.messageLayer = to;
        m_context.GetVariables().SetText("s.current_message_layer", to);
    }
    // The current layer stays the one the current id names, should the entry at the new name have been it.
    stage.SetMessageLayer(m_text.messageLayer, 0);
}

void CMessageTags::TagWriteBacklog(CScriptBlock& block, bool)
{
    // mode defaults to false, so [writebacklog] with no mode turns writing off.
    m_backlog.SetBacklogWriting(tags::ReadFlag(block, "mode", false));
}

} // namespace velisto
