// Main window: closing and saving, script end, wheel notches, Alt keys, vetoes, the modal-loop worker.
#include "fakes/fake_key_source.h"
#include "framework/dynamic_variables.h"
#include "framework/input.h"
#include "framework/main_window.h"
#include "framework/setting_keys.h"
#include "framework/text_field.h"
#include "platform/window_messages.h"
#include "support/patience.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace velisto {
namespace {

// Records what the window calls on the core and answers with values the test sets, so each test
// can steer the window and then inspect what it did.
class FakeCore : public IGameCore {
public:
    explicit FakeCore(CGameWindow& window) : window(window) {}

    // Start reports failure by returning true, which the test controls through startFails.
    bool Start(bool) override { return startFails; }
    void Update(std::uint32_t) override
    {
        ++updates;
        // With endAfter at 0 the script never ends. Otherwise the status turns to STATUS_ENDED on
        // the update whose count reaches endAfter, for example the third with endAfter 3.
        if (endAfter != 0 && updates >= endAfter) status = STATUS_ENDED;
    }
    void UpdateBackground(std::uint32_t) override
    {
        ++backgroundUpdates;
        // Runs on the worker thread, so the stored id lets a test check that the work left the
        // test's thread.
        backgroundThread = std::this_thread::get_id();
    }
    void Render() override { ++renders; }
    bool IsSkipping() const override { return false; }
    void SaveOnClose() override { ++saves; }
    bool OnWindowButton(int button) override
    {
        buttons.push_back(button);
        // Returns veto: true vetoes the action behind the button.
        return veto;
    }
    void OnMaximize(bool fromMaximize) override
    {
        maximizes.push_back(fromMaximize);
        // A switch resizes the window; that size message must not count as a user resize.
        std::intptr_t result = 0;
        // Sent synchronously, so the size message is handled before OnMaximize returns.
        platform::SendMessage(platform::WindowMessage{window.GetHandle(), wm::SIZE, wm::SIZE_RESTORED, 0}, result);
    }
    void OnWindowSizeChanged() override { ++sizeChanges; }
    void OnMouseMoved() override { ++mouseMoves; }
    int GetStatus() const override { return status; }
    int GetPowerSaving() const override { return powerSaving; }
    void SetPowerSaving(int value) override { powerSaving = value; }
    void RequestFrame() override { ++frameRequests; }
    bool UsesSoftwareRenderer() const override { return false; }
    void AddDialogMessageHandler(const void*, MessageHandler handler) override { dialogHandler = std::move(handler); }
    void SetCloseRequestCheck(std::function<bool()> check) override { closeRequested = std::move(check); }

    CGameWindow& window;
    bool startFails = false;
    bool veto = false;
    int endAfter = 0;
    int status = 0;
    int powerSaving = 0;
    int updates = 0;
    // These are atomic because the worker thread writes them while the test thread reads them.
    std::atomic<int> backgroundUpdates{0};
    std::atomic<int> renders{0};
    std::atomic<std::thread::id> backgroundThread;
    int saves = 0;
    int sizeChanges = 0;
    int mouseMoves = 0;
    int frameRequests = 0;
    std::vector<int> buttons;
    std::vector<bool> maximizes;
    MessageHandler dialogHandler;
    std::function<bool()> closeRequested;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // InitVideo returns true when video cannot be used, and the test is then skipped instead
        // of failed.
        if (platform::InitVideo()) GTEST_SKIP() << "no video driver";
        // Written before the window is built. ScreenSaverWindowTest sets the member before calling
        // this.
        CDynamicVariables::GetInstance().SetBool(settings::kScreenSaver, screenSaver);
        // The window builds its core through this factory; keeping the pointer lets tests
        // configure and inspect that core.
        window = std::make_unique<CMainWindow>(60, [this](CGameWindow& w) {
            core = std::make_shared<FakeCore>(w);
            return core;
        });
        // Create returns false on success.
        ASSERT_FALSE(window->Create(CWindow::CENTERED, CWindow::CENTERED, 320, 240, "main test", "", 0x00CF0000u,
                                    wm::SW_SHOWNORMAL, nullptr));
        // Messages produced while creating the window are discarded, so every test starts with an
        // empty queue.
        DrainQueue();
    }
    void TearDown() override
    {
        // The window is destroyed first, then its leftover messages are dropped so none reaches
        // the next test's window.
        window.reset();
        DrainQueue();
    }

