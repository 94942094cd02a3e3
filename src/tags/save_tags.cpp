// Save-data tags: [save], [load], [reset] and [unison].
#include "tags/save_tags.h"

#include <string>

#include "core/save_data.h"
#include "core/velisto_variables.h"
#include "tags/tween_tags.h"

namespace velisto {

CSaveTags::CSaveTags(CTagContext& context, CTweenTags& tweens, CLinks links)
    : m_context(context), m_tweens(tweens), m_links(std::move(links))
{}

void CSaveTags::Register(CTagTable& table)
{
    table.Add("save", *this, &CSaveTags::TagSave);
    table.Add("load", *this, &CSaveTags::TagLoad);
    table.Add("reset", *this, &CSaveTags::TagReset);
    table.Add("unison", *this, &CSaveTags::TagUnison);
}

void CSaveTags::TagSave(CScriptBlock& block, bool)
{
    // Without a name only the global and system files are written, forced.
    m_context.GetSaveData().Save(1, true, block.GetParameter("file"));
}

void CSaveTags::TagLoad(CScriptBlock& block, bool replay)
{
    if (m_context.GetSaveData().Load(true, block.GetParameter("file")) || !block.HasParameter("type")) return;
    // The attributes of [trans] on [load] play a transition into the loaded screen.
    CCaret& caret = m_context.GetCaret();
    const std::int32_t state = caret.state;
    const std::int32_t previousState = caret.previousState;
    const std::uint32_t deadline = caret.deadline;
    m_tweens.PlayTransition(block, replay);
    // A transition's wait in state 4 ends by running on, which would pass over the click wait or stop the
    // slot restored. Type 0 shows the loaded screen at once: the loaded state stays. With input=0 the wait
    // holds every input until the transition ends, and then returns to the loaded state.
    if (caret.state != STATUS_WAIT || state == STATUS_RUNNING) return;
    if (caret.deadline == 0) {
        m_tweens.ReturnAfterTransition();
        return;
    }
    caret.state = state;
    caret.previousState = previousState;
    caret.deadline = deadline;
    m_links.stateRestored();
}

void CSaveTags::TagReset(CScriptBlock&, bool)
{
    m_context.GetSaveData().Save(0, true, std::string());
    m_links.restart();
    m_context.GetVariables().ClearLocal();
}

void CSaveTags::TagUnison(CScriptBlock& block, bool)
{
    const std::string error = m_context.GetSaveData().SyncWithServer(
        block.GetParameter("file"), block.GetParameter("server"), block.GetParameter("appname"),
        block.GetParameter("id"), block.GetParameter("pass"));
    if (!error.empty()) {
        m_context.ScriptError(1, block, "%s", error.c_str());
        m_context.GetVariables().SetText("s.result", error);
        return;
    }
    // The script waits for the sync as for any other wait: frames go on being drawn meanwhile.
    m_context.SetStatus(STATUS_WAIT);
    CCaret& caret = m_context.GetCaret();
    caret.syncWait = true;
    caret.syncBlock = block;
}

bool CSaveTags::PollUnison()
{
    std::string error;
    if (!m_context.GetSaveData().PollSync(error)) return false;
    if (!error.empty()) {
        m_context.ScriptError(1, m_context.GetCaret().syncBlock, "%s", error.c_str());
        m_context.GetVariables().SetText("s.result", error);
    }
    return true;
}

} // namespace velisto
