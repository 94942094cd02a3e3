// The slot archive: every member a load needs, written and read back in one fixed order of keys.
#include "script/save_data.h"

#include <algorithm>
#include <iterator>

#include "text/backlog.h"
#include "script/velisto.h"

namespace velisto {

namespace {

enum : std::uint32_t {
    KEY_AUTOMODE_ALLOWED = 1, KEY_SKIP_ALLOWED = 2, KEY_CARET = 3, KEY_CALL_STACK = 4, KEY_AUTOSAVE_MODE = 5,
    KEY_RCLICK_ALLOWED = 6, KEY_IN_RCLICK = 7, KEY_RCLICK_DEPTH = 8, KEY_DEBUG_MODE = 9, KEY_MESSAGE_LAYER = 11,
    KEY_MESSAGE_LAYER_STACK = 12, KEY_EFFECTS_IN = 13, KEY_EFFECTS_OUT = 14, KEY_HIDE_ALLOWED = 15,
    KEY_HIDE_LAYERS = 16, KEY_BACKLOG_ALLOWED = 17, KEY_GLYPHS = 18, KEY_AUTOMODE_ICONS = 19,
    KEY_BACKLOG_LAYERS = 20, KEY_PRINT = 24, KEY_FONT_STACKS = 25, KEY_LAYERS = 26, KEY_BGM_ON = 28,
    KEY_BGM = 29, KEY_VARIABLES = 30, KEY_BACKLOG = 31, KEY_DIRECTION_EVENT = 33, KEY_HOOK_ENTER_FRAME = 34,
    KEY_AUTOMODE_SE = 35, KEY_MACRO_FILES = 36, KEY_BACKLOG_HIDE_LAYERS = 37, KEY_HOOK_CLICK_WAIT_IN = 38,
    KEY_DEBUG_LEVEL = 39, KEY_MODE_EVENTS = 40, KEY_HOOK_CLICK_WAIT_OUT = 50, KEY_RCLICK_FILE = 51,
    KEY_BACKLOG_WRITE = 52, KEY_SE = 53, KEY_KEY_EVENTS = 56, KEY_STOP_AUTO_BY_CLICK = 57,
    KEY_STOP_AUTO_BY_STOP = 58, KEY_EFFECTS_SHOW = 59, KEY_EFFECTS_HIDE = 60, KEY_INCLUDE_FONT = 61,
    KEY_BACKLOG_MESSAGE_LAYER = 62, KEY_DEFAULT_FONT = 63, KEY_LAYERED = 64, KEY_KEY_CONFIG = 65,
    KEY_PROHIBIT = 66, KEY_PENDING_PROHIBIT = 67, KEY_SKIP_UNREAD = 68, KEY_HOOK_SAVE = 69, KEY_HOOK_LOAD = 70,
    KEY_READ_TRACKING = 71, KEY_AUTOMODE_ON = 72, KEY_COMMANDSKIP_ON = 73, KEY_CONTROLSKIP_ON = 74,
    KEY_LINE_SETTING = 75, KEY_PENDING_LINE_SETTING = 76, KEY_WINDOW_BUTTON_EVENT = 77,
    KEY_KEY_REPEAT_EVENTS = 78, KEY_MOUSE_HIDE_TIME = 79, KEY_HOOK_DEBUG_SKIP_OUT = 80, KEY_AVOID_FILE = 81,
    KEY_AVOID_WINDOW_BUTTON = 82, KEY_WINDOW_BUTTON_EVENTS = 83, KEY_WORD_PARTS = 84, KEY_PENDING_WORD_PARTS = 85,
};

// Every stored name, text and count takes at least 4 bytes.
constexpr std::uint32_t kMinEntry = 4;

template <class TTexts>
void WriteTexts(CSerializer& archive, const TTexts& texts, std::uint32_t key)
{
    archive.BeginValue(key, false);
    archive.WriteCount(texts.size());
    for (const std::string& text : texts) archive.WriteString(text, 0);
}

template <class TTexts>
void ReadTexts(CSerializer& archive, TTexts& texts, std::uint32_t key)
{
    if (archive.EnterBlock(key, false)) return;
    texts.clear();
    std::uint32_t count = 0;
    if (archive.ReadCount(count, kMinEntry)) return;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string text;
        if (archive.ReadString(text, 0)) return;
        texts.insert(texts.end(), std::move(text));
    }
}

// Name, then whatever write puts down for the value; read returns true to stop at damaged data.
template <class TMap, class TWrite>
void WriteNamed(CSerializer& archive, const TMap& map, std::uint32_t key, TWrite write)
{
    archive.BeginValue(key, false);
    archive.WriteCount(map.size());
    for (const auto& [name, value] : map) {
        archive.WriteString(name, 0);
        write(value);
    }
}

template <class TMap, class TRead>
void ReadNamed(CSerializer& archive, TMap& map, std::uint32_t key, TRead read)
{
    if (archive.EnterBlock(key, false)) return;
    map.clear();
    std::uint32_t count = 0;
    if (archive.ReadCount(count, kMinEntry)) return;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string name;
        if (archive.ReadString(name, 0)) return;
        if (read(map[name])) return;
    }
}

