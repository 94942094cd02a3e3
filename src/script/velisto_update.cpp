// One frame of the interpreter and its state machine: run blocks until a wait, check waits once.
// Runs every frame: nothing here allocates unless a block runs or an event fires.
#include "script/velisto.h"

#include <algorithm>

#include "framework/tween.h"
#include "platform/clock.h"
#include "tags/debug_tags.h"
#include "tags/dialog_tags.h"
#include "tags/event_tags.h"
#include "tags/http_tags.h"
#include "tags/message_tags.h"
#include "tags/mode_tags.h"
#include "tags/save_tags.h"
#include "tags/sound_tags.h"
#include "tags/system_tags.h"
#include "tags/tween_tags.h"
#include "tags/ui_tags.h"
#include "tags/video_tags.h"

namespace velisto {

namespace {

// Wrap-safe "the deadline lies before now".
bool IsPast(std::uint32_t deadline, std::uint32_t now) { return static_cast<std::int32_t>(now - deadline) > 0; }

// A script that never waits runs on inside one frame; this often it looks for a close request.
constexpr std::uint32_t kCloseCheckPasses = 4096;
constexpr std::uint32_t kCloseCheckMilliseconds = 50;

bool HasWaitFlag(const CVelisto::CCaret& caret)
{
    return caret.timeWait || caret.textWait || caret.effectWait || caret.soundEffectWait;
}

} // namespace

void CVelisto::Update(std::uint32_t now)
{
    m_now = now;
    TickTweens(now);
    if (m_flow.caret.state != STATUS_DIALOG) {
        m_touch->Update();
        m_input->Update(now);
    }
    m_stage->Update();
    m_dialogTags->UpdateView();
    m_clickEventFired = false;
    m_rolloverEventFired = false;
    m_soundTags->Refill();
    m_debugTags->UpdateLinks();
    m_uiTags->ReleaseClosedEntries();
    m_hooks.Call(CLuaHooks::ENTER_FRAME, *m_lua, *this, "[Lua] onEnterFrame %s: %s");
    m_soundTags->ApplyVolumes();
    m_systemTags->HideIdleCursor();
    // A sync whose wait was ended otherwise (a load, a restart) has no script left to report to; one whose caret
    // waits under an event handler's call still has.
    if (m_saveData->IsSyncing() && !m_flow.caret.syncWait &&
        std::none_of(m_flow.callStack.begin(), m_flow.callStack.end(), [](const CCaret& c) { return c.syncWait; }))
        m_saveData->CancelSync();
    if (HandleModeKeys()) return;
    RunStateLoop();
}

bool CVelisto::HandleModeKeys()
{
    CModeTags& modeTags = *m_modeTags;
    const CModeTags::CModeState& modes = modeTags.GetModes();
    if (modes.autoMode &&
        m_keyConfig->IsActionClicked(modes.stopAutoModeByClick ? ACTION_AUTO_OFF_BY_CLICK : ACTION_AUTO_OFF)) {
        modeTags.SetAutoMode(false, false);
        return true;
    }
    if (modes.commandSkip && m_keyConfig->IsActionClicked(ACTION_COMMAND_SKIP_OFF)) {
        modeTags.SetCommandSkip(false);
        return true;
    }
    const bool controlHeld = m_keyConfig->IsActionDown(ACTION_CONTROL_SKIP);
    if (!modes.controlSkip && controlHeld && modes.skipAllowed) {
        modeTags.SetControlSkip(true);
    } else if (modes.controlSkip && !controlHeld) {
        modeTags.SetControlSkip(false);
    }
    // While the avoid screen covers the game no script runs.
    return m_systemTags->HandleAvoidKeys();
}

void CVelisto::UpdateBackground(std::uint32_t now)
{
    m_now = now;
    TickTweens(now);
    m_stage->Update();
    m_soundTags->Refill();
    m_debugTags->UpdateServer();
}

void CVelisto::RunStateLoop()
{
    bool waiting = false;
    std::uint32_t passes = 0;
    std::uint32_t lastCheck = m_now;
    for (;;) {
        if (waiting && GetDebugSkipTarget() == 0) return;
        if (++passes % kCloseCheckPasses == 0 || platform::NowMilliseconds() - lastCheck >= kCloseCheckMilliseconds) {
            // The main loop serves the request once the frame ends; the script goes on after a veto.
            if (m_closeRequested && m_closeRequested()) return;
            lastCheck = platform::NowMilliseconds();
        }
        switch (m_flow.caret.state) {
        case STATUS_RUNNING:
            if (!RunNextBlock(waiting)) return;
            break;
        case STATUS_CLICK_WAIT:
        case STATUS_STOPPED:
        case STATUS_WAIT:
            if (!CheckWait(waiting)) return;
            break;
        case STATUS_END: return;
        default:
            if (!RunModeState(waiting)) return;
            break;
        }
    }
}

bool CVelisto::RunNextBlock(bool& waiting)
{
    if (!m_flow.caret.pendingBlocks.empty()) {
        CScriptBlock block = std::move(m_flow.caret.pendingBlocks.front());
        m_flow.caret.pendingBlocks.pop_front();
        DispatchTag(std::move(block), false);
        return AfterDispatch(waiting);
    }
    const ScriptBlockList* blocks = m_flow.caret.file.empty() ? nullptr : FindScenario(m_flow.caret.file);
    const auto count = blocks ? static_cast<std::int32_t>(blocks->size()) : 0;
    if (blocks && (m_flow.caret.index < 0 || m_flow.caret.index > count)) {
        // A position from a damaged save or a bad jump target is never read out of bounds.
        Log(1, "%s: block %d is outside the scenario (%d blocks); the script ends", m_flow.caret.file.c_str(),
            m_flow.caret.index, count);
        EndScript();
        return false;
    }
    if (!blocks || m_flow.caret.index == count) {
        if (!Return()) return true;
        EndScript();
        return false;
    }
    const CScriptBlock& source = *(*blocks)[static_cast<std::size_t>(m_flow.caret.index)];
    if (m_flowTags->IsReadTracking() && source.GetName() != "alreadyread" && TrackRead()) return true;
    CScriptBlock block = source;
    ++m_flow.caret.index;
    DispatchTag(std::move(block), false);
    return AfterDispatch(waiting);
}

bool CVelisto::TrackRead()
{
    auto& read = m_alreadyRead[m_flow.caret.file];
    if (read.count(m_flow.caret.index) == 0) {
        if (!m_modeTags->GetModes().skipUnreadAllowed && m_modeTags->IsCommandSkip()) {
            m_modeTags->SetCommandSkip(false);
            // The event may have moved the caret; the next pass looks again.
            return true;
        }
        read.insert(m_flow.caret.index);
        if (m_flow.currentBlockAlreadyRead) {
            m_variables->SetInt("s.status.alreadyread", 0);
            m_flow.currentBlockAlreadyRead = false;
        }
    } else if (!m_flow.currentBlockAlreadyRead) {
        m_variables->SetInt("s.status.alreadyread", 1);
        m_flow.currentBlockAlreadyRead = true;
    }
    return false;
}

bool CVelisto::AfterDispatch(bool& waiting)
{
    if (m_flow.caret.state == STATUS_END) return false;
    if (m_flow.caret.state != STATUS_RUNNING) waiting = true;
    return true;
}

bool CVelisto::CheckWait(bool& waiting)
{
    const std::int32_t state = m_flow.caret.state;
    if (GetDebugSkipTarget() != 0) {
        if (m_flow.caret.index >= GetDebugSkipTarget() || state == STATUS_STOPPED) {
            CompleteDebugSkip();
            return false;
        }
        if (state == STATUS_WAIT) {
            // A sync keeps its own time: the fast-forward waits for it a frame at a time.
            if (m_flow.caret.syncWait && !m_saveTags->PollUnison()) return false;
            SetStatus(STATUS_RUNNING);
            return true;
        }
    }
    if (state != STATUS_WAIT) {
        const PASS pass = HandleWaitInput(waiting);
        if (pass == PASS::END_FRAME) return false;
        if (pass == PASS::NEXT) return true;
    }
    auto layer = m_stage->GetCurrentMessageLayer();
    if (state == STATUS_CLICK_WAIT) {
        if (m_keyConfig->IsActionClicked(ACTION_ADVANCE) || IsSkipping()) {
            if (layer->IsShowDone()) {
                if (HasWaitFlag(m_flow.caret)) m_variables->SetInt("s.clickskip", 1);
                SetStatus(STATUS_RUNNING);
                return true;
            }
            layer->FinishShow();
            m_variables->SetInt("s.clickskip", 1);
        }
        if (!HasWaitFlag(m_flow.caret) && layer->IsShowDone()) {
            // Where to stand is looked up only while no glyph shows.
            if (m_messageTags->GetShownGlyph().empty()) m_messageTags->ShowClickGlyph(AtPageEnd());
            if (m_flow.caret.deadline == 0 && m_modeTags->IsAutoMode()) {
                const auto wait = static_cast<std::uint32_t>(m_variables->GetInt("s.automodewait"));
                // 0 means no deadline, so a sum that wraps to 0 waits one millisecond longer.
                m_flow.caret.deadline = m_now + wait == 0 ? 1 : m_now + wait;
            }
        }
    }
    if (m_flow.caret.deadline != 0 && IsPast(m_flow.caret.deadline, m_now) &&
        (!m_modeTags->IsAutoMode() || !AutoModeSoundPlaying())) {
        SetStatus(STATUS_RUNNING);
        return true;
    }
    if (WaitFlagsDone()) {
        SetStatus(STATUS_RUNNING);
        return true;
    }
    waiting = true;
    return true;
}

bool CVelisto::AutoModeSoundPlaying()
{
    // A looping channel never holds the wait.
    return m_soundTags->IsPlayingOnce(m_modeTags->GetModes().autoModeSeChannels);
}

bool CVelisto::WaitFlagsDone()
{
    if (m_flow.caret.syncWait) return m_saveTags->PollUnison();
    auto layer = m_stage->GetCurrentMessageLayer();
    if (m_flow.caret.textWait) return layer->IsShowDone();
    if (m_flow.caret.effectWait) return layer->IsClearDone();
    if (m_flow.caret.soundEffectWait) {
        auto player = m_soundTags->GetSePlayers().FindChannel(m_flow.caret.soundEffectChannel);
        return !player || player->GetState() == 0;
    }
    if (m_flow.caret.videoWait) {
        auto video = m_stage->FindByPath(m_flow.caret.videoLayerName);
        return !video || !video->IsAttachmentPlaying();
    }
    return false;
}

bool CVelisto::RunModeState(bool& waiting)
{
    const std::int32_t state = m_flow.caret.state;
    switch (state) {
    case STATUS_TRANSITION:
        if (m_keyConfig->IsActionClicked(ACTION_ADVANCE) || IsSkipping()) {
            m_tweenTags->SkipTransition();
            m_variables->SetInt("s.clickskip", 1);
        }
        break;
    case STATUS_HIDDEN:
        if (m_keyConfig->IsActionClicked(4)) LeaveHidden();
        break;
    case STATUS_BACKLOG:
        if (m_keyConfig->IsActionClicked(6) ||
            m_backLog->FlipPage(m_keyConfig->IsActionClicked(7), m_keyConfig->IsActionClicked(8))) {
            LeaveBacklog();
        }
        break;
    case STATUS_VIDEO: m_videoTags->UpdateWait(*m_keyConfig); break;
    case STATUS_DIALOG:
        // A wait no dialog can end (one restored from a slot): it ends here.
        if (!m_dialogTags->IsOpen()) {
            Log(1, "%s", "no dialog is open to answer; the script goes on");
            LeaveMode();
        }
        break;
    case STATUS_HTTP: m_httpTags->UpdateWait(); break;
    default: break;
    }
    waiting = true;
    // A fast-forward cannot end the hidden window, the backlog or the modes after them; rather
    // than spin it ends the frame there. A transition it can end, and it goes on after that.
    return !(GetDebugSkipTarget() != 0 && (state >= STATUS_HIDDEN || m_flow.caret.state >= STATUS_HIDDEN));
}

void CVelisto::CompleteDebugSkip()
{
    m_debugTags->SetSkipTarget(0);
    // The game goes through a slot written and read in memory, so the display rebuilds itself.
    auto writer = CSerializer::CreateForWrite(4096);
    writer->SetKeyless(true);
    m_saveData->WriteSlot(*writer, 1);
    CSerializer reader;
    reader.SetKeyless(true);
    (void)reader.OpenMemory(writer->Finish());
    m_saveData->ReadSlot(reader);
    m_hooks.Call(CLuaHooks::DEBUG_SKIP_OUT, *m_lua, *this, "[Lua] luaOnDebugSkipOut %s: %s");
}

void CVelisto::EndScript()
{
    if (m_flow.caret.state == STATUS_LOADING) return;
    m_flow.caret.SetStatus(STATUS_END);
    m_touch->SetLongPressEnabled(0);
    m_saveData->Save(0, true, std::string());
}

void CVelisto::SetLongPressForState()
{
    m_touch->SetLongPressEnabled(m_modeTags->GetModes().autoModeAllowed && m_flow.caret.state == STATUS_CLICK_WAIT);
}

void CVelisto::SetStatus(std::int32_t state)
{
    if (m_flow.caret.state == STATUS_LOADING) return;
    const std::int32_t left = m_flow.caret.state;
    m_flow.caret.SetStatus(state);
    SetLongPressForState();
    switch (state) {
    case STATUS_RUNNING:
        if (left == STATUS_CLICK_WAIT)
            m_hooks.Call(CLuaHooks::CLICK_WAIT_OUT, *m_lua, *this, "[Lua] onClickWaitOut %s: %s");
        m_flow.caret.ClearWaits();
        m_messageTags->HideClickGlyph();
        break;
    case STATUS_CLICK_WAIT:
        m_hooks.Call(CLuaHooks::CLICK_WAIT_IN, *m_lua, *this, "[Lua] onClickWaitIn %s: %s");
        SaveAtWait();
        break;
    case STATUS_STOPPED: SaveAtWait(); break;
    case STATUS_HIDDEN: m_eventTags->InvokeModeEvent(MODE_EVENT_HIDE_IN); break;
    case STATUS_BACKLOG: m_eventTags->InvokeModeEvent(MODE_EVENT_BACKLOG_IN); break;
    case STATUS_END: m_saveData->Save(0, true, std::string()); break;
    default: break;
    }
}

void CVelisto::SaveAtWait()
{
    if (IsSkipping()) return;
    m_saveData->Save(0, false, m_systemTags->GetAutosaveMode() == 2 ? "autosave.dat" : std::string());
}

void CVelisto::LeaveMode()
{
    const std::int32_t left = m_flow.caret.state;
    m_flow.caret.state = m_flow.caret.previousState;
    SetLongPressForState();
    // Newest first; events raised meanwhile queue again for a later leave.
    std::deque<CScriptBlock> queued;
    queued.swap(m_flow.queuedEvents);
    for (auto event = queued.rbegin(); event != queued.rend(); ++event) InvokeEvent(*event);
    if (left == STATUS_HIDDEN) m_eventTags->InvokeModeEvent(MODE_EVENT_HIDE_OUT);
    if (left == STATUS_BACKLOG) m_eventTags->InvokeModeEvent(MODE_EVENT_BACKLOG_OUT);
}

} // namespace velisto
