// [automode], [skip] and [exec]: the modes a player switches (auto mode, command and control skip) and their
// settings.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/tag_context.h"
#include "core/tag_table.h"
#include "tags/icon_info.h"

namespace velisto {

class CBacklogTags;
class CEventTags;
class CSystemTags;
class CVelistoTouch;
class CWindow;

class CModeTags : public CTagFamily {
public:
    // The switches and the settings [automode] and [skip] give them.
    struct CModeState {
        bool autoModeAllowed = false;
        bool autoMode = false;
        std::map<std::string, CIconInfo> autoModeIndicators;
        bool stopAutoModeByClick = true;
        bool stopAutoModeByStop = true;
        std::vector<std::string> autoModeSeChannels;
        bool skipAllowed = true;
        bool commandSkip = false;
        bool controlSkip = false;
        bool skipUnreadAllowed = false;

        template <class TVisit>
        void Visit(TVisit& visit)
        {
            visit.Flag({1, 1}, autoModeAllowed);
            visit.Flag({72, 2}, autoMode);
            visit.ObjectMap({19, 3}, autoModeIndicators);
            visit.Flag({2, 4}, skipAllowed);
            visit.Flag({73, 5}, commandSkip);
            visit.Flag({74, 6}, controlSkip);
            visit.Flag({57, 18}, stopAutoModeByClick);
            visit.Flag({58, 19}, stopAutoModeByStop);
            visit.Texts({35, 20}, autoModeSeChannels);
            visit.Flag({68, 21}, skipUnreadAllowed);
        }
    };

    // [automode allow=0] and [exec] turn off the touch's long press; [exec] asks views for the hidden window and
    // the backlog, the system family for the right-click routine, and the frame loop (switchFullScreen) for full
    // screen; a mode switched runs its event from the event family.
    CModeTags(CTagContext& context, CVelistoTouch& touch, CWindow& window, CBacklogTags& views, CEventTags& events,
              CSystemTags& system, std::function<void()> switchFullScreen);

    void Register(CTagTable& table) override;
    // Keeps whether command and control skip are on and whether unread text may be skipped.
    void Restart() override;
    template <class TVisit>
    void Visit(TVisit& visit)
    {
        m_state.Visit(visit);
    }

    const CModeState& GetModes() const { return m_state; }
    bool IsAutoMode() const { return m_state.autoMode; }
    bool IsCommandSkip() const { return m_state.commandSkip; }
    bool IsControlSkip() const { return m_state.controlSkip; }
    // Each switch shows its change in the status variables and runs its mode event. Auto mode and command skip
    // go on only where [automode] and [skip] allow them, unless forced (the player's keys, [exec]).
    void SetAutoMode(bool on, bool force);
    void SetSkipAllowed(bool allow);
    void SetCommandSkip(bool on, bool force = false);
    void SetControlSkip(bool on);
    // A message layer was renamed: its auto-mode indicator follows.
    void MoveMessageLayer(const std::string& from, const std::string& to);

private:
    void TagAutoMode(CScriptBlock& block, bool replay);
    void TagSkip(CScriptBlock& block, bool replay);
    void TagExec(CScriptBlock& block, bool replay);
    // True when the command names a view the next wait opens (right click, hide, backlog); it is requested.
    bool RequestView(const std::string& command);
    // The current message layer's auto-mode indicator.
    void ShowIndicator(bool visible);
    void RaiseModeEvent(int event);

    CTagContext& m_context;
    CVelistoTouch& m_touch;
    CWindow& m_window;
    CBacklogTags& m_views;
    CEventTags& m_events;
    CSystemTags& m_system;
    std::function<void()> m_switchFullScreen;
    CModeState m_state;
};

} // namespace velisto
