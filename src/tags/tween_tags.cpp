// Layer tween tags: [lytween] tweens with their endings and records, [lytweendel], and tween sets.
#include "tags/tween_tags.h"

#include <algorithm>
#include <set>

#include "core/save_data.h"
#include "framework/engine_messages.h"
#include "framework/lifetime_token.h"
#include "stage/stage.h"
#include "tags/layer_tags.h"
#include "tags/tag_args.h"
#include "text/linkable_text_layer.h"

namespace velisto {

namespace {

using TPropertySetter = void (IDisplayObject::*)(float);

struct CTweenProperty {
    const char* name;
    TPropertySetter setter;
    double divisor;
};

constexpr CTweenProperty kProperties[] = {
    {"left", &IDisplayObject::SetX, 1.0},          {"top", &IDisplayObject::SetY, 1.0},
    {"alpha", &IDisplayObject::SetAlpha, 255.0},   {"xscale", &IDisplayObject::SetXScale, 100.0},
    {"yscale", &IDisplayObject::SetYScale, 100.0}, {"rotate", &IDisplayObject::SetRotation, 1.0},
};

const CTweenProperty* FindProperty(const std::string& name)
{
    for (const CTweenProperty& property : kProperties) {
        if (name == property.name) return &property;
    }
    return nullptr;
}

// What a tween id names: a layer of the tree (or the root set), or a message layer.
struct CTweenTarget {
    std::shared_ptr<IDisplayObject> object;
    std::shared_ptr<CVelistoLayer> layer;
    std::string messageLayer;
};

CTweenTarget ResolveTarget(const CStage& stage, const std::string& id)
{
    CTweenTarget target;
    target.layer = stage.FindByPath(id);
    if (!target.layer && id == tags::kRootLayerId) target.layer = stage.GetRoot();
    if (target.layer) {
        target.object = target.layer;
    } else if (!id.empty() && id[0] == tags::kMessageLayerPrefix) {
        target.messageLayer = id.substr(1);
        target.object = stage.GetMessageLayer(target.messageLayer);
    }
    return target;
}

// Counts below -1 would count down forever while being recorded as finite: any negative count is endless.
int ReadCount(const CScriptBlock& block, const char* key)
{
    const int count = tags::ReadInt(block, key);
    return count < 0 ? -1 : count;
}

// Ids of finished tweens are dropped here, or a long game would keep every id it ever attached.
void AttachToMessageLayer(CStage& stage, const std::string& name, int tweenId)
{
    std::set<int>& ids = stage.GetMessageLayerTweens()[name];
    for (auto it = ids.begin(); it != ids.end();) {
        if (FindTween(*it))
            ++it;
        else
            it = ids.erase(it);
    }
    ids.insert(tweenId);
}

} // namespace

void CTweenTags::TagLyTween(CScriptBlock& block, bool replay)
{
    CStage& stage = m_context.GetStage();
    const std::string id = block.GetParameter("id");
    const CTweenTarget target = ResolveTarget(stage, id);
    if (!target.object) {
        m_context.ScriptError(1, block, "%s", messages::kLayerMissing);
        return;
    }
    const std::string param = block.GetParameter("param");
    const CTweenProperty* property = FindProperty(param);
    if (!property) return;

    const int ease = FindEase(block.GetParameter("ease"));
    const int duration = block.HasParameter("time") || !block.HasParameter("msec") ? tags::ReadInt(block, "time")
                                                                                   : tags::ReadInt(block, "msec");
    const int delay = tags::ReadInt(block, "delay");
    const auto from = static_cast<float>(tags::ReadReal(block, "from") / property->divisor);
    const auto to = static_cast<float>(tags::ReadReal(block, "to") / property->divisor);

    const TPropertySetter setter = property->setter;
    // The target may be removed while its tween runs; the tween then sets nothing.
    std::weak_ptr<IDisplayObject> weakTarget = target.object;
    auto tween = std::make_unique<TTween<float>>(
        [weakTarget, setter](float value) {
            if (auto object = weakTarget.lock()) (object.get()->*setter)(value);
        },
        from, to, duration, delay);
    const bool setOpen = m_state.tweenSet != nullptr;
    // A delayed tween shows its start value during the delay; a queued one sets it when its turn comes.
    if (!setOpen) (target.object.get()->*setter)(from);

    if (ease > 0) tween->SetEase(ease);
    int loops = 0;
    int yoyo = 0;
    if (block.HasParameter("loop")) {
        loops = ReadCount(block, "loop");
    } else if (block.HasParameter("repeat")) {
        loops = ReadCount(block, "repeat");
    } else if (block.HasParameter("yoyo")) {
        yoyo = ReadCount(block, "yoyo");
    }
    tween->SetLoops(loops);
    tween->SetYoyo(yoyo);
    // A negative pause would start the next run before its start and overshoot the end value.
    if (block.HasParameter("loopdelay")) tween->SetLoopDelay(std::max(0, tags::ReadInt(block, "loopdelay")));

    // End callbacks run from the registry, which may outlive this interpreter.
    const bool sync = tags::ReadFlag(block, "sync", false);
    const bool remove = tags::ReadFlag(block, "delete", false);
    if (sync) {
        tween->SetOnFinish(m_context.GetLifetime().Guard([this] {
            // Only the wait this tween started ends; a later wait of another kind is left alone.
            CCaret& caret = m_context.GetCaret();
            if (caret.state != STATUS_WAIT) return;
            if (caret.deadline != 0 || caret.IsWaiting()) return;
            caret.SetStatus(STATUS_RUNNING);
        }));
    } else if (remove) {
        tween->SetOnFinish(m_context.GetLifetime().Guard([this, copy = block] {
            // A tween started before a load may end during its replay.
            m_layers.DeleteLayer(copy.GetParameter("id"), m_context.GetCaret().state == STATUS_LOADING);
        }));
    } else if (block.HasParameter("file") || block.HasParameter("label") || block.HasParameter("handler")) {
        tween->SetOnFinish(
            m_context.GetLifetime().Guard([this, copy = block] { m_context.RaiseEvent(0, true, copy); }));
    }

    if (setOpen) {
        m_state.tweenSet->Add(std::move(tween));
        m_state.tweenSetLayers.insert(id);
    } else {
        const int tweenId = RegisterTween(std::move(tween));
        if (target.layer)
            target.layer->AddTweenId(tweenId);
        else
            AttachToMessageLayer(stage, target.messageLayer, tweenId);
    }

    if (sync && !replay) {
        // The set only runs after [/tweenset], which a wait here would never reach.
        if (setOpen)
            m_context.ScriptError(2, block, "sync inside [tweenset] does not wait");
        else
            m_context.SetStatus(STATUS_WAIT);
    }

    if (replay) return;
    if (loops == -1 || yoyo == -1 || remove) {
        m_context.GetSaveData().AppendLayerRecord(id, block);
        return;
    }
    CScriptBlock endState("lyprop");
    endState.SetParameter("id", id);
    endState.SetParameter(param, block.GetParameter(loops == 0 && (yoyo & 1) ? "from" : "to"));
    m_context.GetSaveData().AddLayerRecord(endState);
}

void CTweenTags::TagLyTweenDel(CScriptBlock& block, bool replay)
{
    CStage& stage = m_context.GetStage();
    const std::string id = block.GetParameter("id");
    auto layer = stage.FindByPath(id);
    if (!layer && id == tags::kRootLayerId) layer = stage.GetRoot();
    if (layer) {
        layer->FinishTweens();
    } else if (!id.empty() && id[0] == tags::kMessageLayerPrefix) {
        auto& sets = stage.GetMessageLayerTweens();
        const auto found = sets.find(id.substr(1));
        if (found != sets.end()) {
            // A finish call may start or end other tweens of this layer.
            const std::set<int> ids = found->second;
            for (int tweenId : ids) FinishTween(tweenId);
        }
    }
    if (!replay) m_context.GetSaveData().DropLayerRecord(id, "lytween");
}

void CTweenTags::TagTweenSet(CScriptBlock&, bool)
{
    if (!m_state.tweenSet) m_state.tweenSet = std::make_unique<CTweenQueue>();
}

void CTweenTags::TagTweenSetEnd(CScriptBlock&, bool)
{
    CStage& stage = m_context.GetStage();
    if (!m_state.tweenSet) return;
    const int queueId = RegisterTween(std::move(m_state.tweenSet));
    m_state.tweenSet.reset();
    for (const std::string& id : m_state.tweenSetLayers) {
        if (auto layer = stage.FindByPath(id)) {
            layer->AddTweenId(queueId);
        } else if (id == tags::kRootLayerId) {
            stage.GetRoot()->AddTweenId(queueId);
        } else if (!id.empty() && id[0] == tags::kMessageLayerPrefix && stage.GetMessageLayer(id.substr(1))) {
            AttachToMessageLayer(stage, id.substr(1), queueId);
        }
    }
    m_state.tweenSetLayers.clear();
}

} // namespace velisto
