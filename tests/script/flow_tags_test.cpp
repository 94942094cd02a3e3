// Flow-control tags driven headless: labels, jumps between files, calls, conditionals, waits,
// [exit], [stop], [tag] and the macro file list.
#include "audio/sound_fixtures.h"
#include "script/interpreter_fixture.h"
#include "tags/flow_tags.h"
#include "tags/mode_tags.h"
#include "tags/sound_tags.h"

namespace velisto::test {
namespace {

// Each case boots a script, runs one frame and checks where [stop] left the caret. In other.iet,
// block 0 sets o and the block after *there adds 1 to t, so starting at the top gives o=start and
// t=1, while jumping to the label skips the o assignment and leaves o empty.
TEST_F(InterpreterTest, JumpsFindLabelsAndFiles)
{
    Write("other.iet", "[var name=o data=start]\n*there\n[var name=t data=$t+1]\n[stop]\n");
    struct Case {
        const char* name;
        const char* script;
        const char* file;
        const char* o;
        const char* t;
    };
    const Case cases[] = {
        {"label in the same file", "[jump label=x]\n[var name=skipped data=1]\n*x\n[stop]\n", "main.iet", "", ""},
        {"file without extension starts at block 0", "[jump file=other]\n", "other.iet", "start", "1"},
        {"label in another file", "[jump file=other.iet label=there]\n", "other.iet", "", "1"},
    };
    // The third case expects o to be empty after the second case set it, so this test relies on
    // each Boot starting from fresh variables.
    for (const Case& c : cases) {
        CVelisto& core = Boot(c.script);
        Frame();
        EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus()) << c.name;
        EXPECT_EQ(c.file, core.GetCaret().file) << c.name;
        EXPECT_EQ(c.o, Var("o")) << c.name;
        EXPECT_EQ(c.t, Var("t")) << c.name;
        EXPECT_EQ("", Var("skipped")) << c.name;
    }
}

// A missing label or file, for [jump] or [call], is reported and then skipped: the next line of
// main.iet still runs, the caret stays in main.iet, and a failed [call] leaves no frame on the
// call stack.
TEST_F(InterpreterTest, MissingTargetsReportAndGoOn)
{
    Write("other.iet", "[stop]\n");
    struct Case {
        const char* tag;
        const char* shown;
    };
    const Case cases[] = {
        {"[jump label=nowhere]", "[jump label=\"nowhere\"]"},
        {"[jump file=absent]", "[jump file=\"absent\"]"},
        {"[call file=other label=nowhere]", "[call file=\"other\" label=\"nowhere\"]"},
    };
    for (const Case& c : cases) {
        CVelisto& core = Boot(std::string(c.tag) + "\n[var name=next data=1]\n[stop]\n");
        Frame();
        EXPECT_EQ("1", Var("next")) << c.tag;
        EXPECT_EQ("main.iet", core.GetCaret().file) << c.tag;
        // The log line gives file(line), the tag rebuilt with its values quoted, and then the
        // not-found text.
        EXPECT_TRUE(Logged(std::string("main.iet(1): ") + c.shown + " " + kPlaceNotFound + "\n")) << c.tag << "\n"
                                                                                                  << Log();
        EXPECT_EQ(0u, core.GetCallStack().size()) << c.tag;
    }
}

// The call enters sub.iet at *l, so the depth line above the label never runs. [return] resumes at
// the line after the call, and it removes both the call-stack entry and the local-variable frame
// the call pushed.
TEST_F(InterpreterTest, CallReturnsAfterTheCallWithItsFrameGone)
{
    Write("sub.iet", "[var name=depth data=$depth+1]\n*l\n[var name=inner data=1]\n[return]\n");
    CVelisto& core = Boot("[call file=sub label=l]\n[var name=back data=1]\n[stop]\n");
    Frame();
    EXPECT_EQ("", Var("depth")) << "the call started at the label";
    EXPECT_EQ("1", Var("inner"));
    EXPECT_EQ("1", Var("back"));
    EXPECT_EQ(0u, core.GetCallStack().size());
    EXPECT_EQ(0u, core.GetVariables().GetLocalFrameCount());
    // The block inside the call is traced with two spaces of indent for its call depth, and its
    // parameters are listed data before name, not in the script's order.
    EXPECT_TRUE(Logged("  sub.iet(3): [var data=\"1\" name=\"inner\"]\n")) << Log();
}

// Each recursion would stop by itself at depth 10,050; the cap stops it first and the script goes on.
TEST_F(InterpreterTest, CallsAndMacrosNestNoDeeperThanTheCap)
{
    // Main's first call is depth 1 and sets d=1, so the 10000th nested call sets d=10000. Its own
    // call is then refused with the nesting message, and every pending [return] unwinds back to
    // main. A refused call must not be reported as a missing place.
    struct Case {
        const char* name;
        const char* main;
    };
    const Case cases[] = {
        {"[call] recursion",
         "[call label=r]\n[var name=back data=1]\n[stop]\n*r\n[var name=d data=$d+1]\n"
         "[if estimate=$d<10050][call label=r][/if]\n[return]\n"},
        {"macro recursion", "[macroadd file=macro.iet]\n[r]\n[var name=back data=1]\n[stop]\n"},
    };
    // The macro file defines the label *r, which [macroadd] turns into the [r] tag; only the
    // second case loads it.
    Write("macro.iet", "*r\n[var name=d data=$d+1]\n[if estimate=$d<10050][r][/if]\n[return]\n");
    // A trace line per block, indented by the depth, would make this slow.
    CDynamicVariables::GetInstance().SetInt(settings::kDebugLevel, 1);
    for (const Case& c : cases) {
        CVelisto& core = Boot(c.main);
        Frame();
        // If the cap were absent, d would reach 10050, the point where the estimate turns false.
        EXPECT_EQ("10000", Var("d")) << c.name;
        EXPECT_EQ("1", Var("back")) << c.name << ": the calls made return";
        EXPECT_EQ(0u, core.GetCallStack().size()) << c.name;
        EXPECT_EQ(0u, core.GetVariables().GetLocalFrameCount()) << c.name;
        EXPECT_TRUE(Logged("calls nest 10000 deep")) << c.name;
        EXPECT_FALSE(Logged(kPlaceNotFound)) << c.name;
    }
}

// With an empty call stack, [return] acts like [exit]. Both end the script at once, the next line
// is never run, and exactly one forced save is made.
TEST_F(InterpreterTest, ReturnWithoutCallAndExitEndTheScript)
{
    for (const char* tag : {"[return]", "[exit]"}) {
        CVelisto& core = Boot(std::string(tag) + "\n[var name=after data=1]\n");
        Frame();
        EXPECT_EQ(CVelisto::STATUS_END, core.GetStatus()) << tag;
        EXPECT_EQ("", Var("after")) << tag;
        EXPECT_EQ(1, core.GetSaveData().GetForcedSaveCount()) << tag;
    }
}

// [stop] has no deadline: five frames of 1000 ms each leave it stopped with the next line unrun.
TEST_F(InterpreterTest, StopHoldsAcrossFrames)
{
    CVelisto& core = Boot("[stop]\n[var name=after data=1]\n");
    for (int i = 0; i < 5; ++i) Frame(1000);
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus());
    EXPECT_EQ("", Var("after"));
}

