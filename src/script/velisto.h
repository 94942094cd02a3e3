// The interpreter: runs a game's frame loop and dispatch, keeps its script positions and scenarios, and composes the
// tag families that own the rest of its state.
#pragma once

#include <array>
#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/save_data.h"
#include "core/tag_context.h"
#include "core/tag_table.h"
#include "core/velisto_variables.h"
#include "framework/game_core.h"
#include "framework/input.h"
#include "framework/key_config.h"
#include "framework/lifetime_token.h"
#include "framework/script_block.h"
#include "framework/serializer.h"
#include "framework/touch.h"
#include "script/lua_hooks.h"
#include "script/lua_host.h"
#include "stage/stage.h"
#include "text/backlog.h"
#include "text/font_property.h"
#include "text/linkable_text_layer.h"

namespace velisto {

class CWindow;
class CDialogTags;
class CMessageTags;
class CBacklogTags;
class CIconInfo;
class CModeTags;
class CLayerTags;
class CTweenTags;
class CSoundMixer;
class CSoundTags;
class CVideoTags;
class CEventTags;
class CFlowTags;
class CSaveTags;
class CVarTags;
class CSystemTags;
class CDebugTags;
class CUiTags;
class CFileTags;
class CHttpTags;
class CVelistoPackFile;

class CVelisto : public IGameCore, public CTagContext {
public:
    using CVelistoInput = velisto::CVelistoInput;
    using CVelistoKeyConfig = velisto::CVelistoKeyConfig;
    using CCaret = velisto::CCaret;
    using TagTable = CTagTable;
    using EffectList = CTextLayer::TTweenInfoList;
    using FontStack = std::deque<CFontProperty>;
    using CIconInfo = velisto::CIconInfo;

    // The dispatch's own state: where the script runs, its calls and the events waiting for a mode to end (the flow
    // family keeps the macro files and read tracking). A restart keeps nothing (Start then puts the caret on the boot
    // file).
    struct CFlowState {
        bool currentBlockAlreadyRead = false;
        CCaret caret;
        std::deque<CCaret> callStack;
        std::deque<CScriptBlock> queuedEvents;

        template <class TVisit>
        void Visit(TVisit& visit)
        {
            visit.Caret({3, 9}, caret);
            visit.Carets({4, 10}, callStack);
        }
    };

    using CHookNames = CLuaHooks::CNames;

    // On the main window, with the Lua state makeLua makes (lua/lua_binding.h: MakeLua). Tests give a key source
    // (and no joystick); null uses the system's. Sounds play on the given mixer, rendered by whoever made it; null
    // plays them on the process's mixer and audio device.
    using TLuaMaker = std::function<std::shared_ptr<ILuaHost>(CVelisto&)>;
    CVelisto(CWindow& window, const TLuaMaker& makeLua, std::shared_ptr<platform::IKeySource> keys = nullptr,
             std::shared_ptr<CSoundMixer> mixer = nullptr);
    ~CVelisto() override;
    CVelisto(const CVelisto&) = delete;
    CVelisto& operator=(const CVelisto&) = delete;

    // IGameCore.
    bool Start(bool reset) override;
    void Update(std::uint32_t now) override;
    void UpdateBackground(std::uint32_t now) override;
    void Render() override;
    bool IsSkipping() const override;
    void SaveOnClose() override;
    bool OnWindowButton(int button) override;
    void OnMaximize(bool fromMaximize) override;
    void OnWindowSizeChanged() override;
    void OnMouseMoved() override;
    int GetStatus() const override { return m_flow.caret.state; }
    int GetPowerSaving() const override;
    void SetPowerSaving(int value) override;
    void RequestFrame() override;
    bool UsesSoftwareRenderer() const override { return m_stage->IsSoftware(); }
    void AddDialogMessageHandler(const void*, MessageHandler) override {}
    void SetCloseRequestCheck(std::function<bool()> check) override { m_closeRequested = std::move(check); }

    // States.
    void SetStatus(std::int32_t state) override;
    void LeaveMode() override;

    // Scenarios. The name becomes the one the scenario is stored under; true on failure.
    [[nodiscard]] bool LoadScenario(std::string& name);
    // Opens the file of the scenario name stands for, as given or with the extension; the name becomes the
    // form opened. The save folder lends no code (CSaveFolder::GetCodeOrigin): a loose file refused counts as
    // absent, so a pack's entry of its name stands in. True when nothing opens; refusal gets why, when a
    // refusal had a part in the outcome, even one an entry then stood in for.
    [[nodiscard]] static bool OpenScenarioFile(CVelistoPackFile& file, std::string& name, std::string& refusal);
    std::string Utf8ToScriptText(const std::string& text) const override;
    std::string ScriptTextToUtf8(const std::string& text) const override;

