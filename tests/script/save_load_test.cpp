// Loading a slot: position repair after script changes, the replay order and filter, variable lifetimes
// across [save], [load] and [reset], resuming at a click wait, transitions on [load], the message window's
// hidden state and the debug fast-forward's rebuild.
#include <gtest/gtest.h>

#include "audio/sound_fixtures.h"
#include "script/save_fixture.h"
#include "support/golden_image.h"
#include "tags/mode_tags.h"
#include "tags/sound_tags.h"

namespace velisto::test {
namespace {

// Adds a log of replayed tags on top of SaveTest, for checking which records a slot load
// dispatches and in what order.
class SaveLoadTest : public SaveTest {
protected:
    // Every replayable tag of the slot logs its name, the current message layer's variable and the flag.
    void Record(CVelisto& core)
    {
        // Each listed tag gets a handler that logs its name, then ":id" when the block has an id,
        // then " (live)" when it was dispatched outside a replay.
        for (const char* tag : {"print", "prohibit", "indent", "wordparts", "lyc", "lyprop", "lytween", "anime",
                                "splay", "seplay", "setonclick", "callnative", "file", "var"}) {
            core.SetTagHandler(tag, [this](CScriptBlock& block, bool replay) {
                m_replayed.push_back(block.GetName() +
                                     (block.HasParameter("id") ? ":" + block.GetParameter("id") : "") +
                                     (replay ? "" : " (live)"));
            });
        }
    }

    // Dispatches the tag live (replay false) and sets file only when one is given, so [reset] is
    // sent with no parameters.
    void Dispatch(CVelisto& core, const std::string& tag, const std::string& file = "")
    {
        CScriptBlock block(tag);
        if (!file.empty()) block.SetParameter("file", file);
        core.DispatchTag(block, false);
    }

