// The interpreter: owns a running game, its script positions, the tag table and the debug output.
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

#include "audio/sound_manager.h"
#include "core/slot_key.h"
#include "core/tag_context.h"
#include "core/tag_table.h"
#include "core/velisto_variables.h"
#include "framework/dialog.h"
#include "framework/game_core.h"
#include "framework/geometry.h"
#include "framework/input.h"
#include "framework/key_config.h"
#include "framework/lifetime_token.h"
#include "framework/script_block.h"
#include "framework/serializer.h"
#include "framework/touch.h"
#include "framework/tween.h"
#include "lua/lua_binding.h"
#include "script/save_data.h"
#include "stage/stage.h"
#include "text/backlog.h"
#include "text/font_property.h"
#include "text/linkable_text_layer.h"

namespace velisto {

class CWindow;
class CDialogTags;
class CSystemTags;
class CDebugTags;
class CUiTags;
class CFileTags;
class CHttpTags;

class CVelisto : public IGameCore, public CTagContext {
public:
    using CVelistoInput = velisto::CVelistoInput;
    using CVelistoKeyConfig = velisto::CVelistoKeyConfig;
    using CCaret = velisto::CCaret;
    using TagTable = CTagTable;
    using EffectList = CTextLayer::TTweenInfoList;
    using FontStack = std::deque<CFontProperty>;

    // The click-wait glyph settings of one message layer.
    class CGlyphInfo : public ISerializable {
    public:
        void Save(CSerializer& archive) const override;
        void Load(CSerializer& archive) override;

        bool homing = false;
        bool lineGlyphSet = false;
        bool pageGlyphSet = false;
        std::string lineGlyphLayer;
        std::string pageGlyphLayer;
        TPoint<int> lineGlyphOffset{0, 0};
        TPoint<int> pageGlyphOffset{0, 0};
    };

    // An indicator layer of one message layer (auto mode, backlog).
    class CIconInfo : public ISerializable {
    public:
        void Save(CSerializer& archive) const override;
        void Load(CSerializer& archive) override;

        bool enabled = false;
        std::string layer;
    };

    // The interpreter's state, one value struct per tag family. Each Visit hands the members a save slot holds
    // to a visitor with their keys and places (script/slot_key.h); a restart assigns a fresh struct and keeps
    // only what the struct's comment names.

    // [automode], [skip]: the modes a player switches and their settings.
    // A restart keeps whether command and control skip are on and whether unread text may be skipped.
    struct CModeState {
        bool autoModeAllowed = false;
        bool autoMode = false;
        std::map<std::string, CIconInfo> autoModeIndicators;
        bool stopAutoModeByClick = true;
        bool stopAutoModeByStop = true;
        std::vector<std::string> autoModeSeChannels;
        bool skipAllowed = true;
        bool commandSkip = false;
        bool controlSkip = false;
        bool skipUnreadAllowed = false;

        CModeState Restarted() const
        {
            CModeState fresh;
            fresh.commandSkip = commandSkip;
            fresh.controlSkip = controlSkip;
            fresh.skipUnreadAllowed = skipUnreadAllowed;
            return fresh;
        }
        template <class TVisit>
        void Visit(TVisit& visit)
        {
            visit.Flag({1, 1}, autoModeAllowed);
            visit.Flag({72, 2}, autoMode);
            visit.ObjectMap({19, 3}, autoModeIndicators);
            visit.Flag({2, 4}, skipAllowed);
            visit.Flag({73, 5}, commandSkip);
            visit.Flag({74, 6}, controlSkip);
            visit.Flag({57, 18}, stopAutoModeByClick);
            visit.Flag({58, 19}, stopAutoModeByStop);
            visit.Texts({35, 20}, autoModeSeChannels);
            visit.Flag({68, 21}, skipUnreadAllowed);
        }
    };

    // [call], [jump], [return], [macroadd], [alreadyread]: where the script runs and what it has read.
    // A restart keeps nothing (Start then puts the caret on the boot file).
    struct CFlowState {
        std::vector<std::string> macroFiles{"macro.iet"};
        bool readTracking = true;
        bool currentBlockAlreadyRead = false;
        CCaret caret;
        std::deque<CCaret> callStack;
        std::deque<CScriptBlock> queuedEvents;

        template <class TVisit>
        void Visit(TVisit& visit)
        {
            visit.GameFiles({36, 7}, macroFiles);
            visit.Flag({71, 8}, readTracking);
            visit.Caret({3, 9}, caret);
            visit.Carets({4, 10}, callStack);
        }
    };

