// Methods of the class "CLua" that read and move the script position: the debug fast-forward, the wait
// reasons, the call stack and the blocks of loaded scenarios.
#include <luabind/luabind.hpp>

#include <cmath>
#include <cstdint>
#include <deque>
#include <string>

#include "framework/script_block.h"
#include "lua/lua_binding.h"
#include "lua/lua_values.h"
#include "script/velisto.h"
#include "tags/debug_tags.h"

namespace velisto {

namespace {

using namespace lua_values;

// Reported by DebugSkip when none of index, line or label gave a target.
constexpr const char* kSkipTargetMissing =
    "debugSkipのターゲットを見つけられませんでした。lineパラメータまたはlabelパラメータを確認してください";
// Reported by GetScriptBlock when file names no loaded scenario or index falls outside its blocks.
constexpr const char* kBlockMissing = "getScriptBlockの引数が不正です。指定されたブロックは見つかりません";

// Pending blocks as block tables under the keys first, first + 1, ...
luabind::object BlockList(lua_State* L, const std::deque<CScriptBlock>& blocks, int first)
{
    // Example: three blocks with first 1 get keys 1, 2 and 3; with first 0 they get 0, 1 and 2.
    luabind::object list = luabind::newtable(L);
    int key = first;
    for (const CScriptBlock& block : blocks) list[key++] = CLua::BlockToTable(L, block);
    return list;
}

// One stack level: its file, its index, and its pending blocks as reservedCommands, numbered from
// firstPending.
luabind::object StackEntry(lua_State* L, const CVelisto::CCaret& caret, int firstPending)
{
    luabind::object entry = luabind::newtable(L);
    entry["file"] = caret.file;
    entry["index"] = static_cast<double>(caret.index);
    entry["reservedCommands"] = BlockList(L, caret.pendingBlocks, firstPending);
    return entry;
}

} // namespace

CLua::Object CLua::BlockToTable(lua_State* L, const CScriptBlock& block)
{
    luabind::object table = luabind::newtable(L);
    table["command"] = block.GetName();
    table["line"] = static_cast<double>(block.GetLine());
    luabind::object parameters = luabind::newtable(L);
    for (const auto& [key, value] : block.GetParameters()) parameters[key] = value;
    table["parameter"] = parameters;
    return table;
}

void CLua::DebugSkip(const Object& value)
{
    if (!m_owner) return;
    lua_State* L = value.interpreter();
    if (!IsTable(value)) {
        ReportBadArgument(L, "debugSkip");
        return;
    }
    std::int32_t index = -1;
    std::int32_t line = -1;
    std::string label;
    for (luabind::iterator entry(value), end; entry != end; ++entry) {
        const luabind::object key = entry.key();
        const luabind::object item = *entry;
        // FieldText takes the label field when it is text. Other entries need a text key and a
        // number value, or they are skipped.
        if (FieldText(key, item, "label", label) || !IsText(key) || !IsNumber(item)) continue;
        const std::string name = ToText(key);
        std::int32_t* slot = name == "index" ? &index : name == "line" ? &line : nullptr;
        // A number that ToInt32 refuses ends the call before any skip target is set.
        if (slot && ToInt32(item, *slot)) {
            ReportBadArgument(L, "debugSkip");
            return;
        }
    }
    // The order is index, then line, then label. An index wins even when line or label is also
    // given, and it is passed on as given.
    if (index != -1) {
        m_owner->GetDebugTags().SetSkipTarget(index);
        return;
    }
    const std::string& file = m_owner->GetCaret().file;
    if (line != -1) {
        // Only the current caret's scenario is searched, and the first block on that line wins. A
        // line with no block falls through to the label.
        if (const ScriptBlockList* blocks = m_owner->FindScenario(file)) {
            for (std::size_t i = 0; i < blocks->size(); ++i) {
                if ((*blocks)[i]->GetLine() != line) continue;
                m_owner->GetDebugTags().SetSkipTarget(static_cast<std::int32_t>(i));
                return;
            }
        }
    }
    std::int32_t labelIndex = 0;
    // A false result from FindLabel means labelIndex was filled, the same true-on-failure rule
    // that ToInt32 follows.
    if (!label.empty() && !m_owner->FindLabel(file, label, labelIndex)) {
        m_owner->GetDebugTags().SetSkipTarget(labelIndex);
        return;
    }
    ReportError(L, kSkipTargetMissing);
}

CLua::Object CLua::GetScriptWaitReason()
{
    if (!m_owner) return Object();
    const CVelisto::CCaret& caret = m_owner->GetCaret();
    luabind::object reasons = luabind::newtable(m_state);
    // Only the reasons that hold get a key, so a caret that is not waiting yields an empty table;
    // textTween and textClearTween are flags with the value 1.
    if (caret.timeWait) reasons["time"] = static_cast<double>(caret.deadline);
    if (caret.textWait) reasons["textTween"] = 1;
    if (caret.effectWait) reasons["textClearTween"] = 1;
    if (caret.soundEffectWait) reasons["sound"] = caret.soundEffectChannelName;
    if (caret.videoWait) reasons["video"] = caret.videoLayerName;
    return reasons;
}

CLua::Object CLua::GetScriptStack()
{
    if (!m_owner) return Object();
    luabind::object stack = luabind::newtable(m_state);
    int key = 1;
    // Saved carets take keys 1 to n in the call stack's order and list their pending blocks from
    // 1; with two saved carets, the current one lands at key 3.
    for (const CVelisto::CCaret& caret : m_owner->GetCallStack()) stack[key++] = StackEntry(m_state, caret, 1);
    // The current position's pending blocks start at 0, unlike the call stack's.
    stack[key] = StackEntry(m_state, m_owner->GetCaret(), 0);
    return stack;
}

void CLua::SetScriptStack(const Object& value)
{
    if (!m_owner) return;
    lua_State* L = value.interpreter();
    if (!IsTable(value)) {
        ReportBadArgument(L, "setScriptStack");
        return;
    }
    std::string file;
    bool hasFile = false;
    std::int32_t index = 0;
    bool hasIndex = false;
    for (luabind::iterator entry(value), end; entry != end; ++entry) {
        const luabind::object key = entry.key();
        const luabind::object item = *entry;
        if (FieldText(key, item, "file", file)) {
            hasFile = true;
        } else if (IsText(key) && ToText(key) == "index" && IsNumber(item)) {
            if (ToInt32(item, index)) {
                ReportBadArgument(L, "setScriptStack");
                return;
            }
            hasIndex = true;
        }
    }
    // Only the current caret changes, and only in the fields given. Because the writes come after
    // the loop, a refused index leaves the file unchanged too.
    CVelisto::CCaret& caret = m_owner->GetCaret();
    if (hasFile) caret.file = file;
    if (hasIndex) caret.index = index;
}

CLua::Object CLua::GetScriptBlock(const Object& value)
{
    lua_State* L = value.interpreter();
    if (!m_owner) return Object();
    if (!IsTable(value)) {
        ReportBadArgument(L, "getScriptBlock");
        // A bad argument still returns an empty table rather than nil, as does a block that cannot
        // be found.
        return luabind::newtable(L);
    }
    std::string file;
    double index = 0;
    for (luabind::iterator entry(value), end; entry != end; ++entry) {
        const luabind::object key = entry.key();
        const luabind::object item = *entry;
        if (FieldText(key, item, "file", file)) continue;
        // The index is truncated toward zero: 2.7 reads as 2, and -0.5 becomes -0, which passes
        // the test below as block 0.
        if (IsText(key) && ToText(key) == "index" && IsNumber(item)) index = std::trunc(ToNumber(item));
    }
    // An index that is negative, or no integer a block list can reach, names no block.
    const ScriptBlockList* blocks = m_owner->FindScenario(file);
    // NaN and the infinities fail this comparison, so they name no block either.
    if (!blocks || !(index >= 0 && index < static_cast<double>(blocks->size()))) {
        ReportError(L, kBlockMissing);
        return luabind::newtable(L);
    }
    // Here index is a whole number below the block count, so the cast to size_t keeps its value.
    return BlockToTable(L, *(*blocks)[static_cast<std::size_t>(index)]);
}

} // namespace velisto
