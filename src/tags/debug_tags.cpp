// [debug], [debugprint], [debugreload]: the debug output, the development-tool link, the debug web server and
// reloading the scenarios.
#include "tags/debug_tags.h"

#include <cstdio>

#include "framework/dynamic_variables.h"
#include "framework/engine_messages.h"
#include "framework/setting_keys.h"
#include "net/process_communication.h"
#include "net/server_socket.h"
#include "platform/message_box.h"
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

CDebugTags::CDebugTags(CTagContext& context, TPagesMaker makePages, std::function<void()> readScenariosAgain)
    : m_context(context), m_makePages(std::move(makePages)), m_readScenariosAgain(std::move(readScenariosAgain))
{}

CDebugTags::~CDebugTags()
{
    if (m_toolLink) m_toolLink->Send("EXIT", 5);
}

void CDebugTags::Register(CTagTable& table)
{
    table.Add("debugprint", *this, &CDebugTags::TagDebugPrint);
    table.Add("debug", *this, &CDebugTags::TagDebug);
    table.Add("debugreload", *this, &CDebugTags::TagDebugReload);
}

void CDebugTags::Restart() { m_state = CDebugState(); }

void CDebugTags::TakeSettings()
{
    const CDynamicVariables& settings = CDynamicVariables::GetInstance();
    m_state.mode = settings.GetInt(settings::kDebugMode);
    m_state.level = settings.GetInt(settings::kDebugLevel);
}

void CDebugTags::TagDebug(CScriptBlock& block, bool)
{
    if (block.HasParameter("mode")) m_state.mode = tags::ReadInt(block, "mode");
    if (block.HasParameter("level")) m_state.level = tags::ReadInt(block, "level");
    if (m_state.mode == 2 && !m_toolLink) {
        m_toolLink = std::make_shared<CProcessCommunication>();
        if (const std::string& refusal = m_toolLink->GetRefusal(); !refusal.empty()) {
            m_context.Log(1, kToolLinkRefused, refusal.c_str());
            std::fprintf(stderr, kToolLinkRefused, refusal.c_str());
            std::fputc('\n', stderr);
        }
    }
    if (!block.HasParameter("server")) return;
    const int port = tags::ReadInt(block, "server") & 0xFFFF;
    if (port < kLowestDebugPort || port > kHighestDebugPort) return;
    // A shipped game never runs code sent over the network, whatever its scripts ask for.
    if (CDynamicVariables::GetInstance().GetInt(settings::kDebugMode) == 0) {
        m_context.ScriptError(1, block, "%s", kDebugServerOff);
        return;
    }
    // The old server goes first, so that the new one can take the same port.
    m_debugServer.reset();
    m_debugServer = std::make_shared<CServerSocket>(
        static_cast<std::uint16_t>(port), m_makePages(block.GetParameter("server_root")),
        [this](const std::string& line) { m_context.Log(1, "%s", line.c_str()); });
}

void CDebugTags::TagDebugPrint(CScriptBlock& block, bool)
{
    m_context.Log(tags::ReadInt(block, "level"), "%s(%d): %s", m_context.GetCaret().file.c_str(), block.GetLine(),
                  block.GetParameter("data").c_str());
}

void CDebugTags::TagDebugReload(CScriptBlock& block, bool)
{
    // Taken before the scenarios go, since nothing of them may be read afterwards.
    const bool showBox = tags::ReadFlag(block, "dialog", true);
    m_readScenariosAgain();
    if (showBox)
        platform::ShowMessageBox(messages::kDebugCaption, messages::kScriptsReloaded, platform::MessageIcon::NONE);
}

void CDebugTags::WriteConsole(const std::string& text)
{
    if (m_state.mode == 1) {
        const std::string utf8 = m_context.ScriptTextToUtf8(text);
        std::fwrite(utf8.data(), 1, utf8.size(), stderr);
        std::fflush(stderr);
    } else if (m_state.mode == 2) {
        m_toolText += text;
        if (m_toolText.size() <= kMaxToolText) return;
        // Drop whole lines from the front, so what stays starts at a line and a character.
        std::size_t cut = m_toolText.size() - kMaxToolText;
        const std::size_t lineEnd = m_toolText.find('\n', cut);
        cut = lineEnd == std::string::npos ? m_toolText.size() : lineEnd + 1;
        m_toolText.erase(0, cut);
    }
}

void CDebugTags::UpdateLinks()
{
    if (m_state.mode == 2 && m_toolLink) {
        if (!m_toolText.empty()) {
            m_toolLink->Send(m_toolText.c_str(), m_toolText.size() + 1);
            m_toolText.clear();
        }
        m_toolLink->Poll();
    }
    UpdateServer();
}

void CDebugTags::UpdateServer()
{
    // Held for the tick: Lua code sent to the server may replace it meanwhile.
    if (const std::shared_ptr<CServerSocket> server = m_debugServer) server->Update();
}

} // namespace velisto