    // The message text tags: the current message layer, fonts and ruby.
    // A restart keeps nothing.
    struct CMessageText {
        std::string messageLayer;
        std::deque<std::string> messageLayerStack;
        CFontProperty defaultFont;
        std::map<std::string, FontStack> fontStacks{{"", FontStack(1)}, {"backlog", FontStack(1)}};
        bool rubyCapture = false;
        std::string rubyBase;
        std::string rubyText;

        template <class TVisit>
        void Visit(TVisit& visit)
        {
            visit.Text({11, 24}, messageLayer);
            visit.Texts({12, 25}, messageLayerStack);
            visit.Object({63, 26}, defaultFont);
        }
    };

    // The effects message layers show and clear their text with, by message layer.
    // A restart keeps nothing.
    struct CMessageEffects {
        std::map<std::string, EffectList> in;
        std::map<std::string, EffectList> out;
        std::map<std::string, EffectList> show;
        std::map<std::string, EffectList> hide;
        // What a layer without a list of its own uses.
        EffectList none;

        template <class TVisit>
        void Visit(TVisit& visit)
        {
            visit.EffectMap({13, 27}, in);
            visit.EffectMap({14, 28}, out);
            visit.EffectMap({59, 29}, show);
            visit.EffectMap({60, 30}, hide);
        }
    };

    // [hide]: hiding the message window.
    // A restart keeps nothing.
    struct CHideSettings {
        bool allowed = false;
        std::set<std::string> layers;
        bool request = false;

        template <class TVisit>
        void Visit(TVisit& visit)
        {
            visit.Flag({15, 31}, allowed);
            visit.Texts({16, 32}, layers);
        }
    };

    // [backlog] and [backloglayer]: the backlog's settings (its pages are the CBackLog's).
    // A restart keeps nothing.
    struct CBacklogSettings {
        std::string messageLayer = "backlog";
        // Where [backloglayer bind=] puts the scroll list; not part of a slot.
        std::string layerId = "backlog";
        bool write = true;
        bool includeFont = true;
        bool allowed = false;
        std::set<std::string> hideLayers;
        std::map<std::string, CIconInfo> layers;
        bool request = false;

        template <class TVisit>
        void Visit(TVisit& visit)
        {
            visit.Text({62, 33}, messageLayer);
            visit.Flag({52, 34}, write);
            visit.Flag({61, 35}, includeFont);
            visit.Flag({17, 36}, allowed);
            visit.Texts({37, 37}, hideLayers);
            visit.ObjectMap({20, 38}, layers);
        }
    };

    // [glyph]: the click-wait glyphs by message layer and the one shown now.
    // A restart keeps nothing (Start hides the shown glyph first).
    struct CGlyphState {
        std::map<std::string, CGlyphInfo> settings;
        std::string shown;

        template <class TVisit>
        void Visit(TVisit& visit)
        {
            visit.ObjectMap({18, 39}, settings);
        }
    };

    // [seton...] and [delon...]: the event registrations of keys, modes, window buttons and the screen.
    // A restart keeps the window-button registrations.
    struct CEventState {
        std::map<std::int32_t, CScriptBlock> keyEvents;
        std::map<std::int32_t, CScriptBlock> keyRepeatEvents;
        std::array<CScriptBlock, 10> modeEvents;
        std::map<std::int32_t, CScriptBlock> windowButtonEvents;
        CScriptBlock windowButtonEvent;
        CScriptBlock directionEvent;
        // The end of a full-screen movie; not kept in save data (a movie never outlives its wait).
        CScriptBlock videoFinishEvent;

        CEventState Restarted() const
        {
            CEventState fresh;
            fresh.windowButtonEvents = windowButtonEvents;
            fresh.windowButtonEvent = windowButtonEvent;
            return fresh;
        }
        template <class TVisit>
        void Visit(TVisit& visit)
        {
            visit.Events({56, 41}, keyEvents);
            visit.Events({78, 42}, keyRepeatEvents);
            visit.Event({40, 43}, modeEvents);
            visit.Events({83, 44}, windowButtonEvents);
            visit.Event({77, 45}, windowButtonEvent);
            visit.Event({33, 46}, directionEvent);
        }
    };

