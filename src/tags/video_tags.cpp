// [video]: a full-screen movie that the interpreter waits for, or a movie in a layer; and the end of the
// full-screen movie.
#include "framework/engine_messages.h"
#include "script/velisto.h"
#include "stage/stage.h"
#include "tags/tag_args.h"

namespace velisto {

void CVelisto::TagVideo(CScriptBlock& block, bool replay)
{
    // A layer movie is made during a debug fast-forward too: it is part of the scene being rebuilt.
    if (block.HasParameter("id")) {
        PlayVideoInLayer(block, replay);
        return;
    }
    if (tags::IsFastForwarding(GetDebugSkipTarget())) return;
    m_channels.videoSkipMode = block.HasParameter("skip") ? tags::ReadInt(block, "skip") : 1;
    // A movie that cannot start has already said why; there is nothing to wait for.
    if (PlayVideoFullScreen(block)) return;
    if (m_flow.caret.state != STATUS_LOADING) SetStatus(STATUS_VIDEO);
}

bool CVelisto::PlayVideoFullScreen(const CScriptBlock& block)
{
    CVideo& video = m_stage->GetVideo();
    if (!video.Play(block.GetParameter("file"), m_variables->GetInt("s.videovol"))) return false;
    ScriptError(1, block, "%s (%s)", messages::kLoadFailed, video.TakeError().c_str());
    return true;
}

void CVelisto::OnFullScreenVideoEnd()
{
    const std::string error = m_stage->GetVideo().TakeError();
    if (!error.empty()) Log(1, "[video] %s", error.c_str());
    if (!m_events.videoFinishEvent.GetName().empty()) RaiseEvent(0, true, m_events.videoFinishEvent);
}

} // namespace velisto
