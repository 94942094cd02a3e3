// Event registration tags ([seton…] and [delon…]) and the delivery of layer, video and sound events.
#include "script/velisto.h"

#include <cstring>

#include "framework/script_attributes.h"
#include "tags/system_tags.h"

namespace velisto {

namespace {

constexpr std::size_t kPrefixLength = 5; // "seton", "delon"

// Pointer events of layers, numbered as the layers number them.
constexpr const char* kLayerEvents[] = {"click", "rollover", "rollout", "dragin", "drag", "dragout"};

constexpr const char* kModeEvents[] = {
    "automodein",     "automodeout", "commandskipin", "commandskipout", "controlskipin",
    "controlskipout", "hidein",      "hideout",       "backlogin",      "backlogout",
};

template <std::size_t N>
int IndexOf(const char* const (&names)[N], const std::string& name)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (name == names[i]) return static_cast<int>(i);
    }
    return -1;
}

// Short names for the attribute reader; an absent flag is off.
std::int32_t Decimal(const CScriptBlock& block, const char* key) { return attributes::ReadInt(block, key); }

bool Flag(const CScriptBlock& block, const char* key) { return attributes::ReadFlag(block, key, false); }

} // namespace

void CVelisto::TagSetOn(CScriptBlock& source, bool replay)
{
    if (source.GetName().size() <= kPrefixLength) return;
    CScriptBlock block = source;
    // A handler given only a label jumps within the scenario that registered it.
    if (!block.HasParameter("file") && block.HasParameter("label")) block.SetParameter("file", m_flow.caret.file);
    const std::string event = block.GetName().substr(kPrefixLength);
    const std::string id = block.GetParameter("id");

    const int layerEvent = IndexOf(kLayerEvents, event);
    if (layerEvent >= 0) {
        auto layer = m_stage->FindByPath(id);
        if (!layer) return;
        // Only click and rollover are limited to one per frame, unless they let the pointer through.
        const bool repeat = layerEvent >= 2 || Flag(block, "penetration");
        layer->SetEventHandler(
            layerEvent, m_lifetime.Guard([this, layerEvent, repeat, block] { RaiseEvent(layerEvent, repeat, block); }));
        if (!replay) m_saveData->AppendLayerRecord(id, block);
        return;
    }
    const int modeEvent = IndexOf(kModeEvents, event);
    if (modeEvent >= 0) {
        m_events.modeEvents[static_cast<std::size_t>(modeEvent)] = block;
    } else if (event == "push") {
        auto& events = Flag(block, "keyrepeat") ? m_events.keyRepeatEvents : m_events.keyEvents;
        events[Decimal(block, "key")] = block;
    } else if (event == "windowbutton") {
        if (block.HasParameter("button")) {
            m_events.windowButtonEvents[Decimal(block, "button")] = block;
        } else {
            m_events.windowButtonEvent = block;
        }
    } else if (event == "dirchg") {
        m_events.directionEvent = block;
    } else if (event == "videofinish" && !block.HasParameter("id")) {
        m_events.videoFinishEvent = block;
    } else if (event == "videofinish") {
        auto layer = m_stage->FindByPath(id);
        if (layer && layer->GetAttachment())
            layer->GetAttachment()->SetOnEnd(m_lifetime.Guard([this, block] { RaiseEvent(0, true, block); }));
    } else if (event == "soundfinish") {
        // Whoever keeps the channel's player may stream it to its end after this interpreter is gone.
        auto handler = m_lifetime.Guard([this, block] { RaiseEvent(0, true, block); });
        if (!block.HasParameter("id")) {
            m_bgmPlayers->SetOnFinish(m_channels.bgmChannel, handler);
            return;
        }
        auto channel = m_channels.seChannelNames.find(id);
        if (channel != m_channels.seChannelNames.end()) m_sePlayers->SetOnFinish(channel->second, handler);
    }
}

void CVelisto::TagDelOn(CScriptBlock& block, bool replay)
{
    if (block.GetName().size() <= kPrefixLength) return;
    const std::string event = block.GetName().substr(kPrefixLength);
    const std::string id = block.GetParameter("id");

    const int layerEvent = IndexOf(kLayerEvents, event);
    if (layerEvent >= 0) {
        auto layer = m_stage->FindByPath(id);
        if (!layer) return;
        layer->SetEventHandler(layerEvent, [] {});
        if (!replay) m_saveData->AppendLayerRecord(id, block);
        return;
    }
    const int modeEvent = IndexOf(kModeEvents, event);
    if (modeEvent >= 0) {
        m_events.modeEvents[static_cast<std::size_t>(modeEvent)] = CScriptBlock();
    } else if (event == "push") {
        m_events.keyEvents.erase(Decimal(block, "key"));
        m_events.keyRepeatEvents.erase(Decimal(block, "key"));
    } else if (event == "windowbutton") {
        if (block.HasParameter("button")) {
            m_events.windowButtonEvents.erase(Decimal(block, "button"));
        } else {
            m_events.windowButtonEvent = CScriptBlock();
        }
    } else if (event == "dirchg") {
        m_events.directionEvent = CScriptBlock();
    } else if (event == "videofinish" && !block.HasParameter("id")) {
        m_events.videoFinishEvent = CScriptBlock();
    } else if (event == "videofinish") {
        auto layer = m_stage->FindByPath(id);
        if (layer && layer->GetAttachment()) layer->GetAttachment()->SetOnEnd(nullptr);
    } else if (event == "soundfinish") {
        if (!block.HasParameter("id")) {
            m_bgmPlayers->ClearOnFinish(m_channels.bgmChannel);
            return;
        }
        auto channel = m_channels.seChannelNames.find(id);
        if (channel != m_channels.seChannelNames.end()) m_sePlayers->ClearOnFinish(channel->second);
    }
}

void CVelisto::RaiseEvent(int type, bool repeat, const CScriptBlock& block)
{
    if (m_systemTags->IsAvoid()) return;
    if (!repeat && (type == 0 || type == 1)) {
        bool& fired = type == 0 ? m_clickEventFired : m_rolloverEventFired;
        if (fired) return;
        fired = true;
    }
    switch (m_flow.caret.state) {
    case STATUS_RUNNING:
    case STATUS_CLICK_WAIT:
    case STATUS_STOPPED:
    case STATUS_WAIT: InvokeEvent(block); break;
    default:
        // A mode is active: the event runs when it ends.
        m_flow.queuedEvents.push_back(block);
        break;
    }
}

} // namespace velisto