    // The Lua functions the engine calls at its hook points.
    // A restart keeps nothing.
    struct CHookNames {
        std::string enterFrame;
        std::string clickWaitIn;
        std::string clickWaitOut;
        std::string save;
        std::string load;
        std::string debugSkipOut;
        // Names read from a slot: they resolve only to the game's own Lua functions. Not part of a slot.
        std::set<std::string> fromSlot;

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

    // The sound and video tags: which channels play what.
    // A restart keeps the video skip mode.
    struct CSoundChannels {
        std::int32_t bgmChannel = 0;
        std::int32_t bgmFadePartner = 0;
        std::map<std::string, std::int32_t> seChannelNames;
        std::int32_t videoSkipMode = 1;

        CSoundChannels Restarted() const
        {
            CSoundChannels fresh;
            fresh.videoSkipMode = videoSkipMode;
            return fresh;
        }
        template <class TVisit>
        void Visit(TVisit&)
        {}
    };

    // [trans], [tweenset], [lytween]: the running transition and the tween sets being built.
    // A restart keeps the transition count, which it moves on by one first.
    struct CTweenState {
        std::int32_t transitionTweenId = 0;
        // Counts transitions and restarts: a transition tween's end acts only while its count is current.
        std::uint32_t transitionGeneration = 0;
        // The transition's wait without deadline returns to the state it was entered from when the tween
        // ends, rather than running on ([load]'s transition over the loaded click wait or stop).
        bool transitionReturns = false;
        std::unique_ptr<CTweenQueue> tweenSet;
        std::map<std::string, std::shared_ptr<CTweenQueue>> tweenSetsByLayer;

        CTweenState Restarted() const
        {
            CTweenState fresh;
            fresh.transitionGeneration = transitionGeneration;
            return fresh;
        }
        template <class TVisit>
        void Visit(TVisit&)
        {}
    };

