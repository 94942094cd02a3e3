// Transition tags: showing the work page at once or through a cross-fade or rule wipe.
#include "script/velisto.h"

#include "framework/system_util.h"
#include "framework/tween.h"
#include "tags/tag_args.h"

namespace velisto {

namespace {

constexpr const char* kRuleUnreadable = "エクスターナルトランジション用のルール画像が読み込めません。";
constexpr const char* kRuleNotGrey =
    "エクスターナルトランジション用のルール画像のフォーマットがグレースケールではありません。";

} // namespace

void CVelisto::FinishTransitionTween()
{
    const int id = m_tweens.transitionTweenId;
    m_tweens.transitionTweenId = 0;
    if (id != 0 && FindTween(id)) FinishTween(id);
}

void CVelisto::TagFlip(CScriptBlock&, bool)
{
    if (tags::IsFastForwarding(m_debug.skipTarget)) return;
    FinishTransitionTween();
    m_stage->EndTransition();
}

void CVelisto::TagTrans(CScriptBlock& block, bool)
{
    if (tags::IsFastForwarding(m_debug.skipTarget)) return;
    const std::string type = block.GetParameter("type");
    if (type == "0") {
        FinishTransitionTween();
        m_stage->EndTransition();
        if (m_flow.caret.state == STATUS_LOADING) return;
        SetStatus(STATUS_WAIT);
        // The timed wait ends at the first frame later than now: the new screen is shown once first.
        m_flow.caret.deadline = GetTime();
        return;
    }
    if (type != "1" && type != "2") return;

    const int time = tags::ReadInt(block, "time");
    std::shared_ptr<ISurface> rule;
    if (type == "2") {
        rule = m_stage->GetRenderer()->CreateSurface();
        if (!rule || m_stage->GetImageLoaders()->LoadFile(*rule, block.GetParameter("rule"))) {
            ScriptError(1, block, "%s", kRuleUnreadable);
            return;
        }
        if (rule->GetBits() != ISurface::PIXEL_BITS_A8) {
            ScriptError(1, block, "%s", kRuleNotGrey);
            return;
        }
    }
    // One transition at a time: the one still running ends before the next starts.
    FinishTransitionTween();
    if (m_stage->GetTransitionState() != CStage::TRANSITION_NONE) m_stage->EndTransition();

    // A wait of state 4 has no deadline or condition of its own: the tween's end releases it. The
    // registry is process-wide, so the tween may end after this interpreter is gone, or after a restart.
    const std::uint32_t generation = ++m_tweens.transitionGeneration;
    m_tweens.transitionReturns = false;
    const auto onFinish = m_lifetime.Guard([this, generation] {
        if (generation != m_tweens.transitionGeneration) return;
        m_tweens.transitionTweenId = 0;
        const CCaret& caret = m_flow.caret;
        const bool ownWait = caret.state == STATUS_WAIT && caret.deadline == 0 && !caret.IsWaiting();
        EndTransition();
        if (!ownWait) return;
        if (m_tweens.transitionReturns)
            LeaveMode();
        else
            SetStatus(STATUS_RUNNING);
    });
    if (type == "1") {
        std::weak_ptr<ILayer> target = m_stage->GetTransitionLayer();
        auto tween = std::make_unique<TTween<float>>(
            [target](float alpha) {
                if (auto layer = target.lock()) layer->SetAlpha(alpha);
            },
            0.0f, 1.0f, time, 0);
        tween->SetOnFinish(onFinish);
        m_stage->BeginFade();
        m_tweens.transitionTweenId = RegisterTween(std::move(tween));
    } else {
        const int vague = tags::ReadInt(block, "vague");
        m_stage->BeginRule(rule, vague);
        std::weak_ptr<CStage> stage = m_stage;
        auto tween = std::make_unique<TTween<int>>(
            [stage](int step) {
                if (auto target = stage.lock()) target->SetRuleStep(step);
            },
            -vague, vague + 255, time, 0);
        tween->SetOnFinish(onFinish);
        m_tweens.transitionTweenId = RegisterTween(std::move(tween));
    }

    if (m_flow.caret.state == STATUS_LOADING) return;
    const std::string input = block.GetParameter("input");
    const bool clickEnds = input != "0" && (input != "2" || IsSkipping());
    SetStatus(clickEnds ? STATUS_TRANSITION : STATUS_WAIT);
    if (!clickEnds) m_flow.caret.ClearWaits();
}

} // namespace velisto
