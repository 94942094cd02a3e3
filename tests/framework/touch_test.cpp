// Touch: finger tracks, gesture recognition, gesture keys, and touch messages from the window.
#include "fakes/fake_clock.h"
#include "fakes/fake_key_source.h"
#include "framework/input.h"
#include "framework/touch.h"
#include "framework/window.h"
#include "platform/window_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velisto {
namespace {

// Each override appends a word to events, so a gesture sequence reads as one string such as
// "count1 drag flick1".
class RecordingTouch : public CMultiTouchBase {
public:
    std::string events;

protected:
    void OnTouchCount(int count) override { Add("count" + std::to_string(count)); }
    void OnLongPress() override { Add("long"); }
    void OnDrag() override { Add("drag"); }
    void OnTouchEnd(int count) override { Add("end" + std::to_string(count)); }
    void OnFlick(int direction, const TouchSample&) override { Add("flick" + std::to_string(direction)); }

private:
    // The separator goes only between words, so a single event has no leading space.
    void Add(const std::string& event) { events += (events.empty() ? "" : " ") + event; }
};

// D down, M move, U up, P per-frame update (long press), X cancel all; times from 5000.
struct Step {
    char op;
    int id;
    int x, y;
    std::uint32_t t;
};

void Play(RecordingTouch& touch, fakes::FakeClock& clock, const std::vector<Step>& steps)
{
    for (const Step& s : steps) {
        // Update takes no time argument and reads the clock, so the clock is set to the step's
        // time before every step.
        const std::uint32_t t = 5000 + s.t;
        clock.Set(t);
        const TPoint<int> p(s.x, s.y);
        switch (s.op) {
        case 'D': touch.TouchDown(s.id, p, t); break;
        case 'M': touch.TouchMove(s.id, p, t); break;
        case 'U': touch.TouchUp(s.id, p, t); break;
        case 'P': touch.Update(); break;
        case 'X': touch.CancelAll(); break;
        default: break;
        }
    }
}

TEST(TouchGestureTest, SequencesProduceTheirGestures)
{
    struct Case {
        const char* name;
        int flickThreshold;
        int maxTouches;
        std::vector<Step> steps;
        const char* events;
    };
    // A second finger counts only below 500 ms after the first, and a late one's up reports
    // nothing. A flick needs moves, a lift at 150 ms rather than 600 ms, and a distance above the
    // threshold: exactly 40 is none. Directions read 0 up, 1 right, 2 down, 3 left; dx -60 and dy
    // -45 is left because the horizontal part is larger, while equal parts go vertical.
    const Case cases[] = {
        {"tap", 40, -1, {{'D', 1, 100, 100, 0}, {'U', 1, 100, 100, 50}}, "count1 end1"},
        {"second finger within 499 ms makes a two-finger touch",
         40,
         -1,
         {{'D', 1, 100, 100, 0}, {'D', 2, 200, 100, 499}, {'U', 1, 0, 0, 600}, {'U', 2, 0, 0, 650}},
         "count1 count2 end2"},
        {"second finger after 499 ms stays a one-finger touch",
         40,
         -1,
         {{'D', 1, 100, 100, 0}, {'D', 2, 200, 100, 500}, {'U', 2, 0, 0, 600}, {'U', 1, 0, 0, 700}},
         "count1 end1"},
        {"three fingers",
         40,
         -1,
         {{'D', 1, 0, 0, 0}, {'D', 2, 0, 0, 10}, {'D', 3, 0, 0, 20}, {'X', 0, 0, 0, 30}},
         "count1 count2 count3 end3"},
        {"swipe right within 500 ms flicks right",
         40,
         -1,
         {{'D', 1, 100, 100, 0}, {'M', 1, 150, 100, 50}, {'M', 1, 200, 100, 100}, {'U', 1, 200, 100, 150}},
         "count1 drag drag flick1"},
        {"the same swipe over 600 ms ends normally",
         40,
         -1,
         {{'D', 1, 100, 100, 0}, {'M', 1, 150, 100, 300}, {'M', 1, 200, 100, 500}, {'U', 1, 200, 100, 600}},
         "count1 drag drag end1"},
        {"equal dx and dy count as vertical",
         40,
         -1,
         {{'D', 1, 100, 100, 0}, {'M', 1, 150, 150, 50}, {'U', 1, 150, 150, 100}},
         "count1 drag flick2"},
        {"mostly sideways up-left is left",
         40,
         -1,
         {{'D', 1, 100, 100, 0}, {'M', 1, 40, 55, 50}, {'U', 1, 40, 55, 100}},
         "count1 drag flick3"},
        {"upward",
         40,
         -1,
         {{'D', 1, 100, 100, 0}, {'M', 1, 100, 50, 50}, {'U', 1, 100, 50, 100}},
         "count1 drag flick0"},
        {"a move at the threshold is no flick",
         40,
         -1,
         {{'D', 1, 100, 100, 0}, {'M', 1, 140, 100, 50}, {'U', 1, 140, 100, 100}},
         "count1 drag end1"},
        {"negative threshold never flicks",
         -1,
         -1,
         {{'D', 1, 100, 100, 0}, {'M', 1, 300, 100, 50}, {'U', 1, 300, 100, 100}},
         "count1 drag end1"},
        {"a touch without moves is no flick", 40, -1, {{'D', 1, 100, 100, 0}, {'U', 1, 300, 100, 100}}, "count1 end1"},
        {"maximum touches ignores the extra finger",
         40,
         1,
         {{'D', 1, 0, 0, 0}, {'D', 2, 0, 0, 10}, {'U', 2, 0, 0, 20}, {'U', 1, 0, 0, 30}},
         "count1 end1"},
        {"moves and ups of unknown fingers are ignored",
         40,
         -1,
         {{'M', 9, 1, 1, 0}, {'U', 9, 1, 1, 10}, {'D', 1, 0, 0, 20}, {'U', 1, 0, 0, 30}},
         "count1 end1"},
    };
    for (const Case& c : cases) {
        fakes::FakeClock clock;
        RecordingTouch touch;
        touch.SetFlickThreshold(c.flickThreshold);
        touch.SetMaxTouches(c.maxTouches);
        Play(touch, clock, c.steps);
        EXPECT_EQ(touch.events, c.events) << c.name;
        // Every sequence lifts or cancels all fingers, so the count returns to 0.
        EXPECT_EQ(touch.GetTouchCount(), 0) << c.name;
    }
}

TEST(TouchGestureTest, LongPressNeedsAStillFingerHeldPast1000Ms)
{
    struct Case {
        const char* name;
        bool enabled;
        std::vector<Step> steps;
        const char* events;
    };
    // The update at 1000 ms does nothing, the one at 1001 ms fires once and the one at 1100 ms
    // does not repeat; the lift after it reports no end. A history sample 11 pixels from the start
    // blocks the press even after the finger returns, while a far current position does not. Two
    // fingers get no long press.
    const Case cases[] = {
        {"held 1001 ms within 10 pixels, lifted without release or flick",
         true,
         {{'D', 1, 100, 100, 0},
          {'M', 1, 110, 90, 200},
          {'P', 0, 0, 0, 1000},
          {'P', 0, 0, 0, 1001},
          {'P', 0, 0, 0, 1100},
          {'U', 1, 0, 0, 1200}},
         "count1 drag long"},
        {"a history sample 11 pixels away",
         true,
         {{'D', 1, 100, 100, 0},
          {'M', 1, 111, 100, 100},
          {'M', 1, 100, 100, 200},
          {'P', 0, 0, 0, 1500},
          {'U', 1, 0, 0, 1600}},
         "count1 drag drag end1"},
        {"only the current sample far away",
         true,
         {{'D', 1, 100, 100, 0}, {'M', 1, 300, 100, 100}, {'P', 0, 0, 0, 1500}},
         "count1 drag long"},
        {"disabled", false, {{'D', 1, 100, 100, 0}, {'P', 0, 0, 0, 1500}, {'U', 1, 0, 0, 1600}}, "count1 end1"},
        {"two fingers",
         true,
         {{'D', 1, 0, 0, 0}, {'D', 2, 0, 0, 10}, {'P', 0, 0, 0, 1500}, {'X', 0, 0, 0, 1600}},
         "count1 count2 end2"},
        {"after a long press the next touch works again",
         true,
         {{'D', 1, 0, 0, 0}, {'P', 0, 0, 0, 1001}, {'U', 1, 0, 0, 1100}, {'D', 1, 0, 0, 2000}, {'U', 1, 0, 0, 2050}},
         "count1 long count1 end1"},
    };
    for (const Case& c : cases) {
        fakes::FakeClock clock;
        RecordingTouch touch;
        touch.SetLongPressEnabled(c.enabled);
        Play(touch, clock, c.steps);
        EXPECT_EQ(touch.events, c.events) << c.name;
    }
}

TEST(TouchGestureTest, HistoryKeepsTheLatest99Samples)
{
    RecordingTouch touch;
    touch.TouchDown(1, TPoint<int>(0, 0), 100);
    // A down at X 0 and 150 moves give 151 samples; history keeps 99 with the latest one held
    // apart, so X 0 to 50 fall off: history runs 51 to 149 and current is 150.
    for (int i = 1; i <= 150; ++i) touch.TouchMove(1, TPoint<int>(i, 0), 100 + i);
    std::map<std::int64_t, TouchTrack> tracks;
    touch.CopyTracks(tracks);
    ASSERT_EQ(tracks.size(), 1u);
    ASSERT_EQ(tracks[1].history.size(), 99u);
    EXPECT_EQ(tracks[1].history.front().position.GetX(), 51);
    EXPECT_EQ(tracks[1].history.back().position.GetX(), 149);
    EXPECT_EQ(tracks[1].current.position.GetX(), 150);
}

class RoutingWindow : public CWindow {
public:
    // Deliver exposes Route to the tests; Route returns false when a handler took the message and
    // true when it passes on.
    bool Deliver(const platform::WindowMessage& message)
    {
        std::intptr_t result = 0;
        return Route(message, result);
    }
};

struct TouchKeysFixture {
    fakes::FakeClock clock{5000};
    std::shared_ptr<fakes::FakeKeySource> keys = std::make_shared<fakes::FakeKeySource>();
    CVelistoInput input{keys, nullptr};
    RoutingWindow window;
    // touch is declared after window, so it is destroyed first and leaves the window while the
    // window still exists.
    CVelistoTouch touch{window};

