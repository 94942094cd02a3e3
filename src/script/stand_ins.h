// Least forms of the services of later subsystems (stage, text layers, backlog, saves, sound, Lua,
// HTTP, tool link) the interpreter owns; each is replaced by its real class in its own issue.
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
#include "framework/serializer.h"
#include "framework/script_block.h"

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

    // No text is ever shown; a reveal lasts only while a test says it does.
    void ShowNew(const EffectList&, bool) {}
    void FinishShow() { m_showDone = true; }
    void FinishShowAndRelayout() { m_showDone = true; }
    bool IsShowDone() const { return m_showDone; }
    bool IsClearDone() const { return true; }
    void EnableLinks() { m_linksEnabled = true; }
    void DisableLinks() { m_linksEnabled = false; }
    void SetShowDone(bool done) { m_showDone = done; }
    bool AreLinksEnabled() const { return m_linksEnabled; }

private:
    bool m_showDone = true;
    bool m_linksEnabled = true;
};

class CFontProperty : public ISerializable {
public:
    void Save(CSerializer&) const override {}
    void Load(CSerializer&) override {}
    CTextLayer::CProperty property;
};

// A script layer reduced to what the interpreter's modes and event tags touch.
class CVelistoLayer {
public:
    using EventHandler = std::function<void()>;
    static constexpr int kEventTypeCount = 6;

    float GetAlpha() const { return m_alpha; }
    void SetAlpha(float alpha) { m_alpha = alpha; }
    bool IsVisible() const { return m_visible; }
    void SetVisible(bool visible) { m_visible = visible; }
    // The alpha a fade-in ends at.
    float GetFactor() const { return m_factor; }
    void SetFactor(float factor) { m_factor = factor; }
    void AddTweenId(int id) { m_tweenIds.push_back(id); }
    // Running tweens jump to their end.
    void FinishTweens();
    void SetEventHandler(int type, EventHandler handler);
    // What the pointer pass does when it reaches the layer (tests).
    void RaiseEvent(int type);
    bool HasMovie() const { return m_hasMovie; }
    void SetHasMovie(bool hasMovie) { m_hasMovie = hasMovie; }
    void SetOnVideoEnd(EventHandler handler) { m_onVideoEnd = std::move(handler); }
    void EndVideo();

private:
    float m_alpha = 1.0f;
    float m_factor = 1.0f;
    bool m_visible = false;
    bool m_hasMovie = false;
    std::vector<int> m_tweenIds;
    std::array<EventHandler, kEventTypeCount> m_handlers;
    EventHandler m_onVideoEnd;
};

// Holds the message text layers by name; the display tree comes with the stage's own issue.
class CStage {
public:
    std::shared_ptr<CTextLayer> GetMessageLayer(const std::string& name);
    void SetMessageLayer(const std::string& name);
    std::shared_ptr<CTextLayer> GetCurrentMessageLayer();
    void ResetMessageLayers();
    // Layers by dotted path; CreateLayer stands for [lyc] until the layer tree exists.
    std::shared_ptr<CVelistoLayer> FindByPath(const std::string& path) const;
    std::shared_ptr<CVelistoLayer> CreateLayer(const std::string& path);
    void SuspendDragging(bool suspend) { m_draggingSuspended = suspend; }
    bool IsDraggingSuspended() const { return m_draggingSuspended; }
    // The avoid screen's image; empty when none is shown.
    void SetAvoidImage(const std::string& file) { m_avoidImage = file; }
    const std::string& GetAvoidImage() const { return m_avoidImage; }
    bool UsesSoftwareRenderer() const { return false; }
    void OnResize() { ++m_resizes; }
    int GetResizeCount() const { return m_resizes; }
    // A transition in progress and its immediate end; a full-screen movie.
    bool IsTransitionRunning() const { return m_transition; }
    void SetTransitionRunning(bool running) { m_transition = running; }
    void EndTransition() { m_transition = false; }
    bool IsVideoPlaying() const { return m_videoPlaying; }
    void SetVideoPlaying(bool playing) { m_videoPlaying = playing; }
    void StopVideo() { m_videoPlaying = false; }
    void Update() {}
    void Render() {}
    int GetPowerSaving() const { return m_powerSaving; }
    void SetPowerSaving(int value) { m_powerSaving = value; }

private:
    std::map<std::string, std::shared_ptr<CTextLayer>> m_messageLayers;
    std::string m_current;
    int m_powerSaving = 0;
    std::map<std::string, std::shared_ptr<CVelistoLayer>> m_layers;
    bool m_draggingSuspended = false;
    std::string m_avoidImage;
    int m_resizes = 0;
    bool m_transition = false;
    bool m_videoPlaying = false;
};

class CBackLog : public ISerializable {
public:
    explicit CBackLog(CVelisto&) {}
    void Save(CSerializer&) const override {}
    void Load(CSerializer&) override {}
    // True on failure: no layer or no page to show.
    bool OpenPageView(const std::shared_ptr<CTextLayer>& layer);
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
using standin::CFontProperty;
using standin::CIme;
using standin::CLua;
using standin::CProcessCommunication;
using standin::CSaveData;
using standin::CServerSocket;
using standin::CServerSocketFactory;
using standin::CStage;
using standin::CTextField;
using standin::CTextLayer;
using standin::CVelistoHttp;
using standin::CVelistoLayer;

} // namespace velisto
