// The Lua functions the engine calls at its hook points: named by a script's setEventHandler or restored from a
// slot.
#pragma once

#include <map>
#include <set>
#include <string>

#include "core/slot_key.h"

namespace velisto {

class CTagContext;
class ILuaHost;

class CLuaHooks {
public:
    enum HOOK { ENTER_FRAME, CLICK_WAIT_IN, CLICK_WAIT_OUT, SAVE, LOAD, DEBUG_SKIP_OUT };

    struct CNames {
        std::string enterFrame;
        std::string clickWaitIn;
        std::string clickWaitOut;
        std::string save;
        std::string load;
        std::string debugSkipOut;

        template <class TVisit>
        void Visit(TVisit& visit)
        {
            visit.Hook({34, 47}, enterFrame);
            visit.Hook({38, 48}, clickWaitIn);
            visit.Hook({50, 49}, clickWaitOut);
            visit.Hook({69, 50}, save);
            visit.Hook({70, 51}, load);
            visit.Hook({80, 52}, debugSkipOut);
        }
    };

    void Set(HOOK hook, std::string name) { Name(hook) = std::move(name); }
    // A name read from a slot resolves only to the game's own Lua functions.
    void MarkFromSlot(const std::string& name) { m_fromSlot.insert(name); }
    // Calls the hook's function when one is named. A failure is logged with logFormat (the name, then the error),
    // and the hook stays off until a script names it again.
    void Call(HOOK hook, ILuaHost& lua, CTagContext& log, const char* logFormat,
              const std::map<std::string, std::string>& parameters = {});
    // A restart keeps nothing.
    void Restart() { *this = CLuaHooks(); }

    const CNames& GetNames() const { return m_names; }
    template <class TVisit>
    void Visit(TVisit& visit)
    {
        m_names.Visit(visit);
    }

private:
    std::string& Name(HOOK hook);

    CNames m_names;
    // Not part of a slot.
    std::set<std::string> m_fromSlot;
};

} // namespace velisto
