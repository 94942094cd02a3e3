// Frame animations on a fake clock: passes, loop counts, late advances, wraparound, dirty bits, drawing and clones.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/animation_layer.h"
#include "fakes/fake_clock.h"
#include "layer_fixture.h"

namespace velisto {
namespace {

// Writes its name into a shared log when drawn, with the matrix and alpha it was drawn with.
class CRecordingFrame : public CDisplayObject {
public:
    // Drives a CAnimationLayer with a fake clock. It checks which frame time key the layer shows,
    // how many loops it has left, what AddFrame hands back, how its dirty bits and drawing follow
    // the clock, and what its clones keep. The fixture owns three recording frames that append
    // their names to one shared log, so a test can see which frame was drawn and with which world
    // matrix and alpha. Build lays out a 300 ms pass and makes the first Advance, which starts the
    // animation clock; ShownAt then moves the fake clock to an offset from that start and advances
    // again. Frame runs the update pass, the draw pass and the commit, as one displayed frame
    // would.
    CRecordingFrame(std::vector<std::string>& log, std::string name) : m_log(log), m_name(std::move(name)) {}

    // Keeps the last world matrix and alpha, so a test can check what the animation layer passed
    // down to the frame it drew.
    void OnDraw(const CMatrix2D& world, float alpha, int) override
    {
        m_log.push_back(m_name);
        drawnWorld = world;
        drawnAlpha = alpha;
    }

    CMatrix2D drawnWorld;
    float drawnAlpha = 0.0f;

private:
    std::vector<std::string>& m_log;
    std::string m_name;
};

// Clock reading at the first advance; every offset used by Build and ShownAt is added to it.
constexpr std::uint32_t kStart = 5000;

class AnimationLayerTest : public ::testing::Test {
protected:
    std::shared_ptr<CRecordingFrame> MakeFrame(const std::string& name)
    {
        return std::make_shared<CRecordingFrame>(drawn, name);
    }

    // Frames at 0, 100 and 200 ms, the end of the pass at 300 ms; the clock starts at the first advance.
    void Build(int loops)
    {
        anim->SetFirstFrame(f0);
        anim->AddFrame(f100, 100);
        anim->AddFrame(f200, 200);
        // A null object marks the end of the pass: at 300 ms the animation goes back to time 0,
        // or, with no loop left, keeps showing the 200 ms frame.
        anim->AddFrame(nullptr, 300);
        // Counts extra passes: 2 plays three passes, 0 plays one, and -1 loops without end, as the
        // tests below show.
        anim->SetLoopCount(loops);
        clock.Set(kStart);
        // This advance fixes the start; the SetFirstFrame test shows the clock starts at the first
        // advance after the frames are set, so without it every expected key would shift.
        anim->Advance();
    }

    // The time key shown ms after the first advance.
    std::uint32_t ShownAt(std::uint32_t ms)
    {
        clock.Set(kStart + ms);
        anim->Advance();
        // GetCurrentTime is the time key of the frame shown, not the elapsed time: 250 ms after
        // the start it is 200.
        return anim->GetCurrentTime();
    }

    void Frame()
    {
        // Update pass, draw pass, then the commit that clears the bits those passes consumed.
        anim->Process(CMatrix2D(), 1.0f);
        anim->Draw(CMatrix2D(), 1.0f);
        anim->CommitDirty();
    }

