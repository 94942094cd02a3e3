// The frame update: waits that end by their own condition, the keys of click waits and stops,
// right click, queued mode events, the fast-forward and the debug reload.
#include "audio/sound_fixtures.h"
#include "script/interpreter_fixture.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "tags/mode_tags.h"
#include "tags/sound_tags.h"

namespace velisto::test {
namespace {

constexpr int kRightButton = 2;
constexpr int kControl = 17;
constexpr int kF5 = 0x74;

// Helpers for frame tests: booting on a fresh interpreter, one-frame key presses, running frames
// until a variable is set, and counting matches in the log.
class FrameUpdateTest : public InterpreterTest {
protected:
    // The previous interpreter goes first: the input made first is the one key configurations use.
    CVelisto& Boot(const std::string& script)
    {
        m_core.reset();
        return InterpreterTest::Boot(script);
    }

    // Down for one frame, up from the next.
    void Press(int code)
    {
        m_keys->Set(code, true);
        Frame();
        // The key is released only after the frame, so the interpreter sees it down for exactly
        // one update.
        m_keys->Set(code, false);
    }

    // Milliseconds of 16 ms frames until the variable is set; stops at the limit.
    std::uint32_t FramesUntilSet(const std::string& name, std::uint32_t limit = 5000)
    {
        // If the limit is reached, the result can pass it by up to one frame: with a limit of 200,
        // 12 frames give 192, which is below the limit, and a 13th frame returns 208.
        std::uint32_t waited = 0;
        while (Var(name).empty() && waited < limit) {
            Frame(16);
            waited += 16;
        }
        return waited;
    }