// Each case sets r in whichever branch its estimate selects. In the loop, r counts 0 to 5 and $r<5
// is checked before each pass, so the pass that would take r to 6 never starts.
TEST_F(InterpreterTest, ConditionalsAndLoopsFollowTheirEstimates)
{
    struct Case {
        const char* name;
        const char* script;
        const char* expected;
    };
    const Case cases[] = {
        {"if true", "[if estimate=1][var name=r data=a][else][var name=r data=b][/if]", "a"},
        {"if false", "[if estimate=0][var name=r data=a][else][var name=r data=b][/if]", "b"},
        {"non-numeric counts as 0", "[if estimate=abc][var name=r data=a][else][var name=r data=b][/if]", "b"},
        {"elseif", "[if estimate=0][var name=r data=a][elseif estimate=$1+1][var name=r data=c][/if]", "c"},
        {"loop", "[var name=r data=0][loop estimate=$r<5][var name=r data=$r+1][/loop]", "5"},
    };
    for (const Case& c : cases) {
        Boot(std::string(c.script) + "\n[stop]\n");
        Frame();
        EXPECT_EQ(c.expected, Var("r")) << c.name;
    }
}

// Boot runs to [stop] with runs=1. An [if] with a false estimate is then dispatched by hand with
// no [/if] after it in the script, so it has no place to skip to. Resuming must end the scenario
// and log that the block was never closed; restarting from the top would make runs 2.
TEST_F(InterpreterTest, ConditionalWithoutTargetEndsTheScenarioInsteadOfRestarting)
{
    CVelisto& core = Boot("[var name=runs data=$runs+1]\n[stop]\n");
    Frame();
    CScriptBlock open("if", "estimate", "0", 1);
    core.DispatchTag(open, false);
    core.SetStatus(CVelisto::STATUS_RUNNING);
    Frame();
    EXPECT_EQ(CVelisto::STATUS_END, core.GetStatus());
    EXPECT_EQ("1", Var("runs"));
    EXPECT_TRUE(Logged("never closed")) << Log();
}

