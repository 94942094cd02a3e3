// Transition tags: showing the work page at once or through a cross-fade or rule wipe, and the fades of the modes.
#include "tags/tween_tags.h"

#include <utility>

#include "framework/lifetime_token.h"
#include "framework/system_util.h"
#include "framework/tween.h"
#include "stage/stage.h"
#include "tags/layer_tags.h"
#include "tags/tag_args.h"

namespace velisto {

namespace {

constexpr const char* kRuleUnreadable = "エクスターナルトランジション用のルール画像が読み込めません。";
constexpr const char* kRuleNotGrey =
    "エクスターナルトランジション用のルール画像のフォーマットがグレースケールではありません。";
// How long hiding and showing a layer for the hidden and backlog modes takes, in milliseconds.
constexpr int kFadeTime = 1000;

} // namespace

CTweenTags::CTweenTags(CTagContext& context, std::weak_ptr<CStage> stage, CLayerTags& layers)
    : m_context(context), m_stage(std::move(stage)), m_layers(layers)
{}

void CTweenTags::Register(CTagTable& table)
{
    table.Add("lytween", *this, &CTweenTags::TagLyTween);
    table.Add("lytweendel", *this, &CTweenTags::TagLyTweenDel);
    table.Add("tweenset", *this, &CTweenTags::TagTweenSet);
    table.Add("/tweenset", *this, &CTweenTags::TagTweenSetEnd);
    table.Add("anime", *this, &CTweenTags::TagAnime);
    table.Add("flip", *this, &CTweenTags::TagFlip);
    table.Add("trans", *this, &CTweenTags::TagTrans);
}

void CTweenTags::Restart()
{
    // The old game's transition ends now, without its end reaching the new game's state or transitions.
    ++m_state.transitionGeneration;
    FinishTransitionTween();
    CStage& stage = m_context.GetStage();
    if (stage.GetTransitionState() != CStage::TRANSITION_NONE) stage.EndTransition();
    m_state = m_state.Restarted();
}

void CTweenTags::PlayTransition(CScriptBlock& block, bool replay) { TagTrans(block, replay); }

void CTweenTags::SkipTransition()
{
    FinishTransitionTween();
    EndTransition();
}

void CTweenTags::EndTransition()
{
    m_context.GetStage().EndTransition();
    // Only a transition wait has a state to return to; a transition that runs while the script
    // stops must not release the stop.
    if (m_context.GetCaret().state == STATUS_TRANSITION) m_context.LeaveMode();
}

void CTweenTags::FadeInLayer(const std::string& name)
{
    auto layer = m_context.GetStage().FindByPath(name);
    if (!layer) return;
    layer->FinishTweens();
    layer->SetAlpha(0.0f);
    layer->SetVisible(true);
    FadeLayer(layer, 0.0f, layer->GetStoredAlpha());
}

void CTweenTags::FadeOutLayer(const std::string& name)
{
    auto layer = m_context.GetStage().FindByPath(name);
    if (!layer) return;
    layer->FinishTweens();
    FadeLayer(layer, layer->GetAlpha(), 0.0f);
}

void CTweenTags::FadeLayer(const std::shared_ptr<CVelistoLayer>& layer, float from, float to)
{
    // The tween outlives nothing: a layer deleted meanwhile is simply no longer set.
    std::weak_ptr<CVelistoLayer> weak = layer;
    auto tween = std::make_unique<TTween<float>>(
        [weak](float alpha) {
            if (auto target = weak.lock()) target->SetAlpha(alpha);
        },
        from, to, kFadeTime, 0);
    layer->AddTweenId(RegisterTween(std::move(tween)));
}

void CTweenTags::FinishTransitionTween() { FinishTween(std::exchange(m_state.transitionTweenId, 0)); }

void CTweenTags::TagFlip(CScriptBlock&, bool)
{
    if (tags::IsFastForwarding(m_context.GetDebugSkipTarget())) return;
    FinishTransitionTween();
    m_context.GetStage().EndTransition();
}

void CTweenTags::TagTrans(CScriptBlock& block, bool)
{
    if (tags::IsFastForwarding(m_context.GetDebugSkipTarget())) return;
    CStage& stage = m_context.GetStage();
    CCaret& caret = m_context.GetCaret();
    const std::string type = block.GetParameter("type");
    if (type == "0") {
        FinishTransitionTween();
        stage.EndTransition();
        if (caret.state == STATUS_LOADING) return;
        m_context.SetStatus(STATUS_WAIT);
        // The timed wait ends at the first frame later than now: the new screen is shown once first.
        caret.deadline = GetTime();
        return;
    }
    if (type != "1" && type != "2") return;

    const int time = tags::ReadInt(block, "time");
    std::shared_ptr<ISurface> rule;
    if (type == "2") {
        rule = stage.GetRenderer()->CreateSurface();
        if (!rule || stage.GetImageLoaders()->LoadFile(*rule, block.GetParameter("rule"))) {
            m_context.ScriptError(1, block, "%s", kRuleUnreadable);
            return;
        }
        if (rule->GetBits() != ISurface::PIXEL_BITS_A8) {
            m_context.ScriptError(1, block, "%s", kRuleNotGrey);
            return;
        }
    }
    // One transition at a time: the one still running ends before the next starts.
    FinishTransitionTween();
    if (stage.GetTransitionState() != CStage::TRANSITION_NONE) stage.EndTransition();

    // A wait of state 4 has no deadline or condition of its own: the tween's end releases it. The
    // registry is process-wide, so the tween may end after this interpreter is gone, or after a restart.
    const std::uint32_t generation = ++m_state.transitionGeneration;
    m_state.transitionReturns = false;
    const auto onFinish = m_context.GetLifetime().Guard([this, generation] {
        if (generation != m_state.transitionGeneration) return;
        m_state.transitionTweenId = 0;
        const CCaret& current = m_context.GetCaret();
        const bool ownWait = current.state == STATUS_WAIT && current.deadline == 0 && !current.IsWaiting();
        EndTransition();
        if (!ownWait) return;
        if (m_state.transitionReturns)
            m_context.LeaveMode();
        else
            m_context.SetStatus(STATUS_RUNNING);
    });
    if (type == "1") {
        std::weak_ptr<ILayer> target = stage.GetTransitionLayer();
        auto tween = std::make_unique<TTween<float>>(
            [target](float alpha) {
                if (auto layer = target.lock()) layer->SetAlpha(alpha);
            },
            0.0f, 1.0f, time, 0);
        tween->SetOnFinish(onFinish);
        stage.BeginFade();
        m_state.transitionTweenId = RegisterTween(std::move(tween));
    } else {
        const int vague = tags::ReadInt(block, "vague");
        stage.BeginRule(rule, vague);
        std::weak_ptr<CStage> weakStage = m_stage;
        auto tween = std::make_unique<TTween<int>>(
            [weakStage](int step) {
                if (auto target = weakStage.lock()) target->SetRuleStep(step);
            },
            -vague, vague + 255, time, 0);
        tween->SetOnFinish(onFinish);
        m_state.transitionTweenId = RegisterTween(std::move(tween));
    }

    if (caret.state == STATUS_LOADING) return;
    const std::string input = block.GetParameter("input");
    const bool clickEnds = input != "0" && (input != "2" || m_context.IsSkipping());
    m_context.SetStatus(clickEnds ? STATUS_TRANSITION : STATUS_WAIT);
    if (!clickEnds) caret.ClearWaits();
}

} // namespace velisto