    std::size_t Count(const std::string& text) const
    {
        std::size_t count = 0;
        // The search restarts one character past each match, so matches that overlap are each
        // counted.
        for (auto at = Log().find(text); at != std::string::npos; at = Log().find(text, at + 1)) ++count;
        return count;
    }
};

// Each script finishes within its first frame: it ends, a is set, and b after [exit] or [return]
// never runs. Three more frames must not save again, so the single save counted is the forced one.
TEST_F(FrameUpdateTest, ScriptWithoutWaitsEndsInOneFrameAndSavesOnce)
{
    struct Case {
        const char* name;
        const char* script;
    };
    const Case cases[] = {
        {"end of the scenario", "[var name=a data=1]\n"},
        {"exit", "[var name=a data=1]\n[exit]\n[var name=b data=1]\n"},
        {"return without a call", "[var name=a data=1]\n[return]\n[var name=b data=1]\n"},
    };
    for (const Case& c : cases) {
        CVelisto& core = Boot(c.script);
        Frame();
        EXPECT_EQ(CVelisto::STATUS_END, core.GetStatus()) << c.name;
        EXPECT_EQ("1", Var("a")) << c.name;
        EXPECT_EQ("", Var("b")) << c.name;
        for (int i = 0; i < 3; ++i) Frame();
        EXPECT_EQ(1, core.GetSaveData().GetForcedSaveCount()) << c.name;
        EXPECT_EQ(1, core.GetSaveData().GetSaveCount()) << c.name;
    }
}

// Compiled-script bytes: a magic, a record count, then block records of a name, a line and parameters.
std::string
CompiledScript(const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>& blocks)
{
    // Numbers are four bytes, least significant first: 258 becomes 02 01 00 00.
    const auto number = [](std::int32_t value) {
        const auto bits = static_cast<std::uint32_t>(value);
        // The top byte needs no mask because a 32-bit value shifted right by 24 already fits in a
        // byte.
        return std::string{static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8 & 0xFF),
                           static_cast<char>(bits >> 16 & 0xFF), static_cast<char>(bits >> 24)};
    };
    // Texts carry a length that excludes the terminator, then the bytes, then a NUL: "if" becomes
    // 02 00 00 00 'i' 'f' 00.
    const auto text = [&](const std::string& t) { return number(static_cast<std::int32_t>(t.size())) + t + '\0'; };
    // The explicit length of 5 keeps the two embedded NULs, which a plain literal would cut off.
    std::string out = std::string("KSB\0\0", 5) + number(static_cast<std::int32_t>(blocks.size()));
    std::int32_t line = 0;
    for (const auto& [name, parameters] : blocks) {
        // Each record starts with a zero word, and line numbers count up from 1 in block order.
        out += number(0) + text(name) + number(++line) + number(static_cast<std::int32_t>(parameters.size()));
        for (const auto& [key, value] : parameters) out += text(key) + text(value);
    }
    return out;
}

// Each loop would end by itself after 2,000 rounds, all inside the first frame.
TEST_F(FrameUpdateTest, ScriptThatNeverWaitsEndsTheFrameForACloseRequest)
{
    const std::string selfJump = "*top\n[var name=n data=$n+1]\n[if estimate=$n<2000][jump label=top][/if]\n"
                                 "[var name=done data=1]\n[stop]\n";
    const std::string loop = "[loop estimate=$n<2000][var name=n data=$n+1][/loop]\n[var name=done data=1]\n[stop]\n";
    // The jump parameters name block indices: 3 is the done assignment and 0 is the increment.
    // While n<2000 the jump block sends the script back to the start.
    const std::string compiled = CompiledScript({
        {"var", {{"name", "n"}, {"data", "$n+1"}}},
        {"if", {{"estimate", "$n<2000"}, {CScriptBlock::kJumpParameter, "3"}}},
        {CScriptBlock::kJumpName, {{CScriptBlock::kJumpParameter, "0"}}},
        {"var", {{"name", "done"}, {"data", "1"}}},
        {"stop", {}},
    });
    struct Case {
        const char* name;
        const std::string& script;
        bool closeRequested;
        std::uint32_t clockStep; // milliseconds each read of the clock moves on
        int maxRounds;           // rounds run before the frame ended
    };
    // When a close is requested, the interpreter checks the request after a batch of blocks, which
    // allows at most 4096 rounds, or by the clock, which allows at most 100 rounds at 1 ms per
    // read. With no request, the frame runs all 2000 rounds as before.
    const Case cases[] = {
        {"a label jumping back, checked by blocks", selfJump, true, 0, 4096},
        {"an endless loop, checked by blocks", loop, true, 0, 4096},
        {"a compiled jump back, checked by blocks", compiled, true, 0, 4096},
        {"a label jumping back, checked by the clock", selfJump, true, 1, 100},
        {"no close request: one frame as before", selfJump, false, 1, 2000},
    };
    // Without the trace of every block.
    CDynamicVariables::GetInstance().SetInt(settings::kDebugLevel, 1);
    for (const Case& c : cases) {
        CVelisto& core = Boot(c.script);
        int checks = 0;
        bool request = c.closeRequested;
        // The check counts how often it is asked and returns whatever request holds when it is
        // called, so the later veto can flip it.
        core.SetCloseRequestCheck([&] {
            ++checks;
            return request;
        });
        std::uint32_t now = m_clock.Now();
        // Each read of the clock moves it on by clockStep. The source captures now by reference,
        // so it is put back right after the update, before now goes out of scope.
        if (c.clockStep != 0) platform::SetClockSource([&] { return now += c.clockStep; });
        // Update is called directly so that exactly one update runs under the stepped clock.
        m_core->Update(m_clock.Now());
        platform::SetClockSource([this] { return m_clock.Now(); });
        const int rounds = std::atoi(Var("n").c_str());
        EXPECT_LE(rounds, c.maxRounds) << c.name;
        if (!c.closeRequested) {
            EXPECT_EQ("1", Var("done")) << c.name;
            continue;
        }
        // The frame ends after the first check that sees the request, and the script stays running
        // where it was.
        EXPECT_EQ(1, checks) << c.name;
        EXPECT_EQ("", Var("done")) << c.name;
        EXPECT_EQ(CVelisto::STATUS_RUNNING, core.GetStatus()) << c.name;
        // A vetoed close: the script goes on where it was.
        request = false;
        Frame();
        // After resuming, n must end at exactly 2000, with no round repeated or lost across the
        // interrupted frame.
        EXPECT_EQ("2000", Var("n")) << c.name;
        EXPECT_EQ("1", Var("done")) << c.name;
    }
}

TEST_F(FrameUpdateTest, ClickWaitNeedsTwoAdvancesWhileTextIsShowing)
{
    CVelisto& core = Boot("[@]\n[var name=a data=1]\n[stop]\n");
    Frame();
    ASSERT_EQ(CVelisto::STATUS_CLICK_WAIT, core.GetStatus());
    auto layer = core.GetStage().GetCurrentMessageLayer();
    // An alpha tween over 1000 ms keeps the printed text unfinished when the first key press
    // arrives.
    CTextLayer::CTweenInfo reveal;
    reveal.property = CTextLayer::CTweenInfo::PROPERTY_ALPHA;
    reveal.diff = -1.0f;
    reveal.time = 1000;
    layer->Print("abc");
    layer->ShowNew({reveal}, true);
    ASSERT_FALSE(layer->IsShowDone());
    // The first advance only completes the text, recording that in s.clickskip, and the click wait
    // stays; a second advance ends the wait.
    Press(kEnter);
    EXPECT_TRUE(layer->IsShowDone()) << "the first advance completes the text";
    EXPECT_EQ("1", Var("s.clickskip"));
    EXPECT_EQ("", Var("a"));
    Frame();
    Press(kEnter);
    EXPECT_EQ("1", Var("a"));
}

// Auto mode ends a click wait after s.automodewait ms, and it also waits for the channels listed
// in syncse. Only a voice sound played once holds the wait past its time. A looping sound or a
// sound on a channel not in the list lets the wait end after about 300 ms.
TEST_F(FrameUpdateTest, AutoModeWaitsItsTimeAndItsSoundChannels)
{
    struct Case {
        const char* name;
        const char* sound; // played before the click wait
        bool holds;
    };
    const Case cases[] = {
        {"no sound", "", false},
        {"sound playing once through", "[seplay id=voice file=voice.wav]\n", true},
        {"looping sound", "[seplay id=voice file=voice.wav loop=1]\n", false},
        {"channel not synchronized", "[seplay id=other file=voice.wav]\n", false},
    };
    MakeTone(m_dir / "voice.wav", "pcm_s16le", 22050, 1, 0.2);
    for (const Case& c : cases) {
        CVelisto& core = Boot(std::string("[automode allow=1 syncse=bgm,voice]\n[exec command=automode]\n") + c.sound +
                              "[@]\n[var name=a data=1]\n[stop]\n");
        // This is set before the first frame, so the click wait reached in that frame uses 300 ms.
        core.GetVariables().SetInt("s.automodewait", 300);
        Frame();
        ASSERT_EQ(CVelisto::STATUS_CLICK_WAIT, core.GetStatus()) << c.name;
        EXPECT_EQ("1", Var("s.status.automode")) << c.name;
        if (!c.holds) {
            const std::uint32_t waited = FramesUntilSet("a", 1000);
            EXPECT_GE(waited, 300u - 16) << c.name;
            EXPECT_LE(waited, 300u + 32) << c.name;
            continue;
        }
        const int voice = core.GetSoundTags().GetSeChannelNames().at("voice");
        std::uint32_t waited = 0;
        while (core.GetSoundTags().GetSePlayers().GetPlayState(voice) == 1 && waited < 5000) {
            ASSERT_EQ("", Var("a")) << c.name << ": the wait holds while the channel plays, at " << waited;
            Frame(16);
            waited += 16;
        }
        // The held case must outlast 300 + 32 ms, the longest a wait without sound took, so the
        // hold comes from the sound and not from the wait's own time.
        EXPECT_GT(waited, 300u + 32) << c.name << ": the sound outlasts the wait's own time";
        ASSERT_EQ(0, core.GetSoundTags().GetSePlayers().GetPlayState(voice)) << c.name << ": the sound ends";
        EXPECT_EQ("1", Var("a")) << c.name << ": the wait ends in the frame the sound ends";
    }
}

TEST_F(FrameUpdateTest, SkipModesRunWaitsWithoutWaiting)
{
    struct Case {
        const char* name;
        const char* setup;
        bool holdControl;
        bool passes;
    };
    const Case cases[] = {
        {"command skip", "[skip unread=1]\n[exec command=skip]\n", false, true},
        {"control skip while held", "[skip unread=1]\n", true, true},
        {"skip not allowed", "[skip allow=0 unread=1]\n", true, false},
        {"unread text ends command skip", "[exec command=skip]\n", false, false},
    };
    // Each script has two click waits with a 5000 ms input wait between them. Skip not allowed, or
    // text not marked as read, leaves the script at the first click wait.
    for (const Case& c : cases) {
        CVelisto& core =
            Boot(std::string(c.setup) + "[@]\n[wait input=2 time=5000]\n[@]\n[var name=done data=1]\n[stop]\n");
        // One frame per wait: a wait state ends the frame, skipping ends it in the next.
        m_keys->Set(kControl, c.holdControl);
        for (int i = 0; i < 4; ++i) Frame();
        m_keys->Set(kControl, false);
        EXPECT_EQ(c.passes ? "1" : "", Var("done")) << c.name;
        EXPECT_EQ(c.passes ? CVelisto::STATUS_STOPPED : CVelisto::STATUS_CLICK_WAIT, core.GetStatus()) << c.name;
        // No save at waits that were skipped.
        if (c.passes) {
            EXPECT_EQ(0, core.GetSaveData().GetSaveCount()) << c.name;
        }
    }
    // The last case's command skip was ended by unread text, so its status variable reads 0.
    EXPECT_EQ("0", Var("s.status.commandskip"));
}

// Holding the key for several frames must raise the in event once, and releasing it must raise the
// out event once.
TEST_F(FrameUpdateTest, ControlSkipFollowsTheKeyAndItsEvents)
{
    CVelisto& core = Boot("[setoncontrolskipin handler=debugprint data=ctrl-in]\n"
                          "[setoncontrolskipout handler=debugprint data=ctrl-out]\n[stop]\n");
    Frame();
    m_keys->Set(kControl, true);
    Frame();
    EXPECT_TRUE(core.GetModeTags().IsControlSkip());
    EXPECT_EQ("1", Var("s.status.controlskip"));
    Frame();
    m_keys->Set(kControl, false);
    Frame();
    Frame();
    EXPECT_FALSE(core.GetModeTags().IsControlSkip());
    EXPECT_EQ("0", Var("s.status.controlskip"));
    // The "): " prefix matches the debugprint output only, and not the setup tag's trace line,
    // where the data text follows a quote.
    EXPECT_EQ(1u, Count("): ctrl-in")) << Log();
    EXPECT_EQ(1u, Count("): ctrl-out")) << Log();
}

TEST_F(FrameUpdateTest, TimedWaitAcrossTheClockWrapEndsOnTime)
{
    // 0xFFFFFF00 is 256 ms before the wrap, so the 500 ms deadline lands at 244 after it.
    // 0xFFFFFE0C is 500 ms before the wrap, so the deadline becomes exactly 0.
    for (std::uint32_t start : {0xFFFFFF00u, 0xFFFFFFF0u, 0xFFFFFE0Cu}) {
        m_clock.Set(start);
        CVelisto& core = Boot("[wait time=500]\n[var name=a data=1]\n[stop]\n");
        Frame();
        ASSERT_EQ(CVelisto::STATUS_WAIT, core.GetStatus()) << start;
        const std::uint32_t waited = FramesUntilSet("a");
        EXPECT_GE(waited, 500u - 16) << start;
        EXPECT_LE(waited, 500u + 16) << start;
    }
}

// The rclick command enters rclick.iet as a call, so the routine stops with one call-stack entry.
// The right button jumps to *leave, whose [return] brings the caret back to main.iet and to the
// [stop] that was interrupted.
TEST_F(FrameUpdateTest, RightClickRoutineEntersAndLeaves)
{
    Write("rclick.iet", "[var name=inside data=1]\n[stop]\n*leave\n[var name=left data=1]\n[return]\n");
    CVelisto& core = Boot("[exec command=rclick]\n[stop]\n[var name=after data=1]\n[stop]\n");
    FramesUntilSet("inside", 200);
    ASSERT_EQ("1", Var("inside"));
    EXPECT_EQ(1u, core.GetCallStack().size());
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus());
    Press(kRightButton);
    EXPECT_EQ("1", Var("left")) << Log();
    EXPECT_TRUE(core.GetCallStack().empty());
    EXPECT_EQ("main.iet", core.GetCaret().file);
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus()) << "the stop that was interrupted holds again";
    EXPECT_EQ("", Var("after"));
}

