// The question dialog: layout over its parent, focus order, the answer guard and the single answer.
#include "framework/dialog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_clock.h"
#include "platform/clipboard.h"
#include "platform/native_window.h"

namespace velisto {
namespace {

// One recorded callback call: whether OK answered it, and the text handed over.
struct DialogAnswer {
    bool ok;
    std::string text;
};

class DialogTest : public ::testing::Test {
protected:
    // Each callback call is appended to answers, so a test can check that exactly one answer
    // arrived and what it held.
    CDialog::Callback Record()
    {
        return [this](bool ok, const std::string& text) { answers.push_back({ok, text}); };
    }
    // Opens the fixture's dialog over a parent of the given size and records its answers; a false
    // return means it opened.
    bool Open(const std::string& text, bool withCancel, bool inputMode, int parentWidth = 800, int parentHeight = 600)
    {
        return dialog.ShowOver(parentWidth, parentHeight, "Title", text, withCancel, inputMode, Record());
    }

    // The guard is 500 ms, so tests advance this clock by 600 to get past it.
    fakes::FakeClock clock{5000};
    CDialog dialog;
    std::vector<DialogAnswer> answers;
};

// An empty rect ({}) in cancel is expected when the dialog has no Cancel button.
struct LayoutCase {
    const char* name;
    std::string text;
    bool inputMode;
    bool withCancel;
    int parentWidth;
    int parentHeight;
    DialogRect client;
    DialogRect ok;
    DialogRect cancel;
    bool hScroll;
    bool vScroll;
};

TEST_F(DialogTest, LayoutFollowsTheLongestLineAndFitsTheParent)
{
    const std::string line30(30, 'x');
    // In the first case the 320 by 120 client is centred in 800 by 600, at (800-320)/2 = 240 and
    // (600-120)/2 = 240. OK is centred at (320-100)/2 = 110 and sits 40 above the bottom, at
    // 120-40 = 80. A parent smaller than the dialog puts the client at 0,0 with the parent's size.
    const std::vector<LayoutCase> cases = {
        {"three_lines_longest_30",
         "a\n" + line30 + "\nb",
         false,
         false,
         800,
         600,
         {240, 240, 320, 120},
         {110, 80, 100, 30},
         {},
         false,
         false},
        {"short_message_uses_22_units",
         "hi",
         false,
         true,
         800,
         600,
         {280, 260, 240, 80},
         {10, 40, 100, 30},
         {130, 40, 100, 30},
         false,
         false},
        {"input_mode_ignores_line_length",
         line30,
         true,
         true,
         800,
         600,
         {280, 260, 240, 80},
         {10, 40, 100, 30},
         {130, 40, 100, 30},
         false,
         false},
        {"parent_smaller_scrolls_the_message",
         line30 + "\n" + line30,
         false,
         false,
         200,
         90,
         {0, 0, 200, 90},
         {50, 50, 100, 30},
         {},
         true,
         true},
        {"parent_smaller_input_has_no_scroll",
         "x",
         true,
         false,
         200,
         60,
         {0, 0, 200, 60},
         {50, 20, 100, 30},
         {},
         false,
         false},
    };
    for (const LayoutCase& c : cases) {
        CDialog d;
        // Only layout is checked here, so no callback is given.
        ASSERT_FALSE(d.ShowOver(c.parentWidth, c.parentHeight, "t", c.text, c.withCancel, c.inputMode, nullptr))
            << c.name;
        const auto same = [&](const DialogRect& got, const DialogRect& want, const char* what) {
            EXPECT_EQ(got.x, want.x) << c.name << " " << what;
            EXPECT_EQ(got.y, want.y) << c.name << " " << what;
            EXPECT_EQ(got.width, want.width) << c.name << " " << what;
            EXPECT_EQ(got.height, want.height) << c.name << " " << what;
        };
        same(d.GetClientRect(), c.client, "client");
        same(d.GetOkRect(), c.ok, "ok");
        same(d.GetCancelRect(), c.cancel, "cancel");
        const DialogRect edit = d.GetEditRect();
        // The message box keeps a margin of 20 across and 60 down for the buttons, so a 320 by 120
        // client gives 300 by 60.
        EXPECT_EQ(edit.width, c.client.width - 20) << c.name;
        EXPECT_EQ(edit.height, c.client.height - 60) << c.name;
        EXPECT_EQ(d.HasHorizontalScroll(), c.hScroll) << c.name;
        EXPECT_EQ(d.HasVerticalScroll(), c.vScroll) << c.name;
    }
}

TEST_F(DialogTest, OpeningFailsWhenOpenOrWithoutParentArea)
{
    // A zero-width parent leaves no area to centre on, so opening fails and the dialog stays
    // closed.
    EXPECT_TRUE(Open("x", false, false, 0, 600));
    EXPECT_FALSE(dialog.IsOpen());
    // A null parent has no client area and cannot be restored.
    EXPECT_TRUE(dialog.Show(nullptr, "t", "x", false, false, Record()));

    ASSERT_FALSE(Open("first", false, false));
    // A second open while a question is showing is refused and changes nothing: the title, the
    // Cancel button and the callback stay those of the first question.
    EXPECT_TRUE(dialog.ShowOver(800, 600, "Other", "second", true, true, nullptr));
    EXPECT_EQ(dialog.GetTitle(), "Title");
    EXPECT_FALSE(dialog.HasCancel());
    // 600 ms clears the 500 ms guard, so RETURN answers the first question.
    clock.Advance(600);
    dialog.OnKeyDown(textkey::RETURN, 0);
    ASSERT_EQ(answers.size(), 1u); // the first callback survived
}

struct AnswerCase {
    const char* name;
    std::uint32_t after;
    bool byKey; // else by button
    int input;
    bool answered;
    bool ok;
};

TEST_F(DialogTest, KeysAndButtonsAnswerOnlyAfterTheGuard)
{
    const std::vector<AnswerCase> cases = {
        {"enter_at_100ms_ignored", 100, true, textkey::RETURN, false, false},
        {"enter_at_499ms_ignored", 499, true, textkey::RETURN, false, false},
        {"enter_at_500ms", 500, true, textkey::RETURN, true, true},
        {"enter_at_600ms", 600, true, textkey::RETURN, true, true},
        {"escape_at_600ms", 600, true, textkey::ESCAPE, true, false},
        {"escape_at_100ms_ignored", 100, true, textkey::ESCAPE, false, false},
        {"ok_button", 600, false, CDialog::CONTROL_OK, true, true},
        {"cancel_button", 600, false, CDialog::CONTROL_CANCEL, true, false},
        {"ok_button_too_early", 10, false, CDialog::CONTROL_OK, false, false},
    };
    for (const AnswerCase& c : cases) {
        answers.clear();
        // The dialog opens 256 ms before the 32-bit clock wraps, so the 500 ms step ends at 244
        // after the wrap. The guard must count elapsed time, not compare raw readings.
        clock.Set(0xFFFFFF00u); // the guard must survive the clock's wrap
        ASSERT_FALSE(Open("", true, true)) << c.name;
        dialog.OnTextInput("name");
        clock.Advance(c.after);
        // Handlers return false while the dialog is open, even when the guard drops the input.
        EXPECT_FALSE(c.byKey ? dialog.OnKeyDown(c.input, 0) : dialog.OnCommand(c.input)) << c.name;
        ASSERT_EQ(answers.size(), c.answered ? 1u : 0u) << c.name;
        EXPECT_EQ(dialog.IsOpen(), !c.answered) << c.name;
        if (c.answered) {
            EXPECT_EQ(answers[0].ok, c.ok) << c.name;
            // Cancel and Escape also hand over the typed text, with ok set to false.
            EXPECT_EQ(answers[0].text, "name") << c.name;
        }
        // The fixture's dialog is reused, so each case starts from a destroyed one.
        dialog.Destroy();
    }
}

TEST_F(DialogTest, AnsweredExactlyOnceAndClosedBeforeTheCallback)
{
    bool openDuringCallback = true;
    int calls = 0;
    ASSERT_FALSE(
        dialog.ShowOver(800, 600, "t", "line one\nline two", true, false, [&](bool ok, const std::string& text) {
            ++calls;
            openDuringCallback = dialog.IsOpen();
            EXPECT_TRUE(ok);
            // In message mode the answer is the message text with each line ended by CR LF, the
            // last line included.
            EXPECT_EQ(text, "line one\r\nline two\r\n");
            // The answer may open the next question at once.
            EXPECT_FALSE(dialog.ShowOver(800, 600, "next", "?", false, false, nullptr));
        }));
    clock.Advance(600);
    dialog.OnCommand(CDialog::CONTROL_OK);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(openDuringCallback);
    // The dialog showing now is the one opened inside the callback. Closing after the callback
    // instead of before it would have shut that new question.
    EXPECT_TRUE(dialog.IsOpen());
    EXPECT_EQ(dialog.GetTitle(), "next");

    dialog.Destroy();
    // Once destroyed, the dialog reports true for keys and commands and calls no callback.
    EXPECT_TRUE(dialog.OnKeyDown(textkey::RETURN, 0));
    EXPECT_TRUE(dialog.OnCommand(CDialog::CONTROL_OK));
    EXPECT_EQ(calls, 1);
}

TEST_F(DialogTest, TabCyclesFocusAndSpacePressesTheFocusedButton)
{
    ASSERT_FALSE(Open("", true, true));
    // An input dialog starts with focus on the answer box; TAB then steps to OK, to Cancel and
    // back to the box.
    EXPECT_EQ(dialog.GetFocus(), CDialog::CONTROL_EDIT);
    const std::vector<CDialog::CONTROL> order = {CDialog::CONTROL_OK, CDialog::CONTROL_CANCEL, CDialog::CONTROL_EDIT};
    for (CDialog::CONTROL next : order) {
        dialog.OnKeyDown(textkey::TAB, 0);
        EXPECT_EQ(dialog.GetFocus(), next);
    }
    // Text goes to the answer only while the box has focus.
    dialog.OnTextInput("a");
    dialog.OnKeyDown(textkey::TAB, 0);
    // Focus is on OK, so the space is not typed into the box.
    dialog.OnTextInput(" ");
    EXPECT_EQ(dialog.GetEdit().GetText(), "a");
    dialog.OnKeyDown(textkey::TAB, 0);
    clock.Advance(600);
    // The second TAB moved focus to Cancel, so SPACE presses it and the answer has ok set to
    // false.
    dialog.OnKeyDown(textkey::SPACE, 0);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);

