// [debug], [debugprint], [debugreload]: the debug output, the development-tool link, the debug web server and
// reloading the scenarios.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/tag_context.h"
#include "core/tag_table.h"

namespace velisto {

class CActorFactory;
class CProcessCommunication;
class CServerSocket;

class CDebugTags : public CTagFamily {
public:
    // The debug web server's pages below a root folder.
    using TPagesMaker = std::function<std::shared_ptr<CActorFactory>(const std::string& serverRoot)>;

    // Text the development tool has not taken yet is capped; the oldest goes first.
    static constexpr std::size_t kMaxToolText = 1u << 20;

    // readScenariosAgain drops the loaded scenarios and reads those of the running calls again.
    CDebugTags(CTagContext& context, TPagesMaker makePages, std::function<void()> readScenariosAgain);
    // The tool learns that the game ended.
    ~CDebugTags() override;
    CDebugTags(const CDebugTags&) = delete;
    CDebugTags& operator=(const CDebugTags&) = delete;

    void Register(CTagTable& table) override;
    // Keeps nothing: the output is off until TakeSettings.
    void Restart() override;

    template <class TVisit>
    void Visit(TVisit& visit)
    {
        visit.Number({9, 16}, m_state.mode);
        visit.Number({39, 17}, m_state.level);
    }

    // The game's settings choose the output and its level as the game starts.
    void TakeSettings();
    // 0 writes nothing, 1 writes to standard error, 2 to the development tool.
    std::int32_t GetMode() const { return m_state.mode; }
    // The highest line level written.
    std::int32_t GetLevel() const { return m_state.level; }
    // Whether a line of the level is written at all.
    bool Writes(int level) const { return m_state.mode != 0 && level <= m_state.level; }
    // A line of output, in the script encoding, where the mode sends it.
    void WriteConsole(const std::string& text);
    const std::string& GetToolText() const { return m_toolText; }

    // The debug fast-forward's target block, 0 when none runs.
    std::int32_t GetSkipTarget() const { return m_state.skipTarget; }
    void SetSkipTarget(std::int32_t target) { m_state.skipTarget = target; }

    // Once a frame: the tool's text goes out and its link is polled, then the server runs a tick.
    void UpdateLinks();
    // A tick of the server alone, while the game is in the background.
    void UpdateServer();
    bool HasToolLink() const { return m_toolLink != nullptr; }
    const CServerSocket* GetDebugServer() const { return m_debugServer.get(); }

private:
    struct CDebugState {
        std::int32_t mode = 0;
        std::int32_t level = 0;
        std::int32_t skipTarget = 0;
    };

    void TagDebug(CScriptBlock& block, bool replay);
    void TagDebugPrint(CScriptBlock& block, bool replay);
    void TagDebugReload(CScriptBlock& block, bool replay);

    CTagContext& m_context;
    TPagesMaker m_makePages;
    std::function<void()> m_readScenariosAgain;
    CDebugState m_state;
    std::string m_toolText;
    std::shared_ptr<CServerSocket> m_debugServer;
    std::shared_ptr<CProcessCommunication> m_toolLink;
};

} // namespace velisto