TEST_F(FrameUpdateTest, EventsQueuedDuringAModeRunNewestFirstOnLeavingIt)
{
    CVelisto& core = Boot("[hide allow=1]\n[setonclick id=a label=a]\n[setonclick id=b label=b]\n"
                          "[setonhidein handler=debugprint data=hide-in]\n"
                          "[setonhideout handler=debugprint data=hide-out]\n[stop]\n"
                          "*a\n[var name=went data=a]\n[stop]\n*b\n[var name=went data=b]\n[stop]\n");
    auto a = AddLayer("a");
    auto b = AddLayer("b");
    // a's draggable flag is expected to be cleared while the window is hidden and restored when it
    // is shown again.
    a->SetDraggable(true);
    Frame();
    Press(kSpace);
    Frame(); // the hidein handler
    ASSERT_EQ(CVelisto::STATUS_HIDDEN, core.GetStatus());
    EXPECT_FALSE(a->IsDraggable()) << "dragging is suspended while hidden";
    // Both click events are raised while hidden, and they must stay queued instead of jumping.
    RaiseLayerEvent(*a, 0);
    Frame();
    RaiseLayerEvent(*b, 0);
    Frame();
    EXPECT_EQ("", Var("went")) << "events wait while the window is hidden";
    Press(kEnter);
    EXPECT_TRUE(a->IsDraggable());
    Frame(); // the hideout handler, then the script where the events took it
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus());
    // The newest jump is taken first and the oldest last, so the oldest decides where the script goes.
    EXPECT_EQ("a", Var("went"));
    EXPECT_EQ(1u, Count("): hide-in"));
    EXPECT_EQ(1u, Count("): hide-out"));
}