// The first Update moves the clock 16 ms and starts the wait, and then 16 ms frames are counted
// until after is set. The bounds allow one frame either side of endsAfter. A waitState of 0 means
// after was already set in that first Update.
TEST_F(InterpreterTest, WaitsEndByDeadlineOrNotAtAll)
{
    struct Case {
        const char* name;
        const char* wait;
        bool skipping;
        std::int32_t waitState;  // right after the tag; 0 = no wait started
        std::uint32_t endsAfter; // ms of frames until the script goes on
    };
    const Case cases[] = {
        {"time", "[wait time=500]", false, CVelisto::STATUS_WAIT, 516},
        {"time from a variable", "[var name=t data=300][wait time=$t]", false, CVelisto::STATUS_WAIT, 316},
        {"input 2 waits when not skipping", "[wait input=2 time=1000]", false, CVelisto::STATUS_WAIT, 1016},
        {"input 2 does nothing while skipping", "[wait input=2 time=1000]", true, 0, 0},
        {"click wait with a deadline now", "[wait input=1]", false, CVelisto::STATUS_CLICK_WAIT, 16},
        {"unknown sound channel", "[wait se=voice]", false, 0, 0},
        {"unknown sound channel with time", "[wait se=voice time=100]", false, 0, 0},
    };
    for (const Case& c : cases) {
        CVelisto& core = Boot(std::string(c.wait) + "\n[var name=after data=1]\n[stop]\n");
        // Unread text ends a command skip, so a fast-forward target stands for skipping here.
        core.GetDebugTags().SetSkipTarget(c.skipping ? 100 : 0);
        m_clock.Advance(16);
        core.Update(m_clock.Now());
        if (c.waitState == 0) {
            EXPECT_EQ("1", Var("after")) << c.name;
            continue;
        }
        EXPECT_EQ(c.waitState, core.GetStatus()) << c.name;
        EXPECT_EQ("", Var("after")) << c.name;
        std::uint32_t waited = 0;
        // The 5000 ms cap turns a wait that never ends into a failed bound instead of a hung test.
        while (Var("after").empty() && waited < 5000) {
            Frame(16);
            waited += 16;
        }
        EXPECT_GE(waited, c.endsAfter - 16) << c.name;
        EXPECT_LE(waited, c.endsAfter + 16) << c.name;
    }
}

// All three cases play the tone written to voice.wav on the voice channel. A sound played once
// holds the wait until it stops. A looping sound never stops, so its time limit, counted from the
// sound's start, ends the wait. A channel that is already stopped does not wait at all.
TEST_F(InterpreterTest, SoundWaitsEndWithTheSoundOrItsTime)
{
    struct Case {
        const char* name;
        const char* script;
        bool untilSilent;        // goes on in the frame the channel stops
        std::uint32_t endsAfter; // ms of frames after the first until the script goes on
    };
    const Case cases[] = {
        {"until the sound ends", "[seplay id=voice file=voice.wav]\n[wait se=voice]", true, 0},
        {"time from the sound's start", "[seplay id=voice file=voice.wav loop=1]\n[wait se=voice time=300]", false,
         300},
        {"stopped channel", "[seplay id=voice file=voice.wav]\n[sestop id=voice]\n[wait se=voice]", false, 0},
    };
    MakeTone(m_dir / "voice.wav", "pcm_s16le", 22050, 1, 0.2);
    for (const Case& c : cases) {
        CVelisto& core = Boot(std::string(c.script) + "\n[var name=after data=1]\n[stop]\n");
        Frame();
        // The channel number is looked up after the first frame, because [seplay] creates the
        // named channel in that frame.
        const int voice = core.GetSoundTags().GetSeChannelNames().at("voice");
        std::uint32_t waited = 0;
        while (Var("after").empty() && waited < 5000) {
            // Every frame before the script goes on, the channel must still be playing, which
            // shows the wait did not end early.
            if (c.untilSilent) {
                ASSERT_EQ(1, core.GetSoundTags().GetSePlayers().GetPlayState(voice)) << c.name << " at " << waited;
            }
            Frame(16);
            waited += 16;
        }
        EXPECT_EQ("1", Var("after")) << c.name;
        if (c.untilSilent) {
            EXPECT_EQ(0, core.GetSoundTags().GetSePlayers().GetPlayState(voice)) << c.name;
            EXPECT_GT(waited, 300u) << c.name << ": the sound plays on for a while";
            continue;
        }
        // waited counts only the frames after the first, and time runs from the sound's start
        // inside the first frame, so the wait may end one frame before endsAfter.
        EXPECT_GE(waited + 16, c.endsAfter) << c.name;
        EXPECT_LE(waited, c.endsAfter + 16) << c.name;
    }
}

