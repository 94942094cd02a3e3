// System and debug tags: debug settings and output, reloading, window caption, browser, keys, mouse and modes.
#include "tags/system_tags.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "framework/dynamic_variables.h"
#include "framework/engine_messages.h"
#include "framework/setting_keys.h"
#include "framework/string_util.h"
#include "framework/system_util.h"
#include "framework/window.h"
#include "net/process_communication.h"
#include "platform/cursor.h"
#include "platform/message_box.h"
#include "script/debug_pages.h"
#include "script/velisto.h"
#include "tags/tag_args.h"

namespace velisto {

namespace {

constexpr int kLowestDebugPort = 1024;
constexpr int kHighestDebugPort = 49151;
constexpr const char* kRoleMissing = "roleパラメータが必要です。";
constexpr const char* kUrlRefused = "only http, https and mailto addresses can be opened";
// Debug mode 2 logs only to the link, so a refused link is also told on standard error.
constexpr const char* kToolLinkRefused = "the development-tool link refuses the tool's objects: %s";
constexpr const char* kDebugServerOff =
    "the debug web server starts only when the game's settings turn debug mode on; the script goes on";

bool StartsWithIgnoringCase(const std::string& text, const char* prefix)
{
    std::size_t i = 0;
    for (; prefix[i]; ++i) {
        if (i >= text.size()) return false;
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

} // namespace

bool IsOpenableUrl(const std::string& url)
{
    for (const char c : url) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) return false;
    }
    return StartsWithIgnoringCase(url, "http://") || StartsWithIgnoringCase(url, "https://") ||
        StartsWithIgnoringCase(url, "mailto:");
}

void CVelisto::TagDebug(CScriptBlock& block, bool)
{
    if (block.HasParameter("mode")) m_debug.mode = tags::ReadInt(block, "mode");
    if (block.HasParameter("level")) m_debug.level = tags::ReadInt(block, "level");
    if (m_debug.mode == 2 && !m_toolLink) {
        m_toolLink = std::make_shared<CProcessCommunication>();
        if (const std::string& refusal = m_toolLink->GetRefusal(); !refusal.empty()) {
            Log(1, kToolLinkRefused, refusal.c_str());
            std::fprintf(stderr, kToolLinkRefused, refusal.c_str());
            std::fputc('\n', stderr);
        }
    }
    if (!block.HasParameter("server")) return;
    const int port = tags::ReadInt(block, "server") & 0xFFFF;
    if (port < kLowestDebugPort || port > kHighestDebugPort) return;
    // A shipped game never runs code sent over the network, whatever its scripts ask for.
    if (CDynamicVariables::GetInstance().GetInt(settings::kDebugMode) == 0) {
        ScriptError(1, block, "%s", kDebugServerOff);
        return;
    }
    // The old server goes first, so that the new one can take the same port.
    m_debugServer.reset();
    m_debugServerFactory = std::make_shared<CDebugActorFactory>(this, block.GetParameter("server_root"));
    m_debugServer = std::make_shared<CServerSocket>(static_cast<std::uint16_t>(port), m_debugServerFactory,
                                                    [this](const std::string& line) { Log(1, "%s", line.c_str()); });
}

void CVelisto::TagDebugPrint(CScriptBlock& block, bool)
{
    Log(tags::ReadInt(block, "level"), "%s(%d): %s", m_flow.caret.file.c_str(), block.GetLine(),
        block.GetParameter("data").c_str());
}

void CVelisto::TagDebugReload(CScriptBlock& block, bool)
{
    // Taken before the scenarios go, since nothing of them may be read afterwards.
    const bool showBox = tags::ReadFlag(block, "dialog", true);
    std::vector<std::string> names;
    for (const CCaret& caret : m_flow.callStack) names.push_back(caret.file);
    names.push_back(m_flow.caret.file);
    m_scenarios.clear();
    m_labels.clear();
    for (std::string& name : names) {
        // A scenario that cannot be read again stays missing; the caret ends the script there.
        if (!name.empty()) (void)LoadScenario(name);
    }
    if (showBox)
        platform::ShowMessageBox(messages::kDebugCaption, messages::kScriptsReloaded, platform::MessageIcon::NONE);
}

void CVelisto::TagCaption(CScriptBlock& block, bool)
{
    if (!m_window.GetHandle()) return;
    platform::SetWindowTitle(m_window.GetHandle(), ScriptTextToUtf8(block.GetParameter("data")));
}

bool CVelisto::OpenBrowser(const std::string& url)
{
    if (!IsOpenableUrl(url)) return true;
    // A failure of the opener itself is not reported, as on other systems.
    (void)ShellOpen(url, std::string(), false, m_scriptEncoding);
    return false;
}

void CVelisto::TagOpenBrowser(CScriptBlock& block, bool)
{
    if (OpenBrowser(block.GetParameter("url"))) ScriptError(1, block, "%s", kUrlRefused);
}

void CVelisto::TagKeyConfig(CScriptBlock& block, bool)
{
    if (!block.HasParameter("role")) {
        ScriptError(1, block, "%s", kRoleMissing);
        return;
    }
    const int action = tags::ReadInt(block, "role");
    m_keyConfig->GetKeyMap()[action].clear();
    m_keyConfig->GetWheelUp()[action] = false;
    m_keyConfig->GetWheelDown()[action] = false;
    if (!block.HasParameter("keys")) return;
    std::vector<std::string> codes;
    SplitString(block.GetParameter("keys"), codes, ",", m_scriptEncoding);
    // Add sets the wheel flags for 136 and 137 and binds every other code.
    for (const std::string& code : codes) m_keyConfig->Add(action, attributes::ParseInt(code));
}

void CVelisto::TagMouse(CScriptBlock& block, bool)
{
    if (block.HasParameter("left") && block.HasParameter("top")) {
        m_input->SetCursorPosition(static_cast<float>(tags::ReadInt(block, "left")),
                                   static_cast<float>(tags::ReadInt(block, "top")));
    }
    if (block.HasParameter("hide")) {
        m_system.cursorHidden = tags::ReadFlag(block, "hide", false);
        platform::ShowSystemCursor(!m_system.cursorHidden);
    }
    if (block.HasParameter("autohide")) {
        m_system.mouseAutoHideTime = static_cast<std::uint32_t>(tags::ReadInt(block, "autohide"));
        if (m_system.mouseAutoHideTime != 0) {
            // 0 means "no movement seen", so the countdown never starts at time 0.
            m_system.lastMouseMove = m_now == 0 ? 1 : m_now;
        } else {
            platform::ShowSystemCursor(true);
        }
    }
}

void CVelisto::OnMouseMoved()
{
    if (!m_system.cursorHidden) platform::ShowSystemCursor(true);
    m_system.lastMouseMove = m_now == 0 ? 1 : m_now;
}

void CVelisto::TagRClick(CScriptBlock& block, bool)
{
    m_rightClick.allowed = tags::ReadFlag(block, "allow", true);
    if (block.HasParameter("file")) m_rightClick.file = block.GetParameter("file");
}

void CVelisto::TagAvoid(CScriptBlock& block, bool)
{
    SetAvoidSettings(block.GetParameter("file"), tags::ReadInt(block, "windowbutton"));
}

void CVelisto::TagAutoSave(CScriptBlock& block, bool)
{
    const std::string allow = block.GetParameter("allow");
    if (allow == "0" || allow == "1" || allow == "2") m_system.autosaveMode = allow[0] - '0';
}

} // namespace velisto
