// [debug], [debugprint], [debugreload]: the debug output, the development-tool link, the debug web server and
// reloading the scenarios.
#include "script/velisto.h"

#include <cstdio>
#include <vector>

#include "framework/dynamic_variables.h"
#include "framework/engine_messages.h"
#include "framework/setting_keys.h"
#include "net/process_communication.h"
#include "platform/message_box.h"
#include "script/debug_pages.h"
#include "tags/tag_args.h"

namespace velisto {

namespace {

constexpr int kLowestDebugPort = 1024;
constexpr int kHighestDebugPort = 49151;
// Debug mode 2 logs only to the link, so a refused link is also told on standard error.
constexpr const char* kToolLinkRefused = "the development-tool link refuses the tool's objects: %s";
constexpr const char* kDebugServerOff =
    "the debug web server starts only when the game's settings turn debug mode on; the script goes on";

} // namespace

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

} // namespace velisto