    std::vector<std::string> m_replayed;
};

// After the first [stop], the caret is saved at index 2 and then loaded into an edited script. An
// extra block on an existing line shifts that [stop] to index 3 and the repair finds it, while a
// new top line or a shortened script leaves index 2 with a failure line logged.
TEST_F(SaveLoadTest, PositionsAreRepairedOrReportedAfterTheScriptChanged)
{
    struct Case {
        const char* name;
        std::string changed;
        std::string logged;
        std::int32_t index;
    };
    const std::string original = "[var name=a data=1]\n[stop]\n[var name=b data=1]\n[stop]\n";
    const Case cases[] = {
        {"unchanged", original, "", 2},
        {"block added on an existing line",
         "[var name=a data=1][var name=c data=1]\n[stop]\n[var name=b data=1]\n[stop]\n",
         "ロードデータを自己修復しました file:main.iet index:2->3", 3},
        {"line added at the top", "\n" + original, "ロードデータの自己修復に失敗しました file:main.iet index:2", 2},
        {"script cut short", "[var name=a data=1]\n[stop]\n",
         "ロードデータの自己修復に失敗しました file:main.iet index:2", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVelisto& core = Boot(original);
        Frame();
        ASSERT_EQ(2, core.GetCaret().index);
        core.GetSaveData().Save(0, false, "pos.dat");
        CVelisto& changed = Boot(c.changed);
        // Load still returns false (success) when the repair fails; the outcome shows only in the
        // caret index and the log.
        ASSERT_FALSE(changed.GetSaveData().Load(false, "pos.dat"));
        EXPECT_EQ(c.index, changed.GetCaret().index);
        if (c.logged.empty()) {
            // The unchanged script must log neither the repair line nor the failure line, since
            // both begin with this prefix.
            EXPECT_FALSE(Logged("ロードデータ")) << Log();
        } else {
            EXPECT_TRUE(Logged(c.logged)) << Log();
        }
    }
}

TEST_F(SaveLoadTest, ReplayRebuildsInOrderAndSkipsTagsARecordCannotHold)
{
    CVelisto& core = Boot("[stop]\n");
    Frame();
    CSaveData& data = core.GetSaveData();
    // Layer a's [lyprop] is appended before its [lyc], yet the expected replay creates every layer
    // with [lyc] first and applies properties afterwards.
    data.AppendLayerRecord("a", CScriptBlock("lyprop", "id", "a", 9));
    data.AppendLayerRecord("a", CScriptBlock("lyc", "id", "a", 8));
    data.AppendLayerRecord("b", CScriptBlock("lyc", "id", "b", 3));
    data.AppendLayerRecord("b", CScriptBlock("setonclick", "id", "b", 4));
    // [callnative], the [file] SE record and the [var] print record cannot be replayed: each is
    // logged instead, and [sceout] is neither dispatched nor logged.
    data.AppendLayerRecord("b", CScriptBlock("callnative", "id", "b", 5));
    data.AppendPrintRecord("m", CScriptBlock("print", "id", "text1", 1));
    data.AppendPrintRecord("m", CScriptBlock("sceout", 2));
    data.AppendPrintRecord("m", CScriptBlock("var", "id", "x", 2));
    data.AppendPrintRecord("m", CScriptBlock("print", "id", "text2", 2));
    data.GetProhibitRecords()["m"] = CScriptBlock("prohibit", "id", "p", 1);
    data.GetLineSettingRecords()["m"] = CScriptBlock("indent", "id", "i", 1);
    // The SE records are keyed "2" and "1"; key "1" holds a [file] block that is skipped, so only
    // seplay:se2 reaches the handlers.
    data.GetSeRecords()["2"] = CScriptBlock("seplay", "id", "se2", 6);
    data.GetSeRecords()["1"] = CScriptBlock("file", "id", "se1", 6);
    data.GetBgmRecord() = CScriptBlock("splay", "id", "bgm", 7);
    data.SetBgmRecordOn(true);
    data.Save(0, false, "replay.dat");

    CVelisto& fresh = Boot("[stop]\n");
    Record(fresh);
    ASSERT_FALSE(fresh.GetSaveData().Load(false, "replay.dat"));
    const std::vector<std::string> expected = {
        "prohibit:p", "indent:i",   "print:text1", "print:text2",  // text, "sceout" and [var] not dispatched
        "lyc:a",      "lyc:b",      "lyprop:a",    "setonclick:b", // layers made before anything is applied
        "splay:bgm",  "seplay:se2",
    };
    EXPECT_EQ(expected, m_replayed);
    EXPECT_TRUE(Logged("[callnative]"));
    EXPECT_TRUE(Logged("[file]"));
    EXPECT_TRUE(Logged("[var]"));
    // The records came back and are kept for the next save.
    EXPECT_EQ(3, fresh.GetSaveData().GetLayerRecordCount("b"));
    EXPECT_TRUE(fresh.GetSaveData().IsBgmRecordOn());
}

TEST_F(SaveLoadTest, IndentAndWordPartsOfEarlierPagesAreBothRestored)
{
    // [rp] ends the first page, so [indent] and [wordparts] belong to an earlier page, yet both
    // are replayed once ahead of the current page's single print.
    CVelisto& core = Boot("[indent pair=ab]\n[wordparts parts=xy]\n[print data=one]\n[rp]\n[print data=two]\n[stop]\n");
    Frame();
    ASSERT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus()) << Log();
    core.GetSaveData().Save(0, false, "rules.dat");

    CVelisto& fresh = Boot("[stop]\n");
    Record(fresh);
    ASSERT_FALSE(fresh.GetSaveData().Load(false, "rules.dat"));
    EXPECT_EQ((std::vector<std::string>{"indent", "wordparts", "print"}), m_replayed);
}

TEST_F(SaveLoadTest, VariablesLiveAcrossSaveLoadAndReset)
{
    CVelisto& core = Boot("[stop]\n");
    Frame();
    CVelistoVariables& variables = core.GetVariables();
    // The prefixes pick a lifetime: no prefix is a slot variable, "g." is global, "s." is system
    // and "t." is temporary, as the checks below show.
    for (const auto& [name, value] :
         {std::pair<const char*, const char*>{"hero", "A"}, {"g.glob", "1"}, {"s.sys", "1"}, {"t.tmp", "1"}}) {
        variables.SetText(name, value);
    }
    Dispatch(core, "save", "s1.dat");
    variables.SetText("hero", "B");
    variables.SetText("g.glob", "2");
    variables.SetText("t.tmp", "2");
    Dispatch(core, "load", "s1.dat");
    EXPECT_EQ("A", Var("hero")) << "slot variables come from the slot";
    EXPECT_EQ("2", Var("g.glob")) << "globals are not part of a slot";
    EXPECT_EQ("1", Var("s.sys"));
    EXPECT_EQ("", Var("t.tmp")) << "temporary names are kept nowhere";

    // [reset] clears slot variables but keeps global and system ones, and writes them out for the
    // restart below.
    Dispatch(core, "reset");
    EXPECT_EQ("", Var("hero"));
    EXPECT_EQ("2", Var("g.glob"));
    EXPECT_EQ("1", Var("s.sys"));

    // A new start of the game finds the global and system files [reset] wrote.
    Boot("[stop]\n");
    EXPECT_EQ("2", Var("g.glob"));
    EXPECT_EQ("1", Var("s.sys"));
    EXPECT_EQ("", Var("hero"));
}

TEST_F(SaveLoadTest, LoadOfAMissingFileStillWritesTheGlobalFiles)
{
    CVelisto& core = Boot("[stop]\n");
    Frame();
    // The save folder is deleted first, so the global and system files can only exist afterwards
    // if the load that failed wrote them anyway.
    std::filesystem::remove_all(SaveFolder());
    core.GetVariables().SetText("hero", "stays");
    Dispatch(core, "load", "nothing.dat");
    // The failed load leaves the running game's slot variables untouched.
    EXPECT_EQ("stays", Var("hero"));
    EXPECT_TRUE(Exists("saveg.dat"));
    EXPECT_TRUE(Exists("system.dat"));
}

TEST_F(SaveLoadTest, SlotSavedAtAClickWaitResumesThere)
{
    const std::string script = "[var name=a data=1]\n[@]\n[var name=b data=1]\n[stop]\n";
    CVelisto& core = Boot(script);
    Frame();
    ASSERT_EQ(CVelisto::STATUS_CLICK_WAIT, core.GetStatus());
    // The slot is saved while the engine waits at [@]; the loaded game must come back to that same
    // wait.
    core.GetSaveData().Save(1, true, "cw.dat");

    CVelisto& fresh = Boot(script);
    ASSERT_FALSE(fresh.GetSaveData().Load(false, "cw.dat"));
    Frame();
    // Two frames without a click keep the loaded game at the wait, so the [var] after [@] has not
    // run.
    Frame();
    EXPECT_EQ(CVelisto::STATUS_CLICK_WAIT, fresh.GetStatus());
    EXPECT_EQ("1", Var("a"));
    EXPECT_EQ("", Var("b")) << "no click yet";
}

// A load replaces the backlog: the tags and queries that reach it must find the loaded one, not the one it
// replaced (which is gone).
TEST_F(SaveLoadTest, BacklogTagsAndQueriesReachTheBacklogALoadBrought)
{
    CVelisto& core = Boot("[stop]\n");
    Frame();
    const auto addPage = [&core] {
        core.GetBackLog().AddPage({}, {CScriptBlock("print", "data", "x")}, false, "", nullptr);
    };
    // Two pages go into the slot; the third is added only after saving, so a size of 2 proves that
    // the queries see the loaded backlog.
    addPage();
    addPage();
    core.GetSaveData().Save(1, true, "pages.dat");
    addPage();
    ASSERT_FALSE(core.GetSaveData().Load(false, "pages.dat"));
    CScriptBlock size("var", "name", "pages");
    size.SetParameter("system", "get_backlog_size");
    core.DispatchTag(size, false);
    EXPECT_EQ("2", Var("pages"));
    // [backlog clear=1] must empty the backlog object the load installed, which GetBackLog now
    // returns.
    CScriptBlock clear("backlog", "clear", "1");
    core.DispatchTag(clear, false);
    EXPECT_EQ(0, core.GetBackLog().GetPageCount());
    core.DispatchTag(size, false);
    EXPECT_EQ("0", Var("pages"));
}

TEST_F(SaveLoadTest, AutoModeIsOffAfterALoadOrAReset)
{
    // The script turns auto mode on and then stops at a click wait, so the slot is written while
    // auto mode is on.
    const std::string script = "[automode allow=1]\n[exec command=automode]\n[@]\n[var name=b data=1]\n[stop]\n";
    {
        CVelisto& core = Boot(script);
        Frame();
        ASSERT_TRUE(core.GetModeTags().IsAutoMode());
        core.GetSaveData().Save(1, true, "auto.dat");
    }
    struct Case {
        const char* name;
        bool autoModeBefore;
        const char* tag;
        const char* file;
    } const cases[] = {
        {"load into a fresh game", false, "load", "auto.dat"},
        {"load while auto mode is on", true, "load", "auto.dat"},
        {"reset while auto mode is on", true, "reset", ""},
    };
    for (const auto& c : cases) {
        CVelisto& core = Boot(c.autoModeBefore ? script : "[stop]\n");
        Frame();
        ASSERT_EQ(c.autoModeBefore, core.GetModeTags().IsAutoMode()) << c.name;
        // s.status.automode mirrors IsAutoMode as "1" or "0", and both must read off after the
        // tag.
        ASSERT_EQ(c.autoModeBefore ? "1" : "0", Var("s.status.automode")) << c.name;
        Dispatch(core, c.tag, c.file);
        EXPECT_FALSE(core.GetModeTags().IsAutoMode()) << c.name;
        EXPECT_EQ("0", Var("s.status.automode")) << c.name;
    }
}

// A hook name read from a slot is kept only if it is a dotted name outside the system libraries; a
// refused name logs the invalid-hook message instead. "_G.os.execute" passes the name check and
// fails only when it is called.
TEST_F(SaveLoadTest, HookNamesFromASlotMustBeDottedNamesOutsideTheSystemLibraries)
{
    struct Case {
        const char* name;
        std::string hook;
        bool kept;
    };
    const Case cases[] = {
        {"plain name", "onMySave", true},
        {"field of a game table", "game.onMySave", true},
        {"through the globals table: kept, found only at the call", "_G.os.execute", true},
        {"field of the os library", "os.execute", false},
        {"loader", "loadstring", false},
        {"method call", "obj:save", false},
        {"expression", "f() or g", false},
        {"empty part", "game..onSave", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVelisto& core = Boot("[stop]\n");
        auto writer = CSerializer::CreateForWrite(256);
        // The slot stream carries only the hook name, written under its field key, so ReadSlot
        // sees a slot containing nothing else.
        writer->WriteString(c.hook, 69);
        CSerializer reader;
        EXPECT_FALSE(reader.OpenMemory(writer->Finish()));
        core.GetSaveData().ReadSlot(reader);
        // No such function exists, so a kept hook shows as its failure line at the next save.
        core.GetSaveData().Save(0, false, "hooked.dat");
        // Calling a kept hook fails at save time with a "[Lua] onSave <name>" line, which is how
        // keeping it is observed.
        EXPECT_EQ(c.kept, Logged("[Lua] onSave " + c.hook)) << Log();
        EXPECT_EQ(!c.kept, Logged("セーブデータのフック名が不正です")) << Log();
    }
}

TEST_F(SaveLoadTest, LoadWithATypePlaysATransitionIntoTheLoadedScreen)
{
    struct Case {
        const char* name;
        std::string load;
        bool loaded;
        // Transition and status are sampled after the single frame that ran [load], before any
        // transition could finish.
        int transition; // right after the frame that ran [load]
        int state;
    };
    const Case cases[] = {
        {"cross-fade, a click may end it", "[load file=s.dat type=1 time=100]", true, CStage::TRANSITION_FADE,
         CVelisto::STATUS_TRANSITION},
        {"rule wipe", "[load file=s.dat type=2 time=100 rule=rule.png]", true, CStage::TRANSITION_RULE,
         CVelisto::STATUS_TRANSITION},
        {"clicks ignored: a wait without deadline over the loaded click wait",
         "[load file=s.dat type=1 time=100 input=0]", true, CStage::TRANSITION_FADE, CVelisto::STATUS_WAIT},
        {"type 0 shows the loaded screen at once", "[load file=s.dat type=0]", true, CStage::TRANSITION_NONE,
         CVelisto::STATUS_CLICK_WAIT},
        {"no type, no transition", "[load file=s.dat time=100]", true, CStage::TRANSITION_NONE,
         CVelisto::STATUS_CLICK_WAIT},
        {"a missing file plays nothing", "[load file=none.dat type=1 time=100]", false, CStage::TRANSITION_NONE,
         CVelisto::STATUS_STOPPED},
    };
    // An 8-bit alpha rule image whose value (x*16+y)&0xFF takes every value from 0 to 255 once
    // across the 16 by 16 pixels.
    test::WritePngImage(m_dir / "rule.png", 16, 16, ISurface::PIXEL_BITS_A8,
                        [](int x, int y) { return (x * 16 + y) & 0xFF; });
    // The saved game creates layer a, sets hero to A and waits at [@]; t.after is set only after a
    // click.
    Write("game.iet",
          "[lyc id=a width=4 height=4 color=FF0000]\n[var name=hero data=A]\n[@]\n"
          "[var name=t.after data=1]\n[stop]\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Boot("[jump file=game.iet]\n");
        Frame();
        ASSERT_EQ(CVelisto::STATUS_CLICK_WAIT, m_core->GetStatus());
        ASSERT_FALSE(m_core->GetSaveData().Save(1, true, "s.dat"));

        // hero is B before the load, and t.never is set only if execution continues past a [load]
        // that failed; a successful load resumes at the slot's wait.
        CVelisto& core = Boot("[var name=hero data=B]\n" + c.load + "\n[var name=t.never data=1]\n[stop]\n");
        Frame();
        CStage& stage = core.GetStage();
        EXPECT_EQ(c.loaded ? "A" : "B", Var("hero"));
        EXPECT_EQ(c.transition, stage.GetTransitionState());
        EXPECT_EQ(c.state, core.GetStatus());
        EXPECT_EQ(c.loaded, stage.FindByPath("a") != nullptr) << "the slot's screen is rebuilt before it is shown";
        // Ten frames are enough to finish the 100 ms transitions, as the next check requires.
        for (int i = 0; i < 10; ++i) Frame();
        EXPECT_EQ(CStage::TRANSITION_NONE, stage.GetTransitionState());
        // A loaded game waits where it was saved, whatever the transition did meanwhile.
        EXPECT_EQ(c.loaded ? CVelisto::STATUS_CLICK_WAIT : CVelisto::STATUS_STOPPED, core.GetStatus());
        EXPECT_EQ("", Var("t.after"));
        EXPECT_EQ(c.loaded ? "" : "1", Var("t.never"));
        // None of these loads may fall back to the external transition, which would log this line.
        EXPECT_FALSE(Logged("エクスターナルトランジション")) << Log();
    }
}

// A click during the transition into a loaded click wait ends the transition (or, with input=0, nothing);
// only a click after the transition passes the click wait.
TEST_F(SaveLoadTest, AClickDuringTheLoadTransitionNeverPassesTheLoadedClickWait)
{
    struct Case {
        const char* name;
        const char* load;
        bool clickEndsTransition;
    };
    const Case cases[] = {
        {"a click ends the transition", "[load file=s.dat type=1 time=1000]", true},
        {"input=0: a click does nothing", "[load file=s.dat type=1 time=1000 input=0]", false},
    };
    // The transitions last 1000 ms, so one frame after the click they are still running unless the
    // click ended them.
    Write("game.iet", "[var name=hero data=A]\n[@]\n[var name=t.after data=1]\n[stop]\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Boot("[jump file=game.iet]\n");
        Frame();
        ASSERT_EQ(CVelisto::STATUS_CLICK_WAIT, m_core->GetStatus());
        ASSERT_FALSE(m_core->GetSaveData().Save(1, true, "s.dat"));

        CVelisto& core = Boot(std::string(c.load) + "\n[stop]\n");
        Frame();
        ASSERT_EQ("A", Var("hero")) << Log();
        // Enter is pressed for one frame and released on the next, making a single click.
        m_keys->Set(kEnter, true);
        Frame();
        m_keys->Set(kEnter, false);
        Frame();
        EXPECT_EQ(c.clickEndsTransition, core.GetStage().GetTransitionState() == CStage::TRANSITION_NONE);
        // In both cases the click is used up by the transition, so the loaded click wait stays in
        // place.
        EXPECT_EQ("", Var("t.after")) << "the click that met the transition passes no click wait";
        // Eighty more frames let the 1000 ms transition end even when input=0 ignored the click.
        for (int i = 0; i < 80; ++i) Frame();
        ASSERT_EQ(CStage::TRANSITION_NONE, core.GetStage().GetTransitionState());
        EXPECT_EQ(CVelisto::STATUS_CLICK_WAIT, core.GetStatus());
        EXPECT_EQ("", Var("t.after"));
        m_keys->Set(kEnter, true);
        Frame();
        m_keys->Set(kEnter, false);
        Frame();
        EXPECT_EQ("1", Var("t.after")) << "a click after the transition passes the click wait";
    }
}

// Alpha of every block of the current message layer's page.
TEST_F(SaveLoadTest, PrintRecordsEndingInSceoutRestoreTheWindowHiddenAtOnce)
{
    struct Case {
        const char* name;
        std::vector<const char*> tags;
        bool hidden;
    };
    // Only the order of [sceout] and [scein] matters: the page is hidden when a [sceout] comes
    // after the last [scein], and text after [sceout] does not show it again.
    const Case cases[] = {
        {"[sceout] last", {"print", "sceout"}, true},
        {"text after [sceout]", {"sceout", "print"}, true},
        {"[scein] after [sceout]", {"sceout", "print", "scein"}, false},
        {"neither", {"print"}, false},
    };
    // Whole-block alpha effects, so no glyph is needed: the show list fades in from 0, the hide list out to 0.
    const auto effect = [](bool out) {
        CTextLayer::CTweenInfo info;
        info.property = CTextLayer::CTweenInfo::PROPERTY_ALPHA;
        info.wholeBlock = true;
        info.diff = -1.0f;
        info.time = 1000;
        info.out = out;
        return CTextLayer::TTweenInfoList{info};
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVelisto& core = Boot("[stop]\n");
        Frame();
        auto writer = CSerializer::CreateForWrite(256);
        // A slot is written by hand: tween lists under keys 59 (out false) and 60 (out true), then
        // the page's blocks under 24, each as a one-entry map keyed by the empty name.
        writer->WriteString("", 11);
        for (const auto& [key, out] : {std::pair<std::uint32_t, bool>{59, false}, {60, true}}) {
            writer->BeginValue(key, false);
            writer->WriteCount(1);
            writer->WriteString("", 0);
            SaveTweenInfoVector(*writer, effect(out), 0);
        }
        TBlockVector blocks;
        for (const char* tag : c.tags)
            blocks.push_back(std::string(tag) == "print" ? CScriptBlock("print", "data", "ab", 1)
                                                         : CScriptBlock(tag, 2));
        writer->BeginValue(24, false);
        writer->WriteCount(1);
        writer->WriteString("", 0);
        SaveBlockVector(*writer, blocks);
        CSerializer reader;
        EXPECT_FALSE(reader.OpenMemory(writer->Finish()));
        core.GetSaveData().ReadSlot(reader);

        const auto& layer = core.GetStage().GetCurrentMessageLayer();
        ASSERT_FALSE(BlockAlphas(core).empty()) << "the page text is back";
        // When hidden, the hide effect is finished as soon as the slot is read, while the show
        // effect still has to run.
        EXPECT_EQ(c.hidden, layer->IsShowDone()) << "hide effects complete at once, show effects run";
        // Four 400 ms frames (1600 ms) outlast the 1000 ms effects, so every block ends at alpha 0
        // when hidden and 1 otherwise.
        for (int i = 0; i < 4; ++i) Frame(400);
        for (float alpha : BlockAlphas(core)) EXPECT_FLOAT_EQ(c.hidden ? 0.0f : 1.0f, alpha);
        EXPECT_FALSE(Logged("scein")) << "neither tag is dispatched";
        EXPECT_FALSE(Logged("sceout"));
    }
}

TEST_F(SaveLoadTest, DebugFastForwardRebuildsTheGameThroughAKeylessSlot)
{
    CVelisto& core = Boot("[fontdefault size=20]\n[fontinit]\n[font size=30]\n[print data=first]\n[rp]\n"
                          "[font size=12]\n[print data=second]\n[lyc id=bg width=4 height=4 color=FF0000]\n"
                          "[var name=hero data=A]\n[@]\n[var name=after data=1]\n[stop]\n");
    // A skip target of 100 runs past the [@] to the final [stop] in one frame, and the game is
    // then rebuilt through a single slot read, which GetSlotReadCount confirms.
    core.GetDebugTags().SetSkipTarget(100);
    Frame();
    ASSERT_EQ(1, core.GetSaveData().GetSlotReadCount());
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus());
    EXPECT_EQ("A", Var("hero"));
    EXPECT_EQ("1", Var("after"));
    EXPECT_TRUE(core.GetStage().FindByPath("bg"));
    // The fast-forward only recorded the text; the rebuild prints it in the font the page ended with.
    const auto& layer = core.GetStage().GetCurrentMessageLayer();
    // Only the current page's text is printed again; "second" has six characters, so the next
    // character number is 6.
    EXPECT_EQ(6u, layer->GetNextCharNo()) << "the characters of \"second\"";
    EXPECT_EQ(12, layer->GetProperty().size);
    const CVelisto::FontStack& fonts = core.GetMessageTags().GetFontStack("");
    // The stack holds the [fontdefault] 20, then the 30 pushed on the first page, with the page's
    // last font of 12 on top.
    ASSERT_EQ(3u, fonts.size());
    EXPECT_EQ(20, fonts.front().size);
    EXPECT_EQ(30, fonts[1].size);
    CBackLog& backlog = core.GetBackLog();
    ASSERT_EQ(1, backlog.GetPageCount());
    ASSERT_EQ(1u, backlog.GetFontStacks().front().size());
    EXPECT_EQ(20, backlog.GetFontStacks().front().front().size) << "the font the first page began with";
    // The first backlog page starts from a one-entry font stack holding 20 and records three
    // blocks: [fontinit], [font size=30] and the print.
    ASSERT_EQ(3u, backlog.GetPageRecords().front().size()) << "[fontinit], [font] and the text";
}

// The backlog plays voices through the interpreter's callback, in a fresh game and after a load alike.
TEST_F(SaveLoadTest, BacklogVoiceLinksPlayTheVoiceWithoutRecordingIt)
{
    const std::string script = "[voice id=voice file=se.wav]\n[print data=a]\n[/voice]\n[rp]\n[stop]\n";
    MakeTone(m_dir / "se.wav", "pcm_s16le", 22050, 1, 0.2);
    Boot(script);
    Frame();
    ASSERT_EQ(1, m_core->GetBackLog().GetPageCount()) << Log();
    m_core->GetSaveData().Save(1, false, "voice.dat");
    for (const bool loaded : {false, true}) {
        SCOPED_TRACE(loaded ? "after a load" : "as played");
        CVelisto& core = Boot(loaded ? "[stop]\n" : script);
        Frame();
        if (loaded) {
            ASSERT_FALSE(core.GetSaveData().Load(false, "voice.dat"));
        }
        // The script's own voice is stopped and the SE records cleared, so any playing voice and
        // any record found below can only come from the backlog link.
        core.GetSoundTags().StopSeChannel("voice", 0);
        core.GetSaveData().GetSeRecords().clear();
        auto layer = core.GetStage().GetMessageLayer("backlog");
        ASSERT_FALSE(core.GetBackLog().OpenPageView(layer));
        ASSERT_EQ(1u, layer->GetLinks().size());
        // Invoking the link handler plays the voice through the callback, both in the game that
        // played it and in the one rebuilt by the load.
        layer->GetLinks()[0]->GetHandler()();
        EXPECT_EQ(1,
                  core.GetSoundTags().GetSePlayers().GetPlayState(core.GetSoundTags().GetSeChannelNames().at("voice")));
        EXPECT_TRUE(core.GetSaveData().GetSeRecords().empty()) << "a voice from the backlog is no record";
    }
}

TEST_F(SaveLoadTest, UnisonWithoutAServerReportsItsError)
{
    CVelisto& core = Boot("[stop]\n");
    Frame();
    // With no server reachable, [unison] writes its connection-failure text to s.result and logs
    // the tag.
    Dispatch(core, "unison", "slot.dat");
    EXPECT_EQ("サーバへの接続に失敗しました", Var("s.result"));
    EXPECT_TRUE(Logged("[unison]"));
}

} // namespace
} // namespace velisto::test