template <class TMap>
void WriteObjectMap(CSerializer& archive, const TMap& map, std::uint32_t key)
{
    WriteNamed(archive, map, key, [&archive](const ISerializable& value) { archive.SaveElement(value); });
}

template <class TMap>
void ReadObjectMap(CSerializer& archive, TMap& map, std::uint32_t key)
{
    ReadNamed(archive, map, key, [&archive](ISerializable& value) { return archive.LoadObject(value, 0); });
}

void WriteEffectMap(CSerializer& archive, const std::map<std::string, CVelisto::EffectList>& map, std::uint32_t key)
{
    WriteNamed(archive, map, key, [&archive](const CVelisto::EffectList& list) {
        archive.BeginValue(0, false);
        archive.WriteCount(list.size());
        for (const CTextLayer::CTweenInfo& info : list)
            WriteExtensionValue(archive, boost::any(const_cast<CTextLayer::CTweenInfo*>(&info)));
    });
}

void ReadEffectMap(CSerializer& archive, std::map<std::string, CVelisto::EffectList>& map, std::uint32_t key)
{
    ReadNamed(archive, map, key, [&archive](CVelisto::EffectList& list) {
        list.clear();
        std::uint32_t count = 0;
        if (archive.ReadCount(count, 0)) return true;
        for (std::uint32_t i = 0; i < count; ++i) {
            CTextLayer::CTweenInfo info;
            boost::any holder(&info);
            if (ReadExtensionValue(archive, holder)) return true;
            list.push_back(info);
        }
        return false;
    });
}

void WriteBlockMap(CSerializer& archive, const std::map<std::int32_t, CScriptBlock>& map, std::uint32_t key)
{
    archive.BeginValue(key, false);
    archive.WriteCount(map.size());
    for (const auto& [id, block] : map) {
        archive.WriteValue32(static_cast<std::uint32_t>(id), 0);
        archive.SaveElement(block);
    }
}

void ReadBlockMap(CSerializer& archive, std::map<std::int32_t, CScriptBlock>& map, std::uint32_t key)
{
    if (archive.EnterBlock(key, false)) return;
    map.clear();
    std::uint32_t count = 0;
    if (archive.ReadCount(count, kMinEntry)) return;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::int32_t id = 0;
        if (archive.ReadValue32(id, 0) || archive.LoadObject(map[id], 0)) return;
    }
}

// A hook from a slot may only name a plain global function: no fields, methods or expressions.
void ReadHookName(CVelisto& engine, CSerializer& archive, std::string& hook, std::uint32_t key)
{
    std::string name;
    if (archive.ReadString(name, key)) return;
    const bool plain = std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    }) && (name.empty() || !(name[0] >= '0' && name[0] <= '9'));
    if (plain) {
        hook = name;
        return;
    }
    engine.Log(1, "セーブデータのフック名が不正です: %s", name.c_str());
    hook.clear();
}

// What CCaret::Save can write: a wait is stored as running and a mode as the state it was entered from, so
// a caret holds no mode, no loading state and no end, whose ends a load never restores.
bool IsRestorableCaret(const CVelisto::CCaret& caret)
{
    const auto live = [](std::int32_t state) {
        return state >= CVelisto::STATUS_RUNNING && state <= CVelisto::STATUS_DIALOG;
    };
    return caret.state >= CVelisto::STATUS_RUNNING && caret.state <= CVelisto::STATUS_WAIT &&
           live(caret.previousState) && caret.index >= 0;
}

