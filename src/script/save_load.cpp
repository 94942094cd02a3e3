// Loading a slot: the restart, the repair of positions a changed script moved, and the replay of records.
#include "core/save_data.h"

#include <algorithm>
#include <iterator>

#include "framework/contained_path.h"
#include "framework/file_util.h"
#include "framework/pack_file.h"
#include "framework/save_folder.h"
#include "script/velisto.h"
#include "tags/message_tags.h"
#include "tags/mode_tags.h"
#include "text/backlog.h"

namespace velisto {

namespace {

constexpr const char* kRepairFailed = "ロードデータの自己修復に失敗しました file:%s index:%d";
constexpr const char* kRepaired = "ロードデータを自己修復しました file:%s index:%d->%lu";

bool IsOneOf(const std::string& name, std::initializer_list<const char*> names)
{
    return std::any_of(names.begin(), names.end(), [&name](const char* candidate) { return name == candidate; });
}

bool IsLayerEventTag(const std::string& name)
{
    for (const char* prefix : {"seton", "delon"}) {
        if (name.compare(0, 5, prefix) != 0) continue;
        return IsOneOf(name.substr(5), {"click", "rollover", "rollout", "dragin", "drag", "dragout"});
    }
    return false;
}

// Nothing a slot restores ends a transition or a wait without a deadline (their tweens and wait flags
// are not part of it), so such a caret runs on rather than wait for ever.
bool WaitsForNothing(const CVelisto::CCaret& caret)
{
    return caret.state == CVelisto::STATUS_TRANSITION || (caret.state == CVelisto::STATUS_WAIT && caret.deadline == 0);
}

void RepairCaret(CVelisto& engine, CVelisto::CCaret& caret)
{
    // A cleared copy (run-time block, or a position past the end at saving) cannot be looked for.
    if (caret.block.GetLine() <= 0) return;
    const ScriptBlockList* blocks = engine.FindScenario(caret.file);
    if (!blocks || caret.index < 0 || static_cast<std::size_t>(caret.index) >= blocks->size()) {
        engine.Log(1, kRepairFailed, caret.file.c_str(), caret.index);
        return;
    }
    if ((*blocks)[static_cast<std::size_t>(caret.index)]->IsSame(caret.block)) return;
    for (std::size_t i = 0; i < blocks->size(); ++i) {
        if (!(*blocks)[i]->IsSame(caret.block)) continue;
        engine.Log(1, kRepaired, caret.file.c_str(), caret.index, static_cast<unsigned long>(i));
        caret.index = static_cast<std::int32_t>(i);
        return;
    }
    engine.Log(1, kRepairFailed, caret.file.c_str(), caret.index);
}

} // namespace

bool CSaveData::IsReplayable(RECORD_KIND kind, const std::string& tag)
{
    switch (kind) {
    case RECORD_PRINT:
        return IsOneOf(tag,
                       {"print", "rt", "scein", "sceout", "fontinit", "font", "/font", "prohibit", "indent",
                        "wordparts", "ruby", "/ruby", "link", "/link", "voice", "/voice"});
    case RECORD_LINE_SETTING: return IsOneOf(tag, {"prohibit", "indent", "wordparts"});
    case RECORD_LAYER:
        return IsOneOf(tag, {"lyc", "lyprop", "lyevent", "lydrag", "lyedit", "lytween", "anime", "video"}) ||
            IsLayerEventTag(tag);
    case RECORD_MUSIC: return IsOneOf(tag, {"splay", "sfadein", "sxfade"});
    case RECORD_SOUND_EFFECT: return IsOneOf(tag, {"seplay", "sefadein"});
    }
    return false;
}

bool CSaveData::LeavesGame(const std::string& tag)
{
    // A native call, a browser or another program, a file written or deleted, a network request or a save
    // sync, Lua text, and [tag], which builds any of them from its data.
    return IsOneOf(
        tag, {"callnative", "openbrowser", "file", "lysave", "savess", "httpget", "httppost", "unison", "lua", "tag"});
}

void CSaveData::MarkFromSlot(CScriptBlock& block)
{
    if (block.GetName() == "calllua" || block.GetParameter("handler") == "calllua") block.SetParameter(kFromSlot, "1");
}

bool CSaveData::IsOutsideGame(const std::string& name) const
{
    if (name.empty()) return false;
    const CVelisto& e = *m_engine;
    const int encoding = e.GetScriptEncoding();
    const std::string withExtension = name + ".iet";
    // An early refusal with its clear line, for what LoadScenario would not run: it decides on the file opened.
    CVelistoPackFile probe;
    std::string opened = name;
    std::string refusal;
    if (CVelisto::OpenScenarioFile(probe, opened, refusal) &&
        (!refusal.empty() || CSaveFolder::IsSharedName(withExtension, encoding)))
        return true;
    // The game's own scripts loaded these already.
    if (e.FindScenario(name) || e.FindScenario(withExtension)) return false;
    // Reads stay in the game folder and the save folder, however the name leads there: a save folder the
    // game folder links to elsewhere is the game's to read as much as one inside it.
    std::string resolved;
    const std::string game = CSaveFolder::GameFiles().GetSystemPath();
    return ResolveContainedPath(game, name, encoding, resolved) &&
        ResolvePathWithin(game, name, encoding, CSaveFolder::Saves().GetSystemPath(), resolved);
}

bool CSaveData::LoadSlot(int layout, const std::shared_ptr<CMemory>& archive, const std::string& file)
{
    std::string reason;
    CSerializer check;
    (void)check.Open(layout, archive);
    if (CheckSlot(check, reason)) {
        m_engine->Log(1, "%s: the slot is refused, %s; the game goes on where it was", file.c_str(), reason.c_str());
        return true;
    }
    CSerializer slot;
    (void)slot.Open(layout, archive);
    ReadSlot(slot);
    return false;
}

void CSaveData::ReplayBlock(RECORD_KIND kind, const CScriptBlock& block)
{
    // A channel whose last sound did not loop keeps an empty record: nothing to restore.
    if (block.GetName().empty()) return;
    // A slot is outside data: only the tags its record kind can hold are run from it, and a layer event
    // runs only a handler a slot may hold.
    if (!IsReplayable(kind, block.GetName())) {
        m_engine->Log(1, kNotReplayed, block.GetName().c_str());
        return;
    }
    // A layer's movie names its layer; without one it would play full screen and hold the game from a slot.
    if (kind == RECORD_LAYER && block.GetName() == "video" && block.GetParameter("id").empty()) {
        m_engine->Log(1, kNotReplayed, block.GetName().c_str());
        return;
    }
    if (block.HasParameter("handler") && LeavesGame(block.GetParameter("handler"))) {
        m_engine->Log(1, kNotReplayed, block.GetParameter("handler").c_str());
        return;
    }
    CScriptBlock marked(block);
    MarkFromSlot(marked);
    m_engine->DispatchTag(std::move(marked), true);
}

void CSaveData::ReadSlot(CSerializer& archive)
{
    ++m_slotReads;
    if (!m_engine) return;
    CVelisto& e = *m_engine;
    e.Start(true);
    std::vector<std::string> layered;
    ReadMembers(archive, layered);
    for (const CVelisto::CCaret& caret : e.GetCallStack()) {
        std::string name = caret.file;
        // A scenario that is gone is logged when its position is repaired below.
        (void)e.LoadScenario(name);
    }
    std::string name = e.GetCaret().file;
    (void)e.LoadScenario(name);
    RepairPositions();
    e.SetStatus(CVelisto::STATUS_LOADING);
    const std::string current = e.GetMessageLayerId();
    Replay(layered, current);
    e.LeaveMode();
    if (WaitsForNothing(e.GetCaret())) e.SetStatus(CVelisto::STATUS_RUNNING);
    for (CVelisto::CCaret& caret : e.GetCallStack()) {
        if (WaitsForNothing(caret)) caret.state = CVelisto::STATUS_RUNNING;
    }
    CModeTags& modes = e.GetModeTags();
    modes.SetAutoMode(false, false);
    modes.SetCommandSkip(false, false);
    modes.SetControlSkip(false);
}

void CSaveData::RepairPositions()
{
    for (CVelisto::CCaret& caret : m_engine->GetCallStack()) RepairCaret(*m_engine, caret);
    RepairCaret(*m_engine, m_engine->GetCaret());
}

void CSaveData::Replay(const std::vector<std::string>& layeredMessageLayers, const std::string& currentLayer)
{
    CVelisto& e = *m_engine;
    CStage& stage = e.GetStage();
    CMessageTags& messages = e.GetMessageTags();
    for (const std::string& name : layeredMessageLayers) stage.SetMessageLayer(name, 1);

    messages.RestoreFontStacks(m_records.fontStacks);
    for (const auto& [name, stack] : m_records.fontStacks) {
        if (stack.empty()) continue;
        messages.SelectMessageLayer(name);
        ApplyFontToLayer(*stage.GetCurrentMessageLayer(), stack.back());
    }

    // Replayed handlers may touch the records, so the walks go over copies.
    for (const TBlockMap& settings :
         {TBlockMap(m_records.prohibit), TBlockMap(m_records.lineSetting), TBlockMap(m_records.wordParts)}) {
        for (const auto& [name, block] : settings) {
            messages.SelectMessageLayer(name);
            ReplayBlock(RECORD_LINE_SETTING, block);
        }
    }

    const TBlockListMap printRecords = m_records.print;
    for (const auto& [name, blocks] : printRecords) {
        messages.SelectMessageLayer(name);
        bool hidden = false;
        for (const CScriptBlock& block : blocks) {
            if (block.GetName() == "scein")
                hidden = false;
            else if (block.GetName() == "sceout")
                hidden = true;
            else
                ReplayBlock(RECORD_PRINT, block);
        }
        const CMessageTags::CMessageEffects& effects = messages.GetMessageEffects();
        const auto& layer = stage.GetCurrentMessageLayer();
        layer->ShowNew(messages.CurrentList(hidden ? effects.hide : effects.show), true);
        if (hidden) layer->FinishShow();
    }
    messages.SelectMessageLayer(currentLayer);
    e.GetVariables().SetText("s.current_message_layer", currentLayer);

    // Layers first, then what is applied to them.
    const TBlockListMap layerRecords = m_records.layers;
    for (bool creating : {true, false}) {
        for (const auto& [id, blocks] : layerRecords) {
            for (const CScriptBlock& block : blocks) {
                if (IsOneOf(block.GetName(), {"lyc", "anime", "video"}) == creating) ReplayBlock(RECORD_LAYER, block);
            }
        }
    }

    for (const auto& [layer, glyph] : messages.GetGlyphSettings()) {
        for (const std::string* path : {&glyph.lineGlyphLayer, &glyph.pageGlyphLayer}) {
            if (path->empty()) continue;
            if (auto found = stage.FindByPath(*path)) found->SetVisible(false);
        }
    }

    if (m_records.bgmOn) ReplayBlock(RECORD_MUSIC, CScriptBlock(m_records.bgm));
    const TBlockMap seRecords = m_records.se;
    for (const auto& [channel, block] : seRecords) ReplayBlock(RECORD_SOUND_EFFECT, block);
}

} // namespace velisto
