// Event registration tags ([seton…] and [delon…]) and the delivery of key, mode, window-button, screen and
// movie events.
#include "tags/event_tags.h"

#include <cstring>

#include "audio/sound_manager.h"
#include "core/save_data.h"
#include "framework/input.h"
#include "framework/lifetime_token.h"
#include "framework/script_attributes.h"
#include "stage/stage.h"
#include "tags/sound_tags.h"
#include "tags/tag_args.h"
#include "tags/video_tags.h"

namespace velisto {

namespace {

// Both prefixes are five characters long, so substr(5) turns "setonclick" into "click". A tag name
// of five characters or fewer names no event, and both tag methods ignore it.
constexpr std::size_t kPrefixLength = 5; // "seton", "delon"

// Pointer events of layers, numbered as the layers number them.
constexpr const char* kLayerEvents[] = {"click", "rollover", "rollout", "dragin", "drag", "dragout"};

// Kept in the same order as the MODE_EVENT_ enum, so the index IndexOf returns is the slot of
// m_modeEvents that InvokeModeEvent reads. For example, "hidein" is index 6, which is
// MODE_EVENT_HIDE_IN.
constexpr const char* kModeEvents[] = {
    "automodein",     "automodeout", "commandskipin", "commandskipout", "controlskipin",
    "controlskipout", "hidein",      "hideout",       "backlogin",      "backlogout",
};

// The family's other events; its tags are "seton" and "delon" with the name of each event of the three lists.
constexpr const char* kOtherEvents[] = {"push", "windowbutton", "dirchg", "videofinish", "soundfinish"};

// Linear search by string equality, returning the first match. A result of -1 means the name is
// not in this list, and the callers then try the next kind of event.
template <std::size_t N>
int IndexOf(const char* const (&names)[N], const std::string& name)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (name == names[i]) return static_cast<int>(i);
    }
    return -1;
}

// Short names for the attribute reader; an absent flag is off.
std::int32_t Decimal(const CScriptBlock& block, const char* key) { return tags::ReadInt(block, key); }

bool Flag(const CScriptBlock& block, const char* key) { return tags::ReadFlag(block, key, false); }

// Runs the first registration whose key the query reports; a map change by the event is safe.
template <class TQuery>
bool InvokeFirstKeyEvent(CTagContext& context, const CEventTags::TEvents& events, TQuery query)
{
    // The map is ordered by key, so keys are tested in ascending order. For example, if keys 13
    // and 32 were both pressed, 13 is tried first.
    for (auto entry = events.begin(); entry != events.end();) {
        const std::int32_t code = entry->first;
        if (!query(code)) {
            ++entry;
            continue;
        }
        // Copied before the call, because the event may erase or replace this very entry and leave
        // a reference dangling.
        const CScriptBlock block = entry->second;
        // A false result from InvokeEvent ends the search, and the function reports true. A true
        // result goes on to the keys after this one.
        if (!context.InvokeEvent(block)) return true;
        // Any change to the map by the event may have invalidated the iterator. Searching again
        // with upper_bound on the saved code resumes after this key in the map as it now is.
        entry = events.upper_bound(code);
    }
    return false;
}

} // namespace

CEventTags::CEventTags(CTagContext& context, CVelistoInput& input, CSoundTags& sound)
    : m_context(context), m_input(input), m_sound(sound)
{}

void CEventTags::Register(CTagTable& table)
{
    // Each name gets both a set and a delete tag. The three lists hold 6 + 10 + 5 = 21 names, so
    // 42 tags are registered, all routed to the same two methods, which recover the event from the
    // tag name.
    const auto add = [&](const auto& names) {
        for (const char* name : names) {
            table.Add(std::string("seton") + name, *this, &CEventTags::TagSetOn);
            table.Add(std::string("delon") + name, *this, &CEventTags::TagDelOn);
        }
    };
    add(kLayerEvents);
    add(kModeEvents);
    add(kOtherEvents);
}

// Clears the key, key-repeat, mode, direction and movie-end registrations. The window-button map
// and its catch-all are left untouched.
void CEventTags::Restart()
{
    m_keyEvents.clear();
    m_keyRepeatEvents.clear();
    m_modeEvents = {};
    m_directionEvent = CScriptBlock();
    m_videoFinishEvent = CScriptBlock();
}