// The block copy of a caret follows the scenario as it is now, so a load can find a moved position.
void RefreshBlockCopy(CVelisto& engine, CVelisto::CCaret& caret)
{
    const ScriptBlockList* blocks = engine.FindScenario(caret.file);
    if (blocks && caret.index >= 0 && static_cast<std::size_t>(caret.index) < blocks->size())
        caret.block = *(*blocks)[static_cast<std::size_t>(caret.index)];
    else
        caret.block = CScriptBlock();
}


// Puts each member down under its key.
class CSlotWriter {
public:
    explicit CSlotWriter(CSerializer& archive) : m_archive(archive) {}

    void Flag(bool& value, std::uint32_t key) { m_archive.WriteBool(value, key); }
    template <class TNumber>
    void Number(TNumber& value, std::uint32_t key) { m_archive.WriteValue32(value, key); }
    void Text(std::string& value, std::uint32_t key) { m_archive.WriteString(value, key); }
    void GameFile(std::string& value, std::uint32_t key) { m_archive.WriteString(value, key); }
    void Hook(std::string& value, std::uint32_t key) { m_archive.WriteString(value, key); }
    template <class TTexts>
    void Texts(TTexts& texts, std::uint32_t key) { WriteTexts(m_archive, texts, key); }
    template <class TTexts>
    void GameFiles(TTexts& texts, std::uint32_t key) { WriteTexts(m_archive, texts, key); }
    void Object(ISerializable& object, std::uint32_t key) { m_archive.SaveObject(object, key); }
    void Caret(CVelisto::CCaret& caret, std::uint32_t key) { m_archive.SaveObject(caret, key); }
    void Carets(std::deque<CVelisto::CCaret>& carets, std::uint32_t key) { m_archive.SaveObjects(carets, key); }
    void Event(CScriptBlock& block, std::uint32_t key) { m_archive.SaveObject(block, key); }
    void Events(std::map<std::int32_t, CScriptBlock>& map, std::uint32_t key) { WriteBlockMap(m_archive, map, key); }
    template <class TMap>
    void ObjectMap(TMap& map, std::uint32_t key) { WriteObjectMap(m_archive, map, key); }
    void EffectMap(std::map<std::string, CVelisto::EffectList>& map, std::uint32_t key)
    {
        WriteEffectMap(m_archive, map, key);
    }
    void BlockLists(CSaveData::TBlockListMap& map, std::uint32_t key)
    {
        WriteNamed(m_archive, map, key,
                   [this](const CSaveData::TBlockList& blocks) { SaveBlockVector(m_archive, blocks); });
    }
    void FontStacks(std::map<std::string, CSaveData::TFontStack>& map, std::uint32_t key)
    {
        WriteNamed(m_archive, map, key,
                   [this](const CSaveData::TFontStack& stack) { SaveFontPropertyDeque(m_archive, stack); });
    }

private:
    CSerializer& m_archive;
};

// Reads each member back from its key; a missing key keeps the restarted value. Blocks a slot may not run
// (queued blocks and event handlers off the allow-lists) are dropped as they come in.
class CSlotReader {
public:
    CSlotReader(CSerializer& archive, CVelisto& engine, const CSaveData& data)
        : m_archive(archive), m_engine(engine), m_data(data)
    {
    }