// A click wait ignores elapsed time, even a single 10000 ms frame. The advance key held for one
// frame passes the first [@] and stops at the second, and then command skip passes the second with
// no key press and runs to [stop].
TEST_F(InterpreterTest, ClickWaitEndsByTheAdvanceKeyOrSkipping)
{
    CVelisto& core = Boot("[@]\n[var name=a data=1]\n[@]\n[var name=b data=1]\n[stop]\n");
    Frame();
    EXPECT_EQ(CVelisto::STATUS_CLICK_WAIT, core.GetStatus());
    Frame(10000);
    EXPECT_EQ("", Var("a")) << "a click wait has no time-out of its own";
    m_keys->Set(13, true); // Enter, bound to the advance action
    Frame();
    m_keys->Set(13, false);
    EXPECT_EQ("1", Var("a"));
    EXPECT_EQ(CVelisto::STATUS_CLICK_WAIT, core.GetStatus());
    core.GetModeTags().SetCommandSkip(true);
    Frame();
    EXPECT_EQ("1", Var("b"));
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus());
}

// The data is split on commas into the tag name followed by key, value pairs, so an odd number of
// pieces is well formed. When a key repeats, the later value wins. The even case leaves one key
// without a value: the error is logged and r stays unset.
TEST_F(InterpreterTest, TagTagDispatchesItsData)
{
    struct Case {
        const char* name;
        const char* data;
        const char* expected;
        bool error;
    };
    const Case cases[] = {
        {"odd pieces", "var,name,r,data,24", "24", false},
        {"escaped comma stays in the piece", "var,name,r,data,a\\\\,b", "a,b", false},
        {"later key replaces", "var,name,r,data,1,data,2", "2", false},
        {"even pieces", "var,name", "", true},
    };
    for (const Case& c : cases) {
        Boot(std::string("[tag data=\"") + c.data + "\"]\n[stop]\n");
        Frame();
        EXPECT_EQ(c.expected, Var("r")) << c.name;
        // Only the even case must log the parameter error, so the check compares with c.error both
        // ways.
        EXPECT_EQ(c.error, Logged("パラメータが不正です。")) << c.name << "\n" << Log();
    }
}

// The list already holds macro.iet at boot. Adding m.iet twice stores it once. After resuming,
// [macrodel] removes it, and deleting a file that is not in the list changes nothing.
TEST_F(InterpreterTest, MacroFileListHasNoDuplicates)
{
    CVelisto& core = Boot("[macroadd file=m.iet]\n[macroadd file=m.iet]\n[stop]\n[macrodel file=m.iet]\n"
                          "[macrodel file=none.iet]\n[stop]\n");
    Frame();
    EXPECT_EQ((std::vector<std::string>{"macro.iet", "m.iet"}), core.GetFlowTags().GetMacroFiles());
    core.SetStatus(CVelisto::STATUS_RUNNING);
    Frame();
    EXPECT_EQ((std::vector<std::string>{"macro.iet"}), core.GetFlowTags().GetMacroFiles());
}

TEST_F(InterpreterTest, CallLuaReportsTheLuaError)
{
    Boot("[calllua function=f a=1]\n[stop]\n");
    Frame();
    // An unknown Lua function is reported with the tag, its parameters in key order, and the error
    // text from the call.
    EXPECT_TRUE(Logged("main.iet(1): [calllua a=\"1\" function=\"f\"] 指定されたfunctionが見つかりません\n")) << Log();
}

} // namespace
} // namespace velisto::test