    CDialog noCancel;
    ASSERT_FALSE(noCancel.ShowOver(800, 600, "t", "m", false, false, nullptr));
    // Without Cancel, focus starts on OK and TAB alternates between OK and the message box.
    EXPECT_EQ(noCancel.GetFocus(), CDialog::CONTROL_OK);
    noCancel.OnKeyDown(textkey::TAB, 0);
    EXPECT_EQ(noCancel.GetFocus(), CDialog::CONTROL_EDIT);
    noCancel.OnKeyDown(textkey::TAB, 0);
    EXPECT_EQ(noCancel.GetFocus(), CDialog::CONTROL_OK);
    EXPECT_TRUE(noCancel.OnCommand(CDialog::CONTROL_CANCEL)); // there is no Cancel to press
}

TEST_F(DialogTest, CloseRequestsAndAltKeysDoNothing)
{
    ASSERT_FALSE(Open("", false, true));
    dialog.OnTextInput("abc");
    clock.Advance(600);
    // A close request and Alt keys are taken (false) but give no answer, so only the dialog's own
    // buttons and keys end it.
    EXPECT_FALSE(dialog.OnClose());
    EXPECT_FALSE(dialog.OnKeyDown(textkey::F4, KEYMOD_ALT));
    EXPECT_FALSE(dialog.OnKeyDown(textkey::RETURN, KEYMOD_ALT));
    EXPECT_TRUE(dialog.IsOpen());
    EXPECT_TRUE(answers.empty());

    // BACK removes the last character, so "abc" becomes "ab".
    dialog.OnKeyDown(textkey::BACK, 0);
    dialog.OnKeyDown(textkey::RETURN, 0);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].text, "ab");
}

} // namespace
} // namespace velisto