    // Dispatch, events and output.
    void DispatchTag(CScriptBlock block, bool replay);
    bool InvokeEvent(const CScriptBlock& block) override;
    // Formats are the engine's own texts (UTF-8 in our sources), converted to the script encoding.
    void Log(int level, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    void ScriptError(int level, const CScriptBlock& block, const char* format, ...) override
        __attribute__((format(printf, 4, 5)));

    // Position operations; true on failure.
    [[nodiscard]] bool Jump(const std::string& label, const std::string& file) override;
    // Fails as well when calls already nest kMaxCallDepth deep.
    [[nodiscard]] bool CallLabel(const std::string& file, const std::string& label) override;
    [[nodiscard]] bool CallDepthFull(const CScriptBlock& block) override;
    [[nodiscard]] bool Return() override;

    std::int32_t NextRandom();

    CVelistoKeyConfig& GetKeyConfig() { return *m_keyConfig; }
    // Replaces one row of the tag table (tests watch what a replay dispatches).
    void SetTagHandler(const std::string& name, CTagTable::THandler handler)
    {
        m_tagTable.Add(name, std::move(handler));
    }
    const std::map<std::string, std::set<std::int32_t>>& GetAlreadyRead() const { return m_alreadyRead; }
    std::map<std::string, std::set<std::int32_t>>& GetAlreadyRead() { return m_alreadyRead; }
    // Hands every member a save slot holds to the visitor (core/slot_key.h); defined in script/velisto_slot.h.
    template <class TVisit>
    void VisitSlot(TVisit& visit);
    // What a load restores and replays beyond the slot's own members.
    CLuaHooks& GetHooks() { return m_hooks; }
    ILuaHost& GetLua() { return *m_lua; }

    // The tag families Lua, the save manager and tests reach: their operations, and their state as const views.
    CMessageTags& GetMessageTags() { return *m_messageTags; }
    CModeTags& GetModeTags() { return *m_modeTags; }
    CBacklogTags& GetBacklogTags() { return *m_backlogTags; }
    CTweenTags& GetTweenTags() { return *m_tweenTags; }
    CSoundTags& GetSoundTags() { return *m_soundTags; }
    CSystemTags& GetSystemTags() { return *m_systemTags; }
    CDebugTags& GetDebugTags() { return *m_debugTags; }
    CUiTags& GetUiTags() { return *m_uiTags; }
    CDialogTags& GetDialogTags() { return *m_dialogTags; }
    const CEventTags& GetEventTags() const;
    const CFlowTags& GetFlowTags() const;

    // The dispatch's state and the engine's subsystems, for the context, Lua, the save manager and tests.
    const TagTable& GetTagTable() const { return m_tagTable; }
    CCaret& GetCaret() override { return m_flow.caret; }
    const std::deque<CCaret>& GetCallStack() const { return m_flow.callStack; }
    std::deque<CCaret>& GetCallStack() { return m_flow.callStack; }
    CVelistoVariables& GetVariables() override { return *m_variables; }
    CVelistoInput& GetInput() { return *m_input; }
    const ScriptBlockList* FindScenario(const std::string& name) const;
    // The block index of a label of a loaded scenario; true when the scenario or the label is not there.
    [[nodiscard]] bool FindLabel(const std::string& file, const std::string& label, std::int32_t& index) const;
    CSaveData& GetSaveData() override { return *m_saveData; }
    const CLifetimeToken& GetLifetime() const override { return m_lifetime; }
    std::uint32_t GetNow() const override { return m_now; }
    int GetScriptEncoding() const override { return m_scriptEncoding; }
    std::int32_t GetDebugSkipTarget() const override;

    // Frame update, modes and event registrations.
    void RaiseEvent(int type, bool repeat, const CScriptBlock& block) override;
    CStage& GetStage() override { return *m_stage; }
    const std::string& GetMessageLayerId() const override;
    CVelistoTouch& GetTouch() { return *m_touch; }
    CBackLog& GetBackLog() { return *m_backLog; }

    // A backlog whose voice links play through [seplay] and whose scroll list clones its page
    // layers from the current message layer.
    std::shared_ptr<CBackLog> MakeBackLog();

private:
    void FillTagTable();
    void SetSystemVariables();
    // A block no tag handles runs as the macro of its name.
    void CallMacro(CScriptBlock& block, bool replay);
    // A message layer standing in the layer tree moved there ([lyrename]): its table entry, fonts, effect lists
    // and glyph settings follow, and so does the current message layer id and the chgmsg stack.
    void MoveMessageLayer(const std::string& from, const std::string& to);
    void ResetForStart();
    void RunStateLoop();
    // One pass in state 0; false when the frame ends.
    bool RunNextBlock(bool& waiting);
    // True when the pass must start again before the block is taken.
    bool TrackRead();
    bool AfterDispatch(bool& waiting);
    // One pass in states 1, 3 and 4; false when the frame ends.
    bool CheckWait(bool& waiting);
    bool WaitFlagsDone();
    void CompleteDebugSkip();
    void SaveAtWait();
    void EndScript();
    // Whether the caret stands on a page end, where only the page glyph may show.
    bool AtPageEnd() const;
    void WriteLine(std::string line);
    std::string MaskedTagText(const CScriptBlock& block) const;
    // Evaluates the "$" values of the block; with trace, also builds the trace's parameter text.
    void EvaluateParameters(CScriptBlock& block, std::string* trace);
    std::string FormatEngineText(const char* format, va_list args);
    // Frame update, modes and events: what a pass of the state loop does next.
    enum class PASS { GO_ON, NEXT, END_FRAME };
    bool HandleModeKeys();
    PASS HandleWaitInput(bool& waiting);
    bool RunModeState(bool& waiting);
    bool AutoModeSoundPlaying();
    void EnterHidden();
    [[nodiscard]] bool EnterBacklog();
    void LeaveHidden();
    void LeaveBacklog();
    // The scenarios of the running calls and of the caret.
    std::vector<std::string> RunningScenarioNames() const;
    void ReloadScenarios();
    // [debugreload]: the loaded scenarios go and those of the running calls are read again.
    void ReadScenariosAgain();
    void SetLongPressForState();

    CWindow& m_window;

    // The subsystems and run-time machinery, in the order the interpreter builds them.
    std::shared_ptr<CVelistoInput> m_input;
    std::shared_ptr<CVelistoTouch> m_touch;
    std::shared_ptr<CStage> m_stage;
    TagTable m_tagTable;
    std::shared_ptr<CVelistoKeyConfig> m_keyConfig;
    std::shared_ptr<CVelistoVariables> m_variables;
    std::shared_ptr<CBackLog> m_backLog;
    std::shared_ptr<CSaveData> m_saveData;
    std::shared_ptr<ILuaHost> m_lua;
    std::uint32_t m_now = 0;
    // Layer events fire at most once a frame each.
    bool m_clickEventFired = false;
    bool m_rolloverEventFired = false;
    std::function<bool()> m_closeRequested;
    std::mt19937 m_randomEngine;
    std::uniform_int_distribution<std::int32_t> m_randomDistribution{0, 65535};
    std::int32_t m_scriptEncoding = 0;
    std::map<std::string, ScriptBlockList> m_scenarios;
    std::unordered_map<std::string, ScriptLabelMap> m_labels;
    std::map<std::string, std::set<std::int32_t>> m_alreadyRead;
    std::array<char, 10240> m_logBuffer{};
    std::int32_t m_screenDirection = 0;
    std::int32_t m_previousScreenDirection = 0;

    // The dispatch's state, the Lua hooks and the tag families, in the order the constructor builds them: a family
    // is built after those it is handed, and ends before them.
    CFlowState m_flow;
    CLuaHooks m_hooks;
    std::unique_ptr<CDialogTags> m_dialogTags;
    std::unique_ptr<CBacklogTags> m_backlogTags;
    std::unique_ptr<CMessageTags> m_messageTags;
    std::unique_ptr<CSoundTags> m_soundTags;
    std::unique_ptr<CEventTags> m_eventTags;
    std::unique_ptr<CSystemTags> m_systemTags;
    std::unique_ptr<CModeTags> m_modeTags;
    std::unique_ptr<CLayerTags> m_layerTags;
    std::unique_ptr<CTweenTags> m_tweenTags;
    std::unique_ptr<CVideoTags> m_videoTags;
    std::unique_ptr<CFlowTags> m_flowTags;
    std::unique_ptr<CSaveTags> m_saveTags;
    std::unique_ptr<CVarTags> m_varTags;
    std::unique_ptr<CDebugTags> m_debugTags;
    std::unique_ptr<CUiTags> m_uiTags;
    std::unique_ptr<CFileTags> m_fileTags;
    std::unique_ptr<CHttpTags> m_httpTags;

    // Last, so it ends first: callbacks handed out (tween, sound and video ends, layer events) check it.
    CLifetimeToken m_lifetime;
};

} // namespace velisto
