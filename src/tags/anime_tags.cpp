// The frame animation tag [anime]: an animation layer built frame by frame, and its replay records.
#include <algorithm>

#include "core/save_data.h"
#include "display/animation_layer.h"
#include "display/layer_parameters.h"
#include "framework/engine_messages.h"
#include "stage/stage.h"
#include "tags/layer_tags.h"
#include "tags/tag_args.h"
#include "tags/tween_tags.h"

namespace velisto {

namespace {

// Reported when the layer at the id holds no animation layer on its work page for add or end to
// extend.
constexpr const char* kAnimationMissing = "指定されたアニメーションが見つかりません。";
// Reported when mode is none of init, add or end.
constexpr const char* kBadMode = "modeパラメータが不正です。";

// The images of a frame no longer held go back to the surface manager.
void ReleaseFrame(CSurfaceManager& surfaces, const std::shared_ptr<IDisplayObject>& frame)
{
    // Only image layers carry surfaces to give back; any other display object is left as it is.
    const auto image = std::dynamic_pointer_cast<ILayer>(frame);
    if (!image) return;
    if (const auto surface = image->GetSurface()) surfaces.Release(surface.get());
    if (const auto mask = image->GetMask()) surfaces.Release(mask.get());
}

// An image layer anchored at its centre with the block's common attributes; empty when an image fails.
std::shared_ptr<ILayer> MakeFrame(const CStage& stage, const CScriptBlock& block)
{
    CSurfaceManager& surfaces = *stage.GetSurfaceManager();
    const auto image = surfaces.Get(block.GetParameter("file"));
    if (!image) return nullptr;
    std::shared_ptr<ISurface> mask;
    if (block.HasParameter("mask")) {
        mask = surfaces.Get(block.GetParameter("mask"));
        if (!mask) {
            // The image already taken is given back before failing, so a missing mask keeps no
            // surface held.
            surfaces.Release(image.get());
            return nullptr;
        }
    }
    auto frame = stage.GetRenderer()->CreateLayer();
    frame->SetSurface(image);
    if (mask) frame->SetMask(mask);
    // The anchor is half the image's size, e.g. a 200 by 120 image is anchored at 100.0, 60.0.
    frame->SetAnchorX(frame->GetWidth() / 2.0f);
    frame->SetAnchorY(frame->GetHeight() / 2.0f);
    ApplyLayerParameters(frame, block);
    return frame;
}

} // namespace

void CTweenTags::TagAnime(CScriptBlock& block, bool replay)
{
    const std::string id = block.GetParameter("id");
    const std::string mode = block.GetParameter("mode");
    const bool init = mode == "init";
    CStage& stage = m_context.GetStage();
    const auto& renderer = stage.GetRenderer();
    const auto& surfaces = stage.GetSurfaceManager();

    // While fast-forwarding no image is loaded: init only puts an empty layer at the id so later
    // tags find one, add and end do nothing, and the records below are still written.
    if (tags::IsFastForwarding(m_context.GetDebugSkipTarget())) {
        if (init) {
            m_layers.DeleteLayer(id, replay);
            stage.GetRoot()->SetByPath(id,
                                       std::make_shared<CVelistoLayer>(renderer, surfaces, renderer->CreateLayer()));
        }
    } else {
        // The mode is checked only outside fast-forwarding.
        if (!init && mode != "add" && mode != "end") {
            m_context.ScriptError(1, block, "%s", kBadMode);
            return;
        }
        std::shared_ptr<ILayer> frame;
        // For end the frame stays null and is handed to AddFrame as such.
        if (mode != "end") {
            frame = MakeFrame(stage, block);
            if (!frame) {
                m_context.ScriptError(1, block, "%s", messages::kLoadFailed);
                return;
            }
        }
        if (init) {
            auto animation = std::make_shared<CAnimationLayer>();
            animation->SetFirstFrame(frame);
            if (block.HasParameter("loop")) animation->SetLoopCount(tags::ReadInt(block, "loop"));
            // The old layer goes only once the first frame loaded, so a failed init leaves it
            // standing.
            m_layers.DeleteLayer(id, replay);
            stage.GetRoot()->SetByPath(id, std::make_shared<CVelistoLayer>(renderer, surfaces, animation));
        } else {
            const auto layer = stage.FindByPath(id);
            const auto animation = layer ? std::dynamic_pointer_cast<CAnimationLayer>(layer->GetWorkPage()) : nullptr;
            if (!animation) {
                // For end there is no frame; otherwise MakeFrame took its images, which go back
                // here.
                if (frame) ReleaseFrame(*surfaces, frame);
                m_context.ScriptError(1, block, "%s", kAnimationMissing);
                return;
            }
            // A negative time is clamped to 0, e.g. time=-5 becomes 0.
            const auto time = static_cast<std::uint32_t>(std::max(0, tags::ReadInt(block, "time")));
            // A frame at time 0 is refused and a replaced one is dropped: their images go back.
            if (const auto dropped = animation->AddFrame(frame, time)) ReleaseFrame(*surfaces, dropped);
        }
    }

    // A replay rebuilds from these records, so it must not add to them.
    if (replay) return;
    if (init) {
        // Init starts the id's record list afresh, dropping the former animation's records; add
        // and end append, so replaying the list in order rebuilds the animation.
        m_context.GetSaveData().GetLayerRecords()[id] = {block};
    } else {
        m_context.GetSaveData().AppendLayerRecord(id, block);
    }
}

} // namespace velisto