void CEventTags::TagSetOn(CScriptBlock& source, bool replay)
{
    if (source.GetName().size() <= kPrefixLength) return;
    // The copy gets the file filled in, so the tag block stays as the script wrote it.
    CScriptBlock block = source;
    // A handler given only a label jumps within the scenario that registered it.
    if (!block.HasParameter("file") && block.HasParameter("label"))
        block.SetParameter("file", m_context.GetCaret().file);
    const std::string event = block.GetName().substr(kPrefixLength);
    const std::string id = block.GetParameter("id");

    // Layer events are checked first. Their handler is stored on the layer itself, so the only
    // record kept for them is the save-data entry.
    const int layerEvent = IndexOf(kLayerEvents, event);
    if (layerEvent >= 0) {
        auto layer = m_context.GetStage().FindByPath(id);
        if (!layer) return;
        // Only click and rollover are limited to one per frame, unless they let the pointer through.
        const bool repeat = layerEvent >= 2 || Flag(block, "penetration");
        CTagContext& context = m_context;
        layer->SetEventHandler(layerEvent, m_context.GetLifetime().Guard([&context, layerEvent, repeat, block] {
            context.RaiseEvent(layerEvent, repeat, block);
        }));
        // During replay the record is not appended again, so replaying save data does not
        // duplicate its own layer records.
        if (!replay) m_context.GetSaveData().AppendLayerRecord(id, block);
        return;
    }
    const int modeEvent = IndexOf(kModeEvents, event);
    if (modeEvent >= 0) {
        m_modeEvents[static_cast<std::size_t>(modeEvent)] = block;
    } else if (event == "push") {
        // A key given keyrepeat goes only to the repeat map. Registering the same key again in the
        // same map replaces the earlier block.
        auto& events = Flag(block, "keyrepeat") ? m_keyRepeatEvents : m_keyEvents;
        events[Decimal(block, "key")] = block;
    } else if (event == "windowbutton") {
        // With a button, the block goes into the per-button map. Without one, it becomes the
        // catch-all that FindWindowButtonEvent falls back to.
        if (block.HasParameter("button")) {
            m_windowButtonEvents[Decimal(block, "button")] = block;
        } else {
            m_windowButtonEvent = block;
        }
    } else if (event == "dirchg") {
        m_directionEvent = block;
    } else if (event == "videofinish" && !block.HasParameter("id")) {
        m_videoFinishEvent = block;
    } else if (event == "videofinish") {
        // With an id, the block becomes the end callback of that layer's attachment. Nothing is
        // registered if the layer or its attachment is missing.
        auto layer = m_context.GetStage().FindByPath(id);
        CTagContext& context = m_context;
        if (layer && layer->GetAttachment())
            layer->GetAttachment()->SetOnEnd(
                m_context.GetLifetime().Guard([&context, block] { context.RaiseEvent(0, true, block); }));
    } else if (event == "soundfinish") {
        // Whoever keeps the channel's player may stream it to its end after this interpreter is gone.
        CTagContext& context = m_context;
        // When no id is given, a null pointer is passed instead of a pointer to the local id.
        m_sound.SetOnFinish(block.HasParameter("id") ? &id : nullptr,
                            m_context.GetLifetime().Guard([&context, block] { context.RaiseEvent(0, true, block); }));
    }
}

// Mirrors TagSetOn, checking in the same order. Each registration is either replaced by an empty
// block, erased, or given an empty handler.
void CEventTags::TagDelOn(CScriptBlock& block, bool replay)
{
    if (block.GetName().size() <= kPrefixLength) return;
    const std::string event = block.GetName().substr(kPrefixLength);
    const std::string id = block.GetParameter("id");

    const int layerEvent = IndexOf(kLayerEvents, event);
    if (layerEvent >= 0) {
        auto layer = m_context.GetStage().FindByPath(id);
        if (!layer) return;
        layer->SetEventHandler(layerEvent, [] {});
        if (!replay) m_context.GetSaveData().AppendLayerRecord(id, block);
        return;
    }
    const int modeEvent = IndexOf(kModeEvents, event);
    if (modeEvent >= 0) {
        m_modeEvents[static_cast<std::size_t>(modeEvent)] = CScriptBlock();
    } else if (event == "push") {
        // The key is erased from both maps, whichever one it was registered in.
        m_keyEvents.erase(Decimal(block, "key"));
        m_keyRepeatEvents.erase(Decimal(block, "key"));
    } else if (event == "windowbutton") {
        if (block.HasParameter("button")) {
            m_windowButtonEvents.erase(Decimal(block, "button"));
        } else {
            m_windowButtonEvent = CScriptBlock();
        }
    } else if (event == "dirchg") {
        m_directionEvent = CScriptBlock();
    } else if (event == "videofinish" && !block.HasParameter("id")) {
        m_videoFinishEvent = CScriptBlock();
    } else if (event == "videofinish") {
        auto layer = m_context.GetStage().FindByPath(id);
        if (layer && layer->GetAttachment()) layer->GetAttachment()->SetOnEnd(nullptr);
    } else if (event == "soundfinish") {
        m_sound.SetOnFinish(block.HasParameter("id") ? &id : nullptr, nullptr);
    }
}

bool CEventTags::InvokeKeyEvents()
{
    CVelistoInput& input = m_input;
    // Plain registrations come first. The repeat map is searched only when the first search
    // returns false.
    if (InvokeFirstKeyEvent(m_context, m_keyEvents, [&input](int code) { return input.IsClicked(code); })) return true;
    return InvokeFirstKeyEvent(m_context, m_keyRepeatEvents, [&input](int code) { return input.IsTriggered(code); });
}

bool CEventTags::InvokeModeEvent(int which)
{
    // The value of which is not range-checked, so it must be a MODE_EVENT_ value from 0 to 9,
    // matching the ten slots of m_modeEvents.
    return m_context.InvokeEvent(m_modeEvents[static_cast<std::size_t>(which)]);
}

bool CEventTags::InvokeDirectionEvent() { return m_context.InvokeEvent(m_directionEvent); }

void CEventTags::RaiseVideoFinishEvent()
{
    // An empty name means nothing is registered, as after Restart or a [delonvideofinish] without
    // an id.
    if (!m_videoFinishEvent.GetName().empty()) m_context.RaiseEvent(0, true, m_videoFinishEvent);
}

const CScriptBlock* CEventTags::FindWindowButtonEvent(std::int32_t button) const
{
    auto own = m_windowButtonEvents.find(button);
    // A per-button entry with an empty name counts as absent. For example, if button 3 has no
    // usable entry of its own, the catch-all is returned if set, and null otherwise.
    if (own != m_windowButtonEvents.end() && !own->second.GetName().empty()) return &own->second;
    return m_windowButtonEvent.GetName().empty() ? nullptr : &m_windowButtonEvent;
}

} // namespace velisto
