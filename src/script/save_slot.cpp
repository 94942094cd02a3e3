// The slot archive: every member a load needs, written and read back in one fixed order of keys.
#include "script/save_data.h"

#include <algorithm>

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
    KEY_AVOID_WINDOW_BUTTON = 82, KEY_WINDOW_BUTTON_EVENTS = 83,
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

// The block copy of a caret follows the scenario as it is now, so a load can find a moved position.
void RefreshBlockCopy(CVelisto& engine, CVelisto::CCaret& caret)
{
    const ScriptBlockList* blocks = engine.FindScenario(caret.file);
    if (blocks && caret.index >= 0 && static_cast<std::size_t>(caret.index) < blocks->size())
        caret.block = *(*blocks)[static_cast<std::size_t>(caret.index)];
    else
        caret.block = CScriptBlock();
}

} // namespace

void CSaveData::WriteSlot(CSerializer& archive, int mode)
{
    if (!m_engine) return;
    CVelisto& e = *m_engine;
    RefreshBlockCopy(e, e.m_caret);
    for (CVelisto::CCaret& caret : e.m_callStack) RefreshBlockCopy(e, caret);

    archive.WriteBool(e.m_autoModeAllowed, KEY_AUTOMODE_ALLOWED);
    archive.WriteBool(e.m_autoMode, KEY_AUTOMODE_ON);
    WriteObjectMap(archive, e.m_autoModeIndicators, KEY_AUTOMODE_ICONS);
    archive.WriteBool(e.m_skipAllowed, KEY_SKIP_ALLOWED);
    archive.WriteBool(e.m_commandSkip, KEY_COMMANDSKIP_ON);
    archive.WriteBool(e.m_controlSkip, KEY_CONTROLSKIP_ON);
    WriteTexts(archive, e.m_macroFiles, KEY_MACRO_FILES);
    archive.WriteBool(e.m_readTracking, KEY_READ_TRACKING);
    archive.SaveObject(e.m_caret, KEY_CARET);
    archive.SaveObjects(e.m_callStack, KEY_CALL_STACK);
    archive.WriteBool(e.m_rightClickAllowed, KEY_RCLICK_ALLOWED);
    archive.WriteString(e.m_rightClickFile, KEY_RCLICK_FILE);
    archive.WriteBool(e.m_inRightClick, KEY_IN_RCLICK);
    archive.WriteValue32(e.m_rightClickDepth, KEY_RCLICK_DEPTH);
    archive.WriteValue32(e.m_autosaveMode, KEY_AUTOSAVE_MODE);
    archive.WriteValue32(e.m_debugMode, KEY_DEBUG_MODE);
    archive.WriteValue32(e.m_debugLevel, KEY_DEBUG_LEVEL);
    archive.WriteBool(e.m_stopAutoModeByClick, KEY_STOP_AUTO_BY_CLICK);
    archive.WriteBool(e.m_stopAutoModeByStop, KEY_STOP_AUTO_BY_STOP);
    WriteTexts(archive, e.m_autoModeSeChannels, KEY_AUTOMODE_SE);
    archive.WriteBool(e.m_skipUnreadAllowed, KEY_SKIP_UNREAD);
    archive.WriteString(e.m_avoidFile, KEY_AVOID_FILE);
    archive.WriteValue32(e.m_avoidWindowButton, KEY_AVOID_WINDOW_BUTTON);
    archive.WriteString(e.m_messageLayer, KEY_MESSAGE_LAYER);
    WriteTexts(archive, e.m_messageLayerStack, KEY_MESSAGE_LAYER_STACK);
    archive.SaveObject(e.m_defaultFont, KEY_DEFAULT_FONT);
    WriteEffectMap(archive, e.m_effectsIn, KEY_EFFECTS_IN);
    WriteEffectMap(archive, e.m_effectsOut, KEY_EFFECTS_OUT);
    WriteEffectMap(archive, e.m_effectsShow, KEY_EFFECTS_SHOW);
    WriteEffectMap(archive, e.m_effectsHide, KEY_EFFECTS_HIDE);
    archive.WriteBool(e.m_hideAllowed, KEY_HIDE_ALLOWED);
    WriteTexts(archive, e.m_hideLayers, KEY_HIDE_LAYERS);
    archive.WriteString(e.m_backlogMessageLayer, KEY_BACKLOG_MESSAGE_LAYER);
    archive.WriteBool(e.m_backlogWrite, KEY_BACKLOG_WRITE);
    archive.WriteBool(e.m_backlogIncludeFont, KEY_INCLUDE_FONT);
    archive.WriteBool(e.m_backlogAllowed, KEY_BACKLOG_ALLOWED);
    WriteTexts(archive, e.m_backlogHideLayers, KEY_BACKLOG_HIDE_LAYERS);
    WriteObjectMap(archive, e.m_backlogLayers, KEY_BACKLOG_LAYERS);
    WriteObjectMap(archive, e.m_glyphSettings, KEY_GLYPHS);
    archive.WriteValue32(e.m_mouseAutoHideTime, KEY_MOUSE_HIDE_TIME);
    WriteBlockMap(archive, e.m_keyEvents, KEY_KEY_EVENTS);
    WriteBlockMap(archive, e.m_keyRepeatEvents, KEY_KEY_REPEAT_EVENTS);
    for (std::size_t i = 0; i < e.m_modeEvents.size(); ++i)
        archive.SaveObject(e.m_modeEvents[i], KEY_MODE_EVENTS + static_cast<std::uint32_t>(i));
    WriteBlockMap(archive, e.m_windowButtonEvents, KEY_WINDOW_BUTTON_EVENTS);
    archive.SaveObject(e.m_windowButtonEvent, KEY_WINDOW_BUTTON_EVENT);
    archive.SaveObject(e.m_directionEvent, KEY_DIRECTION_EVENT);
    archive.WriteString(e.m_hookEnterFrame, KEY_HOOK_ENTER_FRAME);
    archive.WriteString(e.m_hookClickWaitIn, KEY_HOOK_CLICK_WAIT_IN);
    archive.WriteString(e.m_hookClickWaitOut, KEY_HOOK_CLICK_WAIT_OUT);
    archive.WriteString(e.m_hookSave, KEY_HOOK_SAVE);
    archive.WriteString(e.m_hookLoad, KEY_HOOK_LOAD);
    archive.WriteString(e.m_hookDebugSkipOut, KEY_HOOK_DEBUG_SKIP_OUT);
    WriteRecords(archive);
    archive.SaveObject(*e.m_keyConfig, KEY_KEY_CONFIG);
    archive.SaveObject(*e.m_variables, KEY_VARIABLES);
    std::vector<std::string> layered;
    for (const auto& [name, entry] : e.m_stage->GetMessageLayers())
        if (entry.inTree) layered.push_back(name);
    WriteTexts(archive, layered, KEY_LAYERED);
    if (mode != 0) archive.SaveObject(*e.m_backLog, KEY_BACKLOG);
}

