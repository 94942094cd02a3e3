// What every tag handler may use of the engine; a tag family is given this and what it alone needs.
#pragma once

#include <cstdint>
#include <string>

#include "core/caret.h"

namespace velisto {

class CLifetimeToken;
class CSaveData;
class CStage;
class CVelistoVariables;

class CTagContext : public CScriptStatus {
public:
    // The script position and the flow. Position operations return true on failure.
    virtual CCaret& GetCaret() = 0;
    virtual void SetStatus(std::int32_t state) = 0;
    // The mode or wait state ends: the state it was entered from resumes.
    virtual void LeaveMode() = 0;
    [[nodiscard]] virtual bool Jump(const std::string& label, const std::string& file) = 0;
    // Fails as well when calls already nest too deep.
    [[nodiscard]] virtual bool CallLabel(const std::string& file, const std::string& label) = 0;
    // True, with a level-1 line for the block, when no further call fits under the depth cap.
    [[nodiscard]] virtual bool CallDepthFull(const CScriptBlock& block) = 0;
    [[nodiscard]] virtual bool Return() = 0;
    // Runs an event's block as a call; true when it did not run (none registered, filtered, calls too deep).
    virtual bool InvokeEvent(const CScriptBlock& block) = 0;
    // A layer or system event of the given type fired.
    virtual void RaiseEvent(int type, bool repeat, const CScriptBlock& block) = 0;

    // The error and log sink. Formats are the engine's own texts (UTF-8 in our sources), converted to the script
    // encoding.
    virtual void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4))) = 0;
    virtual void ScriptError(int level, const CScriptBlock& block, const char* format, ...)
        __attribute__((format(printf, 4, 5))) = 0;
    virtual int GetScriptEncoding() const = 0;
    virtual std::string Utf8ToScriptText(const std::string& text) const = 0;
    virtual std::string ScriptTextToUtf8(const std::string& text) const = 0;

    virtual CStage& GetStage() = 0;
    // The message layer text goes to now.
    virtual const std::string& GetMessageLayerId() const = 0;
    virtual CVelistoVariables& GetVariables() = 0;
    virtual CSaveData& GetSaveData() = 0;
    // Callbacks a handler hands out (tween, sound and video ends, layer events) run only while the engine lives.
    virtual const CLifetimeToken& GetLifetime() const = 0;
    // The frame's time.
    virtual std::uint32_t GetNow() const = 0;
    // A skip mode or the debug fast-forward runs: reveals and waits are cut short.
    virtual bool IsSkipping() const = 0;
    // The debug fast-forward's target block, 0 when none runs.
    virtual std::int32_t GetDebugSkipTarget() const = 0;

protected:
    ~CTagContext() = default;
};

} // namespace velisto