    void Flag(bool& value, std::uint32_t key) { m_archive.ReadBool(value, key); }
    template <class TNumber>
    void Number(TNumber& value, std::uint32_t key) { m_archive.ReadValue32(value, key); }
    void Text(std::string& value, std::uint32_t key) { m_archive.ReadString(value, key); }
    void GameFile(std::string& value, std::uint32_t key) { m_archive.ReadString(value, key); }
    void Hook(std::string& value, std::uint32_t key) { ReadHookName(m_engine, m_archive, value, key); }
    template <class TTexts>
    void Texts(TTexts& texts, std::uint32_t key) { ReadTexts(m_archive, texts, key); }
    template <class TTexts>
    void GameFiles(TTexts& texts, std::uint32_t key) { ReadTexts(m_archive, texts, key); }
    void Object(ISerializable& object, std::uint32_t key) { m_archive.LoadObject(object, key); }
    void Caret(CVelisto::CCaret& caret, std::uint32_t key)
    {
        m_archive.LoadObject(caret, key);
        DropPending(caret);
    }
    void Carets(std::deque<CVelisto::CCaret>& carets, std::uint32_t key)
    {
        m_archive.LoadObjects(carets, key);
        for (CVelisto::CCaret& caret : carets) DropPending(caret);
    }
    void Event(CScriptBlock& block, std::uint32_t key)
    {
        m_archive.LoadObject(block, key);
        if (IsRefusedEvent(block)) block = CScriptBlock();
    }
    void Events(std::map<std::int32_t, CScriptBlock>& map, std::uint32_t key)
    {
        ReadBlockMap(m_archive, map, key);
        for (auto it = map.begin(); it != map.end();) it = IsRefusedEvent(it->second) ? map.erase(it) : std::next(it);
    }
    template <class TMap>
    void ObjectMap(TMap& map, std::uint32_t key) { ReadObjectMap(m_archive, map, key); }
    void EffectMap(std::map<std::string, CVelisto::EffectList>& map, std::uint32_t key)
    {
        ReadEffectMap(m_archive, map, key);
    }
    // The block readers stop at the first element they cannot enter; true ends the map there too.
    void BlockLists(CSaveData::TBlockListMap& map, std::uint32_t key)
    {
        ReadNamed(m_archive, map, key,
                  [this](CSaveData::TBlockList& blocks) { return LoadBlockVector(m_archive, blocks); });
    }
    void FontStacks(std::map<std::string, CSaveData::TFontStack>& map, std::uint32_t key)
    {
        ReadNamed(m_archive, map, key,
                  [this](CSaveData::TFontStack& stack) { return LoadFontPropertyDeque(m_archive, stack); });
    }

private:
    void Refuse(const std::string& tag) { m_engine.Log(1, CSaveData::kNotReplayed, tag.c_str()); }

    void DropPending(CVelisto::CCaret& caret)
    {
        auto& blocks = caret.pendingBlocks;
        for (auto it = blocks.begin(); it != blocks.end();) {
            if (m_data.IsRestorablePending(it->GetName())) {
                ++it;
                continue;
            }
            Refuse(it->GetName());
            it = blocks.erase(it);
        }
    }

    bool IsRefusedEvent(const CScriptBlock& block)
    {
        if (!block.HasParameter("handler") || m_data.IsRestorableHandler(block.GetParameter("handler"))) return false;
        Refuse(block.GetParameter("handler"));
        return true;
    }

    CSerializer& m_archive;
    CVelisto& m_engine;
    const CSaveData& m_data;
};

// Reads every member into a scratch value of its own type, so the whole slot is read and checked before
// the game restarts; gathers the carets and the names of files the slot would open.
class CSlotChecker {
public:
    CSlotChecker(CSerializer& archive, CVelisto& engine, const CSaveData& data)
        : m_archive(archive), m_reader(archive, engine, data)
    {
    }