void CSaveData::WriteRecords(CSerializer& archive) const
{
    WriteNamed(archive, m_printRecords, KEY_PRINT, [&archive](const TBlockList& blocks) { SaveBlockVector(archive, blocks); });
    WriteNamed(archive, m_fontStackRecords, KEY_FONT_STACKS,
               [&archive](const TFontStack& stack) { SaveFontPropertyDeque(archive, stack); });
    WriteObjectMap(archive, m_prohibitRecords, KEY_PROHIBIT);
    WriteObjectMap(archive, m_pendingProhibitRecords, KEY_PENDING_PROHIBIT);
    WriteObjectMap(archive, m_lineSettingRecords, KEY_LINE_SETTING);
    WriteObjectMap(archive, m_pendingLineSettingRecords, KEY_PENDING_LINE_SETTING);
    WriteNamed(archive, m_layerRecords, KEY_LAYERS, [&archive](const TBlockList& blocks) { SaveBlockVector(archive, blocks); });
    WriteObjectMap(archive, m_seRecords, KEY_SE);
    archive.WriteBool(m_bgmRecordOn, KEY_BGM_ON);
    if (m_bgmRecordOn) archive.SaveObject(m_bgmRecord, KEY_BGM);
}

void CSaveData::ReadRecords(CSerializer& archive)
{
    // The block readers stop at the first element they cannot enter; true ends the map there too.
    const auto blocks = [&archive](TBlockList& list) { return LoadBlockVector(archive, list); };
    ReadNamed(archive, m_printRecords, KEY_PRINT, blocks);
    ReadNamed(archive, m_fontStackRecords, KEY_FONT_STACKS,
              [&archive](TFontStack& stack) { return LoadFontPropertyDeque(archive, stack); });
    ReadObjectMap(archive, m_prohibitRecords, KEY_PROHIBIT);
    ReadObjectMap(archive, m_pendingProhibitRecords, KEY_PENDING_PROHIBIT);
    ReadObjectMap(archive, m_lineSettingRecords, KEY_LINE_SETTING);
    ReadObjectMap(archive, m_pendingLineSettingRecords, KEY_PENDING_LINE_SETTING);
    ReadNamed(archive, m_layerRecords, KEY_LAYERS, blocks);
    ReadObjectMap(archive, m_seRecords, KEY_SE);
    archive.ReadBool(m_bgmRecordOn, KEY_BGM_ON);
    if (m_bgmRecordOn) archive.LoadObject(m_bgmRecord, KEY_BGM);
}