    // On the main window. Tests give a key source (and no joystick); null uses the system's. Sounds play on
    // the given mixer, rendered by whoever made it; null plays them on the process's mixer and audio device.
    explicit CVelisto(CWindow& window, std::shared_ptr<platform::IKeySource> keys = nullptr,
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
    void SetSystemVariables();
    std::string Utf8ToScriptText(const std::string& text) const override;
    std::string ScriptTextToUtf8(const std::string& text) const override;

    // Dispatch, events and output.
    void DispatchTag(CScriptBlock block, bool replay);
    void CallMacro(CScriptBlock& block, bool replay);
    bool InvokeEvent(const CScriptBlock& block) override;
    // Formats are the engine's own texts (UTF-8 in our sources), converted to the script encoding.
    void Log(int level, const char* format, ...) override __attribute__((format(printf, 3, 4)));
    void ScriptError(int level, const CScriptBlock& block, const char* format, ...) override
        __attribute__((format(printf, 4, 5)));

    // Position operations; true on failure.
    [[nodiscard]] bool Jump(const std::string& label, const std::string& file) override;
    // Fails as well when calls already nest kMaxCallDepth deep.
    [[nodiscard]] bool CallLabel(const std::string& file, const std::string& label) override;
    [[nodiscard]] bool Return() override;

    std::int32_t NextRandom();

    // Flow-control tags.
    void TagGoto(CScriptBlock& block, bool replay);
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
    // Variable, system and debug tags.
    void TagVar(CScriptBlock& block, bool replay);
    CDialog& GetDialog();
    // The families Lua and tests reach.
    CSystemTags& GetSystemTags() { return *m_systemTags; }
    CDebugTags& GetDebugTags() { return *m_debugTags; }
    CUiTags& GetUiTags() { return *m_uiTags; }
    CVelistoKeyConfig& GetKeyConfig() { return *m_keyConfig; }
    // Rows whose handlers come with later issues report themselves.

    // Save, load and reset tags, and what the save manager reads and restores.
    void TagSave(CScriptBlock& block, bool replay);
    void TagLoad(CScriptBlock& block, bool replay);
    void TagReset(CScriptBlock& block, bool replay);
    void TagUnison(CScriptBlock& block, bool replay);
    // One poll of the sync [unison] waits for; true when it is over and its result reported.
    bool PollUnison();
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
    CMessageText& GetMessageText() { return m_text; }
    const CMessageEffects& GetMessageEffects() const { return m_effects; }
    CHookNames& GetHooks() { return m_hooks; }
    CLua& GetLua() { return *m_lua; }

    // Layer, transition and screen-shot tags.
    void TagLyc(CScriptBlock& block, bool replay);
    void TagLyDel(CScriptBlock& block, bool replay);
    void TagLyRename(CScriptBlock& block, bool replay);
    void TagLyProp(CScriptBlock& block, bool replay);
    void TagLyEvent(CScriptBlock& block, bool replay);
    void TagLyDrag(CScriptBlock& block, bool replay);
    void TagLyEdit(CScriptBlock& block, bool replay);
    void TagLySave(CScriptBlock& block, bool replay);
    void TagFlip(CScriptBlock& block, bool replay);
    void TagTrans(CScriptBlock& block, bool replay);
    void TagTakeSs(CScriptBlock& block, bool replay);
    void TagSaveSs(CScriptBlock& block, bool replay);
    // What the save manager and the stage keep under a layer's name moves to another name.
    void MoveLayerState(const std::string& from, const std::string& to);
    // A message layer standing in the layer tree moved there: its table entry, fonts, effect lists and glyph
    // settings follow, and so does the current message layer id and the chgmsg stack.
    void MoveMessageLayer(const std::string& from, const std::string& to);
    // The PNG of the surface under the block's `file` inside the save folder; reports and returns true on failure.
    [[nodiscard]] bool SaveSurfaceAsPng(const CScriptBlock& block, ISurface& surface);
    // Finishes the running transition's tween, whose finish call ends the transition.
    void FinishTransitionTween();

    // Layer tween and animation tags.
    void TagLyTween(CScriptBlock& block, bool replay);
    void TagLyTweenDel(CScriptBlock& block, bool replay);
    void TagTweenSet(CScriptBlock& block, bool replay);
    void TagTweenSetEnd(CScriptBlock& block, bool replay);
    void TagAnime(CScriptBlock& block, bool replay);

    // Message text tags.
    void TagPrint(CScriptBlock& block, bool replay);
    void TagRt(CScriptBlock& block, bool replay);
    void TagRp(CScriptBlock& block, bool replay);
    void TagFontDefault(CScriptBlock& block, bool replay);
    void TagFontInit(CScriptBlock& block, bool replay);
    void TagFont(CScriptBlock& block, bool replay);
    void TagFontEnd(CScriptBlock& block, bool replay);
    void TagRuby(CScriptBlock& block, bool replay);
    void TagRubyEnd(CScriptBlock& block, bool replay);
    void TagProhibit(CScriptBlock& block, bool replay);
    void TagIndent(CScriptBlock& block, bool replay);
    void TagWordParts(CScriptBlock& block, bool replay);
    void TagGlyph(CScriptBlock& block, bool replay);
    // Message layers, their effect lists, links and backlog writing.
    void TagChgMsg(CScriptBlock& block, bool replay);
    void TagChgMsgEnd(CScriptBlock& block, bool replay);
    void TagSceTween(CScriptBlock& block, bool replay);
    void TagSceIn(CScriptBlock& block, bool replay);
    void TagSceOut(CScriptBlock& block, bool replay);
    void TagLink(CScriptBlock& block, bool replay);
    void TagLinkEnd(CScriptBlock& block, bool replay);
    void TagLinkEnable(CScriptBlock& block, bool replay);
    void TagLinkDisable(CScriptBlock& block, bool replay);
    void TagWriteBacklog(CScriptBlock& block, bool replay);
    bool IsBacklogWriting() const { return m_backlogSettings.write; }
    const FontStack& GetFontStack(const std::string& layer) { return m_text.fontStacks[layer]; }
    const CFontProperty& GetDefaultFont() const { return m_text.defaultFont; }
    bool IsRubyCapture() const { return m_text.rubyCapture; }

    // Sound and video tags.
    void TagSPlay(CScriptBlock& block, bool replay);
    void TagSStop(CScriptBlock& block, bool replay);
    void TagSXFade(CScriptBlock& block, bool replay);
    void TagSFade(CScriptBlock& block, bool replay);
    void TagSPan(CScriptBlock& block, bool replay);
    void TagSePlay(CScriptBlock& block, bool replay);
    void TagSeStop(CScriptBlock& block, bool replay);
    void TagSeFade(CScriptBlock& block, bool replay);
    void TagSePan(CScriptBlock& block, bool replay);
    void TagVoice(CScriptBlock& block, bool replay);
    void TagVoiceEnd(CScriptBlock& block, bool replay);
    void TagVideo(CScriptBlock& block, bool replay);
    // The two forms of [video]; TagVideo chooses. True when the full-screen movie did not start.
    bool PlayVideoFullScreen(const CScriptBlock& block);
    void PlayVideoInLayer(CScriptBlock& block, bool replay);
    // State 7 is over: the full-screen movie ended, broke off or was skipped.
    void OnFullScreenVideoEnd();
    std::int32_t GetBgmChannel() const { return m_channels.bgmChannel; }
    std::int32_t GetBgmFadePartner() const { return m_channels.bgmFadePartner; }

    // Read access for the tag handlers of later issues and for tests.
    const TagTable& GetTagTable() const { return m_tagTable; }
    CCaret& GetCaret() override { return m_flow.caret; }
    const std::deque<CCaret>& GetCallStack() const { return m_flow.callStack; }
    std::deque<CCaret>& GetCallStack() { return m_flow.callStack; }
    CVelistoVariables& GetVariables() override { return *m_variables; }
    CVelistoInput& GetInput() { return *m_input; }
    const std::vector<std::string>& GetMacroFiles() const { return m_flow.macroFiles; }
    const ScriptBlockList* FindScenario(const std::string& name) const;
    // The block index of a label of a loaded scenario; true when the scenario or the label is not there.
    [[nodiscard]] bool FindLabel(const std::string& file, const std::string& label, std::int32_t& index) const;
    CSaveData& GetSaveData() override { return *m_saveData; }
    const CLifetimeToken& GetLifetime() const override { return m_lifetime; }
    std::uint32_t GetNow() const override { return m_now; }
    int GetScriptEncoding() const override { return m_scriptEncoding; }
    std::int32_t GetDebugSkipTarget() const override;

    // Frame update, modes and event registrations.
    void ApplyVolumes();
    void SetAutoMode(bool on, bool force);
    void SetSkipAllowed(bool allow);
    void SetCommandSkip(bool on, bool force = false);
    void SetControlSkip(bool on);
    void FadeInLayer(const std::string& name);
    void FadeOutLayer(const std::string& name);
    void EndTransition();
    void RaiseEvent(int type, bool repeat, const CScriptBlock& block) override;
    void TagAutoMode(CScriptBlock& block, bool replay);
    void TagSkip(CScriptBlock& block, bool replay);
    void TagAlreadyRead(CScriptBlock& block, bool replay);
    void TagHide(CScriptBlock& block, bool replay);
    void TagBacklog(CScriptBlock& block, bool replay);
    void TagBacklogLayer(CScriptBlock& block, bool replay);
    const CBacklogSettings& GetBacklogSettings() const { return m_backlogSettings; }
    void TagExec(CScriptBlock& block, bool replay);
    void TagSetOn(CScriptBlock& block, bool replay);
    void TagDelOn(CScriptBlock& block, bool replay);
    // The click-wait glyph of the current message layer; [glyph] fills the settings.
    void ShowClickGlyph();
    void HideClickGlyph();
    std::map<std::string, CGlyphInfo>& GetGlyphSettings() { return m_glyphs.settings; }
    const std::shared_ptr<CVelistoLayer>& GetGlyphHomeLayer() const { return m_glyphHomeLayer; }
    const std::string& GetShownGlyph() const { return m_glyphs.shown; }
    bool IsAutoMode() const { return m_modes.autoMode; }
    bool IsCommandSkip() const { return m_modes.commandSkip; }
    bool IsControlSkip() const { return m_modes.controlSkip; }
    CStage& GetStage() override { return *m_stage; }
    const std::string& GetMessageLayerId() const override { return m_text.messageLayer; }
    CWindow& GetWindow() { return m_window; }
    CVelistoTouch& GetTouch() { return *m_touch; }
    CBackLog& GetBackLog() { return *m_backLog; }
    CSoundManager& GetBgmPlayers() { return *m_bgmPlayers; }
    CSoundManager& GetSePlayers() { return *m_sePlayers; }
    std::map<std::string, std::int32_t>& GetSeChannelNames() { return m_channels.seChannelNames; }
    const std::map<std::int32_t, CScriptBlock>& GetKeyEvents() const { return m_events.keyEvents; }
    const std::map<std::int32_t, CScriptBlock>& GetKeyRepeatEvents() const { return m_events.keyRepeatEvents; }

    // Calls, macros and event routines nest at most this deep, so a recursion cannot eat all memory.
    static constexpr std::size_t kMaxCallDepth = 10000;

    // A backlog whose voice links play through [seplay] and whose scroll list clones its page
    // layers from the current message layer.
    std::shared_ptr<CBackLog> MakeBackLog();

private:
    void FillTagTable();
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
    // The current message layer's reveal, as [stop], [@] and [wait] start it.
    void ShowTypeIn();
    // The effect list [scetween] names by its `type`; null for a name that is none.
    EffectList* FindEffectList(const std::string& type);
    // [scein] and [sceout]: the whole page runs the current layer's list from the lists given.
    void ShowWithEffects(const CScriptBlock& block, bool replay, const std::map<std::string, EffectList>& lists);
    void WriteLine(std::string line);
    std::string MaskedTagText(const CScriptBlock& block) const;
    // Evaluates the "$" values of the block; with trace, also builds the trace's parameter text.
    void EvaluateParameters(CScriptBlock& block, std::string* trace);
    std::string FormatEngineText(const char* format, va_list args);
    void CallHook(std::string& name, const char* logFormat);
    // True, with a level-1 line for the block, when no further call fits under the depth cap.
    [[nodiscard]] bool CallDepthFull(const CScriptBlock& block);
    // Frame update, modes and events: what a pass of the state loop does next.
    enum class PASS { GO_ON, NEXT, END_FRAME };
    bool HandleModeKeys();
    PASS HandleWaitInput(bool& waiting);
    PASS InvokeKeyEvents();
    bool RunModeState(bool& waiting);
    bool AutoModeSoundPlaying();
    void HideMessageLayer();
    void ShowMessageLayer();
    void EnterHidden();
    [[nodiscard]] bool EnterBacklog();
    void LeaveHidden();
    void LeaveBacklog();
    void ReloadScenarios();
    // [debugreload]: the loaded scenarios go and those of the running calls are read again.
    void ReadScenariosAgain();
    void ShowIndicator(const std::map<std::string, CIconInfo>& indicators, bool visible, bool requireEnabled);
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
    std::shared_ptr<CLua> m_lua;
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
    std::shared_ptr<CVelistoLayer> m_glyphHomeLayer;
    std::int32_t m_screenDirection = 0;
    std::int32_t m_previousScreenDirection = 0;
    std::shared_ptr<CSoundLoaders> m_soundLoaders;
    std::shared_ptr<CSoundPlayerFactory> m_playerFactory;
    std::shared_ptr<CSoundManager> m_bgmPlayers;
    std::shared_ptr<CSoundManager> m_sePlayers;

    // The state of the tag families.
    CModeState m_modes;
    CFlowState m_flow;
    CMessageText m_text;
    CMessageEffects m_effects;
    CHideSettings m_hide;
    CBacklogSettings m_backlogSettings;
    CGlyphState m_glyphs;
    CEventState m_events;
    CHookNames m_hooks;
    CSoundChannels m_channels;
    CTweenState m_tweens;
    std::unique_ptr<CDialogTags> m_dialogTags;
    std::unique_ptr<CSystemTags> m_systemTags;
    std::unique_ptr<CDebugTags> m_debugTags;
    std::unique_ptr<CUiTags> m_uiTags;
    std::unique_ptr<CFileTags> m_fileTags;
    std::unique_ptr<CHttpTags> m_httpTags;

    // Last, so it ends first: callbacks handed out (tween, sound and video ends, layer events) check it.
    CLifetimeToken m_lifetime;
};

// The mode event blocks, in the order the interpreter keeps them.
enum : int {
    MODE_EVENT_AUTOMODE_IN,
    MODE_EVENT_AUTOMODE_OUT,
    MODE_EVENT_COMMANDSKIP_IN,
    MODE_EVENT_COMMANDSKIP_OUT,
    MODE_EVENT_CONTROLSKIP_IN,
    MODE_EVENT_CONTROLSKIP_OUT,
    MODE_EVENT_HIDE_IN,
    MODE_EVENT_HIDE_OUT,
    MODE_EVENT_BACKLOG_IN,
    MODE_EVENT_BACKLOG_OUT,
};

// Native modules for [callnative]: loaded on first use from the game folder, kept until exit.
// A name with "/", "\" or ".." is refused; ".dll" names load the ".so" of the same stem.
bool IsAcceptedNativeModuleName(const std::string& module);
std::string CallNativeFunction(const std::string& module, const std::string& method, const std::string& parameter);
void ReleaseNativeModules();

} // namespace velisto