    // Key states of the next frames for one code.
    std::vector<int> Frames(int code, int count)
    {
        std::vector<int> states;
        for (int i = 0; i < count; ++i) {
            clock.Advance(16);
            input.Update(clock.Now());
            states.push_back(input.GetKeyState(code));
        }
        return states;
    }
};

TEST(TouchKeysTest, GesturesBecomeKeys)
{
    using States = std::vector<int>;
    {
        TouchKeysFixture f;
        f.touch.TouchDown(1, TPoint<int>(30, 40), f.clock.Now());
        // A press reads 1 on its first frame and 2 after; the release reads 4 for one frame, then
        // 0.
        EXPECT_EQ(f.Frames(1, 2), (States{1, 2}));
        EXPECT_EQ(f.input.GetCursorInt().GetX(), 30);
        f.touch.TouchUp(1, TPoint<int>(30, 40), f.clock.Now());
        EXPECT_EQ(f.Frames(1, 2), (States{4, 0})) << "one finger is the left button";
    }
    {
        TouchKeysFixture f;
        f.touch.TouchDown(1, TPoint<int>(0, 0), f.clock.Now());
        f.touch.TouchDown(2, TPoint<int>(0, 0), f.clock.Now());
        EXPECT_EQ(f.Frames(139, 2), (States{1, 2}));
        EXPECT_EQ(f.input.GetKeyState(1), 0);
        // With two fingers code 139 is pressed instead, the left button stays up and the cursor X
        // is -1.
        EXPECT_EQ(f.input.GetCursorInt().GetX(), -1);
        f.touch.CancelAll();
        EXPECT_EQ(f.Frames(139, 1), (States{4}));
    }
    {
        TouchKeysFixture f;
        f.touch.SetLongPressEnabled(1);
        f.touch.TouchDown(1, TPoint<int>(0, 0), f.clock.Now());
        f.Frames(1, 1);
        // Past the 1000 ms bound of the gesture test, so this Update fires the long press.
        f.clock.Advance(1001);
        f.touch.Update();
        EXPECT_EQ(f.Frames(143, 3), (States{1, 4, 0})) << "long press taps 143";
        f.touch.TouchUp(1, TPoint<int>(0, 0), f.clock.Now());
        EXPECT_EQ(f.Frames(1, 2), (States{0, 0})) << "no release of the left button after a long press";
    }
    {
        TouchKeysFixture f;
        f.touch.TouchDown(1, TPoint<int>(100, 100), f.clock.Now());
        f.Frames(1, 1);
        f.touch.TouchMove(1, TPoint<int>(200, 100), f.clock.Now());
        f.touch.TouchUp(1, TPoint<int>(200, 100), f.clock.Now());
        // The input is updated 16 ms ahead without moving the clock.
        f.input.Update(f.clock.Now() + 16);
        EXPECT_TRUE(f.input.IsPressed(152)) << "flick right";
        EXPECT_EQ(f.input.GetKeyState(1), 0) << "the left button is cleared, not released";
    }
    {
        TouchKeysFixture f;
        f.touch.SetDialogOpen(true);
        f.touch.TouchDown(1, TPoint<int>(0, 0), f.clock.Now());
        EXPECT_EQ(f.Frames(1, 1), (States{0})) << "a dialog keeps touch away from the game";
    }
}

TEST(TouchKeysTest, TouchMessagesReachTheTracks)
{
    TouchKeysFixture f;
    platform::TouchRecord records[3];
    // Only records with a DOWN or UP flag act; the middle one has neither, so two tracks start.
    records[0] = {11, 10, 20, wm::TOUCHEVENTF_DOWN};
    records[1] = {12, 30, 40, 0}; // no flag: skipped
    records[2] = {13, 50, 60, wm::TOUCHEVENTF_DOWN};
    // The message carries the record count 3 and the address of the array as its integer
    // parameter.
    platform::WindowMessage message{nullptr, wm::TOUCH, 3, reinterpret_cast<std::intptr_t>(records)};
    EXPECT_FALSE(f.window.Deliver(message)) << "handled";
    EXPECT_EQ(f.touch.GetTouchCount(), 2);
    // Both fingers landed in one message, so the gesture counts two.
    EXPECT_EQ(f.touch.GetGestureCount(), 2);

    // The same array with UP flags lifts both tracks.
    records[0].flags = wm::TOUCHEVENTF_UP;
    records[2].flags = wm::TOUCHEVENTF_UP;
    f.window.Deliver(message);
    EXPECT_EQ(f.touch.GetTouchCount(), 0);
    EXPECT_TRUE(f.window.Deliver(platform::WindowMessage{nullptr, wm::PAINT, 0, 0})) << "others pass on";
}

TEST(TouchKeysTest, TouchObjectLeavesTheWindowWhenDestroyed)
{
    RoutingWindow window;
    {
        // The touch object is destroyed at the end of this block while the window lives on.
        CVelistoTouch touch(window);
    }
    platform::TouchRecord record{1, 0, 0, wm::TOUCHEVENTF_DOWN};
    // Route returns true because nothing handles the touch message once the touch object has left.
    EXPECT_TRUE(
        window.Deliver(platform::WindowMessage{nullptr, wm::TOUCH, 1, reinterpret_cast<std::intptr_t>(&record)}));
}

} // namespace
} // namespace velisto
