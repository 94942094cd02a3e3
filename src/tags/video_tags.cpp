// [video]: a full-screen movie that the interpreter waits for, or a movie in a layer; and the end of the
// full-screen movie.
#include "tags/video_tags.h"

#include "core/velisto_variables.h"
#include "framework/engine_messages.h"
#include "framework/key_config.h"
#include "stage/stage.h"
#include "tags/event_tags.h"
#include "tags/tag_args.h"

namespace velisto {

CVideoTags::CVideoTags(CTagContext& context, CLayerTags& layers, CEventTags& events)
    : m_context(context), m_layers(layers), m_events(events)
{}

void CVideoTags::Register(CTagTable& table) { table.Add("video", *this, &CVideoTags::TagVideo); }

void CVideoTags::TagVideo(CScriptBlock& block, bool replay)
{
    // A layer movie is made during a debug fast-forward too: it is part of the scene being rebuilt.
    if (block.HasParameter("id")) {
        PlayVideoInLayer(block, replay);
        return;
    }
    if (tags::IsFastForwarding(m_context.GetDebugSkipTarget())) return;
    m_skipMode = block.HasParameter("skip") ? tags::ReadInt(block, "skip") : 1;
    // A movie that cannot start has already said why; there is nothing to wait for.
    if (PlayVideoFullScreen(block)) return;
    if (m_context.GetCaret().state != STATUS_LOADING) m_context.SetStatus(STATUS_VIDEO);
}

bool CVideoTags::PlayVideoFullScreen(const CScriptBlock& block)
{
    CVideo& video = m_context.GetStage().GetVideo();
    if (!video.Play(block.GetParameter("file"), m_context.GetVariables().GetInt("s.videovol"))) return false;
    m_context.ScriptError(1, block, "%s (%s)", messages::kLoadFailed, video.TakeError().c_str());
    return true;
}

void CVideoTags::UpdateWait(CVelistoKeyConfig& keys)
{
    CVideo& video = m_context.GetStage().GetVideo();
    if (!video.IsPlaying()) {
        m_context.LeaveMode();
        OnFullScreenVideoEnd();
    } else if ((m_skipMode == 1 && (keys.IsActionClicked(ACTION_ADVANCE) || m_context.IsSkipping())) ||
               (m_skipMode == 2 && keys.IsActionClicked(ACTION_VIDEO_SKIP))) {
        video.Stop();
        m_context.LeaveMode();
        m_context.GetVariables().SetInt("s.clickskip", 1);
        OnFullScreenVideoEnd();
    }
}

void CVideoTags::OnFullScreenVideoEnd()
{
    const std::string error = m_context.GetStage().GetVideo().TakeError();
    if (!error.empty()) m_context.Log(1, "[video] %s", error.c_str());
    m_events.RaiseVideoFinishEvent();
}

} // namespace velisto
