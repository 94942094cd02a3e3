// Least forms of the services of later subsystems (stage, text layers, backlog, saves, sound, Lua,
// HTTP, tool link) the interpreter owns; each is replaced by its real class in its own issue.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/serializer.h"

namespace velisto {

class CVelisto;
class CScriptBlock;

// A nested namespace keeps these symbols apart from the real classes once those are linked in;
// a using-declaration below would then clash at compile time rather than at link time.
namespace standin {

class CTextLayer {
public:
    class CProperty {};
    class CTweenInfo {
    public:
        std::int32_t property = 0;
        std::uint8_t entire = 0;
        std::int32_t easing = 0;
        float offset = 0;
        std::int32_t time = 0;
        std::int32_t delay = 0;
        std::uint8_t randomDelay = 0;
        std::int32_t extra = 0;
        std::uint8_t out = 0;
    };
    using EffectList = std::vector<CTweenInfo>;

    // No text is ever shown, so reveals and clears are always complete.
    void ShowNew(const EffectList&, bool) {}
    void FinishShow() {}
    void FinishShowAndRelayout() {}
    bool IsShowDone() const { return true; }
    bool IsClearDone() const { return true; }
    void EnableLinks() {}
    void DisableLinks() {}
};

class CFontProperty : public ISerializable {
public:
    void Save(CSerializer&) const override {}
    void Load(CSerializer&) override {}
    CTextLayer::CProperty property;
};

class CVelistoLayer {};

// Holds the message text layers by name; the display tree comes with the stage's own issue.
class CStage {
public:
    std::shared_ptr<CTextLayer> GetMessageLayer(const std::string& name);
    void SetMessageLayer(const std::string& name);
    std::shared_ptr<CTextLayer> GetCurrentMessageLayer();
    void ResetMessageLayers();
    void Update() {}
    void Render() {}
    int GetPowerSaving() const { return m_powerSaving; }
    void SetPowerSaving(int value) { m_powerSaving = value; }

private:
    std::map<std::string, std::shared_ptr<CTextLayer>> m_messageLayers;
    std::string m_current;
    int m_powerSaving = 0;
};

class CBackLog : public ISerializable {
public:
    explicit CBackLog(CVelisto&) {}
    void Save(CSerializer&) const override {}
    void Load(CSerializer&) override {}
};

// Counts the saves asked for, so the interpreter's save points can be observed.
class CSaveData {
public:
    explicit CSaveData(CVelisto&) {}
    bool Save(int mode, bool forced, const std::string& file);
    bool Load(const std::string&) { return true; }
    void ClearReplayRecords() {}
    int GetSaveCount() const { return m_saveCount; }
    int GetForcedSaveCount() const { return m_forcedSaveCount; }

private:
    int m_saveCount = 0;
    int m_forcedSaveCount = 0;
};

// Every call fails with the same last error until the binding exists; the filters are unset.
class CLua {
public:
    explicit CLua(CVelisto&) {}
    bool DoString(const std::string& chunk);
    bool CallFunction(const std::string& name, const std::map<std::string, std::string>& parameters = {});
    bool TagFilter(const CScriptBlock&, int& result) { result = 0; return false; }
    bool EventFilter(const CScriptBlock&, int& result) { result = 0; return false; }
    bool LogFilter(const std::string&, int& result) { result = 0; return false; }
    const std::string& GetLastError() const { return m_lastError; }

private:
    std::string m_lastError;
};

class CVelistoHttp {
public:
    explicit CVelistoHttp(CVelisto&) {}
    bool Update() { return true; }
    void Cancel() {}
};

class CProcessCommunication {
public:
    bool Send(const void*, std::size_t) { return true; }
    bool Poll() { return true; }
};

class CServerSocket {
public:
    void Update() {}
};
class CServerSocketFactory {};
class CDialog {};
class CIme {};
class CTextField {};
class CTweenQueue {};

class ISoundPlayer {
public:
    std::uint32_t GetStartTime() const { return 0; }
    int GetState() const { return 0; }
};
class CSoundLoaders {};
class CSoundPlayerFactory {};
// No channel plays until the sound issue lands.
class CSoundManager {
public:
    std::shared_ptr<ISoundPlayer> FindChannel(int) const { return nullptr; }
    void Refill() {}
};

} // namespace standin

using standin::CBackLog;
using standin::CDialog;
using standin::CFontProperty;
using standin::CIme;
using standin::CLua;
using standin::CProcessCommunication;
using standin::CSaveData;
using standin::CServerSocket;
using standin::CServerSocketFactory;
using standin::CSoundLoaders;
using standin::CSoundManager;
using standin::CSoundPlayerFactory;
using standin::CStage;
using standin::CTextField;
using standin::CTextLayer;
using standin::CTweenQueue;
using standin::CVelistoHttp;
using standin::CVelistoLayer;
using standin::ISoundPlayer;

} // namespace velisto
