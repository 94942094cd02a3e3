// [seton…] and [delon…]: the event registrations of layers, keys, modes, window buttons, the screen, movies
// and sounds.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "core/tag_context.h"
#include "core/tag_table.h"
#include "framework/script_block.h"

namespace velisto {

class CSoundTags;
class CVelistoInput;

// The mode event blocks, in the order the interpreter keeps them.
enum : int {
    MODE_EVENT_AUTOMODE_IN,
    MODE_EVENT_AUTOMODE_OUT,
    MODE_EVENT_COMMANDSKIP_IN,
    MODE_EVENT_COMMANDSKIP_OUT,
    MODE_EVENT_CONTROLSKIP_IN,
    MODE_EVENT_CONTROLSKIP_OUT,
    MODE_EVENT_HIDE_IN,
    MODE_EVENT_HIDE_OUT,
    MODE_EVENT_BACKLOG_IN,
    MODE_EVENT_BACKLOG_OUT,
};

class CEventTags : public CTagFamily {
public:
    using TEvents = std::map<std::int32_t, CScriptBlock>;
    // Key registrations fire on the given input's presses; sound-finish registrations go to the sound family's
    // channels.
    CEventTags(CTagContext& context, CVelistoInput& input, CSoundTags& sound);

    void Register(CTagTable& table) override;
    // Keeps the window-button registrations.
    void Restart() override;

    // Runs the first key registration whose key was clicked, else the first key-repeat one whose key
    // triggered; true when one ran and the frame ends.
    bool InvokeKeyEvents();
    // Runs a mode's registration (MODE_EVENT_...); false when it was not run.
    bool InvokeModeEvent(int which);
    bool InvokeDirectionEvent();
    // The full-screen movie ended: its registration, if any, is raised.
    void RaiseVideoFinishEvent();
    // The registration for a window button: its own, else the one for every button; null when none.
    const CScriptBlock* FindWindowButtonEvent(std::int32_t button) const;
    const TEvents& GetKeyEvents() const { return m_keyEvents; }
    const TEvents& GetKeyRepeatEvents() const { return m_keyRepeatEvents; }

    template <class TVisit>
    void Visit(TVisit& visit)
    {
        visit.Events({56, 41}, m_keyEvents);
        visit.Events({78, 42}, m_keyRepeatEvents);
        visit.Event({40, 43}, m_modeEvents);
        visit.Events({83, 44}, m_windowButtonEvents);
        visit.Event({77, 45}, m_windowButtonEvent);
        visit.Event({33, 46}, m_directionEvent);
    }

private:
    void TagSetOn(CScriptBlock& block, bool replay);
    void TagDelOn(CScriptBlock& block, bool replay);

    CTagContext& m_context;
    CVelistoInput& m_input;
    CSoundTags& m_sound;
    TEvents m_keyEvents;
    TEvents m_keyRepeatEvents;
    std::array<CScriptBlock, 10> m_modeEvents;
    TEvents m_windowButtonEvents;
    CScriptBlock m_windowButtonEvent;
    CScriptBlock m_directionEvent;
    // The end of a full-screen movie; not kept in save data (a movie never outlives its wait).
    CScriptBlock m_videoFinishEvent;
};

} // namespace velisto