    void Flag(bool&, std::uint32_t key)
    {
        bool scratch = false;
        m_reader.Flag(scratch, key);
    }
    template <class TNumber>
    void Number(TNumber&, std::uint32_t key)
    {
        TNumber scratch{};
        m_reader.Number(scratch, key);
    }
    void Text(std::string&, std::uint32_t key)
    {
        std::string scratch;
        m_reader.Text(scratch, key);
    }
    void GameFile(std::string&, std::uint32_t key)
    {
        std::string name;
        if (!m_archive.ReadString(name, key)) names.push_back(name);
    }
    // Checked again, with its log line, when the slot is read for good.
    void Hook(std::string&, std::uint32_t key)
    {
        std::string scratch;
        m_archive.ReadString(scratch, key);
    }
    template <class TTexts>
    void Texts(TTexts&, std::uint32_t key)
    {
        TTexts scratch;
        m_reader.Texts(scratch, key);
    }
    template <class TTexts>
    void GameFiles(TTexts&, std::uint32_t key)
    {
        std::vector<std::string> scratch;
        ReadTexts(m_archive, scratch, key);
        names.insert(names.end(), scratch.begin(), scratch.end());
    }
    template <class TObject>
    void Object(TObject&, std::uint32_t key)
    {
        TObject scratch;
        m_archive.LoadObject(scratch, key);
    }
    void Caret(CVelisto::CCaret&, std::uint32_t key)
    {
        CVelisto::CCaret scratch;
        hasCaret = !m_archive.LoadObject(scratch, key);
        if (hasCaret) carets.push_back(std::move(scratch));
    }
    void Carets(std::deque<CVelisto::CCaret>&, std::uint32_t key)
    {
        std::deque<CVelisto::CCaret> scratch;
        m_archive.LoadObjects(scratch, key);
        carets.insert(carets.end(), scratch.begin(), scratch.end());
    }
    void Event(CScriptBlock&, std::uint32_t key)
    {
        CScriptBlock scratch;
        if (!m_archive.LoadObject(scratch, key)) AddTarget(scratch);
    }
    void Events(std::map<std::int32_t, CScriptBlock>&, std::uint32_t key)
    {
        std::map<std::int32_t, CScriptBlock> scratch;
        ReadBlockMap(m_archive, scratch, key);
        for (const auto& entry : scratch) AddTarget(entry.second);
    }
    template <class TMap>
    void ObjectMap(TMap&, std::uint32_t key)
    {
        TMap scratch;
        ReadObjectMap(m_archive, scratch, key);
    }
    void EffectMap(std::map<std::string, CVelisto::EffectList>&, std::uint32_t key)
    {
        std::map<std::string, CVelisto::EffectList> scratch;
        ReadEffectMap(m_archive, scratch, key);
    }
    // Layer records hold layer events and tweens that raise one at their end: they jump into their file=.
    void BlockLists(CSaveData::TBlockListMap&, std::uint32_t key)
    {
        CSaveData::TBlockListMap scratch;
        m_reader.BlockLists(scratch, key);
        for (const auto& entry : scratch) {
            for (const CScriptBlock& block : entry.second) {
                const std::string& name = block.GetName();
                if (name.compare(0, 5, "seton") == 0 || name == "lyevent" || name == "lytween") AddTarget(block);
            }
        }
    }
    void FontStacks(std::map<std::string, CSaveData::TFontStack>&, std::uint32_t key)
    {
        std::map<std::string, CSaveData::TFontStack> scratch;
        m_reader.FontStacks(scratch, key);
    }

    bool hasCaret = false;
    std::vector<CVelisto::CCaret> carets;
    std::vector<std::string> names;

private:
    // An event block with file= jumps into or calls that scenario when it fires.
    void AddTarget(const CScriptBlock& block)
    {
        if (block.HasParameter("file")) names.push_back(block.GetParameter("file"));
    }

    CSerializer& m_archive;
    CSlotReader m_reader;
};

} // namespace

