// Input: key states over time, synthetic events, wheel notches, focus, cursor, overrides, joystick.
#include "fakes/fake_key_source.h"
#include "framework/input.h"
#include "framework/touch.h"
#include "platform/joystick.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velisto {
namespace {

using fakes::FakeKeySource;

// The fake key source supplies physical key states, the cursor, focus and a count of cursor reads;
// the input reads all of them through the shared pointer.
struct InputFixture {
    std::shared_ptr<FakeKeySource> keys = std::make_shared<FakeKeySource>();
    CVelistoInput input{keys, nullptr};
};

// The queries as the five states define them, written out independently of the code under test.
struct QueryRow {
    // Read off the table: 0 up, 1 just pressed, 2 held, 3 repeating (triggered while down), 4 just
    // released.
    int state;
    bool triggered, down, pressed, released;
};
constexpr QueryRow kQueries[] = {
    {0, false, false, false, false}, {1, true, true, true, false},   {2, false, true, false, false},
    {3, true, true, false, false},   {4, false, false, false, true},
};

// Finds the row for `state` and checks all four queries against it; it takes CInputBase, so it
// works for any input.
void ExpectQueries(CInputBase& input, int code, int state, const std::string& where)
{
    for (const QueryRow& row : kQueries) {
        if (row.state != state) continue;
        EXPECT_EQ(input.IsTriggered(code), row.triggered) << where;
        EXPECT_EQ(input.IsDown(code), row.down) << where;
        EXPECT_EQ(input.IsPressed(code), row.pressed) << where;
        EXPECT_EQ(input.IsReleased(code), row.released) << where;
    }
}

TEST(InputTest, HeldKeyGoesThroughTheFiveStatesAndRepeatsAfterTheDelay)
{
    struct Frame {
        std::uint32_t offset;
        bool down;
        int state;
    };
    // Still state 2 at +500 but 3 at +501, so repeat starts more than 500 ms after the press.
    // Release at +616 gives 4, and the next frame gives 0.
    const std::vector<Frame> frames = {
        {0, true, 1}, {16, true, 2}, {500, true, 2}, {501, true, 3}, {600, true, 3}, {616, false, 4}, {632, false, 0},
    };
    struct Start {
        const char* name;
        std::uint32_t time;
    };
    // 0xFFFFFF00 is 256 ms below the wrap, so the +500 frames fall past it; the delay must still
    // hold there.
    for (const Start start : {Start{"plain", 1000u}, Start{"across the clock wrap", 0xFFFFFF00u}}) {
        InputFixture f;
        for (const Frame& frame : frames) {
            f.keys->Set(65, frame.down);
            f.input.Update(start.time + frame.offset);
            const std::string where = std::string(start.name) + " at +" + std::to_string(frame.offset);
            EXPECT_EQ(f.input.GetKeyState(65), frame.state) << where;
            ExpectQueries(f.input, 65, frame.state, where);
            // A real key clicks in the frame it goes down, not when it comes up.
            EXPECT_EQ(f.input.IsClicked(65), frame.state == 1) << where;
        }
    }
}

TEST(InputTest, SyntheticEventsPlayOneStatePerFrame)
{
    // Operations before each update: T tap, D push down, U push up, C clear, - nothing.
    struct Step {
        char op;
        int state;
        bool clicked;
    };
    struct Case {
        const char* name;
        bool physicallyDown;
        std::vector<Step> steps;
    };
    // A synthetic tap clicks on release, unlike a real key, and holds last until pushed up,
    // without polling. In "clear drops the hold", clicked is true in the frame where the key goes
    // down anew.
    const Case cases[] = {
        {"tap presses, then releases and clicks, then is up",
         false,
         {{'T', 1, false}, {'-', 4, true}, {'-', 0, false}, {'-', 0, false}}},
        {"push down holds without polling until pushed up",
         false,
         {{'D', 1, false}, {'-', 2, false}, {'-', 2, false}, {'U', 4, true}, {'-', 0, false}}},
        {"second push down keeps the key held", false, {{'D', 1, false}, {'D', 2, false}, {'-', 2, false}}},
        {"second push down in the same frame",
         false,
         {{'D', 1, false}, {'-', 2, false}, {'D', 2, false}, {'U', 4, true}}},
        {"push up of an up key does nothing", false, {{'U', 0, false}, {'-', 0, false}}},
        // The cleared key is polled in the same frame: physically down, it goes down anew.
        {"clear drops the hold and polling resumes", true, {{'D', 1, false}, {'C', 1, true}, {'-', 2, false}}},
        {"clear of a pushed key", false, {{'D', 1, false}, {'C', 0, false}, {'-', 0, false}}},
        {"tap while held by push", false, {{'D', 1, false}, {'T', 1, false}, {'-', 4, true}, {'-', 0, false}}},
    };
    // Each case starts a fresh fixture, and each Update moves time on by 16 ms.
    for (const Case& c : cases) {
        InputFixture f;
        f.keys->Set(65, c.physicallyDown);
        std::uint32_t now = 1000;
        int index = 0;
        for (const Step& step : c.steps) {
            if (step.op == 'T') f.input.PushKeyTap(65);
            if (step.op == 'D') f.input.PushKey(65, true);
            if (step.op == 'U') f.input.PushKey(65, false);
            if (step.op == 'C') f.input.ClearKey(65);
            f.input.Update(now += 16);
            const std::string where = std::string(c.name) + ", frame " + std::to_string(++index);
            EXPECT_EQ(f.input.GetKeyState(65), step.state) << where;
            EXPECT_EQ(f.input.IsClicked(65), step.clicked) << where;
        }
    }
}

// Pushes and clears for codes 256, -1 and 400 have no effect.
TEST(InputTest, PushesOutsideTheKeyRangeAreIgnored)
{
    InputFixture f;
    f.input.PushKey(256, true);
    f.input.PushKeyTap(-1);
    f.input.ClearKey(400);
    f.input.Update(1000);
    EXPECT_FALSE(f.input.IsDown(256));
    EXPECT_FALSE(f.input.IsDown(-1));
    EXPECT_FALSE(f.input.IsDown(400));
}

// A wheel notch is spent by the first query that answers true. IsReleased answers false and leaves
// it for IsTriggered, which then answers only once; IsClicked spends it the same way, so IsPressed
// after it is false.
TEST(InputTest, WheelNotchAnswersOneQueryOnly)
{
    InputFixture f;
    f.input.Update(1000);
    f.input.SetKeyState(KEY_WHEEL_UP, KEY_STATE_PRESSED);
    EXPECT_TRUE(f.input.IsReleased(KEY_WHEEL_UP) == false);
    EXPECT_TRUE(f.input.IsTriggered(KEY_WHEEL_UP));
    EXPECT_FALSE(f.input.IsTriggered(KEY_WHEEL_UP));
    EXPECT_FALSE(f.input.IsDown(KEY_WHEEL_UP));

    f.input.SetKeyState(KEY_WHEEL_DOWN, KEY_STATE_PRESSED);
    EXPECT_TRUE(f.input.IsClicked(KEY_WHEEL_DOWN));
    EXPECT_FALSE(f.input.IsPressed(KEY_WHEEL_DOWN));

    // Never polled: the physical key 136 does not exist as a wheel.
    f.keys->Set(KEY_WHEEL_UP, true);
    f.input.Update(1016);
    EXPECT_FALSE(f.input.IsDown(KEY_WHEEL_UP));
}

// Queries turn false as soon as focus is lost, even before the next Update. The cursor reads (-1,
// -1) only after an Update.
TEST(InputTest, WithoutFocusEveryQueryIsFalseAndTheCursorIsOutside)
{
    InputFixture f;
    f.keys->Set(13, true);
    f.input.Update(1000);
    f.keys->focus = false;
    EXPECT_FALSE(f.input.IsDown(13));
    EXPECT_FALSE(f.input.IsClicked(13));
    f.input.Update(1016);
    EXPECT_EQ(f.input.GetCursorInt().GetX(), -1);
    EXPECT_EQ(f.input.GetCursorInt().GetY(), -1);
    EXPECT_FLOAT_EQ(f.input.GetCursor().GetX(), -1.0f);
    EXPECT_FALSE(f.input.IsCursorInWindow());
}

TEST(InputTest, MainButtonsCountOnlyWithTheCursorInTheClientArea)
{
    struct Case {
        const char* name;
        int x, y;
        bool inside;
    };
    // The client area counts x up to 640 and y up to 480 as inside, edges included. Codes 1 and 2
    // need the cursor inside; code 13 does not.
    const Case cases[] = {
        {"inside", 10, 10, true}, {"right edge", 640, 479, true}, {"past the right", 641, 10, false},
        {"above", 10, -1, false}, {"bottom edge", 0, 480, true},
    };
    for (const Case& c : cases) {
        InputFixture f;
        f.keys->Set(1, true);
        f.keys->Set(2, true);
        f.keys->Set(13, true);
        f.keys->cursorX = c.x;
        f.keys->cursorY = c.y;
        f.input.Update(1000);
        EXPECT_EQ(f.input.IsDown(1), c.inside) << c.name;
        EXPECT_EQ(f.input.IsDown(2), c.inside) << c.name;
        EXPECT_TRUE(f.input.IsDown(13)) << c.name;
    }
}

TEST(InputTest, CursorIsReadOncePerFrameAndMappedToGameCoordinates)
{
    InputFixture f;
    // Game coordinates are (client - offset) * scale: (30 - 10) * 2 = 40 and (41 - 20) * 2 = 42.
    // SetCursorPosition reverses this: 40 / 2 + 10 = 30.
    f.input.SetScale(2.0f);
    f.input.SetOffset(10.0f, 20.0f);
    f.keys->cursorX = 30;
    f.keys->cursorY = 41;
    f.input.Update(1000);
    EXPECT_FLOAT_EQ(f.input.GetCursor().GetX(), 40.0f);
    EXPECT_FLOAT_EQ(f.input.GetCursor().GetY(), 42.0f);
    // The 1-by-1 rect at (40, 42) holds the cursor; moving its left edge to 41 leaves it out.
    EXPECT_TRUE(f.input.IsCursorInRect(TRect<float>(40.0f, 42.0f, 1.0f, 1.0f)));
    EXPECT_FALSE(f.input.IsCursorInRect(TRect<float>(41.0f, 42.0f, 5.0f, 5.0f)));
    // Several queries in one frame, but the cursor source was read only once.
    EXPECT_EQ(f.keys->cursorReads, 1);

    // Back from game to client pixels.
    f.input.SetCursorPosition(40.0f, 42.0f);
    EXPECT_EQ(f.keys->cursorX, 30);
    EXPECT_EQ(f.keys->cursorY, 41);
}

// With synthetic input pushed, SetCursor supplies the frame's cursor and the key source is never
// asked for it.
TEST(InputTest, SyntheticInputSuppliesTheCursorForTheFrame)
{
    InputFixture f;
    f.input.PushKey(1, true);
    f.input.SetCursor(TPoint<int>(5, 6));
    f.input.Update(1000);
    EXPECT_EQ(f.input.GetCursorInt().GetX(), 5);
    EXPECT_EQ(f.keys->cursorReads, 0);
}

// While a finger is down, button 1 is not polled. After the finger lifts, the next Update polls it
// and it enters state 1.
TEST(InputTest, LeftButtonIsNotPolledWhileAFingerIsDown)
{
    InputFixture f;
    auto touch = std::make_shared<CMultiTouchBase>();
    f.input.SetTouch(touch);
    touch->TouchDown(7, TPoint<int>(1, 1), 1000);
    f.keys->Set(1, true);
    f.input.Update(1000);
    EXPECT_FALSE(f.input.IsDown(1));
    touch->TouchUp(7, TPoint<int>(1, 1), 1010);
    f.input.Update(1016);
    EXPECT_TRUE(f.input.IsPressed(1));
}

// Overrides replace the normal answers until the next Update clears them. Code 300, outside the
// key range, can be overridden too. Afterwards, 65 still held physically reads as down again.
TEST(InputTest, OverrideTableAnswersFirstUntilTheNextUpdate)
{
    InputFixture f;
    f.keys->Set(65, true);
    f.input.Update(1000);
    f.input.SetOverride(65, CVelistoInput::OVERRIDE_RELEASED | CVelistoInput::OVERRIDE_CLICKED);
    f.input.SetOverride(300, CVelistoInput::OVERRIDE_DOWN);
    EXPECT_FALSE(f.input.IsDown(65));
    EXPECT_FALSE(f.input.IsPressed(65));
    EXPECT_FALSE(f.input.IsTriggered(65));
    EXPECT_TRUE(f.input.IsReleased(65));
    EXPECT_TRUE(f.input.IsClicked(65));
    EXPECT_TRUE(f.input.IsDown(300));
    // Overrides answer even without focus: they stand in for the system.
    f.keys->focus = false;
    EXPECT_TRUE(f.input.IsDown(300));
    f.keys->focus = true;

    f.input.Update(1016);
    EXPECT_TRUE(f.input.IsDown(65));
    EXPECT_FALSE(f.input.IsReleased(65));
    EXPECT_FALSE(f.input.IsDown(300));
}

// GetCurrent points at the first input still alive, not the latest one, and is null once both are
// gone.
TEST(InputTest, FirstInputIsTheCurrentOne)
{
    EXPECT_EQ(CInputBase::GetCurrent(), nullptr);
    {
        InputFixture first;
        InputFixture second;
        EXPECT_EQ(CInputBase::GetCurrent(), &first.input);
    }
    EXPECT_EQ(CInputBase::GetCurrent(), nullptr);
}

// Codes 288-319 are axis halves and hat directions; an axis counts at a magnitude of 500 and not
// at 499. Hat angles are in hundredths of a degree and map to one direction each: from 31500 up to
// 4500 is up, then right from 4500, down from 13500, left from 22500. A low word of 0xFFFF means
// centred.
TEST(JoystickCodesTest, AxisHalvesAndHatsFollowTheirTables)
{
    struct Case {
        const char* name;
        int axis;
        int value;
        std::uint32_t hat0;
        std::vector<int> down; // codes 288-319 expected down
    };
    const Case cases[] = {
        {"X at -500", 0, -500, 0xFFFF, {288}},
        {"X at -499", 0, -499, 0xFFFF, {}},
        {"X at 500", 0, 500, 0xFFFF, {290}},
        {"Y at -1000", 1, -1000, 0xFFFF, {289}},
        {"Y at 500", 1, 500, 0xFFFF, {291}},
        {"Z both halves", 2, 999, 0xFFFF, {293}},
        {"rotation X low", 3, -500, 0xFFFF, {294}},
        {"rotation X high", 3, 500, 0xFFFF, {296}},
        {"rotation Y low", 4, -500, 0xFFFF, {295}},
        {"rotation Z high", 5, 500, 0xFFFF, {299}},
        {"slider 0 low", 6, -500, 0xFFFF, {300}},
        {"slider 1 high", 7, 500, 0xFFFF, {303}},
        {"hat up", 0, 0, 0, {305}},
        {"hat 4500 is right only", 0, 0, 4500, {306}},
        {"hat 13500 is down only", 0, 0, 13500, {307}},
        {"hat 22500 is left only", 0, 0, 22500, {304}},
        {"hat 31500 is up only", 0, 0, 31500, {305}},
        {"hat 4499 is up", 0, 0, 4499, {305}},
        {"centred low word", 0, 0, 0x1FFFF, {}},
    };
    for (const Case& c : cases) {
        platform::JoystickState state;
        state.axes[c.axis] = c.value;
        state.hats[0] = c.hat0;
        for (int code = 288; code < 320; ++code) {
            const bool expected = std::find(c.down.begin(), c.down.end(), code) != c.down.end();
            EXPECT_EQ(IsJoystickCodeDown(state, code), expected) << c.name << ", code " << code;
        }
    }
    // Button bit 0 is code 256 and bit 31 is code 287; codes 255 and 320 fall outside.
    platform::JoystickState buttons;
    buttons.buttons = 0x80000001u;
    EXPECT_TRUE(IsJoystickCodeDown(buttons, 256));
    EXPECT_FALSE(IsJoystickCodeDown(buttons, 257));
    EXPECT_TRUE(IsJoystickCodeDown(buttons, 287));
    EXPECT_FALSE(IsJoystickCodeDown(buttons, 320));
    EXPECT_FALSE(IsJoystickCodeDown(buttons, 255));
}

// Read returns true on failure and leaves `out` unchanged; otherwise it copies `state`.
class FakeJoystick : public platform::IJoystick {
public:
    bool Read(platform::JoystickState& out) override
    {
        if (fail) return true;
        out = state;
        return false;
    }
    platform::JoystickState state;
    bool fail = false;
};

// Joystick codes use the key state machine. A failed read keeps the last states, so the button
// still reads just pressed at 1016. At 1600, 600 ms after the press, it is repeating: triggered
// but no longer pressed.
TEST(InputTest, JoystickCodesMoveThroughTheKeyStatesAndSurviveAFailedRead)
{
    auto keys = std::make_shared<FakeKeySource>();
    auto pad = std::make_shared<FakeJoystick>();
    CInput input(keys, pad);
    pad->state.buttons = 1;
    input.Update(1000);
    EXPECT_TRUE(input.IsPressed(256));
    EXPECT_TRUE(input.IsClicked(256));
    pad->fail = true;
    input.Update(1016);
    EXPECT_TRUE(input.IsPressed(256)) << "a failed read keeps the states";
    pad->fail = false;
    input.Update(1600);
    EXPECT_EQ(input.IsTriggered(256), true) << "held past the repeat delay";
    EXPECT_FALSE(input.IsPressed(256));
    pad->state.buttons = 0;
    input.Update(1616);
    EXPECT_TRUE(input.IsReleased(256));
}

TEST(InputTest, VirtualJoystickReachesTheJoystickCodes)
{
    platform::CVirtualJoystick pad(8, 4, 1);
    // The test is skipped where no virtual device can be created.
    if (!pad.IsAttached()) GTEST_SKIP() << "no virtual joystick support";
    auto joystick = platform::OpenFirstJoystick();
    ASSERT_TRUE(joystick);
    CInput input(std::make_shared<FakeKeySource>(), joystick);

    struct Case {
        const char* name;
        int axis;
        std::int16_t value;
        std::uint8_t hat;
        std::vector<int> down;
    };
    // X is down at 16384 but not at 16383, so raw half travel is where the threshold falls. The
    // hat diagonals resolve as the angle cases above: right-up to right, left-up to up, left-down
    // to left.
    const Case cases[] = {
        {"X just below half", 0, 16383, 0, {}},         {"X at half", 0, 16384, 0, {290}},
        {"X at the negative end", 0, -32768, 0, {288}}, {"slider 1 high", 7, 32767, 0, {303}},
        {"hat right-up is right", 0, 0, 0x03, {306}},   {"hat left-up is up", 0, 0, 0x09, {305}},
        {"hat left-down is left", 0, 0, 0x0C, {304}},   {"hat centred", 0, 0, 0x00, {}},
    };
    std::uint32_t now = 1000;
    for (const Case& c : cases) {
        // All axes are reset each case, so only the tested axis is off centre.
        for (int axis = 0; axis < 8; ++axis) pad.SetAxis(axis, 0);
        pad.SetAxis(c.axis, c.value);
        pad.SetHat(0, c.hat);
        input.Update(now += 16);
        for (int code = 288; code < 320; ++code) {
            const bool expected = std::find(c.down.begin(), c.down.end(), code) != c.down.end();
            EXPECT_EQ(input.IsDown(code), expected) << c.name << ", code " << code;
        }
    }
    // Button index 3 is code 256 + 3 = 259.
    pad.SetButton(3, true);
    input.Update(now += 16);
    EXPECT_TRUE(input.IsPressed(259));
}

} // namespace
} // namespace velisto
