// Windows: fitting to the screen, the fixed-aspect rule, handler routing, creation and full screen.
#include "framework/window.h"
#include "platform/window_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velisto {
namespace {

// The client keeps the requested aspect at the largest size that fits the screen less the frame.
// On a 1018 px free width, 1280x720 becomes 1018 x 572.6, rounded to 573. The tall case gets
// height 1080 and width 540, centred at x = (1920 - 540) / 2 = 690. A zero size or an oversized
// frame gives all zeros.
TEST(WindowFitTest, LargestClientOfTheSameAspectThatFits)
{
    struct Case {
        const char* name;
        int screenW, screenH, frameW, frameH, w, h;
        WindowPlacement expected;
    };
    const Case cases[] = {
        {"16:9 on 1024x768 with a 6x25 frame", 1024, 768, 6, 25, 1280, 720, {0, 97, 1018, 573}},
        {"tall window on a wide screen", 1920, 1080, 0, 0, 1000, 2000, {690, 0, 540, 1080}},
        {"4:3 on 1024x768 without frame", 1024, 768, 0, 0, 1600, 1200, {0, 0, 1024, 768}},
        {"no size", 1024, 768, 0, 0, 0, 600, {0, 0, 0, 0}},
        {"frame larger than the screen", 100, 100, 200, 25, 800, 600, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const WindowPlacement p = FitToScreen(c.screenW, c.screenH, c.frameW, c.frameH, c.w, c.h);
        EXPECT_EQ(p.x, c.expected.x) << c.name;
        EXPECT_EQ(p.y, c.expected.y) << c.name;
        EXPECT_EQ(p.width, c.expected.width) << c.name;
        EXPECT_EQ(p.height, c.expected.height) << c.name;
    }
}

// The current outer rect is 506x425, a 400x300 client plus a 6x25 frame. The edge value names the
// grabbed edge or corner as the cases label it. Widening to 586 gives a client width of 480, so
// height is 480 * 3 / 4 = 360, and the bottom moves to 100 + 360 + 25 = 485. Dragging down to 485
// sets the right edge the same way. Pulling a single side edge leaves the rect as proposed.
TEST(WindowSizingTest, FixedAspectFollowsTheDrivingSide)
{
    // A 400x300 client (4:3) with a 6x25 frame at (100, 100).
    const platform::WindowRect current{100, 100, 506, 425};
    struct Case {
        const char* name;
        int edge;
        bool byHeightBefore;
        platform::WindowRect proposed;
        platform::WindowRect expected;
        bool byHeightAfter;
    };
    const Case cases[] = {
        {"bottom-right dragged sideways: the bottom follows",
         8,
         false,
         {100, 100, 586, 425},
         {100, 100, 586, 485},
         false},
        {"bottom-right dragged down only: the right follows",
         8,
         false,
         {100, 100, 506, 485},
         {100, 100, 586, 485},
         true},
        {"sized by height, sideways only: the width drives",
         8,
         true,
         {100, 100, 586, 425},
         {100, 100, 586, 485},
         false},
        {"sized by height, both moved: the height drives", 8, true, {100, 100, 600, 485}, {100, 100, 586, 485}, true},
        {"top-left by height: the left edge moves", 4, false, {100, 40, 506, 425}, {20, 40, 506, 425}, true},
        {"top-right by width: the top edge moves", 5, false, {100, 100, 586, 425}, {100, 40, 586, 425}, false},
        {"bottom-left by width: the bottom moves", 7, false, {20, 100, 506, 425}, {20, 100, 506, 485}, false},
        {"left edge by height changes nothing", 1, false, {100, 100, 506, 485}, {100, 100, 506, 485}, true},
        {"top edge by width changes nothing", 3, false, {100, 100, 586, 425}, {100, 100, 586, 425}, false},
    };
    for (const Case& c : cases) {
        platform::WindowRect r = c.proposed;
        bool byHeight = c.byHeightBefore;
        // byHeight is both read and written: it records which side drove the drag. When both sides
        // move, the stored choice decides, so a proposed width of 600 gives way to the height.
        CorrectSizingRect(current, r, c.edge, 6, 25, 400.0f / 300.0f, byHeight);
        EXPECT_EQ(r.left, c.expected.left) << c.name;
        EXPECT_EQ(r.top, c.expected.top) << c.name;
        EXPECT_EQ(r.right, c.expected.right) << c.name;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.name;
        EXPECT_EQ(byHeight, c.byHeightAfter) << c.name;
    }
}

// Deliver feeds a bare message through Route, and the overridden OnMessage logs "hook" so the
// tests can see whether the window's own handler was reached.
class HookWindow : public CWindow {
public:
    bool Deliver(std::uint32_t message)
    {
        std::intptr_t result = 0;
        return Route(platform::WindowMessage{nullptr, message, 0, 0}, result);
    }
    bool OnMessage(const platform::WindowMessage&, std::intptr_t&) override
    {
        log.push_back("hook");
        return true;
    }
    std::vector<std::string> log;
};

// Handlers run in owner address order (owners[0], [1], [2] as a, b, c), not in the order added. b
// removes a during the pass, after a has already run. On CLOSE, c returns false, so Route returns
// false and the hook is skipped.
TEST(WindowHandlerTest, HandlersRunInOwnerOrderAndFalseStopsTheRest)
{
    HookWindow window;
    int owners[3];
    window.AddMessageHandler(&owners[2], [&](const platform::WindowMessage& m, std::intptr_t&) {
        window.log.push_back("c");
        return m.message != wm::CLOSE;
    });
    window.AddMessageHandler(&owners[0], [&](const platform::WindowMessage&, std::intptr_t&) {
        window.log.push_back("a");
        return true;
    });
    window.AddMessageHandler(&owners[1], [&](const platform::WindowMessage&, std::intptr_t&) {
        window.log.push_back("b");
        // Removing a handler while messages are routed must not disturb this pass.
        window.RemoveMessageHandler(&owners[0]);
        return true;
    });
    EXPECT_TRUE(window.Deliver(wm::PAINT));
    EXPECT_EQ(window.log, (std::vector<std::string>{"a", "b", "c", "hook"}));

    window.log.clear();
    EXPECT_FALSE(window.Deliver(wm::CLOSE));
    EXPECT_EQ(window.log, (std::vector<std::string>{"b", "c"})) << "the hook never sees a handled message";

    window.log.clear();
    // Adding a second handler for owners[2] replaces c. Removing owners[1] twice must be harmless,
    // leaving only c2 before the hook.
    window.AddMessageHandler(&owners[2], [&](const platform::WindowMessage&, std::intptr_t&) {
        window.log.push_back("c2");
        return true;
    });
    window.RemoveMessageHandler(&owners[1]);
    window.RemoveMessageHandler(&owners[1]);
    EXPECT_TRUE(window.Deliver(wm::CLOSE));
    EXPECT_EQ(window.log, (std::vector<std::string>{"c2", "hook"})) << "one handler per owner";
}

// InitVideo and Create return true on failure. The test skips when no video driver starts and
// reads the screen size once for the cases.
class NativeWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (platform::InitVideo()) GTEST_SKIP() << "no video driver";
        (void)platform::GetScreenSize(screenW, screenH);
    }
    int screenW = 0;
    int screenH = 0;
};