// The up key opens the backlog only once there are pages. With two pages, up opens at the newest
// page and up again goes one older. Down returns to the newest page, still open, and a further
// down closes the backlog. The close handler runs in the next frame, once.
TEST_F(FrameUpdateTest, BacklogOpensOnlyWithPagesAndClosesPastTheNewest)
{
    constexpr int kUp = 38;
    constexpr int kDown = 40;
    CVelisto& core = Boot("[backlog allow=1]\n[setonbacklogout handler=debugprint data=log-out]\n[stop]\n");
    Frame();
    Press(kUp);
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus()) << "no page to show";
    core.GetBackLog().SetPageCount(2);
    Frame();
    Press(kUp);
    ASSERT_EQ(CVelisto::STATUS_BACKLOG, core.GetStatus());
    Frame();
    Press(kUp);
    Frame();
    Press(kDown);
    EXPECT_EQ(CVelisto::STATUS_BACKLOG, core.GetStatus()) << "back on the newest page";
    Frame();
    Press(kDown);
    EXPECT_FALSE(core.GetBackLog().IsOpen());
    Frame(); // the backlogout handler
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus());
    EXPECT_EQ(1u, Count("): log-out"));
}

// Key code 66 is 'B'. A press during a timed wait is ignored, but once the wait has given way to
// [stop], the same press jumps to *pushed.
TEST_F(FrameUpdateTest, WaitStateIgnoresKeysThatStopHonours)
{
    CVelisto& core =
        Boot("[setonpush key=66 label=pushed]\n[wait time=1000]\n[stop]\n*pushed\n[var name=p data=1]\n[stop]\n");
    Frame();
    ASSERT_EQ(CVelisto::STATUS_WAIT, core.GetStatus());
    Press('B');
    EXPECT_EQ("", Var("p"));
    // No variable named never is set, so this simply runs frames for about 1100 ms, past the 1000
    // ms wait.
    FramesUntilSet("never", 1100);
    ASSERT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus());
    Press('B');
    Frame();
    EXPECT_EQ("1", Var("p"));
}

