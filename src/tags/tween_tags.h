// The tween tags: layer tweens and tween sets, frame animations, and the transition to the work page.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "core/tag_context.h"
#include "core/tag_table.h"
#include "framework/tween.h"

namespace velisto {

class CLayerTags;
class CStage;
class CVelistoLayer;

class CTweenTags : public CTagFamily {
public:
    // The stage is held weakly by the tweens handed to the process-wide registry; [trans] asks whether the
    // player skips.
    CTweenTags(CTagContext& context, std::weak_ptr<CStage> stage, CLayerTags& layers);
    CTweenTags(const CTweenTags&) = delete;
    CTweenTags& operator=(const CTweenTags&) = delete;

    void Register(CTagTable& table) override;
    // The old game's transition ends without its end reaching the new game; the transition count goes on.
    void Restart() override;

    // [trans] with the block's attributes, as [load] plays it into the loaded screen.
    void PlayTransition(CScriptBlock& block, bool replay);
    // The transition's wait without deadline returns to the state it was entered from when the tween ends,
    // rather than running on ([load]'s transition over the loaded click wait or stop).
    void ReturnAfterTransition() { m_state.transitionReturns = true; }
    // A click, a skip or a window button cuts the running transition short.
    void SkipTransition();
    // The layer fades in to its stored opacity, or out, over the mode fade time.
    void FadeInLayer(const std::string& name);
    void FadeOutLayer(const std::string& name);

private:
    void FadeLayer(const std::shared_ptr<CVelistoLayer>& layer, float from, float to);
    // [trans], [tweenset], [lytween]: the running transition and the tween sets being built.
    // A restart keeps the transition count, which it moves on by one first.
    struct CTweenState {
        std::int32_t transitionTweenId = 0;
        // Counts transitions and restarts: a transition tween's end acts only while its count is current.
        std::uint32_t transitionGeneration = 0;
        bool transitionReturns = false;
        std::unique_ptr<CTweenQueue> tweenSet;
        // The ids the open set is attached to at its end.
        std::set<std::string> tweenSetLayers;

        CTweenState Restarted() const
        {
            CTweenState fresh;
            fresh.transitionGeneration = transitionGeneration;
            return fresh;
        }
    };

    void TagLyTween(CScriptBlock& block, bool replay);
    void TagLyTweenDel(CScriptBlock& block, bool replay);
    void TagTweenSet(CScriptBlock& block, bool replay);
    void TagTweenSetEnd(CScriptBlock& block, bool replay);
    void TagAnime(CScriptBlock& block, bool replay);
    void TagFlip(CScriptBlock& block, bool replay);
    void TagTrans(CScriptBlock& block, bool replay);
    // Finishes the running transition's tween, whose finish call ends the transition.
    void FinishTransitionTween();
    void EndTransition();

    CTagContext& m_context;
    std::weak_ptr<CStage> m_stage;
    CLayerTags& m_layers;
    CTweenState m_state;
};

} // namespace velisto