TEST_F(NativeWindowTest, GameWindowShrinksToTheLargestFittingSize)
{
    CGameWindow window;
    // A request 256 px wider than the screen at 16:9 makes a game window shrink to FitToScreen's
    // zero-frame result in both placement and client size. The given style is kept with
    // WS_CLIPCHILDREN added.
    ASSERT_FALSE(window.Create(CWindow::CENTERED, CWindow::CENTERED, screenW + 256, (screenW + 256) * 9 / 16, "fit", "",
                               0x00CA0000u, wm::SW_SHOWNORMAL, nullptr));
    const WindowPlacement fit = FitToScreen(screenW, screenH, 0, 0, screenW + 256, (screenW + 256) * 9 / 16);
    EXPECT_EQ(window.GetWidth(), fit.width);
    EXPECT_EQ(window.GetHeight(), fit.height);
    EXPECT_EQ(window.GetX(), fit.x);
    EXPECT_EQ(window.GetY(), fit.y);
    int w = 0;
    int h = 0;
    platform::GetClientSize(window.GetHandle(), w, h);
    EXPECT_EQ(w, fit.width);
    EXPECT_EQ(h, fit.height);
    EXPECT_EQ(window.GetStyle(), 0x00CA0000u | wm::WS_CLIPCHILDREN);

    CWindow plain;
    // A plain CWindow does not shrink. An oversized request fails and leaves no handle, and the
    // class name can then be used again.
    EXPECT_TRUE(plain.Create(0, 0, screenW + 1, 10, "too wide", "", 0, wm::SW_SHOWNORMAL, nullptr));
    EXPECT_EQ(plain.GetHandle(), nullptr);
    CWindow again;
    EXPECT_FALSE(again.Create(0, 0, 10, 10, "too wide", "", 0, wm::SW_SHOWNORMAL, nullptr))
        << "a size failure registers no class";
}