// While the caret is loading, SetStatus neither changes the state nor saves.
TEST_F(FrameUpdateTest, SetStatusChangesNothingWhileLoading)
{
    CVelisto& core = Boot("[stop]\n");
    Frame();
    const int saves = core.GetSaveData().GetSaveCount();
    core.GetCaret().state = CVelisto::STATUS_LOADING;
    core.SetStatus(CVelisto::STATUS_CLICK_WAIT);
    EXPECT_EQ(CVelisto::STATUS_LOADING, core.GetStatus());
    EXPECT_EQ(saves, core.GetSaveData().GetSaveCount());
}

// The skip target carries the script past both click waits and the 5000 ms wait within one frame,
// up to [stop], and b after it stays unset. Exactly one slot read is made, at the stop, and none
// at the waits passed.
TEST_F(FrameUpdateTest, FastForwardPassesWaitsAndRebuildsOnceAtTheStop)
{
    CVelisto& core = Boot("[@]\n[wait time=5000]\n[@]\n[var name=a data=1]\n[stop]\n[var name=b data=1]\n");
    core.GetDebugTags().SetSkipTarget(100);
    Frame();
    EXPECT_EQ("1", Var("a"));
    EXPECT_EQ("", Var("b"));
    EXPECT_FALSE(core.IsSkipping()) << "the target is cleared";
    EXPECT_EQ(1, core.GetSaveData().GetSlotReadCount());
}