namespace velisto {
namespace {

TEST_F(DialogTest, ClipboardKeysCopyCutAndPasteInTheAnswerBox)
{
    // The clipboard needs the video system; a true return from InitVideo skips the test.
    if (platform::InitVideo()) GTEST_SKIP() << "no video driver";
    ASSERT_FALSE(Open("abc", false, true));
    std::string clipboard;
    // The caret starts after the given text, so Shift+Home selects all of "abc".
    dialog.OnKeyDown(textkey::HOME, KEYMOD_SHIFT);
    dialog.OnKeyDown(textkey::C, KEYMOD_CTRL);
    ASSERT_FALSE(platform::GetClipboardText(clipboard));
    EXPECT_EQ("abc", clipboard);
    EXPECT_EQ("abc", dialog.GetEdit().GetText()) << "a copy leaves the text";

    ASSERT_FALSE(platform::SetClipboardText("zz"));
    dialog.OnKeyDown(textkey::A, KEYMOD_CTRL);
    dialog.OnKeyDown(textkey::X, KEYMOD_CTRL);
    ASSERT_FALSE(platform::GetClipboardText(clipboard));
    EXPECT_EQ("abc", clipboard);
    EXPECT_EQ("", dialog.GetEdit().GetText()) << "the cut text left the box";

    // The tab and the line break are dropped from the pasted text, so each paste adds two letters
    // plus a 3-byte character, 5 bytes in all; two pastes make 10.
    ASSERT_FALSE(platform::SetClipboardText("x\ty\n\xE6\x97\xA5"));
    dialog.OnKeyDown(textkey::V, KEYMOD_CTRL);
    dialog.OnKeyDown(textkey::V, KEYMOD_CTRL);
    EXPECT_EQ("xy\xE6\x97\xA5xy\xE6\x97\xA5", dialog.GetEdit().GetText()) << "pasted as typed text: no tab or break";
    // Without Ctrl the V and X keys add nothing, leaving 10 bytes.
    dialog.OnKeyDown(textkey::V, 0);
    dialog.OnKeyDown(textkey::X, 0);
    EXPECT_EQ(10u, dialog.GetEdit().GetText().size()) << "letters alone come as text events, not as keys";
}

} // namespace
} // namespace velisto
