// One frame of the interpreter and its state machine: run blocks until a wait, check waits once.
#include "script/velisto.h"

namespace velisto {

namespace {

constexpr int kAdvanceAction = 0;

// Wrap-safe "the deadline lies before now".
bool IsPast(std::uint32_t deadline, std::uint32_t now)
{
    return static_cast<std::int32_t>(now - deadline) > 0;
}

} // namespace

void CVelisto::Update(std::uint32_t now)
{
    m_now = now;
    if (m_caret.state != STATUS_DIALOG) {
        m_touch->Update();
        m_input->Update(now);
    }
    m_stage->Update();
    m_clickEventFired = false;
    m_rolloverEventFired = false;
    m_bgmPlayers->Refill();
    m_sePlayers->Refill();
    if (m_debugMode == 2 && m_toolLink) {
        if (!m_toolText.empty()) {
            m_toolLink->Send(m_toolText.c_str(), m_toolText.size() + 1);
            m_toolText.clear();
        }
        m_toolLink->Poll();
    }
    if (m_debugServer) m_debugServer->Update();
    // A deferred call may queue another; that one waits for the next frame.
    std::vector<std::function<void()>> calls;
    calls.swap(m_deferredCalls);
    for (auto& call : calls) call();
    CallHook(m_hookEnterFrame, "[Lua] onEnterFrame %s: %s");
    // Volumes, mouse auto-hide and the auto, skip and avoid keys come with the mode issue.
    RunStateLoop();
}

void CVelisto::UpdateBackground(std::uint32_t now)
{
    m_now = now;
    m_stage->Update();
    m_bgmPlayers->Refill();
    m_sePlayers->Refill();
    if (m_debugServer) m_debugServer->Update();
}

void CVelisto::CallHook(std::string& name, const char* logFormat)
{
    if (name.empty()) return;
    if (!m_lua->CallFunction(name)) return;
    Log(1, logFormat, name.c_str(), m_lua->GetLastError().c_str());
    // A failing hook stays off until a script sets it again.
    name.clear();
}

void CVelisto::RunStateLoop()
{
    bool waiting = false;
    for (;;) {
        if (waiting && m_debugSkipTarget == 0) return;
        switch (m_caret.state) {
        case STATUS_RUNNING:
            if (!RunNextBlock(waiting)) return;
            break;
        case STATUS_CLICK_WAIT:
        case STATUS_STOPPED:
        case STATUS_WAIT:
            if (!CheckWait(waiting)) return;
            break;
        default:
            // Nothing here ends the other states within a frame, not even a fast-forward.
            return;
        }
    }
}

bool CVelisto::RunNextBlock(bool& waiting)
{
    if (!m_caret.pendingBlocks.empty()) {
        CScriptBlock block = std::move(m_caret.pendingBlocks.front());
        m_caret.pendingBlocks.pop_front();
        DispatchTag(std::move(block), false);
        return AfterDispatch(waiting);
    }
    const ScriptBlockList* blocks = m_caret.file.empty() ? nullptr : FindScenario(m_caret.file);
    const auto count = blocks ? static_cast<std::int32_t>(blocks->size()) : 0;
    if (blocks && (m_caret.index < 0 || m_caret.index > count)) {
        // A position from a damaged save or a bad jump target is never read out of bounds.
        Log(1, "%s: block %d is outside the scenario (%d blocks); the script ends", m_caret.file.c_str(),
            m_caret.index, count);
        EndScript();
        return false;
    }
    if (!blocks || m_caret.index == count) {
        if (!Return()) return true;
        EndScript();
        return false;
    }
    const CScriptBlock& source = *(*blocks)[static_cast<std::size_t>(m_caret.index)];
    if (m_readTracking && source.GetName() != "alreadyread" && TrackRead()) return true;
    CScriptBlock block = source;
    ++m_caret.index;
    DispatchTag(std::move(block), false);
    return AfterDispatch(waiting);
}

bool CVelisto::TrackRead()
{
    auto& read = m_alreadyRead[m_caret.file];
    if (read.count(m_caret.index) == 0) {
        if (!m_skipUnreadAllowed && m_commandSkip) {
            m_commandSkip = false;
            m_variables->SetInt("s.status.commandskip", 0);
            InvokeEvent(m_modeEvents[MODE_EVENT_COMMANDSKIP_OUT]);
            // The event may have moved the caret; the next pass looks again.
            return true;
        }
        read.insert(m_caret.index);
        if (m_currentBlockAlreadyRead) {
            m_variables->SetInt("s.status.alreadyread", 0);
            m_currentBlockAlreadyRead = false;
        }
    } else if (!m_currentBlockAlreadyRead) {
        m_variables->SetInt("s.status.alreadyread", 1);
        m_currentBlockAlreadyRead = true;
    }
    return false;
}

bool CVelisto::AfterDispatch(bool& waiting)
{
    if (m_caret.state == STATUS_END) return false;
    if (m_caret.state != STATUS_RUNNING) waiting = true;
    return true;
}

bool CVelisto::CheckWait(bool& waiting)
{
    const std::int32_t state = m_caret.state;
    if (m_debugSkipTarget != 0) {
        if (m_caret.index >= m_debugSkipTarget || state == STATUS_STOPPED) {
            CompleteDebugSkip();
            return false;
        }
        if (state == STATUS_WAIT) {
            SetStatus(STATUS_RUNNING);
            return true;
        }
    }
    // Key events, right click, hide, backlog and the mode keys of states 1 and 3 come with the
    // mode issue.
    if (state == STATUS_CLICK_WAIT && (m_keyConfig->IsActionClicked(kAdvanceAction) || IsSkipping())) {
        auto layer = m_stage->GetCurrentMessageLayer();
        if (layer->IsShowDone()) {
            if (m_caret.IsWaiting()) m_variables->SetInt("s.clickskip", 1);
            SetStatus(STATUS_RUNNING);
            return true;
        }
        layer->FinishShow();
        m_variables->SetInt("s.clickskip", 1);
    }
    if (m_caret.deadline != 0 && IsPast(m_caret.deadline, m_now)) {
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

bool CVelisto::WaitFlagsDone()
{
    auto layer = m_stage->GetCurrentMessageLayer();
    if (m_caret.textWait) return layer->IsShowDone();
    if (m_caret.effectWait) return layer->IsClearDone();
    if (m_caret.soundEffectWait) {
        auto player = m_sePlayers->FindChannel(m_caret.soundEffectChannel);
        return !player || player->GetState() == 0;
    }
    // No video layer exists before the stage does, so a video wait always ends.
    return m_caret.videoWait;
}

void CVelisto::CompleteDebugSkip()
{
    m_debugSkipTarget = 0;
    // Rebuilding the display through a slot written and read in memory comes with the save issue.
    CallHook(m_hookDebugSkipOut, "[Lua] luaOnDebugSkipOut %s: %s");
}

void CVelisto::EndScript()
{
    if (m_caret.state == STATUS_LOADING) return;
    m_caret.SetStatus(STATUS_END);
    m_touch->SetLongPressEnabled(0);
    m_saveData->Save(0, true, std::string());
}

void CVelisto::SetStatus(std::int32_t state)
{
    if (m_caret.state == STATUS_LOADING) return;
    const std::int32_t left = m_caret.state;
    m_caret.SetStatus(state);
    m_touch->SetLongPressEnabled(m_autoModeAllowed && state == STATUS_CLICK_WAIT);
    switch (state) {
    case STATUS_RUNNING:
        if (left == STATUS_CLICK_WAIT) CallHook(m_hookClickWaitOut, "[Lua] onClickWaitOut %s: %s");
        m_caret.ClearWaits();
        break;
    case STATUS_CLICK_WAIT:
        CallHook(m_hookClickWaitIn, "[Lua] onClickWaitIn %s: %s");
        SaveAtWait();
        break;
    case STATUS_STOPPED:
        SaveAtWait();
        break;
    case STATUS_HIDDEN:
        InvokeEvent(m_modeEvents[MODE_EVENT_HIDE_IN]);
        break;
    case STATUS_BACKLOG:
        InvokeEvent(m_modeEvents[MODE_EVENT_BACKLOG_IN]);
        break;
    case STATUS_END:
        m_saveData->Save(0, true, std::string());
        break;
    default:
        break;
    }
}

void CVelisto::SaveAtWait()
{
    if (IsSkipping()) return;
    m_saveData->Save(0, false, m_autosaveMode == 2 ? "autosave.dat" : std::string());
}

void CVelisto::LeaveMode()
{
    const std::int32_t left = m_caret.state;
    m_caret.state = m_caret.previousState;
    m_touch->SetLongPressEnabled(m_autoModeAllowed && m_caret.state == STATUS_CLICK_WAIT);
    std::deque<CScriptBlock> queued;
    queued.swap(m_queuedEvents);
    for (auto event = queued.rbegin(); event != queued.rend(); ++event) InvokeEvent(*event);
    if (left == STATUS_HIDDEN) InvokeEvent(m_modeEvents[MODE_EVENT_HIDE_OUT]);
    if (left == STATUS_BACKLOG) InvokeEvent(m_modeEvents[MODE_EVENT_BACKLOG_OUT]);
}

} // namespace velisto