// Fast-forward cannot advance a hidden window, so the frame ends hidden and stays hidden over a
// second frame. The advance key shows the window again, and the script then reaches a.
TEST_F(FrameUpdateTest, FastForwardEndsTheFrameInAStateItCannotAdvance)
{
    CVelisto& core = Boot("[hide allow=1]\n[exec command=hide]\n[@]\n[var name=a data=1]\n[stop]\n");
    core.GetDebugTags().SetSkipTarget(100);
    Frame();
    EXPECT_EQ(CVelisto::STATUS_HIDDEN, core.GetStatus());
    Frame();
    EXPECT_EQ(CVelisto::STATUS_HIDDEN, core.GetStatus());
    Press(kEnter);
    Frame();
    EXPECT_EQ("1", Var("a"));
}

// After main.iet is rewritten, F5 reloads it, and resuming runs the new second line. Once the file
// is removed, F5 logs that it cannot be read and keeps the loaded scenario: resuming at its first
// block, a [stop], stops the script instead of ending it.
TEST_F(FrameUpdateTest, F5ReloadsOnlyWhenEveryFileLoads)
{
    CVelisto& core = Boot("[stop]\n[var name=v data=old]\n[stop]\n");
    Frame();
    Write("main.iet", "[stop]\n[var name=v data=new]\n[stop]\n");
    Press(kF5);
    core.SetStatus(CVelisto::STATUS_RUNNING);
    Frame();
    EXPECT_EQ("new", Var("v"));

    Frame();
    std::filesystem::remove(m_dir / "main.iet");
    // Index 0 makes the resumed run start at the first block of whichever scenario is still held.
    core.GetCaret().index = 0;
    core.SetStatus(CVelisto::STATUS_STOPPED);
    Press(kF5);
    EXPECT_TRUE(Logged("cannot be read again")) << Log();
    core.SetStatus(CVelisto::STATUS_RUNNING);
    Frame();
    Frame();
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus()) << "the loaded scenario is kept";
}

} // namespace
} // namespace velisto::test