template <class TVisit>
void CSaveData::VisitSlotMembers(TVisit& visit)
{
    CVelisto& e = *m_engine;
    visit.Flag(e.m_autoModeAllowed, KEY_AUTOMODE_ALLOWED);
    visit.Flag(e.m_autoMode, KEY_AUTOMODE_ON);
    visit.ObjectMap(e.m_autoModeIndicators, KEY_AUTOMODE_ICONS);
    visit.Flag(e.m_skipAllowed, KEY_SKIP_ALLOWED);
    visit.Flag(e.m_commandSkip, KEY_COMMANDSKIP_ON);
    visit.Flag(e.m_controlSkip, KEY_CONTROLSKIP_ON);
    visit.GameFiles(e.m_macroFiles, KEY_MACRO_FILES);
    visit.Flag(e.m_readTracking, KEY_READ_TRACKING);
    visit.Caret(e.m_caret, KEY_CARET);
    visit.Carets(e.m_callStack, KEY_CALL_STACK);
    visit.Flag(e.m_rightClickAllowed, KEY_RCLICK_ALLOWED);
    visit.GameFile(e.m_rightClickFile, KEY_RCLICK_FILE);
    visit.Flag(e.m_inRightClick, KEY_IN_RCLICK);
    visit.Number(e.m_rightClickDepth, KEY_RCLICK_DEPTH);
    visit.Number(e.m_autosaveMode, KEY_AUTOSAVE_MODE);
    visit.Number(e.m_debugMode, KEY_DEBUG_MODE);
    visit.Number(e.m_debugLevel, KEY_DEBUG_LEVEL);
    visit.Flag(e.m_stopAutoModeByClick, KEY_STOP_AUTO_BY_CLICK);
    visit.Flag(e.m_stopAutoModeByStop, KEY_STOP_AUTO_BY_STOP);
    visit.Texts(e.m_autoModeSeChannels, KEY_AUTOMODE_SE);
    visit.Flag(e.m_skipUnreadAllowed, KEY_SKIP_UNREAD);
    visit.GameFile(e.m_avoidFile, KEY_AVOID_FILE);
    visit.Number(e.m_avoidWindowButton, KEY_AVOID_WINDOW_BUTTON);
    visit.Text(e.m_messageLayer, KEY_MESSAGE_LAYER);
    visit.Texts(e.m_messageLayerStack, KEY_MESSAGE_LAYER_STACK);
    visit.Object(e.m_defaultFont, KEY_DEFAULT_FONT);
    visit.EffectMap(e.m_effectsIn, KEY_EFFECTS_IN);
    visit.EffectMap(e.m_effectsOut, KEY_EFFECTS_OUT);
    visit.EffectMap(e.m_effectsShow, KEY_EFFECTS_SHOW);
    visit.EffectMap(e.m_effectsHide, KEY_EFFECTS_HIDE);
    visit.Flag(e.m_hideAllowed, KEY_HIDE_ALLOWED);
    visit.Texts(e.m_hideLayers, KEY_HIDE_LAYERS);
    visit.Text(e.m_backlogMessageLayer, KEY_BACKLOG_MESSAGE_LAYER);
    visit.Flag(e.m_backlogWrite, KEY_BACKLOG_WRITE);
    visit.Flag(e.m_backlogIncludeFont, KEY_INCLUDE_FONT);
    visit.Flag(e.m_backlogAllowed, KEY_BACKLOG_ALLOWED);
    visit.Texts(e.m_backlogHideLayers, KEY_BACKLOG_HIDE_LAYERS);
    visit.ObjectMap(e.m_backlogLayers, KEY_BACKLOG_LAYERS);
    visit.ObjectMap(e.m_glyphSettings, KEY_GLYPHS);
    visit.Number(e.m_mouseAutoHideTime, KEY_MOUSE_HIDE_TIME);
    visit.Events(e.m_keyEvents, KEY_KEY_EVENTS);
    visit.Events(e.m_keyRepeatEvents, KEY_KEY_REPEAT_EVENTS);
    for (std::size_t i = 0; i < e.m_modeEvents.size(); ++i)
        visit.Event(e.m_modeEvents[i], KEY_MODE_EVENTS + static_cast<std::uint32_t>(i));
    visit.Events(e.m_windowButtonEvents, KEY_WINDOW_BUTTON_EVENTS);
    visit.Event(e.m_windowButtonEvent, KEY_WINDOW_BUTTON_EVENT);
    visit.Event(e.m_directionEvent, KEY_DIRECTION_EVENT);
    visit.Hook(e.m_hookEnterFrame, KEY_HOOK_ENTER_FRAME);
    visit.Hook(e.m_hookClickWaitIn, KEY_HOOK_CLICK_WAIT_IN);
    visit.Hook(e.m_hookClickWaitOut, KEY_HOOK_CLICK_WAIT_OUT);
    visit.Hook(e.m_hookSave, KEY_HOOK_SAVE);
    visit.Hook(e.m_hookLoad, KEY_HOOK_LOAD);
    visit.Hook(e.m_hookDebugSkipOut, KEY_HOOK_DEBUG_SKIP_OUT);
    // The replay records.
    visit.BlockLists(m_printRecords, KEY_PRINT);
    visit.FontStacks(m_fontStackRecords, KEY_FONT_STACKS);
    visit.ObjectMap(m_prohibitRecords, KEY_PROHIBIT);
    visit.ObjectMap(m_pendingProhibitRecords, KEY_PENDING_PROHIBIT);
    visit.ObjectMap(m_lineSettingRecords, KEY_LINE_SETTING);
    visit.ObjectMap(m_pendingLineSettingRecords, KEY_PENDING_LINE_SETTING);
    visit.BlockLists(m_layerRecords, KEY_LAYERS);
    visit.ObjectMap(m_seRecords, KEY_SE);
    visit.Flag(m_bgmRecordOn, KEY_BGM_ON);
    if (m_bgmRecordOn) visit.Object(m_bgmRecord, KEY_BGM);
}

