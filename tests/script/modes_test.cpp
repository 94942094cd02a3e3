// Mode switches and their tags, event registrations and delivery, and the main window's calls.
#include "script/interpreter_fixture.h"

#include "audio/sound_fixtures.h"
#include "framework/tween.h"
#include "tags/event_tags.h"
#include "tags/mode_tags.h"
#include "tags/sound_tags.h"
#include "tags/system_tags.h"
#include "tags/tween_tags.h"

namespace velisto::test {
namespace {

// Interpreter fixture for mode switches, event handlers, sounds and the main window's calls.
class ModesTest : public InterpreterTest {
protected:
    CVelisto& Boot(const std::string& script)
    {
        // Releasing the previous core first means it is destroyed before the next one is built,
        // not after.
        m_core.reset();
        return InterpreterTest::Boot(script);
    }

    std::size_t Count(const std::string& text) const
    {
        std::size_t count = 0;
        // Each search restarts one character past the last match, so overlapping matches count:
        // "aa" is found twice in "aaa". The tests count tails like "): auto-in" from debugprint
        // lines.
        for (auto at = Log().find(text); at != std::string::npos; at = Log().find(text, at + 1)) ++count;
        return count;
    }
};

TEST_F(ModesTest, EachSwitchRunsItsEventOncePerChange)
{
    // [exec command=skip] turns command skip on and [skip allow=0] turns it off again, so the
    // skip-out handler should run exactly once.
    CVelisto& core = Boot("[setonautomodein handler=debugprint data=auto-in]\n"
                          "[setoncommandskipout handler=debugprint data=skip-out]\n"
                          "[skip unread=1]\n[exec command=skip]\n[skip allow=0]\n[stop]\n");
    Frame();
    EXPECT_FALSE(core.GetModeTags().IsCommandSkip());
    EXPECT_EQ("0", Var("s.status.commandskip"));
    // Auto mode has not been allowed here, so an unforced request is refused.
    core.GetModeTags().SetAutoMode(true, false);
    EXPECT_FALSE(core.GetModeTags().IsAutoMode()) << "not allowed and not forced";
    // The second forced request changes nothing, so only one auto-in event may run.
    core.GetModeTags().SetAutoMode(true, true);
    core.GetModeTags().SetAutoMode(true, true);
    EXPECT_TRUE(core.GetModeTags().IsAutoMode());
    EXPECT_EQ("1", Var("s.status.automode"));
    // Handlers run on later frames, so two frames pass before the log is counted.
    Frame();
    Frame();
    EXPECT_EQ(1u, Count("): auto-in")) << Log();
    EXPECT_EQ(1u, Count("): skip-out")) << Log();
}

TEST_F(ModesTest, ExecTogglesSkipAndOnlyTurnsAutoModeOn)
{
    struct Case {
        const char* name;
        const char* tags;
        bool autoMode;
        bool commandSkip;
    };
    // Traces: two skips toggle back off, while mode=1 twice keeps skip on. A second [exec
    // command=automode] leaves auto mode on, and only mode=0 turns it off.
    const Case cases[] = {
        {"skip toggles", "[exec command=skip]\n[exec command=skip]\n", false, false},
        {"skip once", "[exec command=skip]\n", false, true},
        {"skip with mode", "[exec command=skip mode=1]\n[exec command=skip mode=1]\n", false, true},
        {"automode twice stays on", "[exec command=automode]\n[exec command=automode]\n", true, false},
        {"automode off by mode", "[exec command=automode]\n[exec command=automode mode=0]\n", false, false},
    };
    for (const Case& c : cases) {
        // [skip unread=1] and [automode stopbystop=0] come first in every case, before the exec
        // tags are tried.
        CVelisto& core = Boot(std::string("[skip unread=1]\n[automode stopbystop=0]\n") + c.tags + "[stop]\n");
        Frame();
        EXPECT_EQ(c.autoMode, core.GetModeTags().IsAutoMode()) << c.name;
        EXPECT_EQ(c.commandSkip, core.GetModeTags().IsCommandSkip()) << c.name;
    }
}

TEST_F(ModesTest, AutoModeIndicatorFollowsTheCurrentMessageLayersEntry)
{
    // The first [stop] leaves the indicator set to the layer. The second [automode], with no
    // layer, runs only after the status is set back to running.
    CVelisto& core = Boot("[automode allow=1 layer=indicator]\n[stop]\n[automode]\n[stop]\n");
    auto indicator = AddLayer("indicator");
    Frame();
    core.GetModeTags().SetAutoMode(true, false);
    EXPECT_TRUE(indicator->IsVisible());
    core.GetModeTags().SetAutoMode(false, false);
    EXPECT_FALSE(indicator->IsVisible());
    // The second [automode] has no layer attribute, which turns the indicator off even though auto
    // mode can still turn on.
    core.SetStatus(CVelisto::STATUS_RUNNING);
    Frame();
    core.GetModeTags().SetAutoMode(true, false);
    EXPECT_TRUE(core.GetModeTags().IsAutoMode());
    EXPECT_FALSE(indicator->IsVisible()) << "[automode] without layer disables the indicator";
}

TEST_F(ModesTest, FadeInEndsAtTheLayersFactorAndFadeOutAtZero)
{
    CVelisto& core = Boot("[stop]\n");
    auto layer = AddLayer("f");
    // The stored alpha 0.5 is the factor a fade-in ends at.
    layer->SetStoredAlpha(0.5f);
    Frame();
    core.GetTweenTags().FadeInLayer("f");
    EXPECT_TRUE(layer->IsVisible());
    // A fade-in shows the layer at once, starting from alpha 0.
    EXPECT_EQ(0.0f, layer->GetAlpha());
    Frame(500);
    Frame(500);
    EXPECT_GT(layer->GetAlpha(), 0.0f);
    EXPECT_LT(layer->GetAlpha(), 0.5f);
    // After 1600 ms of frames, the fade has ended exactly at the stored factor.
    Frame(600);
    EXPECT_FLOAT_EQ(0.5f, layer->GetAlpha());
    core.GetTweenTags().FadeOutLayer("f");
    for (int i = 0; i < 4; ++i) Frame(400);
    EXPECT_FLOAT_EQ(0.0f, layer->GetAlpha());
    EXPECT_TRUE(layer->IsVisible()) << "a faded-out layer stays visible";
    // Fading a name with no layer has no expectation. The test only needs the call to return.
    core.GetTweenTags().FadeInLayer("missing");
}

TEST_F(ModesTest, AvoidScreenSilencesEventsAndDecidesTitleButtons)
{
    struct Case {
        const char* name;
        int windowButton;
        bool handled;
        bool avoidAfter;
    };
    // Traces for the avoid settings: 0 swallows the window button, which stays unanswered and
    // keeps avoid on. 1 leaves the window's normal action. 2 ends the avoid screen, and its button
    // handler runs once after the frames.
    const Case cases[] = {
        {"swallowed", 0, true, true},
        {"normal action", 1, false, true},
        {"ends the avoid screen", 2, true, false},
    };
    for (const Case& c : cases) {
        CVelisto& core = Boot("[setonwindowbutton handler=debugprint data=button]\n"
                              "[setonclick id=a handler=debugprint data=clicked]\n[stop]\n");
        auto a = AddLayer("a");
        Frame();
        core.GetSystemTags().SetAvoidSettings("avoid.png", c.windowButton);
        core.GetSystemTags().SetAvoid(true);
        EXPECT_TRUE(core.GetStage().GetAvoidOverlay()) << c.name;
        EXPECT_TRUE(core.GetSoundTags().GetSePlayers().IsMuted() && core.GetSoundTags().GetBgmPlayers().IsMuted())
            << c.name;
        EXPECT_EQ("1", Var("s.status.avoid")) << c.name;
        // A click raised during the avoid screen must never reach the click handler, even after
        // avoid ends.
        RaiseLayerEvent(*a, 0);
        EXPECT_EQ(c.handled, core.OnWindowButton(0)) << c.name;
        EXPECT_EQ(c.avoidAfter, core.GetSystemTags().IsAvoid()) << c.name;
        // Ending avoid must unmute the sounds again, whichever button setting was used.
        core.GetSystemTags().SetAvoid(false);
        Frame();
        Frame();
        EXPECT_EQ(0u, Count("): clicked")) << c.name;
        EXPECT_EQ(c.windowButton == 2 ? 1u : 0u, Count("): button")) << c.name;
        EXPECT_FALSE(core.GetSoundTags().GetSePlayers().IsMuted()) << c.name;
    }
}

// A restart keeps the avoid screen on, so the new game's sounds start silent as well.
TEST_F(ModesTest, AnAvoidScreenKeptOverARestartKeepsTheSoundsSilent)
{
    CVelisto& core = Boot("[stop]\n");
    Frame();
    core.GetSystemTags().SetAvoidSettings("avoid.png", 0);
    core.GetSystemTags().SetAvoid(true);
    // The test expects Start(true) to return false and to leave the avoid screen on, with both
    // players still muted.
    ASSERT_FALSE(core.Start(true));
    ASSERT_TRUE(core.GetSystemTags().IsAvoid());
    EXPECT_TRUE(core.GetSoundTags().GetSePlayers().IsMuted());
    EXPECT_TRUE(core.GetSoundTags().GetBgmPlayers().IsMuted());
    core.GetSystemTags().SetAvoid(false);
    EXPECT_FALSE(core.GetSoundTags().GetBgmPlayers().IsMuted());
}

TEST_F(ModesTest, WindowButtonsUseTheirOwnOrTheDefaultHandler)
{
    // With no handler registered, the window button is not taken over.
    EXPECT_FALSE(Boot("[stop]\n").OnWindowButton(0)) << "nothing registered: the window acts normally";
    Boot("[setonwindowbutton label=any]\n[setonwindowbutton button=2 label=minimise]\n[stop]\n"
         "*any\n[var name=went data=any]\n[stop]\n*minimise\n[var name=went data=minimise]\n[stop]\n");
    Frame();
    // Buttons 0 and 1 fall back to the handler without a button attribute, while 2 has its own
    // label. The button number is stored in s.status.windowbutton first.
    for (int button : {0, 1, 2}) {
        // The status is set to stopped before each press so the handler's jump can run on the next
        // frame.
        m_core->SetStatus(CVelisto::STATUS_STOPPED);
        EXPECT_TRUE(m_core->OnWindowButton(button)) << button;
        EXPECT_EQ(std::to_string(button), Var("s.status.windowbutton"));
        Frame();
        EXPECT_EQ(button == 2 ? "minimise" : "any", Var("went")) << button;
    }
}

TEST_F(ModesTest, WindowButtonLeavesTheHiddenWindow)
{
    CVelisto& core = Boot("[setonwindowbutton handler=debugprint data=button]\n[hide allow=1]\n[stop]\n"
                          "[exec command=hide]\n[stop]\n");
    Frame();
    auto text = core.GetStage().GetCurrentMessageLayer();
    // The link is built by hand with an empty callback, giving its first character a highlight
    // whose click handler can be checked.
    text->BeginLink([] {});
    text->Print("a");
    text->EndLink();
    ASSERT_EQ(1u, text->GetLinks().size());
    const auto highlight = text->GetLinks().front()->GetChars().at(0)->GetHighlight();
    ASSERT_TRUE(highlight);
    // Setting the status to running and running four frames reaches [exec command=hide], which
    // hides the window.
    core.SetStatus(CVelisto::STATUS_RUNNING);
    for (int i = 0; i < 4; ++i) Frame();
    ASSERT_EQ(CVelisto::STATUS_HIDDEN, core.GetStatus());
    EXPECT_TRUE(highlight->GetEventHandler(ILayer::EVENT_CLICK).empty()) << "links do not react while hidden";
    EXPECT_TRUE(core.OnWindowButton(0));
    // If the window button call pushed an entry, the stopped state is kept on the front of the
    // call stack instead of in the status.
    EXPECT_EQ(CVelisto::STATUS_STOPPED,
              core.GetCallStack().empty() ? core.GetStatus() : core.GetCallStack().front().state);
    EXPECT_FALSE(highlight->GetEventHandler(ILayer::EVENT_CLICK).empty());
}

TEST_F(ModesTest, ClickAndRolloverRunOncePerFrameUnlessPenetrating)
{
    struct Case {
        const char* name;
        const char* penetration;
        std::size_t runs;
    };
    const Case cases[] = {
        {"first reached wins", "", 1},
        {"penetration 0 is no penetration", " penetration=0", 1},
        {"penetration lets both run", " penetration=1", 2},
    };
    // Each case registers a click and a rollout on both layers a and b. The penetration text is
    // appended to both click tags.
    for (const Case& c : cases) {
        const std::string p = c.penetration;
        Boot("[setonclick id=a handler=debugprint data=hit" + p + "]\n[setonclick id=b handler=debugprint data=hit" +
             p +
             "]\n[setonrollout id=a handler=debugprint data=out]\n[setonrollout id=b handler=debugprint "
             "data=out]\n[stop]\n");
        auto a = AddLayer("a");
        auto b = AddLayer("b");
        Frame();
        // Both layers get event 0 and event 2 in the same frame. The count shows how many of the
        // handlers ran.
        RaiseLayerEvent(*a, 0);
        RaiseLayerEvent(*b, 0);
        RaiseLayerEvent(*a, 2);
        RaiseLayerEvent(*b, 2);
        for (int i = 0; i < 4; ++i) Frame();
        EXPECT_EQ(c.runs, Count("): hit")) << c.name << "\n" << Log();
        EXPECT_EQ(2u, Count("): out")) << c.name << ": rollouts are never limited";
    }
}

TEST_F(ModesTest, LayerRegistrationsNeedTheLayerAndAreRecorded)
{
    // A registration for a layer that does not exist records nothing. Layer a gets one record from
    // [setonclick] and one from [delonclick].
    CVelisto& core = Boot("[setonclick id=none label=x]\n[setonclick id=a label=x]\n[delonclick id=a]\n[stop]\n");
    AddLayer("a");
    Frame();
    EXPECT_EQ(0, core.GetSaveData().GetLayerRecordCount("none"));
    EXPECT_EQ(2, core.GetSaveData().GetLayerRecordCount("a"));
    RaiseLayerEvent(*core.GetStage().FindByPath("a"), 0);
    Frame();
    // The status stays stopped because the removed handler no longer reacts to the raised event.
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus()) << "the handler was removed";
}

TEST_F(ModesTest, PushRegistrationsKeepOneEntryPerMap)
{
    // A key is kept once per map: [setonpush key=13] fills the normal map and keyrepeat=1 the
    // repeat map. [delonpush] clears both.
    CVelisto& core = Boot("[setonpush key=13 label=a]\n[setonpush key=13 keyrepeat=1 label=b]\n[stop]\n"
                          "[delonpush key=13]\n[stop]\n");
    Frame();
    EXPECT_EQ(1u, core.GetEventTags().GetKeyEvents().count(13));
    EXPECT_EQ(1u, core.GetEventTags().GetKeyRepeatEvents().count(13));
    EXPECT_EQ("a", core.GetEventTags().GetKeyEvents().at(13).GetParameter("label"));
    EXPECT_EQ("main.iet", core.GetEventTags().GetKeyEvents().at(13).GetParameter("file"))
        << "label only: the registering file";
    core.SetStatus(CVelisto::STATUS_RUNNING);
    Frame();
    EXPECT_TRUE(core.GetEventTags().GetKeyEvents().empty());
    EXPECT_TRUE(core.GetEventTags().GetKeyRepeatEvents().empty());
}

TEST_F(ModesTest, LabelOnlyEventJumpsWithinTheRegisteringScenario)
{
    Write("other.iet", "[stop]\n*x\n[var name=went data=other]\n[stop]\n");
    // The registration happens in main.iet, and the game then stops in other.iet. Both scenarios
    // have a *x label, so the value of went shows which file the jump used.
    CVelisto& core = Boot("[setonclick id=a label=x]\n[jump file=other.iet]\n*x\n[var name=went data=main]\n[stop]\n");
    auto a = AddLayer("a");
    Frame();
    ASSERT_EQ("other.iet", core.GetCaret().file);
    RaiseLayerEvent(*a, 0);
    Frame();
    EXPECT_EQ("main", Var("went"));
}

TEST_F(ModesTest, SoundFinishRunsForKnownChannelsOnly)
{
    // A 0.2 second tone is written first, so every sound below plays once and ends.
    MakeTone(m_dir / "voice.wav", "pcm_s16le", 22050, 1, 0.2);
    // Every sound plays once and ends; only the registrations on a channel that exists run, once each.
    CVelisto& core = Boot("[seplay id=voice file=voice.wav]\n[seplay id=quiet file=voice.wav]\n"
                          "[splay file=voice.wav loop=0]\n"
                          "[setonsoundfinish id=voice handler=debugprint data=voice-end]\n"
                          "[setonsoundfinish id=unknown handler=debugprint data=unknown-end]\n"
                          "[setonsoundfinish handler=debugprint data=bgm-end]\n[stop]\n");
    Frame();
    const int channels[] = {core.GetSoundTags().GetSeChannelNames().at("voice"),
                            core.GetSoundTags().GetSeChannelNames().at("quiet")};
    const int bgm = core.GetSoundTags().GetBgmChannel();
    // Waits up to 300 frames for all three channels to report play state 0. The loop also checks
    // that the finish event has not run early.
    for (int i = 0; i < 300 &&
         (core.GetSoundTags().GetSePlayers().GetPlayState(channels[0]) != 0 ||
          core.GetSoundTags().GetSePlayers().GetPlayState(channels[1]) != 0 ||
          core.GetSoundTags().GetBgmPlayers().GetPlayState(bgm) != 0);
         ++i) {
        EXPECT_EQ(0u, Count("): voice-end")) << "not before the sound ends";
        Frame();
    }
    ASSERT_EQ(0, core.GetSoundTags().GetSePlayers().GetPlayState(channels[0]));
    ASSERT_EQ(0, core.GetSoundTags().GetSePlayers().GetPlayState(channels[1]));
    ASSERT_EQ(0, core.GetSoundTags().GetBgmPlayers().GetPlayState(bgm));
    // Three more frames let the finish events run. Only the voice channel and the channel-less
    // registration run; the unknown id never does.
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_EQ(1u, Count("): voice-end")) << Log();
    EXPECT_EQ(1u, Count("): bgm-end")) << Log();
    EXPECT_EQ(0u, Count("): unknown-end")) << Log();
}

TEST_F(ModesTest, VolumesFollowTheSystemVariables)
{
    MakeTone(m_dir / "voice.wav", "pcm_s16le", 22050, 1, 0.2);
    CVelisto& core = Boot("[seplay id=voice file=voice.wav loop=1]\n[seplay id=gone file=voice.wav]\n"
                          "[sestop id=gone]\n[stop]\n");
    Frame();
    ASSERT_EQ(1u, core.GetSoundTags().GetSeChannelNames().count("gone"));
    const int voice = core.GetSoundTags().GetSeChannelNames().at("voice");
    // With s.sevol 500 and a voice gain of 250, the player volume comes out as 500 × 250 / 1000 =
    // 125. The bgm master keeps 1000.
    core.GetVariables().SetInt("s.sevol", 500);
    core.GetVariables().SetInt("s.segain.voice", 250);
    Frame();
    EXPECT_EQ(500, core.GetSoundTags().GetSePlayers().GetMasterVolume());
    EXPECT_EQ(1000, core.GetSoundTags().GetBgmPlayers().GetMasterVolume());
    EXPECT_EQ(250, core.GetSoundTags().GetSePlayers().GetVolumeFactor(voice, 1));
    const std::shared_ptr<ISoundPlayer> player = core.GetSoundTags().GetSePlayers().FindChannel(voice);
    EXPECT_EQ(125, player->GetVolume());
    // The "gone" channel was stopped by [sestop], so it is dropped from the channel names.
    EXPECT_EQ(0u, core.GetSoundTags().GetSeChannelNames().count("gone"))
        << "a channel that no longer plays is forgotten";
    // A volume set on the player itself shows whether the frame applied the volumes again.
    player->SetVolume(1);
    Frame();
    EXPECT_EQ(1, player->GetVolume()) << "unchanged volumes are not applied again";
    // Changing s.sevol to 1000 reapplies the volumes: 1000 × 250 / 1000 = 250, which replaces the
    // 1 set by hand.
    core.GetVariables().SetInt("s.sevol", 1000);
    Frame();
    EXPECT_EQ(250, player->GetVolume());
}

TEST_F(ModesTest, SaveOnCloseIsForced)
{
    CVelisto& core = Boot("[stop]\n");
    Frame();
    // Saving on close is counted as forced and leaves no last file name.
    core.SaveOnClose();
    EXPECT_EQ(1, core.GetSaveData().GetForcedSaveCount());
    EXPECT_EQ("", core.GetSaveData().GetLastFile());
}

} // namespace
} // namespace velisto::test
