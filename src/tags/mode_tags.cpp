// Tags that configure the modes: [automode], [skip], [alreadyread] and [exec].
#include "script/velisto.h"

#include "framework/string_util.h"
#include "framework/system_util.h"
#include "framework/window.h"
#include "platform/native_window.h"
#include "tags/backlog_tags.h"

namespace velisto {

namespace {

// A flag attribute is false only when its value is exactly "0"; an absent one is true.
bool FlagUnlessZero(const CScriptBlock& block, const char* key) { return block.GetParameter(key) != "0"; }

} // namespace

void CVelisto::TagAutoMode(CScriptBlock& block, bool)
{
    m_modes.autoModeIndicators[m_text.messageLayer].ReadLayer(block);
    if (block.HasParameter("stopbyclick")) m_modes.stopAutoModeByClick = FlagUnlessZero(block, "stopbyclick");
    if (block.HasParameter("stopbystop")) m_modes.stopAutoModeByStop = FlagUnlessZero(block, "stopbystop");
    if (block.HasParameter("syncse")) {
        m_modes.autoModeSeChannels.clear();
        SplitString(block.GetParameter("syncse"), m_modes.autoModeSeChannels, ",", m_scriptEncoding);
    }
    m_modes.autoModeAllowed = FlagUnlessZero(block, "allow");
    if (block.GetParameter("allow") == "0") {
        SetAutoMode(false, false);
        m_touch->SetLongPressEnabled(0);
    }
}

void CVelisto::TagSkip(CScriptBlock& block, bool)
{
    SetSkipAllowed(FlagUnlessZero(block, "allow"));
    if (block.HasParameter("unread")) m_modes.skipUnreadAllowed = FlagUnlessZero(block, "unread");
}

void CVelisto::TagAlreadyRead(CScriptBlock& block, bool) { m_flow.readTracking = FlagUnlessZero(block, "mode"); }

void CVelisto::TagExec(CScriptBlock& block, bool)
{
    const std::string command = block.GetParameter("command");
    const bool request = command == "rclick" || command == "hide" || command == "backlog";
    if (request) {
        if (command == "rclick")
            m_rightClick.request = true;
        else if (command == "hide")
            m_backlogTags->RequestHide();
        else
            m_backlogTags->RequestBacklog();
        if (m_flow.caret.state == STATUS_LOADING) return;
        // A wait that is already over: the next click wait or stop carries the request out.
        m_flow.caret.SetStatus(STATUS_WAIT);
        m_touch->SetLongPressEnabled(0);
        m_flow.caret.deadline = GetTime();
    } else if (command == "automode") {
        SetAutoMode(block.HasParameter("mode") ? FlagUnlessZero(block, "mode") : true, true);
    } else if (command == "skip") {
        SetCommandSkip(block.HasParameter("mode") ? FlagUnlessZero(block, "mode") : !m_modes.commandSkip, true);
    } else if (command == "fullscreen") {
        OnMaximize(false);
    } else if (command == "minimize") {
        if (platform::IsWindowMinimized(m_window.GetHandle()))
            platform::RestoreWindow(m_window.GetHandle());
        else
            platform::MinimizeWindow(m_window.GetHandle());
    }
}

} // namespace velisto
