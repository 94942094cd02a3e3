// Frame pacer: steady pacing, late frames, the one-second restart and free run, on a fake clock.
#include "fakes/fake_clock.h"
#include "framework/fps.h"

#include <gtest/gtest.h>

#include <vector>

namespace velisto {
namespace {

// The sleeper stands in for real sleeping: it records each requested wait and advances the fake
// clock by that amount plus `oversleep`, so pacing runs instantly and gives the same result every
// run. The lambda captures `this`, so a fixture must stay where it was built while `fps` can still
// call it.
struct PacerFixture {
    explicit PacerFixture(std::uint32_t start = 1000) : clock(start)
    {
        fps.SetSleeper([this](std::uint32_t ms) {
            sleeps.push_back(ms);
            clock.Advance(ms + oversleep);
        });
    }
    fakes::FakeClock clock;
    CFps fps{60};
    std::vector<std::uint32_t> sleeps;
    // Extra milliseconds added to every sleep, to model a sleep that returns late.
    std::uint32_t oversleep = 0;
};

TEST(FpsTest, SteadyFramesStart16Or17MsApartAndAverageTheRate)
{
    // The second start lies 1024 ms below the top of the 32-bit clock. Gaps are taken by unsigned
    // subtraction, so they stay correct near the top of the range.
    for (std::uint32_t start : {1000u, 0xFFFFFC00u}) {
        PacerFixture f(start);
        f.fps.Wait();
        EXPECT_TRUE(f.sleeps.empty()) << "the first frame is not paced";
        std::uint32_t previous = f.fps.GetNow();
        const std::uint32_t first = previous;
        for (int frame = 0; frame < 60; ++frame) {
            // With 3 ms of work, the pacer must sleep 13 or 14 ms. The period is 1000 / 60 = 16.67
            // ms, and its fraction is carried from frame to frame, so the gaps mix 16 and 17 and
            // sixty of them add up to one second.
            f.clock.Advance(3); // the frame's own work
            f.fps.Wait();
            const std::uint32_t gap = f.fps.GetNow() - previous;
            EXPECT_TRUE(gap == 16 || gap == 17) << "gap " << gap << " at frame " << frame;
            EXPECT_FALSE(f.fps.IsLate());
            previous = f.fps.GetNow();
        }
        // Float rounding of the carried rest may leave the last millisecond to the next frame.
        EXPECT_NEAR(static_cast<double>(previous - first), 1000.0, 1.0) << "60 frames take one second";
    }
}

// Each sleep overshoots by 2 ms. The total stays within 1000 to 1002 ms only if each overshoot is
// taken off the next sleep; if it built up instead, 60 frames would take about 1120 ms.
TEST(FpsTest, OversleepIsCarriedIntoTheNextFrame)
{
    PacerFixture f;
    f.oversleep = 2;
    f.fps.Wait();
    const std::uint32_t first = f.fps.GetNow();
    for (int frame = 0; frame < 60; ++frame) f.fps.Wait();
    const std::uint32_t total = f.fps.GetNow() - first;
    EXPECT_GE(total, 1000u);
    EXPECT_LE(total, 1002u);
}

// 30 ms is more than one 16.67 ms period, so Wait neither sleeps nor moves the frame start; it
// flags the frame late and keeps one period as the remainder.
TEST(FpsTest, LateFrameSkipsAndKeepsItsStart)
{
    PacerFixture f;
    f.fps.Wait();
    const std::uint32_t start = f.fps.GetFrameStart();
    f.clock.Advance(30);
    f.fps.Wait();
    EXPECT_TRUE(f.fps.IsLate());
    EXPECT_EQ(f.fps.GetFrameStart(), start);
    EXPECT_NEAR(f.fps.GetRemainder(), 1000.0f / 60.0f, 1e-3f);
    EXPECT_TRUE(f.sleeps.empty());

    // The next frame has two periods from the same start: 33.3 ms, 30 + 1 spent.
    f.clock.Advance(1);
    f.fps.Wait();
    EXPECT_FALSE(f.fps.IsLate());
    // 33.33 - 31 = 2.33 ms left, truncated to a 2 ms sleep; the frame start then moves by the
    // whole 33 ms.
    ASSERT_EQ(f.sleeps.size(), 1u);
    EXPECT_EQ(f.sleeps[0], 2u);
    EXPECT_EQ(f.fps.GetFrameStart(), start + 33);
}

// A stall of 1000 ms or more restarts pacing: the frame start becomes the current time and the
// remainder 0. At 999 ms the frame only counts as late.
TEST(FpsTest, StallOfOneSecondRestartsPacing)
{
    struct Case {
        const char* name;
        std::uint32_t stall;
        bool restarted;
    };
    for (const Case c : {Case{"999 ms is late", 999, false}, Case{"1000 ms restarts", 1000, true},
                         Case{"an hour restarts", 3600000, true}}) {
        PacerFixture f;
        f.fps.Wait();
        f.clock.Advance(c.stall);
        f.fps.Wait();
        EXPECT_EQ(f.fps.IsLate(), !c.restarted) << c.name;
        EXPECT_EQ(f.fps.GetFrameStart() == f.clock.Now(), c.restarted) << c.name;
        if (c.restarted) {
            EXPECT_EQ(f.fps.GetRemainder(), 0.0f) << c.name;
        }
    }
}

// In free run, Wait returns at once even after 40 ms frames and never flags late. Once free run
// ends, the next paced Wait is treated like a first frame, with no sleep and no late flag.
TEST(FpsTest, FreeRunNeverWaitsAndTheNextPacedFrameStartsAfresh)
{
    PacerFixture f;
    f.fps.Wait();
    f.fps.SetFreeRun(true);
    for (int i = 0; i < 5; ++i) {
        f.clock.Advance(40);
        f.fps.Wait();
        EXPECT_FALSE(f.fps.IsLate());
    }
    EXPECT_TRUE(f.sleeps.empty());
    f.fps.SetFreeRun(false);
    f.clock.Advance(40);
    f.fps.Wait();
    EXPECT_FALSE(f.fps.IsLate()) << "frame start 0: unpaced";
    EXPECT_TRUE(f.sleeps.empty());
}

// A rate of 0 gives 60 only at construction; SetFps(0) later keeps the current rate. The period is
// 1000 / rate in float milliseconds, so 33.33 for 30.
TEST(FpsTest, RateZeroMeansSixtyAtFirstAndKeepsTheRateOnReset)
{
    CFps fps(0);
    EXPECT_EQ(fps.GetRate(), 60u);
    fps.SetFps(30);
    EXPECT_NEAR(fps.GetPeriod(), 1000.0f / 30.0f, 1e-4f);
    fps.SetFps(0);
    EXPECT_EQ(fps.GetRate(), 30u);
}

} // namespace
} // namespace velisto
