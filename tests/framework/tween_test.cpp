// Tweens: easing curves, timelines with delay, loops, yoyo legs and late frames, queues and the registry.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "framework/tween.h"

namespace velisto {
namespace {

// Each row gives a curve's expected value at one time for begin 0, change 100 and duration 1000.
// For example, easein_quad at t = 500 is 100 * 0.5^2 = 25, and easeinout_quad at t = 250 is 50 *
// (2 * 0.25)^2 = 12.5.
TEST(EasingTest, CurvesAtKnownPoints)
{
    // b = 0, c = 100, d = 1000; values from the textbook forms of each curve.
    const struct {
        const char* name;
        double t, value;
    } cases[] = {
        {"linear", 250, 25},
        {"easein_quad", 500, 25},
        {"easeout_quad", 500, 75},
        {"easeinout_quad", 250, 12.5},
        {"easeinout_quad", 750, 87.5},
        {"easein_cubic", 500, 12.5},
        {"easeout_cubic", 500, 87.5},
        {"easeinout_cubic", 250, 6.25},
        {"easein_quart", 500, 6.25},
        {"easeout_quart", 500, 93.75},
        {"easeinout_quart", 750, 96.875},
        {"easein_quint", 500, 3.125},
        {"easeout_quint", 500, 96.875},
        {"easeinout_quint", 250, 1.5625},
        {"easein_expo", 500, 3.125},
        {"easeout_expo", 500, 96.875},
        {"easeinout_expo", 250, 1.5625},
        {"easein_circ", 500, 13.397459621556135},
        {"easeout_circ", 500, 86.602540378443864},
        {"easeinout_circ", 250, 6.6987298107780677},
        {"easein_sine", 500, 29.289321881345245},
        {"easeout_sine", 500, 70.710678118654752},
        {"easeinout_sine", 250, 14.644660940672622},
        {"easein_back", 500, -8.7697501},
        {"easeout_back", 500, 108.7697501},
        {"easein_elastic", 500, -1.5625},
        {"easeout_elastic", 500, 101.5625},
        {"easein_bounce", 900, 92.4375},
        {"easeout_bounce", 100, 7.5625},
        {"easeout_bounce", 500, 76.5625},
        {"easeinout_bounce", 250, 11.71875},
    };
    for (const auto& c : cases) {
        // ASSERT_GE leaves the whole test on an unknown name, so Ease is never reached with the -1
        // that FindEase returns for it.
        const int ease = FindEase(c.name);
        ASSERT_GE(ease, 0) << c.name;
        // The 2e-5 tolerance also covers the back-curve rows, whose expected values are written to
        // only seven decimals.
        EXPECT_NEAR(c.value, Ease(ease, c.t, 0, 100, 1000), 2e-5) << c.name << " at " << c.t;
    }
}

TEST(EasingTest, EveryCurveRunsFromStartToEnd)
{
    // Every index below EASE_COUNT must give begin at t = 0 and begin + change at t = duration.
    // With 20 and 80 over 400 ms, those are 20 and 100.
    for (int ease = 0; ease < EASE_COUNT; ++ease) {
        SCOPED_TRACE(GetEaseName(ease));
        EXPECT_NEAR(20.0, Ease(ease, 0, 20, 80, 400), 1e-4);
        EXPECT_NEAR(100.0, Ease(ease, 400, 20, 80, 400), 1e-4);
    }
}

TEST(EasingTest, InOutCurvesPassTheMiddleAtHalfTime)
{
    // Stepping by three from 3 visits the in-out slot of each family. Each must pass begin +
    // change / 2 = 20 + 40 = 60 at half the duration.
    for (int ease = 3; ease < EASE_COUNT; ease += 3) {
        EXPECT_NEAR(60.0, Ease(ease, 200, 20, 80, 400), 1e-4) << GetEaseName(ease);
    }
}

TEST(EasingTest, NumbersOutsideTheTableAreLinear)
{
    // An index below zero or past the last curve falls back to linear, which gives 25 at t = 250.
    EXPECT_DOUBLE_EQ(25.0, Ease(-1, 250, 0, 100, 1000));
    EXPECT_DOUBLE_EQ(25.0, Ease(31, 250, 0, 100, 1000));
    // Linear takes index 0 and each family takes three slots (in, out, in-out), so bounce fills 28
    // to 30 and index 29 is its out curve.
    EXPECT_STREQ("easeout_bounce", GetEaseName(29));
    EXPECT_EQ(-1, FindEase("easeout_nothing"));
}

// One Update call: the tick passed in, the value the setter must have received by then, and the
// expected return of Update (true once the tween is done).
struct Frame {
    std::uint32_t now;
    float value;
    bool finished;
};

// Tween settings for one timeline, plus the frames fed to it in order; every case runs a float
// from 0 to 100.
struct TimelineCase {
    const char* name;
    int duration, delay, loops, yoyo, loopDelay;
    std::vector<Frame> frames;
};

// The first Update fixes the start time, and the delay and legs count from it. In "loops before
// yoyo", loops = 2 gives three forward legs that each restart at 0 (1100, 1200), then the yoyo leg
// returns from 100 at 1300 to 0 at 1400.
TEST(TweenTest, TimelinesWithDelayLoopsYoyoAndLateFrames)
{
    // A frame that overruns a leg carries the excess: 2030 is 30 ms into the second leg, so the
    // value is 3. A frame past a whole leg restarts it after the loop delay instead: 3500 + 200,
    // then 50 at 4200. Across the wrap, the start is 2^32 - 500, so 0xFFFFFFFF is 499 ms in (49.9)
    // and 250 is 750 ms in (75).
    const TimelineCase cases[] = {
        {"delay then linear",
         1000,
         500,
         0,
         0,
         0,
         {{10000, 0, false}, {10500, 0, false}, {11000, 50, false}, {11499, 99.9f, false}, {11500, 100, true}}},
        {"yoyo comes back",
         1000,
         0,
         0,
         1,
         0,
         {{1000, 0, false}, {1500, 50, false}, {2000, 100, false}, {2250, 75, false}, {3000, 0, true}}},
        {"loops before yoyo",
         100,
         0,
         2,
         1,
         0,
         {{1000, 0, false},
          {1050, 50, false},
          {1100, 0, false},
          {1150, 50, false},
          {1200, 0, false},
          {1250, 50, false},
          {1300, 100, false},
          {1350, 50, false},
          {1400, 0, true}}},
        {"late frame carries into the next leg",
         1000,
         0,
         1,
         0,
         0,
         {{1000, 0, false}, {2030, 3, false}, {3100, 100, true}}},
        {"a missed leg restarts after the loop delay",
         1000,
         0,
         1,
         0,
         200,
         {{1000, 0, false}, {3500, 0, false}, {3700, 0, false}, {4200, 50, false}, {4700, 100, true}}},
        {"zero duration ends on the next frame", 0, 0, 0, 0, 0, {{1000, 0, false}, {1001, 100, true}}},
        {"times across the clock wrap",
         1000,
         0,
         0,
         0,
         0,
         {{0xFFFFFE0Cu, 0, false}, {0xFFFFFFFFu, 49.9f, false}, {250, 75, false}, {300, 80, false}, {500, 100, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        float value = -1.0f;
        int finishCalls = 0;
        TTween<float> tween([&](float v) { value = v; }, 0.0f, 100.0f, c.duration, c.delay);
        tween.SetLoops(c.loops);
        tween.SetYoyo(c.yoyo);
        tween.SetLoopDelay(c.loopDelay);
        tween.SetOnFinish([&] { ++finishCalls; });
        for (const auto& f : c.frames) {
            EXPECT_EQ(f.finished, tween.Update(f.now)) << "at " << f.now;
            EXPECT_NEAR(f.value, value, 0.01) << "at " << f.now;
        }
        // The finish callback fires exactly once. A further Update after the end still returns
        // true without calling it again.
        EXPECT_EQ(1, finishCalls);
        EXPECT_TRUE(tween.Update(c.frames.back().now + 1));
        EXPECT_EQ(1, finishCalls);
    }
}

// After 300 ms of a 1000 ms tween, Finish jumps to where the whole timeline would end. An odd yoyo
// count ends on a return leg at 0; an even count, or endless loops or yoyo, ends at 100. Stop
// keeps the current 30 and fires nothing.
TEST(TweenTest, FinishAndStop)
{
    const struct {
        const char* name;
        int loops, yoyo;
        bool stop;
        float value;
        int finishCalls;
    } cases[] = {
        {"endless loops finish at the end", -1, 0, false, 100, 1},
        {"odd yoyo finishes at the start", 0, 1, false, 0, 1},
        {"even yoyo finishes at the end", 0, 2, false, 100, 1},
        {"endless yoyo finishes at the end", 0, -1, false, 100, 1},
        {"stop sets nothing", -1, 0, true, 30, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        float value = -1.0f;
        int finishCalls = 0;
        TTween<float> tween([&](float v) { value = v; }, 0.0f, 100.0f, 1000, 0);
        tween.SetLoops(c.loops);
        tween.SetYoyo(c.yoyo);
        tween.SetOnFinish([&] { ++finishCalls; });
        tween.Update(1000);
        tween.Update(1300);
        if (c.stop)
            tween.Stop();
        else
            tween.Finish();
        // A second Finish, after either Finish or Stop, must neither set a value nor fire the
        // callback again.
        tween.Finish();
        EXPECT_FLOAT_EQ(c.value, value);
        EXPECT_EQ(c.finishCalls, finishCalls);
        // Both Finish and Stop leave the tween done, so the next Update reports true.
        EXPECT_TRUE(tween.Update(1400));
    }
}

// Int values are truncated, not rounded or floored. 1990 is 99% of the way, so 9.9 becomes 9, and
// going down, -9.9 becomes -9 rather than -10.
TEST(TweenTest, IntTweenTruncatesTowardZero)
{
    int value = -1;
    TTween<int> up([&](int v) { value = v; }, 0, 10, 1000, 0);
    up.Update(1000);
    up.Update(1500);
    EXPECT_EQ(5, value);
    up.Update(1990);
    EXPECT_EQ(9, value);

    TTween<int> down([&](int v) { value = v; }, 0, -10, 1000, 0);
    down.Update(1000);
    down.Update(1990);
    EXPECT_EQ(-9, value);

    TTween<int> huge([&](int v) { value = v; }, 0, 2147483647, 1000, 0);
    huge.SetEase(FindEase("easeout_back"));
    huge.Update(1000);
    huge.Update(1500);
    // At half time easeout_back overshoots to about 1.088 times the change, which no int can hold,
    // so the result is clamped to INT_MAX.
    EXPECT_EQ(2147483647, value) << "an overshoot no int holds is clamped";
}

// Each tween runs 100 ms. At 1100, tween 1 ends on 10, and tween 2 gets its first Update in the
// same frame, logging 10. At 1150 tween 2 is 50 ms in, so it logs 15. At 1200 it ends, and Update
// returns true with the queue empty.
TEST(TweenQueueTest, RunsTweensInTurnAndStartsTheNextInTheSameFrame)
{
    std::vector<std::pair<int, float>> log;
    auto make = [&](int which, float from, float to) {
        return std::make_unique<TTween<float>>([&log, which](float v) { log.emplace_back(which, v); }, from, to, 100,
                                               0);
    };
    CTweenQueue queue;
    queue.Add(make(1, 0, 10));
    queue.Add(make(2, 10, 20));
    EXPECT_FALSE(queue.Update(1000));
    EXPECT_FALSE(queue.Update(1100));
    const std::vector<std::pair<int, float>> expected = {{1, 0}, {1, 10}, {2, 10}};
    EXPECT_EQ(expected, log);
    EXPECT_FALSE(queue.Update(1150));
    EXPECT_EQ(std::make_pair(2, 15.0f), log.back());
    EXPECT_TRUE(queue.Update(1200));
    EXPECT_TRUE(queue.IsEmpty());

    log.clear();
    queue.Add(make(3, 0, 5));
    queue.Add(make(4, 5, 7));
    // Finish jumps every queued tween to its end in order, even ones never updated, so the next
    // Update reports done.
    queue.Finish();
    const std::vector<std::pair<int, float>> finished = {{3, 5}, {4, 7}};
    EXPECT_EQ(finished, log);
    EXPECT_TRUE(queue.Update(1300));
}

using TweenRegistryTest = ::testing::Test;

// The 100 ms tween starts at tick 1000 and ends at 1100 on 1.0. The registry then drops it, so
// FindTween gives nullptr, and FinishTween on that id or an unused one must do nothing.
TEST_F(TweenRegistryTest, OwnsTweensUntilTheyFinish)
{
    float value = 0.0f;
    const int first = RegisterTween(std::make_unique<TTween<float>>([&](float v) { value = v; }, 0.0f, 1.0f, 100, 0));
    EXPECT_EQ(1, first);
    EXPECT_NE(nullptr, FindTween(first));
    TickTweens(1000);
    TickTweens(1100);
    EXPECT_FLOAT_EQ(1.0f, value);
    EXPECT_EQ(nullptr, FindTween(first));
    FinishTween(first);
    FinishTween(12345);
    // Id 1 is not reused at once; the next registration gets 2.
    EXPECT_EQ(2, RegisterTween(std::make_unique<CTweenQueue>()));
}

// The outer setter registers a tween during TickTweens(5000). It gets id 2 and is findable while
// pending, but it is not updated until the next tick. The registered guard stops a second
// registration at 5010.
TEST_F(TweenRegistryTest, TweensRegisteredDuringATickStartInTheNextOne)
{
    int registered = 0;
    int innerUpdates = 0;
    auto outer = std::make_unique<TTween<int>>(
        [&](int) {
            if (registered) return;
            registered = RegisterTween(std::make_unique<TTween<int>>([&](int) { ++innerUpdates; }, 0, 1, 1000, 0));
            EXPECT_NE(nullptr, FindTween(registered)) << "found while pending";
        },
        0, 1, 1000, 0);
    RegisterTween(std::move(outer));
    TickTweens(5000);
    EXPECT_EQ(2, registered);
    EXPECT_EQ(0, innerUpdates);
    TickTweens(5010);
    EXPECT_EQ(1, innerUpdates);
    EXPECT_NE(nullptr, FindTween(registered));
}

// The 10 ms tween ends at tick 200, and its finish callback clears the registry in the middle of
// the tick. The other tween (id 2) goes with it, and ids start again at 1.
TEST_F(TweenRegistryTest, FinishCallbackMayClearTheRegistry)
{
    auto tween = std::make_unique<TTween<float>>([](float) {}, 0.0f, 1.0f, 10, 0);
    tween->SetOnFinish([] { ClearTweenRegistry(); });
    RegisterTween(std::move(tween));
    RegisterTween(std::make_unique<TTween<float>>([](float) {}, 0.0f, 1.0f, 1000, 0));
    TickTweens(100);
    TickTweens(200);
    EXPECT_EQ(nullptr, FindTween(2));
    EXPECT_EQ(1, RegisterTween(std::make_unique<CTweenQueue>()));
}

} // namespace
} // namespace velisto
