// The Lua functions the engine calls at its hook points.
#include "script/lua_hooks.h"

#include "core/tag_context.h"
#include "script/lua_host.h"

namespace velisto {

// The hook value indexes this array directly, so its order must follow the HOOK enum:
// CLICK_WAIT_OUT, value 2, picks clickWaitOut.
std::string& CLuaHooks::Name(HOOK hook)
{
    std::string* const names[] = {&m_names.enterFrame, &m_names.clickWaitIn, &m_names.clickWaitOut,
                                  &m_names.save,       &m_names.load,        &m_names.debugSkipOut};
    return *names[hook];
}

void CLuaHooks::Call(HOOK hook, ILuaHost& lua, CTagContext& log, const char* logFormat,
                     const std::map<std::string, std::string>& parameters)
{
    std::string& name = Name(hook);
    if (name.empty()) return;
    // Call is true on failure; a name recorded by MarkFromSlot goes through CallGameFunction.
    // Clearing the name makes later calls stop at the empty check.
    if (!lua.Call(name, parameters, m_fromSlot.count(name) != 0)) return;
    log.Log(1, logFormat, name.c_str(), lua.GetLastError().c_str());
    name.clear();
}

} // namespace velisto
