// Flow-control tags: labels, conditionals, jumps, calls, returns, waits, made tags, Lua and native calls and the
// macro files.
#include "tags/flow_tags.h"

#include <algorithm>
#include <map>
#include <vector>

#include "audio/sound_manager.h"
#include "core/save_data.h"
#include "core/velisto_variables.h"
#include "framework/string_util.h"
#include "framework/system_util.h"
#include "tags/message_tags.h"
#include "tags/mode_tags.h"
#include "tags/native_module.h"
#include "tags/sound_tags.h"
#include "tags/tag_args.h"

namespace velisto {

namespace {

// Shown for a [jump] or [call] whose label or file cannot be found.
constexpr const char* kNotFound = "指定された場所は見つかりません。";
constexpr const char* kBadParameter = "パラメータが不正です。";

// Tags the engine accepts and does nothing for ([lua] chunks run when their scenario loads).
constexpr const char* kIgnoredTags[] = {"lua", "statusbar", "vibrate", "trophy"};

} // namespace

CFlowTags::CFlowTags(CTagContext& context, CMessageTags& messages, CModeTags& modes, const CSoundTags& sound,
                     CLinks links)
    : m_context(context), m_messages(messages), m_modes(modes), m_sound(sound), m_links(std::move(links))
{}

// The table stores each handler bound to this object. The jump block the parser makes goes to
// TagGoto, and [if], [elseif] and [loop] all share TagIf, because each reads only the condition's
// result and the target the parser wrote into its block.
void CFlowTags::Register(CTagTable& table)
{
    using THandler = void (CFlowTags::*)(CScriptBlock&, bool);
    const std::pair<const char*, THandler> rows[] = {
        {CScriptBlock::kJumpName, &CFlowTags::TagGoto},
        {"tag", &CFlowTags::TagTag},
        {"stop", &CFlowTags::TagStop},
        {"jump", &CFlowTags::TagJump},
        {"call", &CFlowTags::TagCall},
        {"return", &CFlowTags::TagReturn},
        {"exit", &CFlowTags::TagExit},
        {"calllua", &CFlowTags::TagCallLua},
        {"callnative", &CFlowTags::TagCallNative},
        {"@", &CFlowTags::TagClickWait},
        {"wait", &CFlowTags::TagWait},
        {"if", &CFlowTags::TagIf},
        {"elseif", &CFlowTags::TagIf},
        {"loop", &CFlowTags::TagIf},
        {"macroadd", &CFlowTags::TagMacroAdd},
        {"macrodel", &CFlowTags::TagMacroDel},
    };
    // Each row becomes one entry in the table.
    for (const auto& [name, handler] : rows) table.Add(name, *this, handler);
    // The ignored tags are registered so that a script using them gets no unknown-tag handling.
    for (const char* name : kIgnoredTags) table.Add(name, *this, &CFlowTags::TagIgnore);
    table.Add("alreadyread", *this, &CFlowTags::TagAlreadyRead);
}

// Back to a new game's state: only the default macro file is listed, and read tracking is on
// again.
void CFlowTags::Restart()
{
    m_macroFiles = {kDefaultMacroFile};
    m_readTracking = true;
}

// A missing `mode` counts as true, so a bare [alreadyread] turns tracking back on.
void CFlowTags::TagAlreadyRead(CScriptBlock& block, bool) { m_readTracking = tags::ReadFlag(block, "mode", true); }

void CFlowTags::TagGoto(CScriptBlock& block, bool)
{
    // The parser stored the target block index in the jump parameter, so moving the caret there is
    // the whole jump.
    m_context.GetCaret().index = tags::ReadInt(block, CScriptBlock::kJumpParameter);
}

void CFlowTags::TagIf(CScriptBlock& block, bool)
{
    // A nonzero `estimate` is the true case: the caret stays put and the next block runs.
    if (tags::ReadInt(block, "estimate") != 0) return;
    CCaret& caret = m_context.GetCaret();
    if (block.HasParameter(CScriptBlock::kJumpParameter)) {
        // A false condition skips to the block index the parser stored, for example the matching
        // [elseif] or the block after the end.
        caret.index = tags::ReadInt(block, CScriptBlock::kJumpParameter);
        return;
    }
    // A conditional the parser never saw closed has no target: going to block 0 would restart
    // the scenario forever, so the scenario ends here instead.
    m_context.ScriptError(1, block, "%s", "this block is never closed; the scenario ends here");
    const ScriptBlockList* blocks = m_links.findScenario(caret.file);
    // An index equal to the block count is one past the last block, which ends the scenario. With
    // no loaded block list the index falls back to 0.
    caret.index = blocks ? static_cast<std::int32_t>(blocks->size()) : 0;
}

void CFlowTags::TagJump(CScriptBlock& block, bool)
{
    // A true result from Jump means the label or file was not found.
    if (m_context.Jump(block.GetParameter("label"), block.GetParameter("file")))
        m_context.ScriptError(1, block, "%s", kNotFound);
}

void CFlowTags::TagCall(CScriptBlock& block, bool)
{
    // When the call stack is full, the call is dropped before any label is looked up.
    if (m_context.CallDepthFull(block)) return;
    if (m_context.CallLabel(block.GetParameter("file"), block.GetParameter("label")))
        m_context.ScriptError(1, block, "%s", kNotFound);
}

void CFlowTags::TagReturn(CScriptBlock&, bool)
{
    // A true result from Return ends the scenario instead of resuming a caller.
    if (m_context.Return()) m_context.SetStatus(STATUS_END);
}

void CFlowTags::TagExit(CScriptBlock&, bool) { m_context.SetStatus(STATUS_END); }

void CFlowTags::TagStop(CScriptBlock&, bool)
{
    // The reveal starts before the status changes, so text still being typed finishes while the
    // script is stopped.
    m_messages.ShowTypeIn();
    m_context.SetStatus(STATUS_STOPPED);
    const CModeTags::CModeState& modes = m_modes.GetModes();
    if (modes.stopAutoModeByStop) m_modes.SetAutoMode(false, false);
}

void CFlowTags::TagClickWait(CScriptBlock&, bool)
{
    m_messages.ShowTypeIn();
    m_context.SetStatus(STATUS_CLICK_WAIT);
}

void CFlowTags::TagWait(CScriptBlock& block, bool)
{
    const std::int32_t input = tags::ReadInt(block, "input");
    // input=2 makes the wait skippable: while skipping, no wait is set at all.
    if (input == 2 && m_context.IsSkipping()) return;
    CCaret& caret = m_context.GetCaret();
    if (block.HasParameter("se")) {
        const std::string channelName = block.GetParameter("se");
        const std::int32_t channel = m_sound.FindSeChannel(channelName);
        // Channel 0 means no channel has that name, so there is nothing to wait for.
        if (channel == 0) return;
        if (!block.HasParameter("time")) {
            caret.soundEffectWait = true;
            caret.soundEffectChannelName = channelName;
            caret.soundEffectChannel = channel;
        } else {
            auto player = m_sound.GetSePlayers().FindChannel(channel);
            // `time` counts from the moment the sound started. A channel that has no player, or
            // has not started (start time 0), gives no wait.
            if (!player || player->GetStartTime() == 0) return;
            caret.timeWait = true;
            // For example, with a start time of 5000 and time=300 the wait ends at 5300.
            caret.deadline = player->GetStartTime() + static_cast<std::uint32_t>(tags::ReadInt(block, "time"));
        }
    } else if (block.HasParameter("video")) {
        caret.videoWait = true;
        caret.videoLayerName = block.GetParameter("video");
    } else {
        switch (tags::ReadInt(block, "scenario")) {
        case 1:
            caret.textWait = true;
            m_messages.ShowTypeIn();
            break;
        case 2: caret.effectWait = true; break;
        default:
            caret.timeWait = true;
            // The deadline counts from now: at GetTime() 1000 with time=500 the wait ends at 1500.
            caret.deadline = GetTime() + static_cast<std::uint32_t>(tags::ReadInt(block, "time"));
            m_messages.ShowTypeIn();
            break;
        }
    }
    // input=1 lets a click end the wait; every other value waits without taking clicks.
    m_context.SetStatus(input == 1 ? STATUS_CLICK_WAIT : STATUS_WAIT);
}

void CFlowTags::TagTag(CScriptBlock& block, bool replay)
{
    std::vector<std::string> pieces;
    // The pieces are split on unescaped commas: the tag name, then name/value pairs.
    SplitStringEscaped(block.GetParameter("data"), pieces, ",", "\\", m_context.GetScriptEncoding());
    // An even count leaves one parameter without a value. For example, "image,id,bg,file,a" gives
    // 5 pieces, which is accepted, while dropping the last piece is refused.
    if (pieces.empty() || pieces.size() % 2 == 0) {
        m_context.ScriptError(1, block, "%s", kBadParameter);
        return;
    }
    CScriptBlock made(pieces[0]);
    // Pairs are read from index 1 onward. With 5 pieces, i takes the values 1 and 3, setting id=bg
    // and file=a.
    for (std::size_t i = 1; i + 1 < pieces.size(); i += 2) made.SetParameter(pieces[i], pieces[i + 1]);
    // The made block goes through the normal dispatch with the same replay flag, so it is recorded
    // or replayed like a written tag.
    m_links.dispatch(made, replay);
}

void CFlowTags::TagCallLua(CScriptBlock& block, bool)
{
    // The mark of a slot's block is no attribute of the call.
    const bool fromSlot = block.GetParameters().erase(CSaveData::kFromSlot) != 0;
    std::string error;
    // callLua returns true on failure and fills `error` with the text to report.
    if (m_links.callLua(block.GetParameter("function"), block.GetParameters(), fromSlot, error))
        m_context.ScriptError(1, block, "%s", error.c_str());
}

void CFlowTags::TagCallNative(CScriptBlock& block, bool)
{
    const std::string module = block.GetParameter("module");
    std::string result;
    if (IsAcceptedNativeModuleName(module)) {
        std::string refusal;
        // A nonempty `refusal` means the call was refused; whatever it returned is still stored
        // below.
        result = CallNativeFunction(module, block.GetParameter("method"), block.GetParameter("param"), refusal);
        if (!refusal.empty()) m_context.ScriptError(1, block, "%s", refusal.c_str());
    } else {
        m_context.ScriptError(1, block, "%s", "a native module is named by its bare file name in the game folder");
    }
    // The result variable is written on every path. It receives an empty string when the module
    // name is refused.
    m_context.GetVariables().SetText(block.GetParameter("result"), result);
}

void CFlowTags::TagMacroAdd(CScriptBlock& block, bool)
{
    const std::string file = block.GetParameter("file");
    // A file already listed is not added again, so each name appears at most once. New names go to
    // the end, which is searched first.
    if (std::find(m_macroFiles.begin(), m_macroFiles.end(), file) == m_macroFiles.end()) m_macroFiles.push_back(file);
}

void CFlowTags::TagMacroDel(CScriptBlock& block, bool)
{
    auto found = std::find(m_macroFiles.begin(), m_macroFiles.end(), block.GetParameter("file"));
    // Because names are never duplicated, removing the first match removes the file entirely. The
    // default macro file can be removed this way too.
    if (found != m_macroFiles.end()) m_macroFiles.erase(found);
}

void CFlowTags::TagIgnore(CScriptBlock&, bool) {}

} // namespace velisto