void CSaveData::WriteSlot(CSerializer& archive, int mode)
{
    if (!m_engine) return;
    CVelisto& e = *m_engine;
    RefreshBlockCopy(e, e.m_caret);
    for (CVelisto::CCaret& caret : e.m_callStack) RefreshBlockCopy(e, caret);
    CSlotWriter writer(archive);
    VisitSlotMembers(writer);
    archive.SaveObject(*e.m_keyConfig, KEY_KEY_CONFIG);
    archive.SaveObject(*e.m_variables, KEY_VARIABLES);
    std::vector<std::string> layered;
    for (const auto& [name, entry] : e.m_stage->GetMessageLayers())
        if (entry.inTree) layered.push_back(name);
    WriteTexts(archive, layered, KEY_LAYERED);
    if (mode != 0) archive.SaveObject(*e.m_backLog, KEY_BACKLOG);
    // After everything older slots hold, so a keyless one ends before these; a keyless slot is only
    // ever written with its backlog, which these must follow.
    if (mode != 0 || !archive.IsKeyless()) {
        WriteObjectMap(archive, m_wordPartsRecords, KEY_WORD_PARTS);
        WriteObjectMap(archive, m_pendingWordPartsRecords, KEY_PENDING_WORD_PARTS);
    }
}

// Reads what WriteSlot wrote into the restarted interpreter; the layered message layers go to the
// caller, who puts them into the tree during the replay.
void CSaveData::ReadMembers(CSerializer& archive, std::vector<std::string>& layered)
{
    CVelisto& e = *m_engine;
    CSlotReader reader(archive, e, *this);
    VisitSlotMembers(reader);
    e.m_keyConfig = std::make_shared<CVelistoKeyConfig>();
    archive.LoadObject(*e.m_keyConfig, KEY_KEY_CONFIG);
    archive.LoadObject(*e.m_variables, KEY_VARIABLES);
    ReadTexts(archive, layered, KEY_LAYERED);
    e.m_backLog->Close();
    e.m_backLog = e.MakeBackLog();
    archive.LoadObject(*e.m_backLog, KEY_BACKLOG);
    ReadObjectMap(archive, m_wordPartsRecords, KEY_WORD_PARTS);
    ReadObjectMap(archive, m_pendingWordPartsRecords, KEY_PENDING_WORD_PARTS);
}

bool CSaveData::CheckSlot(CSerializer& archive, std::string& reason)
{
    CVelisto& e = *m_engine;
    CSlotChecker checker(archive, e, *this);
    VisitSlotMembers(checker);
    CVelistoKeyConfig keyConfig;
    archive.LoadObject(keyConfig, KEY_KEY_CONFIG);
    CVelistoVariables variables;
    archive.LoadObject(variables, KEY_VARIABLES);
    std::vector<std::string> layered;
    ReadTexts(archive, layered, KEY_LAYERED);
    CBackLog backlog;
    archive.LoadObject(backlog, KEY_BACKLOG);

    if (archive.IsDamaged()) {
        reason = "the archive is damaged";
        return true;
    }
    // Without its position a slot would start the game over from the boot script.
    if (!checker.hasCaret) {
        reason = "it holds no script position";
        return true;
    }
    for (const CVelisto::CCaret& caret : checker.carets) {
        if (!IsRestorableCaret(caret)) {
            reason = "it holds a script position in a state no slot can hold (state " + std::to_string(caret.state) +
                     ", previous " + std::to_string(caret.previousState) + ", index " + std::to_string(caret.index) +
                     ")";
            return true;
        }
        checker.names.push_back(caret.file);
    }
    for (const std::string& name : checker.names) {
        if (!IsOutsideGame(name)) continue;
        reason = "it names the file \"" + name + "\" outside the game";
        return true;
    }
    return false;
}

} // namespace velisto
