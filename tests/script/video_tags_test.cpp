// [video] without a layer: the interpreter waits for the movie, the skip modes, the end event, files that
// cannot play, and the debug fast-forward.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "framework/engine_messages.h"
#include "script/interpreter_fixture.h"
#include "stage/stage.h"
#include "support/patience.h"

namespace velisto::test {
namespace {

constexpr int kVideoLeftButton = 1;
constexpr int kVideoEscape = 27;
// The handler's line in the log (the registering tag's own line shows its attributes quoted).
constexpr const char* kVideoFinished = "): video-finished\n";

class VideoTagsTest : public InterpreterTest {
protected:
    // Each test gets a one-second MPEG-1 clip of 64x48 at 25 frames per second with MP2 sound.
    // -shortest ends the file with the shorter of the two streams.
    void SetUp() override
    {
        InterpreterTest::SetUp();
        // One second of pictures and sound, written once per test into the game folder.
        ASSERT_FALSE(RunFfmpeg("-f lavfi -i testsrc=size=64x48:rate=25:duration=1 "
                               "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -shortest -c:v mpeg1video "
                               "-q:v 4 -c:a mp2 " +
                               Quote(m_dir / "movie.mpg")));
    }

    // Drops the fixture's hold on the previous core before Boot makes the next one, so each case
    // in a loop starts from a new core.
    CVelisto& BootVideo(const std::string& script)
    {
        m_core.reset();
        return Boot(script);
    }

    // The key is held for exactly one Frame and released before the next.
    void Press(int code)
    {
        m_keys->Set(code, true);
        Frame();
        m_keys->Set(code, false);
    }

