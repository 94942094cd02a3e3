// Least forms of the services of later subsystems (backlog, saves, Lua, HTTP, tool link) the interpreter owns; each is replaced by its real class in its own issue.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "display/sound_manager.h"
#include "display/tween.h"
#include "framework/script_block.h"
#include "framework/serializer.h"
#include "stage/stage.h"
#include "text/font_property.h"
#include "text/linkable_text_layer.h"

namespace velisto {

class CVelisto;
class CScriptBlock;

// A nested namespace keeps these symbols apart from the real classes once those are linked in;
// a using-declaration below would then clash at compile time rather than at link time.
namespace standin {

class CBackLog : public ISerializable {
public:
    explicit CBackLog(CVelisto&) {}
    void Save(CSerializer&) const override {}
    void Load(CSerializer&) override {}
    // True on failure: no layer or no page to show.
    bool OpenPageView(const std::shared_ptr<CLinkableTextLayer>& layer);
    // True when paging went past the newest page.
    bool FlipPage(bool back, bool forward);
    void Close() { m_open = false; }
    void Clear() { m_pages = 0; }
    bool IsOpen() const { return m_open; }
    void SetPageCount(int pages) { m_pages = pages; }
    int GetPageCount() const { return m_pages; }

private:
    int m_pages = 0;
    int m_shown = 0;
    bool m_open = false;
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
    const std::string& GetLastFile() const { return m_lastFile; }
    // The slot writer and reader a debug fast-forward rebuilds the game through.
    void WriteSlot(CSerializer&, int) { ++m_slotWrites; }
    bool ReadSlot(CSerializer&) { ++m_slotReads; return false; }
    int GetSlotReadCount() const { return m_slotReads; }
    // The replay records of one layer: its event registrations, in order.
    void AppendLayerRecord(const std::string& id, const CScriptBlock&) { ++m_layerRecords[id]; }
    int GetLayerRecordCount(const std::string& id) const;

    // Sound replay records: the looping BGM block with its flag, one block per SE channel name, and
    // the [voice] and [/voice] blocks of each message layer's page.
    CScriptBlock& GetBgmRecord() { return *m_bgmRecord; }
    bool IsBgmRecordOn() const { return m_bgmRecordOn; }
    void SetBgmRecordOn(bool on) { m_bgmRecordOn = on; }
    std::map<std::string, CScriptBlock>& GetSeRecords() { return m_seRecords; }
    void AppendPageRecord(const std::string& layer, const CScriptBlock& block) { m_pageRecords[layer].push_back(block); }
    const std::vector<CScriptBlock>& GetPageRecord(const std::string& layer) { return m_pageRecords[layer]; }

private:
    int m_saveCount = 0;
    int m_forcedSaveCount = 0;
    int m_slotWrites = 0;
    int m_slotReads = 0;
    std::string m_lastFile;
    std::map<std::string, int> m_layerRecords;
    std::shared_ptr<CScriptBlock> m_bgmRecord = std::make_shared<CScriptBlock>();
    bool m_bgmRecordOn = false;
    std::map<std::string, CScriptBlock> m_seRecords;
    std::map<std::string, std::vector<CScriptBlock>> m_pageRecords;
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

} // namespace standin

using standin::CBackLog;
using standin::CDialog;
using standin::CIme;
using standin::CLua;
using standin::CProcessCommunication;
using standin::CSaveData;
using standin::CServerSocket;
using standin::CServerSocketFactory;
using standin::CTextField;
using standin::CVelistoHttp;

} // namespace velisto