    void DrainQueue()
    {
        platform::WindowMessage m;
        // Messages are taken without being dispatched, so queued messages are thrown away.
        while (platform::PeekMessage(m)) {}
    }
    // Handles the message at once and returns the handler's bool; the result value is dropped.
    bool Send(std::uint32_t message, std::uintptr_t wParam = 0, std::intptr_t lParam = 0)
    {
        std::intptr_t result = 0;
        return platform::SendMessage(platform::WindowMessage{window->GetHandle(), message, wParam, lParam}, result);
    }
    // Queued rather than handled, so the message waits for Run or a pump.
    void Post(std::uint32_t message) { platform::PostMessage(window->GetHandle(), message, 0, 0); }
    // Waits for the worker to have run; a condition, not a timing requirement.
    bool WaitForBackground(int count)
    {
        // Polls every millisecond until the count is reached or patience runs out; the return
        // value tells which happened.
        for (test::CPatience patience; patience.Lasts() && core->backgroundUpdates < count;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return core->backgroundUpdates >= count;
    }

    bool screenSaver = false;
    std::unique_ptr<CMainWindow> window;
    std::shared_ptr<FakeCore> core;
};

TEST_F(MainWindowTest, CloseSavesOnceAndEndsTheLoop)
{
    // Both closes are queued before Run. Each is offered to the core as button 0, yet the state is
    // saved only once and Run returns 0.
    Post(wm::CLOSE);
    Post(wm::CLOSE);
    EXPECT_EQ(window->Run(), 0);
    EXPECT_EQ(core->saves, 1);
    EXPECT_EQ(core->buttons, (std::vector<int>{0, 0}));
}

TEST_F(MainWindowTest, VetoedCloseKeepsRunningAndScriptEndDoesNotSave)
{
    // Every close is vetoed, so the loop runs on until the script ends after three updates; ending
    // that way saves nothing.
    core->veto = true;
    core->endAfter = 3;
    Post(wm::CLOSE);
    EXPECT_EQ(window->Run(), 0);
    EXPECT_EQ(core->saves, 0);
    EXPECT_EQ(core->updates, 3) << "the destroy posted after the third update ends the loop before a fourth";
    EXPECT_FALSE(Send(wm::SYSKEYDOWN, 0x73)) << "Alt+F4 vetoed is swallowed";
}

TEST_F(MainWindowTest, CoreSeesAWaitingCloseWithoutTakingIt)
{
    // The window installs this check on the core. It peeks at the queue without removing the
    // close, so Run still receives that close and handles it once.
    ASSERT_TRUE(core->closeRequested);
    EXPECT_FALSE(core->closeRequested());
    Post(wm::CLOSE);
    EXPECT_TRUE(core->closeRequested());
    EXPECT_TRUE(core->closeRequested()) << "asking again still sees it";
    EXPECT_EQ(window->Run(), 0);
    EXPECT_EQ(core->buttons, (std::vector<int>{0}));
    EXPECT_EQ(core->saves, 1);
}

TEST_F(MainWindowTest, WheelNotchesSetTheWheelCodes)
{
    CVelistoInput input(std::make_shared<fakes::FakeKeySource>(), nullptr);
    // Building the input makes it the current one, and the window's wheel handling writes to it.
    ASSERT_EQ(CInputBase::GetCurrent(), &input);
    struct Case {
        const char* name;
        std::int16_t delta;
        int up, down;
    };
    const Case cases[] = {
        {"away from the user", 120, 1, 0},
        {"towards the user", -120, 0, 1},
        {"two notches at once", 240, 0, 0},
        {"a fraction", 60, 0, 0},
    };
    for (const Case& c : cases) {
        // Both codes are cleared before each case so a code left from the previous case does not
        // count.
        input.SetKeyState(KEY_WHEEL_UP, 0);
        input.SetKeyState(KEY_WHEEL_DOWN, 0);
        // The signed delta goes in the high 16 bits of wParam; for example, -120 becomes 0xFF88
        // before the shift. Only exactly +120 or -120 sets a code; 240 and 60 set neither.
        Send(wm::MOUSEWHEEL, static_cast<std::uintptr_t>(static_cast<std::uint16_t>(c.delta)) << 16);
        EXPECT_EQ(input.GetKeyState(KEY_WHEEL_UP), c.up) << c.name;
        EXPECT_EQ(input.GetKeyState(KEY_WHEEL_DOWN), c.down) << c.name;
    }
}

TEST_F(MainWindowTest, AltKeysAndWindowButtons)
{
    // Alt+Enter (0x0D) is handled and switches the window through OnMaximize(false).
    EXPECT_TRUE(Send(wm::SYSKEYDOWN, 0x0D));
    EXPECT_EQ(core->maximizes, (std::vector<bool>{false}));
    EXPECT_EQ(core->sizeChanges, 0) << "the switch's own resize is not a user resize";
    EXPECT_FALSE(Send(wm::SYSKEYDOWN, 0x12)) << "Alt alone";
    EXPECT_FALSE(Send(wm::SYSKEYDOWN, 0x79)) << "F10";
    // Alt with a letter is handled, unlike Alt alone or F10.
    EXPECT_TRUE(Send(wm::SYSKEYDOWN, 'A'));

    core->veto = true;
    // When vetoed, Alt+Enter returns false and OnMaximize is not called again.
    EXPECT_FALSE(Send(wm::SYSKEYDOWN, 0x0D));
    EXPECT_EQ(core->maximizes.size(), 1u);
    EXPECT_FALSE(Send(wm::SYSCOMMAND, wm::SC_MINIMIZE | 2));
    EXPECT_FALSE(Send(wm::SYSCOMMAND, wm::SC_MAXIMIZE));
    EXPECT_FALSE(Send(wm::CLOSE));
    core->veto = false;
    EXPECT_TRUE(Send(wm::SYSCOMMAND, wm::SC_MINIMIZE));
    // Buttons are listed in send order. Both Alt+Enters and SC_MAXIMIZE give 1, both minimizes
    // give 2 even with low bits set in the command, and the close gives 0.
    EXPECT_EQ(core->buttons, (std::vector<int>{1, 1, 2, 1, 0, 2}));

    // A restored size outside a switch counts as a user resize, while a maximized size reports
    // OnMaximize(true).
    EXPECT_TRUE(Send(wm::SIZE, wm::SIZE_RESTORED));
    EXPECT_EQ(core->sizeChanges, 1);
    EXPECT_TRUE(Send(wm::SIZE, wm::SIZE_MAXIMIZED));
    EXPECT_EQ(core->maximizes.back(), true);

    core->powerSaving = 1;
    // A paint while power saving is 1 moves it to 2.
    Send(wm::PAINT);
    EXPECT_EQ(core->powerSaving, 2);
}

// Pushes an event for the window and runs every message it turns into.
void MainWindowDispatchEvent(SDL_Event event)
{
    // The event goes into SDL's queue. The pump turns it into window messages, and each is
    // dispatched before the function returns.
    ASSERT_EQ(1, SDL_PushEvent(&event));
    platform::WindowMessage m;
    while (platform::PeekMessage(m)) platform::DispatchMessage(m);
}

TEST_F(MainWindowTest, TextFieldTakesWholeTextEventsAndLeavesAltF4ToTheCloseVeto)
{
    const Uint32 id = SDL_GetWindowID(static_cast<SDL_Window*>(window->GetHandle()));
    auto field = std::make_unique<CTextField>();
    EXPECT_FALSE(platform::IsTextInputOn()) << "keys reach the game as keys until a field opens";
    EXPECT_FALSE(SDL_IsTextInputActive());
    // Creating a field turns text input on, both in the platform layer and in SDL.
    ASSERT_FALSE(field->Create(10, 20, 100, 24, ""));
    EXPECT_TRUE(platform::IsTextInputOn());
    EXPECT_TRUE(SDL_IsTextInputActive());

    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = id;
    std::snprintf(text.text.text, sizeof(text.text.text), "%s",
                  "\xE5\xB1\xB1\xE7\x94\xB0"); // one commit, two characters
    // One text event carries the whole commit, and the field takes it in one piece.
    MainWindowDispatchEvent(text);
    EXPECT_EQ(field->GetText(), "\xE5\xB1\xB1\xE7\x94\xB0");

    SDL_Event editing{};
    editing.type = SDL_TEXTEDITING;
    editing.edit.windowID = id;
    std::snprintf(editing.edit.text, sizeof(editing.edit.text), "%s", "\xE3\x82\x84\xE3\x81\xBE");
    editing.edit.start = 1;
    // A composition event sets the composition and caret position 1 and leaves the committed text
    // alone.
    MainWindowDispatchEvent(editing);
    EXPECT_EQ(field->GetComposition(), "\xE3\x82\x84\xE3\x81\xBE");
    EXPECT_EQ(field->GetCompositionCaret(), 1);
    EXPECT_EQ(field->GetText(), "\xE5\xB1\xB1\xE7\x94\xB0") << "a composition is not text yet";
    // An empty composition text clears the composition.
    editing.edit.text[0] = '\0';
    editing.edit.start = 0;
    MainWindowDispatchEvent(editing);
    EXPECT_EQ(field->GetComposition(), "");

    // Alt+F4 in the field asks the script, as on the game window; a veto keeps the game.
    core->veto = true;
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.windowID = id;
    key.key.keysym.scancode = SDL_SCANCODE_F4;
    key.key.keysym.sym = SDLK_F4;
    key.key.keysym.mod = KMOD_LALT;
    // Alt+F4 as a key event is offered to the core as close button 0. Because it is vetoed,
    // nothing is saved and no close request stays pending.
    MainWindowDispatchEvent(key);
    EXPECT_EQ(core->buttons, (std::vector<int>{0}));
    EXPECT_EQ(core->saves, 0);
    EXPECT_FALSE(platform::HasCloseRequest());

    // Destroying the field turns text input off again.
    field.reset();
    EXPECT_FALSE(platform::IsTextInputOn());
    EXPECT_FALSE(SDL_IsTextInputActive());
    MainWindowDispatchEvent(text);
    SUCCEED() << "text after the field is gone reaches nobody";
}

TEST_F(MainWindowTest, WindowEventsThatLoseThePictureRequestAFrame)
{
    struct Case {
        const char* name;
        Uint8 event;
        int requests;
    };
    // Exposing, showing, restoring and resizing each ask for exactly one frame; gaining focus asks
    // for none.
    const Case cases[] = {
        {"exposed", SDL_WINDOWEVENT_EXPOSED, 1},    {"shown", SDL_WINDOWEVENT_SHOWN, 1},
        {"restored", SDL_WINDOWEVENT_RESTORED, 1},  {"resized", SDL_WINDOWEVENT_SIZE_CHANGED, 1},
        {"focus", SDL_WINDOWEVENT_FOCUS_GAINED, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(window->GetHandle()));
        event.window.event = c.event;
        // The sizes match the created 320 by 240 window.
        event.window.data1 = 320;
        event.window.data2 = 240;
        ASSERT_EQ(1, SDL_PushEvent(&event));
        // Requests are counted per event, so requests from earlier cases do not add up.
        const int before = core->frameRequests;
        platform::WindowMessage m;
        while (platform::PeekMessage(m)) platform::DispatchMessage(m);
        EXPECT_EQ(c.requests, core->frameRequests - before);
    }
    const int before = core->frameRequests;
    // A display change also asks for one frame.
    Send(wm::DISPLAYCHANGE);
    EXPECT_EQ(1, core->frameRequests - before) << "another display mode";
}

TEST_F(MainWindowTest, TypedTextAndKeyModifiersReachTheWindowAsMessages)
{
    const Uint32 id = SDL_GetWindowID(static_cast<SDL_Window*>(window->GetHandle()));
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    text.text.windowID = id;
    std::snprintf(text.text.text, sizeof(text.text.text), "%s", "日本語");
    // Both events are queued before the pump runs, so they come out as messages in push order.
    ASSERT_EQ(1, SDL_PushEvent(&text));
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.windowID = id;
    key.key.keysym.scancode = SDL_SCANCODE_V;
    key.key.keysym.mod = KMOD_LCTRL | KMOD_RSHIFT;
    ASSERT_EQ(1, SDL_PushEvent(&key));
    std::string typed;
    // The value stays -1 if no KEYDOWN for V arrives, and the check below then fails.
    std::intptr_t keyFlags = -1;
    platform::WindowMessage m;
    while (platform::PeekMessage(m)) {
        // The text lives until the next message is taken.
        if (m.message == wm::TEXTINPUT) typed = reinterpret_cast<const platform::TextRecord*>(m.lParam)->text;
        // wParam carries the key as 'V' and lParam the modifiers. Left Ctrl and right Shift both
        // map to flags that name no side.
        if (m.message == wm::KEYDOWN && m.wParam == 'V') keyFlags = m.lParam;
    }
    EXPECT_EQ("日本語", typed);
    EXPECT_EQ(wm::KEYMOD_CTRL | wm::KEYMOD_SHIFT, keyFlags);
}

TEST_F(MainWindowTest, ModalLoopWorkerRunsInTheBackgroundUntilItsEndMessage)
{
    // Entering a size-move loop starts the background worker. GetWorkerReason is nonzero while a
    // worker runs and 0 when none does.
    EXPECT_TRUE(Send(wm::ENTERSIZEMOVE));
    EXPECT_EQ(window->GetWorkerReason(), 0x0231);
    // The worker calls UpdateBackground on its own thread, and the script's Update is not run.
    ASSERT_TRUE(WaitForBackground(2));
    EXPECT_NE(core->backgroundThread.load(), std::this_thread::get_id());
    EXPECT_EQ(core->updates, 0) << "no script update in the background";
    // A second modal loop while one is running keeps the first worker's reason.
    Send(wm::ENTERMENULOOP);
    EXPECT_EQ(window->GetWorkerReason(), 0x0231) << "one worker at a time";
    // A size message that arrives while the worker runs is held back.
    Send(wm::SIZE, wm::SIZE_RESTORED);
    EXPECT_EQ(core->sizeChanges, 0) << "sizes while the worker runs wait for the end of the loop";

    // The end message joins the worker and delivers the held size.
    Send(wm::EXITSIZEMOVE);
    EXPECT_EQ(window->GetWorkerReason(), 0);
    EXPECT_EQ(core->sizeChanges, 1);
    const int after = core->backgroundUpdates;
    // After the join, an update runs no background work.
    window->Update();
    EXPECT_EQ(core->backgroundUpdates, after) << "joined: nothing runs beside the update";

    // A loop that ended without its end message is joined by the next update.
    Send(wm::NCLBUTTONDOWN, 20);
    EXPECT_EQ(window->GetWorkerReason(), 0x00A1);
    // Update joins a worker whose loop ended without its end message.
    window->Update();
    EXPECT_EQ(window->GetWorkerReason(), 0);

    Send(wm::NCRBUTTONDOWN, 2);
    // The capture change ends the worker that the right click on the frame started.
    Send(wm::CAPTURECHANGED);
    EXPECT_EQ(window->GetWorkerReason(), 0);
    Send(wm::NCRBUTTONDOWN, 1);
    EXPECT_EQ(window->GetWorkerReason(), 0) << "a click on the client frame starts nothing";
}

TEST_F(MainWindowTest, DialogModalLoopsDriveTheWorkerToo)
{
    // The window registered a handler for dialog messages on the core; these messages are sent
    // with a null window.
    ASSERT_TRUE(core->dialogHandler);
    std::intptr_t result = 0;
    auto dialog = [&](std::uint32_t message, std::uintptr_t wParam) {
        return core->dialogHandler(platform::WindowMessage{nullptr, message, wParam, 0}, result);
    };
    // Scrolling starts a worker, and the horizontal scroll with wParam 8 ends it, as the message
    // below states.
    EXPECT_TRUE(dialog(wm::VSCROLL, 5));
    EXPECT_EQ(window->GetWorkerReason(), 0x0115);
    EXPECT_TRUE(dialog(wm::HSCROLL, 8));
    EXPECT_EQ(window->GetWorkerReason(), 0) << "end of scrolling stops either scroll worker";
    dialog(wm::CONTEXTMENU, 0);
    // A context menu ends at the capture change, leaving no worker.
    dialog(wm::CAPTURECHANGED, 0);
    EXPECT_EQ(window->GetWorkerReason(), 0);
    // A size-move loop run through the dialog starts and ends. Its end reports one size change
    // even though no size message came in between.
    dialog(wm::ENTERSIZEMOVE, 0);
    dialog(wm::EXITSIZEMOVE, 0);
    EXPECT_EQ(window->GetWorkerReason(), 0);
    EXPECT_EQ(core->sizeChanges, 1);
}

TEST_F(MainWindowTest, DestroyingTheWindowJoinsARunningWorker)
{
    // Destroying the window while the worker still runs must join it; the test passes once reset
    // returns.
    Send(wm::ENTERMENULOOP);
    ASSERT_TRUE(WaitForBackground(1));
    window.reset();
    SUCCEED();
}

class ScreenSaverWindowTest : public MainWindowTest {
protected:
    void SetUp() override
    {
        // Set before the base SetUp writes the setting and builds the window.
        screenSaver = true;
        MainWindowTest::SetUp();
    }
    bool DestroyPosted()
    {
        platform::WindowMessage m;
        bool found = false;
        while (platform::PeekMessage(m)) found = found || m.message == wm::DESTROY;
        return found;
    }
};

TEST_F(ScreenSaverWindowTest, AnyInputOrAMouseMoveAwayCloses)
{
    // The first move sets the reference position. A second move at the same spot posts no destroy,
    // while one a pixel away does.
    Send(wm::MOUSEMOVE, 0, wm::MakeLParam(50, 60));
    Send(wm::MOUSEMOVE, 0, wm::MakeLParam(50, 60));
    EXPECT_FALSE(DestroyPosted());
    Send(wm::MOUSEMOVE, 0, wm::MakeLParam(51, 60));
    EXPECT_TRUE(DestroyPosted());
    // Every move still reaches the core, including the one that closes the window.
    EXPECT_EQ(core->mouseMoves, 3);
    for (std::uint32_t message :
         {wm::KEYDOWN, wm::SYSKEYDOWN, wm::LBUTTONDOWN, wm::RBUTTONDOWN, wm::MBUTTONDOWN, wm::MOUSEWHEEL}) {
        Send(message);
        EXPECT_TRUE(DestroyPosted()) << "message " << message;
    }
}

} // namespace
} // namespace velisto
