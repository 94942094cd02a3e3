// Transition and screen-shot tags: showing the work page at once or through a cross-fade or rule wipe, capturing the screen and saving PNGs.
#include "script/velisto.h"

#include <algorithm>

#include "display/png_image.h"
#include "framework/engine_messages.h"
#include "framework/file_name.h"
#include "framework/save_folder.h"
#include "framework/system_util.h"
#include "framework/tween.h"
#include "tags/tag_args.h"

namespace velisto {

namespace {

constexpr const char* kRuleUnreadable = "エクスターナルトランジション用のルール画像が読み込めません。";
constexpr const char* kRuleNotGrey =
    "エクスターナルトランジション用のルール画像のフォーマットがグレースケールではありません。";
constexpr const char* kNothingCaptured = "takessタグを実行せずにsavessタグが実行されました。";

// Room for a typical screen-shot PNG before the encoder has to grow its buffer.
constexpr std::size_t kPngInitialCapacity = 102400;

// The extension of the last component; "/" and "\" both separate, and neither is a trail byte
// once "/" is looked for first (a Shift-JIS trail byte may be 0x5C but never 0x2F).
bool HasExtension(const std::string& file)
{
    const std::size_t slash = file.rfind('/');
    const std::string last = slash == std::string::npos ? file : file.substr(slash + 1);
    return !CFileName(last, '\\').GetExtension().empty();
}

} // namespace

bool CVelisto::SaveSurfaceAsPng(const CScriptBlock& block, ISurface& surface)
{
    CPngOutput png;
    png.data.reserve(kPngInitialCapacity);
    if (CPng().Save(surface, png, -1)) {
        ScriptError(1, block, "%s", messages::kCannotWrite);
        return true;
    }
    std::string file = block.GetParameter("file");
    if (!HasExtension(file)) file += ".png";
    // Only inside the save folder: absolute names, drive letters and ".." are refused.
    std::string error;
    if (CSaveFolder::Saves().Write(file, m_scriptEncoding, {{png.data.data(), png.written}}, error)) {
        ScriptError(1, block, "%s", messages::kCannotWrite);
        return true;
    }
    return false;
}

void CVelisto::FinishTransitionTween()
{
    const int id = m_tweens.transitionTweenId;
    m_tweens.transitionTweenId = 0;
    if (id != 0 && FindTween(id)) FinishTween(id);
}

void CVelisto::TagFlip(CScriptBlock&, bool)
{
    if (tags::IsFastForwarding(GetDebugSkipTarget())) return;
    FinishTransitionTween();
    m_stage->EndTransition();
}

void CVelisto::TagTrans(CScriptBlock& block, bool)
{
    if (tags::IsFastForwarding(GetDebugSkipTarget())) return;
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

void CVelisto::TagTakeSs(CScriptBlock&, bool) { m_stage->CaptureScreen(); }

void CVelisto::TagSaveSs(CScriptBlock& block, bool)
{
    int width = block.HasParameter("width") ? tags::ReadInt(block, "width") : m_stage->GetWidth();
    int height = block.HasParameter("height") ? tags::ReadInt(block, "height") : m_stage->GetHeight();
    if (width <= 0 || height <= 0) {
        ScriptError(1, block, "%s", messages::kBadParameter);
        return;
    }
    // A thumbnail is never larger than the screen it shows.
    width = std::min(width, std::max(m_stage->GetWidth(), 1));
    height = std::min(height, std::max(m_stage->GetHeight(), 1));
    const std::shared_ptr<CSurface> snapshot = m_stage->TakeSnapshot(width, height);
    if (!snapshot) {
        ScriptError(1, block, "%s", kNothingCaptured);
        return;
    }
    (void)SaveSurfaceAsPng(block, *snapshot);
}

} // namespace velisto
