// System and debug tags through the interpreter: debug settings and output, reloading, the browser
// opener, key bindings, the cursor, and the right-click, avoid and autosave settings.
#include "script/interpreter_fixture.h"

#include <chrono>
#include <initializer_list>
#include <thread>
#include <utility>

#include "framework/dynamic_variables.h"
#include "framework/setting_keys.h"
#include "net/server_socket.h"
#include "platform/cursor.h"
#include "platform/native_window.h"
#include "platform/window_messages.h"
#include "support/patience.h"
#include "tags/dialog_tags.h"
#include "tags/system_tags.h"

namespace velisto::test {
namespace {

using Attributes = std::initializer_list<std::pair<const char*, std::string>>;

class SystemTagTest : public InterpreterTest {
protected:
    void Tag(const char* name, Attributes attributes = {})
    {
        Tag(name, std::vector<std::pair<const char*, std::string>>(attributes));
    }
    void Tag(const char* name, const std::vector<std::pair<const char*, std::string>>& attributes)
    {
        CScriptBlock block(name, 1);
        for (const auto& [key, value] : attributes) block.SetParameter(key, value);
        m_core->DispatchTag(block, false);
    }

    // Whether the tag logged text after the log had the given size.
    bool LoggedSince(std::size_t before, const std::string& text) const
    {
        // The search starts at the old log size, so only text logged after that point counts.
        // Callers take Log().size() just before the tag, so an older matching line cannot satisfy
        // the check.
        return Log().find(text, before) != std::string::npos;
    }
};

TEST_F(SystemTagTest, DebugSetsModeLevelToolLinkAndChecksTheServerPort)
{
    CVelisto& core = Boot("[stop]\n");
    // A freshly booted core has no tool link; the mode-2 tag below is what creates one.
    EXPECT_FALSE(core.GetDebugTags().HasToolLink());
    Tag("debug", {{"mode", "2"}, {"level", "2"}});
    EXPECT_EQ(2, core.GetDebugTags().GetMode());
    EXPECT_EQ(2, core.GetDebugTags().GetLevel());
    EXPECT_TRUE(core.GetDebugTags().HasToolLink());
    Tag("debug", {{"level", "1"}});
    // Mode and level are read separately, so a tag naming only the level keeps the earlier mode of
    // 2.
    EXPECT_EQ(2, core.GetDebugTags().GetMode()) << "an absent mode stays";
    EXPECT_EQ(1, core.GetDebugTags().GetLevel());
    // Each pair is the attribute text and the port expected to listen, with 0 meaning refused.
    // 1023 and 49152 sit just outside the accepted 1024 to 49151 range. 66560 is 65536 + 1024, so
    // it ends up listening on 1024: the value wraps at 16 bits before the range check.
    const std::pair<const char*, int> ports[] = {
        {"1023", 0}, {"49152", 0}, {"1024", 1024}, {"49151", 49151}, {"66560", 1024}, {"0", 0},
    };
    for (const auto& [port, listens] : ports) {
        // Comparing pointers before and after the tag shows two things. A refused port leaves the
        // previous server in place rather than clearing it, and an accepted one yields a different
        // server object.
        const CServerSocket* before = core.GetDebugTags().GetDebugServer();
        Tag("debug", {{"server", port}});
        const CServerSocket* after = core.GetDebugTags().GetDebugServer();
        if (listens == 0) {
            EXPECT_EQ(before, after) << port << ": an earlier server stays";
            continue;
        }
        ASSERT_NE(nullptr, after) << port;
        EXPECT_NE(before, after) << port << ": a new server replaces the old one";
        EXPECT_EQ(listens, after->GetPort()) << port;
    }
}

TEST_F(SystemTagTest, DebugServerStartsOnlyWhenTheGameSettingsTurnDebugModeOn)
{
    // The game setting is set to 0 before Boot, so the core starts as a shipped game. The script's
    // own mode=1 then does not unlock the server.
    CDynamicVariables::GetInstance().SetInt(settings::kDebugMode, 0);
    CVelisto& core = Boot("[stop]\n");
    // The refusal goes to stderr rather than the script log, so stderr is captured around the tag
    // alone.
    testing::internal::CaptureStderr();
    Tag("debug", {{"mode", "1"}, {"server", "40000"}});
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(nullptr, core.GetDebugTags().GetDebugServer()) << "a script cannot open the server of a shipped game";
    EXPECT_NE(std::string::npos, logged.find("debug web server starts only when")) << logged;
}

TEST_F(SystemTagTest, DebugPrintWritesTheScenarioLineAndText)
{
    // The debugprint lines are numbered in the log by their scenario line, so the first prints as
    // main.iet(2). The level=4 line is dropped.
    Boot("[var name=x data=1]\n[debugprint data=hello]\n[debugprint data=quiet level=4]\n[stop]\n");
    Frame();
    EXPECT_TRUE(Logged("main.iet(2): hello\n")) << Log();
    EXPECT_FALSE(Logged("main.iet(3): quiet\n")) << "level 4 lies past the debug level 3";
}

TEST_F(SystemTagTest, DebugReloadReadsTheRunningScenariosAgain)
{
    Write("other.iet", "[stop]\n");
    Write("sub.iet", "[var name=z data=0]\n*entry\n[stop]\n");
    // The chain built here has main.iet jumping to other.iet, and then a call into sub.iet, which
    // leaves other.iet under it on the call stack.
    CVelisto& core = Boot("[jump file=other]\n");
    Frame();
    ASSERT_NE(nullptr, core.FindScenario("other.iet"));
    ASSERT_FALSE(core.CallLabel("sub.iet", "entry"));
    // The edits change the block counts so the reload can be seen: sub.iet becomes the 4 blocks
    // checked below and other.iet becomes 2.
    Write("sub.iet", "[var name=z data=0]\n*entry\n[var name=a data=1]\n[var name=b data=2]\n[stop]\n");
    Write("other.iet", "[var name=c data=3]\n[stop]\n");
    // With main.iet deleted, the reload only succeeds if it reads nothing but the scenarios on the
    // call stack.
    std::remove("main.iet");

    // "no" is not exactly "0", so like any other text it shows the notice. Only "0" turns the
    // dialog off, matching the flag rule in the tag argument tests.
    for (const char* dialog : {"0", "no"}) {
        testing::internal::CaptureStderr();
        Tag("debugreload", {{"dialog", dialog}});
        const std::string shown = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::string(dialog) != "0", shown.find("デバッグ") != std::string::npos) << dialog << ": " << shown;
        ASSERT_NE(nullptr, core.FindScenario("sub.iet"));
        EXPECT_EQ(4u, core.FindScenario("sub.iet")->size()) << "the current scenario as edited";
        ASSERT_NE(nullptr, core.FindScenario("other.iet"));
        EXPECT_EQ(2u, core.FindScenario("other.iet")->size()) << "the scenario under the call";
        EXPECT_EQ(nullptr, core.FindScenario("main.iet")) << "not on the call stack, and gone from the disk";
    }
    // The caret keeps its file and block index even though sub.iet's blocks changed under it.
    EXPECT_EQ("sub.iet", core.GetCaret().file);
    EXPECT_EQ(1, core.GetCaret().index) << "the position stays as it was";
}

// One row of the dialog table below; a Cancel button appears only in rows that name a result
// variable.
struct DialogTagCase {
    const char* name;
    std::vector<std::pair<const char*, std::string>> attributes;
    bool cancel;                    // the dialog has a Cancel button
    bool input;                     // it has an answer box
    std::vector<std::string> typed; // text-input events
    int answerKey;                  // Enter or Escape
    std::string result;             // the result variable "v" afterwards ("" when untouched)
    std::string text;               // the text variable "t" afterwards ("" when untouched)
};

TEST_F(SystemTagTest, DialogWaitsForItsAnswerAndStoresItInItsVariables)
{
    // message_only has no varname, so v stays "". size_without_box has a size but no textfield, so
    // the typed "x" goes nowhere. text_cut_to_size types three characters across two events and
    // keeps two: the size counts characters, not bytes. cancel_keeps_text shows that Escape still
    // stores the typed "abc" in t.
    const std::vector<DialogTagCase> cases = {
        {"message_only", {{"message", "m"}, {"title", "q"}}, false, false, {}, textkey::RETURN, "", ""},
        {"ok_sets_one", {{"message", "m"}, {"varname", "v"}}, true, false, {}, textkey::RETURN, "1", ""},
        {"escape_sets_zero", {{"message", "m"}, {"varname", "v"}}, true, false, {}, textkey::ESCAPE, "0", ""},
        {"size_without_box", {{"message", "m"}, {"textfieldsize", "1"}}, false, false, {"x"}, textkey::RETURN, "", ""},
        {"text_cut_to_size",
         {{"textfield", "t"}, {"textfieldsize", "2"}, {"varname", "v"}},
         true,
         true,
         {"日本", "語"},
         textkey::RETURN,
         "1",
         "日本"},
        {"cancel_keeps_text", {{"textfield", "t"}}, false, true, {"a", "bc"}, textkey::ESCAPE, "", "abc"},
    };
    for (const DialogTagCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row boots its own core, so no dialog or input state carries over from the previous
        // row.
        CVelisto& core = Boot("[stop]\n");
        // Both variables are cleared first, so an expected "" in the table means the tag never
        // wrote them.
        core.GetVariables().SetText("v", "");
        core.GetVariables().SetText("t", "");
        const std::int32_t before = core.GetStatus();
        Tag("dialog", c.attributes);
        ASSERT_EQ(CVelisto::STATUS_DIALOG, core.GetStatus()) << Log();
        EXPECT_TRUE(core.GetTouch().IsDialogOpen());
        EXPECT_EQ(c.cancel, core.GetDialogTags().GetDialog().HasCancel());
        EXPECT_EQ(c.input, core.GetDialogTags().GetDialog().IsInputMode());
        EXPECT_EQ(c.input, platform::IsTextInputOn()) << "typed text reaches only an answer box";
        for (const std::string& text : c.typed) {
            platform::TextRecord record;
            record.text = text;
            // While the dialog is open, Deliver returns false for the messages it takes. The last
            // check in the loop shows the same key returning true once the dialog has closed.
            EXPECT_FALSE(m_window.Deliver(wm::TEXTINPUT, 0, reinterpret_cast<std::intptr_t>(&record)));
        }
        // Frame takes milliseconds. At 100 ms after opening, the Enter or Escape below is still
        // too soon and is ignored. After a further 500 ms it is accepted, so the guard ends
        // somewhere between 100 and 600 ms.
        Frame(100);
        EXPECT_FALSE(m_window.Deliver(wm::KEYDOWN, static_cast<std::uintptr_t>(c.answerKey)));
        Frame();
        EXPECT_EQ(CVelisto::STATUS_DIALOG, core.GetStatus()) << "a key this soon after opening is ignored";
        Frame(500);
        // The key is also held in the key state. This lets the next frame prove that the press
        // that closed the dialog is not reported to the game as a click.
        m_keys->Set(c.answerKey, true);
        EXPECT_FALSE(m_window.Deliver(wm::KEYDOWN, static_cast<std::uintptr_t>(c.answerKey)));
        EXPECT_FALSE(core.GetDialogTags().GetDialog().IsOpen());
        EXPECT_EQ(before, core.GetStatus()) << "the state before the dialog comes back";
        Frame();
        EXPECT_FALSE(platform::IsTextInputOn()) << "keys are keys again once the dialog closed";
        EXPECT_FALSE(core.GetInput().IsClicked(c.answerKey)) << "the answering key is no press of the game's";
        m_keys->Set(c.answerKey, false);
        EXPECT_FALSE(core.GetTouch().IsDialogOpen());
        EXPECT_EQ(c.result, Var("v"));
        EXPECT_EQ(c.text, Var("t"));
        EXPECT_TRUE(m_window.Deliver(wm::KEYDOWN, textkey::RETURN)) << "a closed dialog takes no keys";
    }
}

TEST_F(SystemTagTest, DialogThatCannotWaitEndsWithAnErrorLine)
{
    CVelisto& core = Boot("[stop]\n");
    // During a debug fast-forward nothing opens and nothing is reported.
    std::size_t before = Log().size();
    // A nonzero skip target stands for a debug fast-forward. It is set back to 0 right after the
    // tag so the later parts run normally.
    core.GetDebugTags().SetSkipTarget(5);
    Tag("dialog", {{"message", "m"}});
    core.GetDebugTags().SetSkipTarget(0);
    EXPECT_FALSE(core.GetDialogTags().GetDialog().IsOpen());
    EXPECT_FALSE(LoggedSince(before, "could not be opened"));

    // A dialog already open (another caller's) cannot open again: the tag does not wait.
    ASSERT_FALSE(core.GetDialogTags().GetDialog().ShowOver(640, 480, "", "other", false, false, nullptr));
    before = Log().size();
    Tag("dialog", {{"message", "m"}, {"varname", "v"}});
    EXPECT_TRUE(LoggedSince(before, "could not be opened")) << Log();
    EXPECT_NE(CVelisto::STATUS_DIALOG, core.GetStatus());
    EXPECT_EQ(std::vector<std::string>{"other"}, core.GetDialogTags().GetDialog().GetLines())
        << "the open dialog stays as it was";
    // The dialog is closed here so the forced wait below really has no dialog behind it.
    core.GetDialogTags().GetDialog().Destroy();

    // A dialog wait with no dialog behind it (a state restored from a slot) ends at the next frame.
    core.SetStatus(CVelisto::STATUS_DIALOG);
    before = Log().size();
    Frame();
    EXPECT_NE(CVelisto::STATUS_DIALOG, core.GetStatus());
    EXPECT_TRUE(LoggedSince(before, "no dialog is open")) << Log();
}

TEST_F(SystemTagTest, AWindowButtonTheScriptHandlesCancelsAnOpenDialog)
{
    // The handler is installed at boot, so the close button counts as script-handled when the
    // dialog is open.
    CVelisto& core = Boot("[setonwindowbutton handler=debugprint data=button]\n[stop]\n");
    Frame();
    core.GetVariables().SetText("v", "");
    Tag("dialog", {{"message", "m"}, {"varname", "v"}});
    ASSERT_EQ(CVelisto::STATUS_DIALOG, core.GetStatus());
    EXPECT_TRUE(core.OnWindowButton(IGameCore::BUTTON_CLOSE));
    EXPECT_FALSE(core.GetDialogTags().GetDialog().IsOpen());
    EXPECT_NE(CVelisto::STATUS_DIALOG, core.GetStatus());
    // Closing through the window button gives the same "0" as Escape.
    EXPECT_EQ("0", Var("v"));
    EXPECT_FALSE(core.GetTouch().IsDialogOpen());
}

// Only http, https and mailto are accepted, in any letter case. A space inside the address is
// allowed, but these are refused: a bare scheme with nothing after it, an empty string, an
// embedded newline, a plain path, an option-like word and any other scheme.
TEST_F(SystemTagTest, OnlyWebAndMailAddressesAreOpened)
{
    const std::pair<const char*, bool> urls[] = {
        {"http://example.com/", true},
        {"HTTPS://example.com/a b", true},
        {"mailto:a@example.com", true},
        {"file:///etc/passwd", false},
        {"/usr/bin/xterm", false},
        {"-e", false},
        {"javascript:alert(1)", false},
        {"http:", false},
        {"", false},
        {"http://example.com/\nx", false},
        {"ftp://example.com/", false},
    };
    for (const auto& [url, openable] : urls) EXPECT_EQ(openable, IsOpenableUrl(url)) << url;
}

TEST_F(SystemTagTest, OpenBrowserHandsTheUrlToTheOpenerAsOneArgument)
{
    // A stand-in opener on PATH records its arguments.
    std::filesystem::create_directories(m_dir.Path() / "bin");
    // The script writes to a .part file and renames it. The existence check therefore never reads
    // a half-written record.
    const std::string record = m_dir / "opened.txt";
    WriteFileBytes(m_dir / "bin/xdg-open",
                   "#!/bin/sh\nprintf '%s|' \"$@\" > '" + record + ".part' && mv '" + record + ".part' '" + record +
                       "'\n");
    std::filesystem::permissions(m_dir / "bin/xdg-open", std::filesystem::perms::owner_all);
    // PATH is overridden only for this scope. The test's xdg-open is found first, and the old
    // value comes back when the scope ends.
    CScopedEnv path("PATH", (m_dir / "bin") + ":/usr/bin:/bin");
    Boot("[stop]\n");
    std::size_t before = Log().size();
    // A refused address is reported in the log and the opener is not run.
    Tag("openbrowser", {{"url", "file:///etc/passwd"}});
    EXPECT_TRUE(LoggedSince(before, "only http, https and mailto")) << Log();
    before = Log().size();
    Tag("openbrowser", {{"url", "https://example.com/a b;c"}});
    EXPECT_FALSE(LoggedSince(before, "only http"));
    // The opener runs in the background; wait for its record, not for a time.
    for (test::CPatience patience; patience.Lasts() && !std::filesystem::exists(record);)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // printf writes each argument followed by "|". A single trailing "|" after the whole address,
    // space and semicolon included, proves it arrived as one argument.
    EXPECT_EQ("https://example.com/a b;c|", ReadFileBytes(record));
}

TEST_F(SystemTagTest, KeyConfigRebindsAnActionWithTheWheel)
{
    CVelisto& core = Boot("[stop]\n");
    CVelistoKeyConfig& keys = core.GetKeyConfig();
    // From "1,13,137", the 1 and 13 go into the role's key set and 137 turns on wheel-down
    // instead.
    Tag("keyconfig", {{"role", "0"}, {"keys", "1,13,137"}});
    EXPECT_EQ((std::set<int>{1, 13}), keys.GetKeyMap()[0]);
    EXPECT_TRUE(keys.GetWheelDown()[0]);
    EXPECT_FALSE(keys.GetWheelUp()[0]);
    // A new keys list replaces the role's whole binding: the old keys and the wheel-down flag are
    // cleared before 136 sets wheel-up.
    Tag("keyconfig", {{"role", "0"}, {"keys", "136"}});
    EXPECT_TRUE(keys.GetKeyMap()[0].empty());
    EXPECT_TRUE(keys.GetWheelUp()[0]);
    EXPECT_FALSE(keys.GetWheelDown()[0]) << "the old wheel binding is cleared";
    // With no keys attribute the role is left with nothing bound, not even a wheel direction.
    Tag("keyconfig", {{"role", "0"}});
    EXPECT_TRUE(keys.GetKeyMap()[0].empty());
    EXPECT_FALSE(keys.GetWheelUp()[0]);
    const auto before = keys.GetKeyMap();
    const std::size_t logged = Log().size();
    // Without role the tag only logs an error; the whole key map is compared to show nothing
    // changed.
    Tag("keyconfig", {{"keys", "1"}});
    EXPECT_TRUE(LoggedSince(logged, "roleパラメータが必要です。")) << Log();
    EXPECT_EQ(before, keys.GetKeyMap());
}

TEST_F(SystemTagTest, MouseMovesHidesAndAutoHidesTheCursor)
{
    CVelisto& core = Boot("[stop]\n");
    Frame();
    Tag("mouse", {{"left", "100"}, {"top", "50"}});
    EXPECT_EQ(100, m_keys->cursorX);
    EXPECT_EQ(50, m_keys->cursorY);
    // With only left given, the cursor does not move; both coordinates must be present.
    Tag("mouse", {{"left", "7"}});
    EXPECT_EQ(100, m_keys->cursorX) << "both coordinates are needed";

    struct Step {
        const char* name;
        const char* attribute;
        const char* value;
        bool shown;
        bool hiddenFlag;
    };
    // hide follows the flag rule: anything but exactly "0" hides, including "no" and the empty
    // string. Turning auto-hide off shows the cursor but leaves the script's hidden flag set.
    const Step steps[] = {
        {"hide", "hide", "1", false, true},
        {"any text but 0 hides", "hide", "no", false, true},
        {"show", "hide", "0", true, false},
        {"hide again", "hide", "", false, true},
        {"auto-hide off shows, the flag stays", "autohide", "0", true, true},
    };
    for (const Step& s : steps) {
        Tag("mouse", {{s.attribute, s.value}});
        EXPECT_EQ(s.shown, platform::IsSystemCursorShown()) << s.name;
        EXPECT_EQ(s.hiddenFlag, core.GetSystemTags().IsCursorHidden()) << s.name;
    }
    core.OnMouseMoved();
    EXPECT_TRUE(platform::IsSystemCursorShown()) << "the cursor shown by auto-hide off stays shown";
    Tag("mouse", {{"hide", "1"}});
    core.OnMouseMoved();
    EXPECT_FALSE(platform::IsSystemCursorShown()) << "moving never shows a cursor the script hid";

    // Auto-hide counts from the last movement. After 1000 ms the cursor is still shown; at 3100 ms
    // it has passed 3000 and hides. A move shows it again, and autohide=0 keeps it shown even
    // after 5000 ms.
    Tag("mouse", {{"hide", "0"}, {"autohide", "3000"}});
    EXPECT_EQ(3000u, core.GetSystemTags().GetMouseAutoHideTime());
    Frame(1000);
    EXPECT_TRUE(platform::IsSystemCursorShown());
    Frame(2100);
    EXPECT_FALSE(platform::IsSystemCursorShown()) << "three seconds without movement";
    core.OnMouseMoved();
    EXPECT_TRUE(platform::IsSystemCursorShown());
    Tag("mouse", {{"autohide", "0"}});
    Frame(5000);
    EXPECT_TRUE(platform::IsSystemCursorShown());
}

// A restart shows the system cursor again and forgets auto-hide, whichever tag hid it.
TEST_F(SystemTagTest, ResetShowsTheCursorAgain)
{
    // The cursor is hidden two ways: by hide=1 directly, or by a 100 ms auto-hide that has run out
    // by the Frame(300) below.
    const std::vector<std::pair<const char*, std::string>> hidings[] = {{{"hide", "1"}}, {{"autohide", "100"}}};
    for (const auto& hiding : hidings) {
        SCOPED_TRACE(hiding[0].first);
        CVelisto& core = Boot("[stop]\n");
        Frame();
        Tag("mouse", hiding);
        Frame(300);
        ASSERT_FALSE(platform::IsSystemCursorShown());
        Tag("reset");
        EXPECT_TRUE(platform::IsSystemCursorShown());
        EXPECT_FALSE(core.GetSystemTags().IsCursorHidden());
        EXPECT_EQ(0u, core.GetSystemTags().GetMouseAutoHideTime());
        Frame(1000);
        EXPECT_TRUE(platform::IsSystemCursorShown()) << "no auto-hide runs on";
    }
}

TEST_F(SystemTagTest, RightClickAvoidAndAutosaveSettings)
{
    CVelisto& core = Boot("[stop]\n");
    // By default right-click is off and points at rclick.iet.
    EXPECT_FALSE(core.GetSystemTags().IsRightClickAllowed());
    EXPECT_EQ("rclick.iet", core.GetSystemTags().GetRightClickFile());
    // Giving only a file turns right-click on. allow=0 turns it off again but keeps the file. "00"
    // is not exactly "0", so it turns it back on.
    Tag("rclick", {{"file", "menu.iet"}});
    EXPECT_TRUE(core.GetSystemTags().IsRightClickAllowed());
    EXPECT_EQ("menu.iet", core.GetSystemTags().GetRightClickFile());
    Tag("rclick", {{"allow", "0"}});
    EXPECT_FALSE(core.GetSystemTags().IsRightClickAllowed());
    EXPECT_EQ("menu.iet", core.GetSystemTags().GetRightClickFile());
    Tag("rclick", {{"allow", "00"}});
    EXPECT_TRUE(core.GetSystemTags().IsRightClickAllowed());

    Tag("avoid", {{"file", "boss.png"}, {"windowbutton", "2"}});
    EXPECT_EQ("boss.png", core.GetSystemTags().GetAvoidFile());
    EXPECT_EQ(2, core.GetSystemTags().GetAvoidWindowButton());
    // A bare avoid tag clears both settings back to "" and 0.
    Tag("avoid");
    EXPECT_EQ("", core.GetSystemTags().GetAvoidFile());
    EXPECT_EQ(0, core.GetSystemTags().GetAvoidWindowButton());

    // autosave reads allow as a number, not a flag. "3" is clamped to 2, "01" reads as 1 and an
    // absent attribute gives 0. Compare rclick, where "00" counted as on.
    const std::pair<const char*, int> modes[] = {{"2", 2}, {"3", 2}, {"1", 1}, {"01", 1}, {"0", 0}, {nullptr, 0}};
    for (const auto& [allow, expected] : modes) {
        if (allow)
            Tag("autosave", {{"allow", allow}});
        else
            Tag("autosave");
        EXPECT_EQ(expected, core.GetSystemTags().GetAutosaveMode()) << (allow ? allow : "absent");
    }
}

} // namespace
} // namespace velisto::test