// A centred 200x100 window sits at ((screenW - 200) / 2, (screenH - 100) / 2) with aspect 200 /
// 100 = 2. The window count rises by one.
TEST_F(NativeWindowTest, CentringStackAndClassNames)
{
    const std::size_t before = GetWindowCount();
    {
        CGameWindow first;
        ASSERT_FALSE(
            first.Create(CWindow::CENTERED, CWindow::CENTERED, 200, 100, "shared", "", 0, wm::SW_SHOWNORMAL, nullptr));
        EXPECT_EQ(first.GetX(), (screenW - 200) / 2);
        EXPECT_EQ(first.GetY(), (screenH - 100) / 2);
        EXPECT_FLOAT_EQ(first.GetAspect(), 2.0f);
        EXPECT_EQ(GetWindowCount(), before + 1);

        CGameWindow second;
        // A second live window cannot take the same class name. Re-creating the first one can,
        // since its earlier class is released first and the count stays the same.
        EXPECT_TRUE(second.Create(0, 0, 50, 50, "shared", "", 0, wm::SW_SHOWNORMAL, nullptr))
            << "two live windows cannot share a class";
        ASSERT_FALSE(first.Create(5, 6, 300, 100, "shared", "", 0, wm::SW_SHOWNORMAL, nullptr))
            << "created again: the earlier class was released first";
        EXPECT_EQ(first.GetX(), 5);
        EXPECT_EQ(GetWindowCount(), before + 1);
        if (before == 0) {
            EXPECT_EQ(GetFirstWindow(), &first);
        }
    }
    // Leaving the scope destroys both windows, restoring the count and freeing the class name for
    // the next Create.
    EXPECT_EQ(GetWindowCount(), before);
    CWindow later;
    EXPECT_FALSE(later.Create(0, 0, 50, 50, "shared", "", 0, wm::SW_SHOWNORMAL, nullptr));
}

// Full screen moves the window to (0, 0). Switching back restores the creation position and the
// 320x240 client, not the 500x300 the placement call set.
TEST_F(NativeWindowTest, FullScreenAndBackToTheCreationSize)
{
    CGameWindow window;
    ASSERT_FALSE(window.Create(40, 30, 320, 240, "full", "", 0x00CF0000u, wm::SW_SHOWNORMAL, nullptr));
    platform::SetWindowPlacement(window.GetHandle(), 40, 30, 500, 300); // the user resized it
    window.SwitchFullScreen();
    EXPECT_TRUE(window.IsFullScreen());
    EXPECT_EQ(window.GetX(), 0);
    EXPECT_EQ(window.GetY(), 0);
    window.SwitchFullScreen();
    EXPECT_FALSE(window.IsFullScreen());
    EXPECT_EQ(window.GetX(), 40);
    int w = 0;
    int h = 0;
    platform::GetClientSize(window.GetHandle(), w, h);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
}

// TakeWheelNotches returns whole notches and keeps the fraction in remainder. Halves go 0.5, then
// 1.0 (one notch, remainder 0), then 0.5. A change of direction drops the gathered part: 0.75 then
// -0.5 leaves -0.5, and another -0.5 makes one notch down. 3.25 gives 3 and keeps 0.25, so adding
// 0.75 gives 1.
TEST(WheelNotchTest, FractionalDeltasAddUpToWholeNotches)
{
    struct Case {
        const char* name;
        std::vector<float> deltas;
        std::vector<int> notches;
    };
    const Case cases[] = {
        {"whole notches", {1.0f, -2.0f}, {1, -2}},
        {"halves", {0.5f, 0.5f, 0.5f}, {0, 1, 0}},
        {"a turn back drops the gathered part", {0.75f, -0.5f, -0.5f}, {0, 0, -1}},
        {"several at once", {3.25f, 0.75f}, {3, 1}},
    };
    for (const Case& c : cases) {
        float remainder = 0.0f;
        std::vector<int> got;
        for (float d : c.deltas) got.push_back(platform::TakeWheelNotches(remainder, d));
        EXPECT_EQ(got, c.notches) << c.name;
    }
}

} // namespace
} // namespace velisto