// Reads what WriteSlot wrote, in the same order, into the restarted interpreter; the layered message
// layers go to the caller, who puts them into the tree during the replay.
void CSaveData::ReadMembers(CSerializer& archive, std::vector<std::string>& layered)
{
    CVelisto& e = *m_engine;
    archive.ReadBool(e.m_autoModeAllowed, KEY_AUTOMODE_ALLOWED);
    archive.ReadBool(e.m_autoMode, KEY_AUTOMODE_ON);
    ReadObjectMap(archive, e.m_autoModeIndicators, KEY_AUTOMODE_ICONS);
    archive.ReadBool(e.m_skipAllowed, KEY_SKIP_ALLOWED);
    archive.ReadBool(e.m_commandSkip, KEY_COMMANDSKIP_ON);
    archive.ReadBool(e.m_controlSkip, KEY_CONTROLSKIP_ON);
    ReadTexts(archive, e.m_macroFiles, KEY_MACRO_FILES);
    archive.ReadBool(e.m_readTracking, KEY_READ_TRACKING);
    archive.LoadObject(e.m_caret, KEY_CARET);
    archive.LoadObjects(e.m_callStack, KEY_CALL_STACK);
    archive.ReadBool(e.m_rightClickAllowed, KEY_RCLICK_ALLOWED);
    archive.ReadString(e.m_rightClickFile, KEY_RCLICK_FILE);
    archive.ReadBool(e.m_inRightClick, KEY_IN_RCLICK);
    archive.ReadValue32(e.m_rightClickDepth, KEY_RCLICK_DEPTH);
    archive.ReadValue32(e.m_autosaveMode, KEY_AUTOSAVE_MODE);
    archive.ReadValue32(e.m_debugMode, KEY_DEBUG_MODE);
    archive.ReadValue32(e.m_debugLevel, KEY_DEBUG_LEVEL);
    archive.ReadBool(e.m_stopAutoModeByClick, KEY_STOP_AUTO_BY_CLICK);
    archive.ReadBool(e.m_stopAutoModeByStop, KEY_STOP_AUTO_BY_STOP);
    ReadTexts(archive, e.m_autoModeSeChannels, KEY_AUTOMODE_SE);
    archive.ReadBool(e.m_skipUnreadAllowed, KEY_SKIP_UNREAD);
    archive.ReadString(e.m_avoidFile, KEY_AVOID_FILE);
    archive.ReadValue32(e.m_avoidWindowButton, KEY_AVOID_WINDOW_BUTTON);
    archive.ReadString(e.m_messageLayer, KEY_MESSAGE_LAYER);
    ReadTexts(archive, e.m_messageLayerStack, KEY_MESSAGE_LAYER_STACK);
    archive.LoadObject(e.m_defaultFont, KEY_DEFAULT_FONT);
    ReadEffectMap(archive, e.m_effectsIn, KEY_EFFECTS_IN);
    ReadEffectMap(archive, e.m_effectsOut, KEY_EFFECTS_OUT);
    ReadEffectMap(archive, e.m_effectsShow, KEY_EFFECTS_SHOW);
    ReadEffectMap(archive, e.m_effectsHide, KEY_EFFECTS_HIDE);
    archive.ReadBool(e.m_hideAllowed, KEY_HIDE_ALLOWED);
    ReadTexts(archive, e.m_hideLayers, KEY_HIDE_LAYERS);
    archive.ReadString(e.m_backlogMessageLayer, KEY_BACKLOG_MESSAGE_LAYER);
    archive.ReadBool(e.m_backlogWrite, KEY_BACKLOG_WRITE);
    archive.ReadBool(e.m_backlogIncludeFont, KEY_INCLUDE_FONT);
    archive.ReadBool(e.m_backlogAllowed, KEY_BACKLOG_ALLOWED);
    ReadTexts(archive, e.m_backlogHideLayers, KEY_BACKLOG_HIDE_LAYERS);
    ReadObjectMap(archive, e.m_backlogLayers, KEY_BACKLOG_LAYERS);
    ReadObjectMap(archive, e.m_glyphSettings, KEY_GLYPHS);
    archive.ReadValue32(e.m_mouseAutoHideTime, KEY_MOUSE_HIDE_TIME);
    ReadBlockMap(archive, e.m_keyEvents, KEY_KEY_EVENTS);
    ReadBlockMap(archive, e.m_keyRepeatEvents, KEY_KEY_REPEAT_EVENTS);
    for (std::size_t i = 0; i < e.m_modeEvents.size(); ++i)
        archive.LoadObject(e.m_modeEvents[i], KEY_MODE_EVENTS + static_cast<std::uint32_t>(i));
    ReadBlockMap(archive, e.m_windowButtonEvents, KEY_WINDOW_BUTTON_EVENTS);
    archive.LoadObject(e.m_windowButtonEvent, KEY_WINDOW_BUTTON_EVENT);
    archive.LoadObject(e.m_directionEvent, KEY_DIRECTION_EVENT);
    ReadHookName(e, archive, e.m_hookEnterFrame, KEY_HOOK_ENTER_FRAME);
    ReadHookName(e, archive, e.m_hookClickWaitIn, KEY_HOOK_CLICK_WAIT_IN);
    ReadHookName(e, archive, e.m_hookClickWaitOut, KEY_HOOK_CLICK_WAIT_OUT);
    ReadHookName(e, archive, e.m_hookSave, KEY_HOOK_SAVE);
    ReadHookName(e, archive, e.m_hookLoad, KEY_HOOK_LOAD);
    ReadHookName(e, archive, e.m_hookDebugSkipOut, KEY_HOOK_DEBUG_SKIP_OUT);
    ReadRecords(archive);
    e.m_keyConfig = std::make_shared<CVelistoKeyConfig>();
    archive.LoadObject(*e.m_keyConfig, KEY_KEY_CONFIG);
    archive.LoadObject(*e.m_variables, KEY_VARIABLES);
    ReadTexts(archive, layered, KEY_LAYERED);
    e.m_backLog->Close();
    e.m_backLog = std::make_shared<CBackLog>(e);
    archive.LoadObject(*e.m_backLog, KEY_BACKLOG);
}

} // namespace velisto
