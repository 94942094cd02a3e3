// The text field over the game: placement, change reports, the Enter guard and Alt keys.
#include "framework/text_field.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/fake_clock.h"

namespace velisto {
namespace {

class TextFieldTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Both callbacks record into the fixture, so tests can read every change report and count
        // every Enter.
        field.SetOnChange([this](const std::string& text) { changes.push_back(text); });
        field.SetOnEnter([this] { ++enters; });
    }

    // The field reads this fake clock, which the Enter guard test sets and advances.
    fakes::FakeClock clock{7000};
    CTextField field;
    std::vector<std::string> changes;
    int enters = 0;
};

TEST_F(TextFieldTest, InputBeforeCreationIsNotTaken)
{
    // True passes the event on, as for keys the field does not own; before Create no callback
    // runs.
    EXPECT_TRUE(field.OnTextInput("a"));
    EXPECT_TRUE(field.OnKeyDown(textkey::RETURN, 0));
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(enters, 0);
}

TEST_F(TextFieldTest, CreateMovesAndKeepsTheTextUnlessGivenOne)
{
    // Create returns false on success.
    ASSERT_FALSE(field.Create(10, 20, 300, 24, "start"));
    EXPECT_EQ(field.GetText(), "start");
    field.OnTextInput("!");
    // An empty text keeps what the field holds, so the typed "!" survives; a non-empty one
    // replaces it after cleaning, which drops the "\n".
    ASSERT_FALSE(field.Create(5, 6, 100, 30, ""));
    EXPECT_EQ(field.GetX(), 5);
    EXPECT_EQ(field.GetY(), 6);
    EXPECT_EQ(field.GetWidth(), 100);
    EXPECT_EQ(field.GetHeight(), 30);
    EXPECT_EQ(field.GetText(), "start!");
    ASSERT_FALSE(field.Create(5, 6, 100, 30, "new\n"));
    EXPECT_EQ(field.GetText(), "new");
}

TEST_F(TextFieldTest, EveryChangeReportsTheWholeTextOnceAndWholeEventsAtATime)
{
    ASSERT_FALSE(field.Create(0, 0, 200, 20, ""));
    field.OnTextInput("a");
    field.OnTextInput("\xE3\x81\x82\xE3\x81\x84"); // one committed composition, two characters
    field.OnTextInput("\t");                       // nothing left: no report
    field.OnKeyDown(textkey::LEFT, 0);             // caret only: no report
    // LEFT put the caret between the two composed characters, so BACK removes the first of them.
    field.OnKeyDown(textkey::BACK, 0);
    field.OnKeyDown(textkey::HOME, 0);
    field.OnKeyDown(textkey::BACK, 0); // nothing before the caret: no report
    const std::vector<std::string> expected = {"a", "a\xE3\x81\x82\xE3\x81\x84", "a\xE3\x81\x84"};
    EXPECT_EQ(changes, expected);
}

struct EnterCase {
    const char* name;
    // Milliseconds after Create at which Enter is pressed.
    std::uint32_t after;
    int enters;
};

TEST_F(TextFieldTest, EnterReportsTheTextAndFinishesOnlyAfterTheGuard)
{
    // The guard is strict: at exactly 1000 ms the finish is still held back, at 1001 ms it runs.
    // In every case the text is reported once.
    const std::vector<EnterCase> cases = {
        {"at_100ms", 100, 0},
        {"at_exactly_1000ms", 1000, 0},
        {"at_1001ms", 1001, 1},
        {"at_5000ms", 5000, 1},
    };
    for (const EnterCase& c : cases) {
        CTextField f;
        std::vector<std::string> reported;
        int finished = 0;
        f.SetOnChange([&](const std::string& text) { reported.push_back(text); });
        f.SetOnEnter([&] { ++finished; });
        // The start lies 512 ms before the 32-bit wrap, so cases from 1000 ms on cross it; their
        // expected counts hold only if elapsed time is taken modulo 2^32.
        clock.Set(0xFFFFFE00u); // across the clock's wrap
        ASSERT_FALSE(f.Create(0, 0, 100, 20, "ok"));
        clock.Advance(c.after);
        // The field takes Enter whether or not the guard has passed.
        EXPECT_FALSE(f.OnKeyDown(textkey::RETURN, 0)) << c.name;
        EXPECT_EQ(finished, c.enters) << c.name;
        ASSERT_EQ(reported.size(), 1u) << c.name;
        EXPECT_EQ(reported[0], "ok") << c.name;
        EXPECT_EQ(f.GetText(), "ok") << c.name; // Enter never enters the text
    }
}

TEST_F(TextFieldTest, AltKeysNeverReachTheText)
{
    ASSERT_FALSE(field.Create(0, 0, 100, 20, "ab"));
    // The clock is past the Enter guard, so a RETURN held back here is due to Alt.
    clock.Advance(2000);
    EXPECT_FALSE(field.OnKeyDown(textkey::BACK, KEYMOD_ALT));
    EXPECT_FALSE(field.OnKeyDown(textkey::RETURN, KEYMOD_ALT));
    // Alt+F4 goes on to the game window and its close veto; it still stays out of the text.
    EXPECT_TRUE(field.OnKeyDown(textkey::F4, KEYMOD_ALT));
    EXPECT_EQ(field.GetText(), "ab");
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(enters, 0);
    EXPECT_TRUE(field.OnKeyDown(textkey::ESCAPE, 0)); // not the field's key
}

TEST_F(TextFieldTest, CallbackMayReplaceItself)
{
    ASSERT_FALSE(field.Create(0, 0, 100, 20, ""));
    int replaced = 0;
    // The first report replaces the running callback from inside itself; the second input then
    // reaches only the new one, so replaced ends at 1.
    field.SetOnChange([&](const std::string&) { field.SetOnChange([&](const std::string&) { ++replaced; }); });
    field.OnTextInput("a");
    field.OnTextInput("b");
    EXPECT_EQ(replaced, 1);
}

} // namespace
} // namespace velisto
