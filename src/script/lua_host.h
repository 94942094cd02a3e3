// The Lua calls the interpreter makes: start-up chunks, hook functions and the filters. Lua sits above the
// interpreter (it binds the engine's methods) and is made by whoever makes the interpreter.
#pragma once

#include <map>
#include <string>

namespace velisto {

class CScriptBlock;

class ILuaHost {
public:
    virtual ~ILuaHost() = default;

    // Each is true on failure, with the error in GetLastError.
    [[nodiscard]] virtual bool DoString(const std::string& chunk) = 0;
    [[nodiscard]] virtual bool CallFunction(const std::string& name,
                                            const std::map<std::string, std::string>& parameters) = 0;
    // The same for a name that came from outside data (a save slot): only the game's own Lua functions.
    [[nodiscard]] virtual bool CallGameFunction(const std::string& name,
                                                const std::map<std::string, std::string>& parameters) = 0;
    // One of the two above: CallGameFunction for a name from outside data.
    [[nodiscard]] bool Call(const std::string& name, const std::map<std::string, std::string>& parameters,
                            bool fromSlot)
    {
        return fromSlot ? CallGameFunction(name, parameters) : CallFunction(name, parameters);
    }
    // The result is the filter's verdict: 0 lets the tag, event or line through.
    [[nodiscard]] virtual bool TagFilter(const CScriptBlock& block, int& result) = 0;
    [[nodiscard]] virtual bool EventFilter(const CScriptBlock& block, int& result) = 0;
    [[nodiscard]] virtual bool LogFilter(const std::string& line, int& result) = 0;
    virtual const std::string& GetLastError() const = 0;
    virtual void ClearResponse() = 0;
};

} // namespace velisto