    fakes::FakeClock clock{kStart};
    std::vector<std::string> drawn;
    std::shared_ptr<CRecordingFrame> f0 = MakeFrame("f0");
    std::shared_ptr<CRecordingFrame> f100 = MakeFrame("f100");
    std::shared_ptr<CRecordingFrame> f200 = MakeFrame("f200");
    std::shared_ptr<CAnimationLayer> anim = std::make_shared<CAnimationLayer>();
};

TEST_F(AnimationLayerTest, TwoLoopsPlayThreePassesThenHoldTheLastFrame)
{
    Build(2);
    const struct Step {
        const char* name;
        std::uint32_t ms, shown;
        int loopsLeft;
    } steps[] = {
        {"start", 0, 0, 2},
        {"just before the second frame", 99, 0, 2},
        {"second frame", 100, 100, 2},
        {"third frame", 250, 200, 2},
        {"second pass", 300, 0, 1},
        {"second pass, second frame", 450, 100, 1},
        {"third pass", 600, 0, 0},
        {"end of the third pass", 899, 200, 0},
        {"end entry with no loop left", 900, 200, 0},
        {"a minute later", 60000, 200, 0},
    };
    // Steps build on each other: at 300 ms a pass ends and the loop count drops from 2 to 1, at
    // 600 ms it drops to 0, and at 900 ms, with no loop left, the end entry holds the 200 ms frame
    // for good.
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(s.shown, ShownAt(s.ms));
        EXPECT_EQ(s.loopsLeft, anim->GetLoopCount());
    }
}

TEST_F(AnimationLayerTest, LateAdvancesKeepPassesInStep)
{
    const struct Case {
        const char* name;
        int loops;
        std::uint32_t lateMs, shown;
        int loopsLeft;
        std::uint32_t nextMs, nextShown;
    } cases[] = {
        {"endless, 650 ms: first frame of the third pass", -1, 650, 0, -1, 700, 100},
        {"endless, just before the fourth pass", -1, 899, 200, -1, 900, 0},
        {"two loops, 650 ms", 2, 650, 0, 0, 850, 200},
        {"one loop, 1000 ms: held after two passes", 1, 1000, 200, 0, 1300, 200},
        {"no loop, 299 ms", 0, 299, 200, 0, 300, 200},
    };
    // The clock jumps straight from the start to lateMs, so every pass boundary crossed counts at
    // once. With two loops, 650 ms crosses 300 and 600, leaving 0 loops and 50 ms into the third
    // pass, which shows key 0. With one loop, 1000 ms ends after two passes and holds 200.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Build calls SetFirstFrame, which clears the previous case's frames and loop count, and
        // it restarts the clock at kStart.
        Build(c.loops);
        EXPECT_EQ(c.shown, ShownAt(c.lateMs));
        EXPECT_EQ(c.loopsLeft, anim->GetLoopCount());
        EXPECT_EQ(c.nextShown, ShownAt(c.nextMs));
    }
}

TEST_F(AnimationLayerTest, LongPauseOverAShortEndlessPassEnds)
{
    // 2 ms passes after a pause of almost the whole clock range: one walk per pass would take ages.
    anim->SetFirstFrame(f0);
    // One millisecond per frame and an end at 2 ms give a 2 ms endless pass.
    anim->AddFrame(f100, 1);
    anim->AddFrame(nullptr, 2);
    clock.Set(kStart);
    anim->Advance();
    // 4000000000 ms is a whole number of 2 ms passes, so the first frame shows; 1 ms later the
    // second one does, and the count stays endless.
    EXPECT_EQ(0u, ShownAt(4000000000u));
    EXPECT_EQ(1u, ShownAt(4000000001u));
    EXPECT_EQ(-1, anim->GetLoopCount());
}

TEST_F(AnimationLayerTest, PassesRunAcrossTheClockWrap)
{
    // The clock wraps 300 ms after the start, exactly where the second pass begins.
    const std::uint32_t start = 0u - 300u;
    anim->SetFirstFrame(f0);
    anim->AddFrame(f100, 100);
    anim->AddFrame(f200, 200);
    anim->AddFrame(nullptr, 300);
    // start is 2^32 - 300, so at 300 ms the clock reads 0 and at 399 ms it reads 99. The expected
    // keys match elapsed times taken modulo 2^32 (99 - start = 399), with the second pass starting
    // at a clock reading of exactly 0.
    const struct Step {
        const char* name;
        std::uint32_t ms, shown;
    } steps[] = {
        {"start", 0, 0},
        {"before the wrap", 250, 200},
        {"wrap: second pass starts at time 0", 300, 0},
        {"start time 0 is not a new start", 399, 0},
        {"second frame of the second pass", 400, 100},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        // There is no Build here, so the advance of the first step starts the clock, and the loop
        // count stays at the endless value SetFirstFrame leaves.
        clock.Set(start + s.ms);
        anim->Advance();
        EXPECT_EQ(s.shown, anim->GetCurrentTime());
    }
}

