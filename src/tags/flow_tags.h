// Flow-control tags: labels, conditionals, jumps, calls, returns, waits, made tags, Lua and native calls, and the
// macro files.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/tag_context.h"
#include "core/tag_table.h"
#include "framework/script_block.h"

namespace velisto {

class CMessageTags;
class CModeTags;
class CSoundTags;

class CFlowTags : public CTagFamily {
public:
    // What the flow tags ask of the dispatch and of other families.
    struct CLinks {
        // Runs a block [tag] made as the dispatch runs the script's own.
        std::function<void(CScriptBlock block, bool replay)> dispatch;
        // The blocks of a loaded scenario; null when it is not loaded.
        std::function<const ScriptBlockList*(const std::string& file)> findScenario;
        // Calls a Lua function (from a slot: only the game's own); true on failure, with the error.
        std::function<bool(const std::string& function, const CScriptBlock::ParameterMap& parameters, bool fromSlot,
                           std::string& error)>
            callLua;
    };

    // [stop], [@] and [wait] start the message family's reveal, [stop] may end auto mode, and [wait se=] reads the
    // sound family's channels.
    CFlowTags(CTagContext& context, CMessageTags& messages, CModeTags& modes, const CSoundTags& sound, CLinks links);

    void Register(CTagTable& table) override;
    // Keeps nothing.
    void Restart() override;

    // The scenarios whose labels stand for tags, searched last added first.
    const std::vector<std::string>& GetMacroFiles() const { return m_macroFiles; }
    // Whether blocks are marked read as they run ([alreadyread]).
    bool IsReadTracking() const { return m_readTracking; }

    template <class TVisit>
    void Visit(TVisit& visit)
    {
        visit.GameFiles({36, 7}, m_macroFiles);
        visit.Flag({71, 8}, m_readTracking);
    }

private:
    void TagGoto(CScriptBlock& block, bool replay);
    void TagAlreadyRead(CScriptBlock& block, bool replay);
    void TagIf(CScriptBlock& block, bool replay);
    void TagJump(CScriptBlock& block, bool replay);
    void TagCall(CScriptBlock& block, bool replay);
    void TagReturn(CScriptBlock& block, bool replay);
    void TagExit(CScriptBlock& block, bool replay);
    void TagStop(CScriptBlock& block, bool replay);
    void TagClickWait(CScriptBlock& block, bool replay);
    void TagWait(CScriptBlock& block, bool replay);
    void TagTag(CScriptBlock& block, bool replay);
    void TagCallLua(CScriptBlock& block, bool replay);
    void TagCallNative(CScriptBlock& block, bool replay);
    void TagMacroAdd(CScriptBlock& block, bool replay);
    void TagMacroDel(CScriptBlock& block, bool replay);
    void TagIgnore(CScriptBlock& block, bool replay);

    CTagContext& m_context;
    CMessageTags& m_messages;
    CModeTags& m_modes;
    const CSoundTags& m_sound;
    CLinks m_links;
    static constexpr const char* kDefaultMacroFile = "macro.iet";
    std::vector<std::string> m_macroFiles{kDefaultMacroFile};
    bool m_readTracking = true;
};

} // namespace velisto
