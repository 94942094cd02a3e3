// Tags that configure the modes: [automode], [skip], [alreadyread], [hide], [backlog] and [exec].
#include "script/velisto.h"

#include "framework/string_util.h"
#include "framework/system_util.h"
#include "framework/window.h"
#include "platform/native_window.h"
#include "tags/system_tags.h"

namespace velisto {

namespace {

// A flag attribute is false only when its value is exactly "0"; an absent one is true.
bool FlagUnlessZero(const CScriptBlock& block, const char* key) { return block.GetParameter(key) != "0"; }

// [automode layer=] and [backlog layer=]: absent disables the indicator, present names it.
void SetIcon(CVelisto::CIconInfo& icon, const CScriptBlock& block)
{
    if (!block.HasParameter("layer")) {
        icon.enabled = false;
        return;
    }
    icon.enabled = true;
    icon.layer = block.GetParameter("layer");
}

} // namespace

void CVelisto::TagAutoMode(CScriptBlock& block, bool)
{
    SetIcon(m_modes.autoModeIndicators[m_text.messageLayer], block);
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

void CVelisto::TagHide(CScriptBlock& block, bool)
{
    m_hide.allowed = FlagUnlessZero(block, "allow");
    if (!block.HasParameter("window")) return;
    std::vector<std::string> names;
    SplitString(block.GetParameter("window"), names, ",", m_scriptEncoding);
    m_hide.layers.clear();
    m_hide.layers.insert(names.begin(), names.end());
}

void CVelisto::TagBacklog(CScriptBlock& block, bool)
{
    m_backlogSettings.allowed = FlagUnlessZero(block, "allow");
    if (block.HasParameter("includefont")) m_backlogSettings.includeFont = FlagUnlessZero(block, "includefont");
    if (block.HasParameter("messagelayer")) {
        m_backlogSettings.messageLayer = block.GetParameter("messagelayer");
        // Makes the layer when it is new; the current message layer stays current.
        m_stage->SetMessageLayer(m_backlogSettings.messageLayer, 0);
        m_stage->SetMessageLayer(m_text.messageLayer, 0);
    }
    SetIcon(m_backlogSettings.layers[m_text.messageLayer], block);
    if (block.HasParameter("hide")) {
        std::vector<std::string> names;
        SplitString(block.GetParameter("hide"), names, ",", m_scriptEncoding);
        m_backlogSettings.hideLayers.clear();
        m_backlogSettings.hideLayers.insert(names.begin(), names.end());
    }
    if (block.HasParameter("clear") && FlagUnlessZero(block, "clear")) m_backLog->Clear();
}

void CVelisto::TagExec(CScriptBlock& block, bool)
{
    const std::string command = block.GetParameter("command");
    bool* request = command == "hide" ? &m_hide.request : command == "backlog" ? &m_backlogSettings.request : nullptr;
    if (request || command == "rclick") {
        if (request)
            *request = true;
        else
            m_systemTags->RequestRightClick();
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