TEST_F(AnimationLayerTest, WithoutAnEndTheLastFrameStays)
{
    anim->SetFirstFrame(f0);
    anim->AddFrame(f100, 100);
    clock.Set(kStart);
    anim->Advance();
    EXPECT_TRUE(anim->HasNextFrame());
    EXPECT_EQ(100u, ShownAt(100));
    // With no null end entry, nothing follows the 100 ms frame, so once it is reached it stays
    // shown.
    EXPECT_FALSE(anim->HasNextFrame());
    EXPECT_EQ(100u, ShownAt(100000));
    EXPECT_EQ(f100, anim->GetCurrentFrame());
}

TEST_F(AnimationLayerTest, HasNextFrameIsFalseBeforeTheEnd)
{
    Build(-1);
    EXPECT_TRUE(anim->HasNextFrame());
    ShownAt(100);
    EXPECT_TRUE(anim->HasNextFrame());
    ShownAt(200);
    // After the 200 ms frame only the end entry and the loop remain, and neither counts as a next
    // frame, even though the endless loop shows f0 again at 300 ms.
    EXPECT_FALSE(anim->HasNextFrame());
}

TEST_F(AnimationLayerTest, AddFrameReportsTheFrameItLetGo)
{
    const auto other = MakeFrame("other");
    anim->SetFirstFrame(f0);
    const struct Case {
        const char* name;
        std::shared_ptr<IDisplayObject> object;
        std::uint32_t time;
        std::shared_ptr<IDisplayObject> dropped;
    } cases[] = {
        {"time 0 is ignored", other, 0, other},       {"a new time", f100, 100, nullptr},
        {"the same frame again", f100, 100, nullptr}, {"replacing a frame", other, 100, f100},
        {"an end over a frame", nullptr, 100, other}, {"an end at a new time", nullptr, 300, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // AddFrame returns what it did not keep. An object refused at time 0 comes back itself, a
        // replaced object comes back as the old one, and a new time or the same object again gives
        // null.
        EXPECT_EQ(c.dropped, anim->AddFrame(c.object, c.time));
    }
    // Keys 0, 100 and 300 remain; the null entries at 100 and 300 are end markers.
    const CAnimationLayer::TFrames& frames = anim->GetFrames();
    ASSERT_EQ(3u, frames.size());
    EXPECT_EQ(f0, frames.at(0));
    EXPECT_FALSE(frames.at(100));
    EXPECT_FALSE(frames.at(300));
}

TEST_F(AnimationLayerTest, SetFirstFrameStartsAfresh)
{
    Build(2);
    clock.Set(kStart + 650);
    Frame();
    // Naming the base GetDirty reads the settled bits without calling the layer's own GetDirty,
    // which the next test shows can move the animation on.
    ASSERT_EQ(0, anim->CDisplayObject::GetDirty());
    anim->SetFirstFrame(f200);
    EXPECT_EQ(1u, anim->GetFrames().size());
    EXPECT_EQ(-1, anim->GetLoopCount());
    EXPECT_EQ(0u, anim->GetCurrentTime());
    EXPECT_EQ(IDisplayObject::DIRTY_APPEARANCE, anim->CDisplayObject::GetDirty());

    // The clock restarts at the next advance, not at the first one.
    anim->AddFrame(f100, 100);
    // The old start at kStart no longer counts: 10000 ms later the first frame is still shown, and
    // the 100 ms frame appears only 100 ms after this advance.
    EXPECT_EQ(0u, ShownAt(10000));
    EXPECT_EQ(0u, ShownAt(10099));
    EXPECT_EQ(100u, ShownAt(10100));
}

TEST_F(AnimationLayerTest, AskingForDirtyBitsMovesTheAnimationOn)
{
    Build(-1);
    Frame();
    EXPECT_EQ(0, anim->GetDirty()) << "a drawn frame settles its own bits too";

    clock.Set(kStart + 100);
    // Asking for the bits advances to the 100 ms frame and reports that change.
    EXPECT_TRUE(anim->GetDirty() & IDisplayObject::DIRTY_APPEARANCE);
    EXPECT_EQ(100u, anim->GetCurrentTime());

    // While a frame change is unseen the question does not move it further; drawing does.
    clock.Set(kStart + 200);
    anim->GetDirty();
    EXPECT_EQ(100u, anim->GetCurrentTime());
    Frame();
    EXPECT_EQ(200u, anim->GetCurrentTime());
    EXPECT_EQ(0, anim->GetDirty());

    f200->SetX(4.0f);
    // A change inside the frame now shown comes up through the layer's GetDirty as that same bit.
    EXPECT_EQ(IDisplayObject::DIRTY_TRANSFORM, anim->GetDirty()) << "the shown frame's own change";
}

TEST_F(AnimationLayerTest, DrawsOnlyTheCurrentFrameAsAChild)
{
    Build(-1);
    anim->SetX(30.0f);
    anim->SetAlpha(0.5f);
    // No Advance is called, yet the draw at 120 ms shows f100: drawing moves the clock on by
    // itself.
    anim->Draw(CMatrix2D(), 0.8f);
    clock.Set(kStart + 120);
    anim->Draw(CMatrix2D(), 0.8f);
    EXPECT_EQ((std::vector<std::string>{"f0", "f100"}), drawn);
    // The frame is drawn as a child: its world carries the layer's 30 px offset, and its alpha is
    // 0.5 × 0.8 = 0.4.
    EXPECT_FLOAT_EQ(30.0f, f100->drawnWorld.tx);
    EXPECT_FLOAT_EQ(0.4f, f100->drawnAlpha);
}

TEST_F(AnimationLayerTest, SizeIsThatOfTheFirstFrame)
{
    anim->SetX(3.0f);
    anim->SetY(4.0f);
    // With no first frame the size is 0, and right and bottom equal the layer's own x and y.
    EXPECT_EQ(0.0f, anim->GetWidth());
    EXPECT_EQ(0.0f, anim->GetHeight());
    EXPECT_EQ(3.0f, anim->GetRight());
    EXPECT_EQ(4.0f, anim->GetBottom());

    const auto screen = test::MakeScreen(64, 64);
    ASSERT_TRUE(screen);
    const auto layer = test::MakeLayer(screen);
    layer->SetSurface(test::MakeImage(20, 10, ISurface::PIXEL_BITS_BGRA32, [](int, int) { return 0xFF000000; }));
    layer->SetX(5.0f);
    layer->SetY(7.0f);
    anim->SetFirstFrame(layer);
    anim->AddFrame(f100, 100);
    // Size and edges come from the first frame alone, inclusive and in its own position: right is
    // 5 + 20 - 1 = 24 and bottom is 7 + 10 - 1 = 16. The layer's own 3, 4 offset and the later
    // f100 do not enter.
    EXPECT_EQ(20.0f, anim->GetWidth());
    EXPECT_EQ(10.0f, anim->GetHeight());
    EXPECT_EQ(24.0f, anim->GetRight());
    EXPECT_EQ(16.0f, anim->GetBottom());
}

TEST_F(AnimationLayerTest, CloneSharesFramesAndCopiesTheClock)
{
    Build(2);
    ShownAt(350);
    anim->SetX(9.0f);
    // At 350 ms the original is 50 ms into its second pass, so the clone should carry loop count
    // 1, time 0, the same frame objects and x 9.
    const auto copy = std::dynamic_pointer_cast<CAnimationLayer>(anim->Clone(true));
    ASSERT_TRUE(copy);
    EXPECT_EQ(anim->GetFrames(), copy->GetFrames());
    EXPECT_EQ(1, copy->GetLoopCount());
    EXPECT_EQ(0u, copy->GetCurrentTime());
    EXPECT_EQ(9.0f, copy->GetX());

    clock.Set(kStart + 450);
    // The clone advances on its own: at 450 ms it is 150 ms into the pass that began at 300, so it
    // shows 100, while the original, not advanced, still shows 0.
    copy->Advance();
    EXPECT_EQ(100u, copy->GetCurrentTime()) << "the clone keeps the original's start";
    EXPECT_EQ(0u, anim->GetCurrentTime());

    // Clone(false) gives a fresh layer: no frames, an endless count and the default position.
    const auto bare = std::dynamic_pointer_cast<CAnimationLayer>(anim->Clone(false));
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->GetFrames().empty());
    EXPECT_EQ(-1, bare->GetLoopCount());
    EXPECT_EQ(0.0f, bare->GetX());
}

} // namespace
} // namespace velisto
