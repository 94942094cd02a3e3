// [automode], [skip] and [exec]: the modes a player switches (auto mode, command and control skip) and their
// settings.
#include "tags/mode_tags.h"

#include "core/velisto_variables.h"
#include "framework/string_util.h"
#include "framework/system_util.h"
#include "framework/touch.h"
#include "framework/window.h"
#include "platform/native_window.h"
#include "stage/stage.h"
#include "tags/backlog_tags.h"
#include "tags/event_tags.h"
#include "tags/system_tags.h"
#include "tags/tag_args.h"

namespace velisto {

CModeTags::CModeTags(CTagContext& context, CVelistoTouch& touch, CWindow& window, CBacklogTags& views,
                     CEventTags& events, CSystemTags& system, std::function<void()> switchFullScreen)
    : m_context(context), m_touch(touch), m_window(window), m_views(views), m_events(events), m_system(system),
      m_switchFullScreen(std::move(switchFullScreen))
{}

void CModeTags::Register(CTagTable& table)
{
    table.Add("automode", *this, &CModeTags::TagAutoMode);
    table.Add("skip", *this, &CModeTags::TagSkip);
    table.Add("exec", *this, &CModeTags::TagExec);
}

void CModeTags::Restart()
{
    // A fresh state resets the other fields to their defaults. Auto mode is no longer allowed, the
    // indicators are cleared, and skipAllowed is true again, even while a kept skip flag is on.
    CModeState fresh;
    fresh.commandSkip = m_state.commandSkip;
    fresh.controlSkip = m_state.controlSkip;
    fresh.skipUnreadAllowed = m_state.skipUnreadAllowed;
    m_state = std::move(fresh);
}

void CModeTags::TagAutoMode(CScriptBlock& block, bool)
{
    // The indicator is keyed by the current message layer id, and operator[] creates it on first
    // use.
    m_state.autoModeIndicators[m_context.GetMessageLayerId()].ReadLayer(block);
    // Each flag defaults to its present value, so omitting it keeps the earlier setting.
    m_state.stopAutoModeByClick = tags::ReadFlag(block, "stopbyclick", m_state.stopAutoModeByClick);
    m_state.stopAutoModeByStop = tags::ReadFlag(block, "stopbystop", m_state.stopAutoModeByStop);
    if (block.HasParameter("syncse")) {
        // A given syncse replaces the whole channel list, split at commas. An absent one keeps the
        // old list.
        m_state.autoModeSeChannels.clear();
        SplitString(block.GetParameter("syncse"), m_state.autoModeSeChannels, ",", m_context.GetScriptEncoding());
    }
    // allow defaults to true, so any [automode] without it allows auto mode again.
    m_state.autoModeAllowed = tags::ReadFlag(block, "allow", true);
    if (!m_state.autoModeAllowed) {
        SetAutoMode(false, false);
        m_touch.SetLongPressEnabled(0);
    }
}

void CModeTags::TagSkip(CScriptBlock& block, bool)
{
    // As with [automode], an [skip] without allow allows skipping.
    SetSkipAllowed(tags::ReadFlag(block, "allow", true));
    m_state.skipUnreadAllowed = tags::ReadFlag(block, "unread", m_state.skipUnreadAllowed);
}

bool CModeTags::RequestView(const std::string& command)
{
    if (command == "rclick")
        m_system.RequestRightClick();
    else if (command == "hide")
        m_views.RequestHide();
    else if (command == "backlog")
        m_views.RequestBacklog();
    else
        return false;
    return true;
}

void CModeTags::TagExec(CScriptBlock& block, bool)
{
    const std::string command = block.GetParameter("command");
    if (RequestView(command)) {
        CCaret& caret = m_context.GetCaret();
        // While loading, the view is still requested but no wait is set.
        if (caret.state == STATUS_LOADING) return;
        // A wait that is already over: the next click wait or stop carries the request out.
        caret.SetStatus(STATUS_WAIT);
        m_touch.SetLongPressEnabled(0);
        // A deadline of the present time makes the wait already due.
        caret.deadline = GetTime();
    } else if (command == "automode") {
        // Forced, so [exec] turns auto mode on even where [automode] disallowed it.
        SetAutoMode(tags::ReadFlag(block, "mode", true), true);
    } else if (command == "skip") {
        // Without mode, the switch flips: off becomes on and on becomes off.
        SetCommandSkip(tags::ReadFlag(block, "mode", !m_state.commandSkip), true);
    } else if (command == "fullscreen") {
        m_switchFullScreen();
    } else if (command == "minimize") {
        if (platform::IsWindowMinimized(m_window.GetHandle()))
            platform::RestoreWindow(m_window.GetHandle());
        else
            platform::MinimizeWindow(m_window.GetHandle());
    }
}

void CModeTags::ShowIndicator(bool visible)
{
    const auto& indicators = m_state.autoModeIndicators;
    auto icon = indicators.find(m_context.GetMessageLayerId());
    // A layer with no indicator, or one without a layer path, shows nothing.
    if (icon == indicators.end() || icon->second.layer.empty()) return;
    // Only an enabled indicator comes up; any goes down.
    if (visible && !icon->second.enabled) return;
    if (auto layer = m_context.GetStage().FindByPath(icon->second.layer)) layer->SetVisible(visible);
}

void CModeTags::RaiseModeEvent(int event) { m_events.InvokeModeEvent(event); }

void CModeTags::SetAutoMode(bool on, bool force)
{
    // Setting the present value writes no variable and raises no event.
    if (on == m_state.autoMode) return;
    if (on && !force && !m_state.autoModeAllowed) return;
    m_state.autoMode = on;
    ShowIndicator(on);
    m_context.GetVariables().SetInt("s.status.automode", on ? 1 : 0);
    // The deadline auto mode set for a plain click wait goes with it; a timed wait keeps its own.
    CCaret& caret = m_context.GetCaret();
    // The deadline is cleared only when auto mode goes off and the caret is not in a wait.
    if (!on && !caret.IsWaiting()) caret.deadline = 0;
    RaiseModeEvent(on ? MODE_EVENT_AUTOMODE_IN : MODE_EVENT_AUTOMODE_OUT);
}

void CModeTags::SetSkipAllowed(bool allow)
{
    if (!allow) {
        // Both skips go off before the flag is stored. Turning a skip off is never gated by
        // skipAllowed.
        SetCommandSkip(false, true);
        SetControlSkip(false);
    }
    m_state.skipAllowed = allow;
}

void CModeTags::SetCommandSkip(bool on, bool force)
{
    if (on == m_state.commandSkip) return;
    // force skips only the skipAllowed check. An unchanged value still returns above.
    if (on && !force && !m_state.skipAllowed) return;
    m_state.commandSkip = on;
    m_context.GetVariables().SetInt("s.status.commandskip", on ? 1 : 0);
    RaiseModeEvent(on ? MODE_EVENT_COMMANDSKIP_IN : MODE_EVENT_COMMANDSKIP_OUT);
}

void CModeTags::SetControlSkip(bool on)
{
    if (on == m_state.controlSkip) return;
    // Control skip has no force, so it can go on only while skipping is allowed.
    if (on && !m_state.skipAllowed) return;
    m_state.controlSkip = on;
    m_context.GetVariables().SetInt("s.status.controlskip", on ? 1 : 0);
    RaiseModeEvent(on ? MODE_EVENT_CONTROLSKIP_IN : MODE_EVENT_CONTROLSKIP_OUT);
}

void CModeTags::MoveMessageLayer(const std::string& from, const std::string& to)
{
    // Only the indicator entry moves to the new id.
    tags::MoveEntry(m_state.autoModeIndicators, from, to);
}

} // namespace velisto