    // Frames until the video state is left, giving the decoder thread time when it lags; the movie time
    // the frames covered.
    std::uint32_t FramesWhileVideo(std::uint32_t limit = 4000)
    {
        // Adds 16 ms for each frame in which the video clock moved. A frame where the clock stood
        // still sleeps 1 ms and adds nothing, so a lagging decoder lengthens the loop but not the
        // result. The limit (4000 ms by default) and patience both cap the loop. For the
        // one-second clip the result lands near 1000 ms.
        std::uint32_t waited = 0;
        for (test::CPatience patience;
             patience.Lasts() && m_core->GetStatus() == CVelisto::STATUS_VIDEO && waited < limit;) {
            const std::int64_t before = m_core->GetStage().GetVideo().GetClock();
            Frame(16);
            if (m_core->GetStage().GetVideo().GetClock() == before)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            else
                waited += 16;
        }
        return waited;
    }
};

TEST_F(VideoTagsTest, TheScriptWaitsForTheMovieThenGetsItsEndEvent)
{
    BootVideo("[setonvideofinish handler=debugprint data=video-finished]\n"
              "[video file=movie.mpg]\n"
              "[var name=t.after data=1]\n");
    Frame();
    ASSERT_EQ(CVelisto::STATUS_VIDEO, m_core->GetStatus()) << Log();
    EXPECT_TRUE(m_core->GetStage().GetVideo().IsPlaying());
    const std::uint32_t waited = FramesWhileVideo();
    // One second of movie must show as at least 900 ms of moving clock but less than 2000.
    EXPECT_GE(waited, 900u);
    EXPECT_LT(waited, 2000u);
    // One more frame lets the interpreter run the line after [video].
    Frame();
    EXPECT_EQ("1", Var("t.after"));
    EXPECT_TRUE(Logged(kVideoFinished)) << Log();
    // A movie that plays to its end does not set s.clickskip; a skip does.
    EXPECT_NE("1", Var("s.clickskip"));
    EXPECT_FALSE(m_core->GetStage().GetVideo().IsPlaying());
}

// With no skip attribute or with skip=1, Enter or the left button ends the movie. With skip=0, no
// key does. With skip=2, Escape does and Enter does not.
TEST_F(VideoTagsTest, SkipModesChooseWhatEndsTheMovie)
{
    struct Case {
        const char* attribute;
        int key;
        bool skips;
    };
    const Case cases[] = {
        {"", kEnter, true},
        {"", kVideoLeftButton, true},
        {" skip=1", kEnter, true},
        {" skip=0", kEnter, false},
        {" skip=0", kVideoEscape, false},
        {" skip=2", kEnter, false},
        {" skip=2", kVideoEscape, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.attribute) + " key " + std::to_string(c.key));
        BootVideo("[setonvideofinish handler=debugprint data=video-finished]\n"
                  "[video file=movie.mpg" +
                  std::string(c.attribute) + "]\n[var name=t.after data=1]\n");
        Frame();
        ASSERT_EQ(CVelisto::STATUS_VIDEO, m_core->GetStatus()) << Log();
        // The press takes one frame; the following frame is where the interpreter resumes after a
        // skip.
        Press(c.key);
        Frame();
        EXPECT_EQ(c.skips, m_core->GetStatus() != CVelisto::STATUS_VIDEO);
        EXPECT_EQ(!c.skips, m_core->GetStage().GetVideo().IsPlaying());
        EXPECT_EQ(c.skips ? "1" : "", Var("t.after"));
        EXPECT_EQ(c.skips ? "1" : "", Var("s.clickskip"));
        // A skip still fires the finish event.
        EXPECT_EQ(c.skips, Logged(kVideoFinished)) << Log();
    }
}

// The finish event belongs to the game that registered it: a restarted game's movie ends without it.
TEST_F(VideoTagsTest, ARestartForgetsTheFinishEvent)
{
    // On the first start the handler is registered and no movie plays. runs keeps its value across
    // Start(true), so on the second start the movie plays with no handler registered in that run.
    CVelisto& core = BootVideo("[if estimate=$runs<1][setonvideofinish handler=debugprint data=video-finished][/if]\n"
                               "[var name=runs data=$runs+1]\n"
                               "[if estimate=$runs>1][video file=movie.mpg][var name=t.after data=1][/if]\n[stop]\n");
    Frame();
    ASSERT_NE(CVelisto::STATUS_VIDEO, core.GetStatus()) << Log();
    // A false result from Start(true) counts as success.
    ASSERT_FALSE(core.Start(true));
    Frame();
    ASSERT_EQ(CVelisto::STATUS_VIDEO, core.GetStatus()) << Log();
    // Enter skips the movie, so the test does not wait out the full second.
    Press(kEnter);
    Frame();
    EXPECT_EQ("1", Var("t.after")) << Log();
    // The handler registered before the restart does not fire.
    EXPECT_FALSE(Logged(kVideoFinished)) << Log();
}

TEST_F(VideoTagsTest, AMovieThatCannotPlayIsReportedAndNotWaitedFor)
{
    // 4096 copies of one byte: a file that exists but holds no movie.
    WriteFileBytes(m_dir / "broken.mpg", std::string(4096, '\x5a'));
    for (const char* name : {"missing.mpg", "broken.mpg"}) {
        SCOPED_TRACE(name);
        BootVideo(std::string("[video file=") + name + "]\n[var name=t.after data=1]\n");
        Frame();
        // The script goes on at once; neither case enters the video state.
        EXPECT_NE(CVelisto::STATUS_VIDEO, m_core->GetStatus());
        EXPECT_EQ("1", Var("t.after"));
        // The report is the tag with its attribute quoted, then the load-failed message.
        EXPECT_TRUE(Logged(std::string("[video file=\"") + name + "\"] " + messages::kLoadFailed)) << Log();
        EXPECT_FALSE(m_core->GetStage().GetVideo().IsPlaying());
    }
}

TEST_F(VideoTagsTest, NothingPlaysDuringADebugFastForward)
{
    BootVideo("[video file=movie.mpg]\n[var name=t.after data=1]\n[var name=t.later data=1]\n");
    // With a skip target set, [video] is passed over. The status never becomes video, and the next
    // line runs within the same frame.
    m_core->GetDebugTags().SetSkipTarget(2);
    Frame();
    EXPECT_FALSE(m_core->GetStage().GetVideo().IsPlaying());
    EXPECT_NE(CVelisto::STATUS_VIDEO, m_core->GetStatus());
    EXPECT_EQ("1", Var("t.after"));
}

} // namespace
} // namespace velisto::test
