// Save-data tags: [save], [load], [reset] and [unison].
#include "script/velisto.h"
#include "tags/tween_tags.h"

namespace velisto {

void CVelisto::TagSave(CScriptBlock& block, bool)
{
    // Without a name only the global and system files are written, forced.
    m_saveData->Save(1, true, block.GetParameter("file"));
}

void CVelisto::TagLoad(CScriptBlock& block, bool replay)
{
    if (m_saveData->Load(true, block.GetParameter("file")) || !block.HasParameter("type")) return;
    // The attributes of [trans] on [load] play a transition into the loaded screen.
    const std::int32_t state = m_flow.caret.state;
    const std::int32_t previousState = m_flow.caret.previousState;
    const std::uint32_t deadline = m_flow.caret.deadline;
    m_tweenTags->PlayTransition(block, replay);
    // A transition's wait in state 4 ends by running on, which would pass over the click wait or stop the
    // slot restored. Type 0 shows the loaded screen at once: the loaded state stays. With input=0 the wait
    // holds every input until the transition ends, and then returns to the loaded state.
    if (m_flow.caret.state != STATUS_WAIT || state == STATUS_RUNNING) return;
    if (m_flow.caret.deadline == 0) {
        m_tweenTags->ReturnAfterTransition();
        return;
    }
    m_flow.caret.state = state;
    m_flow.caret.previousState = previousState;
    m_flow.caret.deadline = deadline;
    SetLongPressForState();
}

void CVelisto::TagReset(CScriptBlock&, bool)
{
    m_saveData->Save(0, true, std::string());
    Start(true);
    m_variables->ClearLocal();
}

void CVelisto::TagUnison(CScriptBlock& block, bool)
{
    const std::string error =
        m_saveData->SyncWithServer(block.GetParameter("file"), block.GetParameter("server"),
                                   block.GetParameter("appname"), block.GetParameter("id"), block.GetParameter("pass"));
    if (!error.empty()) {
        ScriptError(1, block, "%s", error.c_str());
        m_variables->SetText("s.result", error);
        return;
    }
    // The script waits for the sync as for any other wait: frames go on being drawn meanwhile.
    SetStatus(STATUS_WAIT);
    m_flow.caret.syncWait = true;
    m_flow.caret.syncBlock = block;
}

bool CVelisto::PollUnison()
{
    std::string error;
    if (!m_saveData->PollSync(error)) return false;
    if (!error.empty()) {
        ScriptError(1, m_flow.caret.syncBlock, "%s", error.c_str());
        m_variables->SetText("s.result", error);
    }
    return true;
}

} // namespace velisto
