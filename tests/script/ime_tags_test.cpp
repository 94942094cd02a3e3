// [ime]: the text field and the in-layer entry, the variable they fill, the wait they hold and its end.
#include "script/interpreter_fixture.h"

#include "framework/text_field.h"
#include "platform/window_messages.h"
#include "tags/ui_tags.h"
#include "text/ime.h"
#include "text/linkable_text_layer.h"
#include "text/text_field_view.h"

namespace velisto::test {
namespace {

// Logged when [ime type=field] cannot open its field; the script then goes on instead of waiting.
constexpr const char* kImeFieldRefused = "テキストフィールドを開けません。";
// "山田" and "やま" in UTF-8; "山田" in Shift-JIS as iconv's CP932 writes it.
constexpr const char* kImeYamada = "\xE5\xB1\xB1\xE7\x94\xB0";
constexpr const char* kImeYama = "\xE3\x82\x84\xE3\x81\xBE";
constexpr const char* kImeYamadaSjis = "\x8E\x52\x93\x63";

// A screen as large as the window lets the tests compare field and pixel positions directly with
// the tag's values.
class ImeTagTest : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        UseWindowSizedScreen();
    }

    // The record lives on this stack frame and is passed by address in the message's last field,
    // so it is valid only during OnMessage; the result is OnMessage's, unchanged.
    bool ImeSend(std::uint32_t message, const std::string& text, std::uintptr_t key = 0)
    {
        platform::TextRecord record;
        record.text = text;
        const platform::WindowMessage m{nullptr, message, key, reinterpret_cast<std::intptr_t>(&record)};
        return m_core->GetUiTags().GetIme()->OnMessage(m);
    }

    // Whether each character block of the current message layer is underlined, in order.
    std::vector<bool> ImeUnderlines()
    {
        std::vector<bool> underlined;
        for (const auto& line : m_core->GetStage().GetCurrentMessageLayer()->GetLines())
            for (const auto& block : line->GetBlocks())
                underlined.push_back((block->GetStyle() & CTextProperty::STYLE_UNDERLINE) != 0);
        return underlined;
    }
};

TEST_F(ImeTagTest, FieldHoldsTheScriptUntilEnterAfterItsGuard)
{
    Boot("[ime type=field left=100 top=50 width=200 height=30 varname=t default=ab]\n[var name=after data=1]\n"
         "[stop]\n");
    Frame();
    const std::shared_ptr<CTextField> field = m_core->GetUiTags().GetTextField();
    ASSERT_NE(nullptr, field) << Log();
    EXPECT_EQ(m_core->GetStatus(), CVelisto::STATUS_WAIT);
    EXPECT_EQ((std::vector<int>{field->GetX(), field->GetY(), field->GetWidth(), field->GetHeight()}),
              (std::vector<int>{100, 50, 200, 30}))
        << "a screen as large as the window maps game pixels one to one";
    auto* view = dynamic_cast<CTextFieldView*>(m_core->GetStage().GetTextFieldOverlay().get());
    ASSERT_NE(nullptr, view);
    EXPECT_FLOAT_EQ(view->GetX(), 100.0f);
    EXPECT_EQ(field->GetText(), "ab");

    field->OnTextInput(std::string("c") + kImeYamada);
    EXPECT_EQ(Var("t"), std::string("abc") + kImeYamada) << "every change reaches the variable";
    field->OnKeyDown(textkey::RETURN, 0);
    // The 500 and 600 passed to Frame add up to more than the one second in which the guard
    // ignores Enter.
    Frame(500);
    EXPECT_EQ(Var("after"), "") << "Enter in the first second does not end the entry";
    EXPECT_EQ(m_core->GetStatus(), CVelisto::STATUS_WAIT);

    Frame(600);
    field->OnKeyDown(textkey::RETURN, 0);
    // The overlay goes on the Enter itself, but the script goes on only at the next frame.
    EXPECT_EQ(m_core->GetStage().GetTextFieldOverlay(), nullptr) << "the field leaves the picture at once";
    Frame();
    EXPECT_EQ(Var("after"), "1");
    EXPECT_EQ(Var("t"), std::string("abc") + kImeYamada);
    EXPECT_EQ(m_core->GetUiTags().GetTextField(), nullptr);
}

TEST_F(ImeTagTest, SoftwareRendererDrawsTheFieldWithItsText)
{
    Boot("[lyc id=bg width=640 height=480 color=204060]\n[flip]\n"
         "[ime type=field left=100 top=50 width=200 height=30 varname=t]\n[stop]\n");
    Frame();
    ASSERT_NE(nullptr, m_core->GetUiTags().GetTextField()) << Log();
    m_core->Render();
    ISurface* screen = m_core->GetStage().GetRenderer()->GetRenderTarget();
    ASSERT_NE(nullptr, screen);
    // Only the low 24 bits are kept, which drops the alpha byte, so pixels compare with plain RGB
    // constants.
    const auto rgb = [&](int x, int y) {
        return static_cast<std::uint32_t>(screen->GetPixel(TPoint<int>(x, y))) & 0xFFFFFFu;
    };
    // Counts pixels darker than 0x404040 in x 102..159 and y 52..77, inside the field's frame;
    // before typing only the caret is dark there.
    const auto darkPixels = [&] {
        int dark = 0;
        for (int y = 52; y < 78; ++y)
            for (int x = 102; x < 160; ++x) dark += rgb(x, y) < 0x404040u ? 1 : 0;
        return dark;
    };
    // x 97 lies just left of the field at 100, and x 290 lies at the box's right end, away from
    // the text.
    EXPECT_EQ(rgb(97, 65), 0x204060u) << "the game around the field";
    EXPECT_EQ(rgb(100, 65), CTextFieldView::kFrameColor);
    EXPECT_EQ(rgb(290, 60), CTextFieldView::kBoxColor);
    const int caretOnly = darkPixels();
    m_core->GetUiTags().GetTextField()->OnTextInput(std::string("Wm") + kImeYamada);
    Frame();
    m_core->Render();
    EXPECT_GT(darkPixels(), caretOnly + 100) << "the typed text is drawn in the box";
    EXPECT_EQ(rgb(290, 60), CTextFieldView::kBoxColor) << "and stays inside it";
}

TEST_F(ImeTagTest, EntryInTheMessageLayerUnderlinesTheCompositionAndEndsWithEnter)
{
    Boot("[ime varname=n default=x]\n[var name=after data=1]\n[stop]\n");
    Frame();
    ASSERT_NE(nullptr, m_core->GetUiTags().GetIme()) << Log();
    EXPECT_EQ(m_core->GetStatus(), CVelisto::STATUS_WAIT);
    EXPECT_EQ(ImeUnderlines(), (std::vector<bool>{false, false})) << "x and the caret";

    EXPECT_FALSE(ImeSend(wm::TEXTINPUT, kImeYamada));
    EXPECT_FALSE(ImeSend(wm::TEXTEDITING, kImeYama));
    // Six blocks: x, the two committed characters, the two underlined composition characters, and
    // the caret.
    EXPECT_EQ(ImeUnderlines(), (std::vector<bool>{false, false, false, true, true, false}));
    EXPECT_EQ(Var("n"), std::string("x") + kImeYamada) << "a composition is not text yet";
    EXPECT_TRUE(ImeSend(wm::KEYDOWN, "", textkey::RETURN)) << "Enter while composing is the input method's";
    // An empty composition ends it, leaving the committed text unchanged.
    EXPECT_FALSE(ImeSend(wm::TEXTEDITING, ""));

    EXPECT_FALSE(ImeSend(wm::KEYDOWN, "", textkey::BACK));
    // kImeYamada's last character is 3 bytes, and Backspace removes all 3 of them.
    EXPECT_EQ(Var("n"), "x\xE5\xB1\xB1") << "Backspace takes the whole last character";
    // Tab and DEL are dropped, and only "d" is kept.
    EXPECT_FALSE(ImeSend(wm::TEXTINPUT,
                         "\t\x7F"
                         "d"));
    EXPECT_EQ(Var("n"),
              "x\xE5\xB1\xB1"
              "d")
        << "control characters are dropped";
    EXPECT_EQ(Var("after"), "");

    EXPECT_FALSE(ImeSend(wm::KEYDOWN, "", textkey::RETURN));
    Frame();
    EXPECT_EQ(Var("after"), "1");
    EXPECT_EQ(m_core->GetUiTags().GetIme(), nullptr);
}

TEST_F(ImeTagTest, ShiftJisGameReceivesItsOwnEncoding)
{
    SetProcessEncoding(ENCODING_SHIFT_JIS);
    Boot("[ime type=field left=0 top=0 width=100 height=20 varname=t]\n[stop]\n");
    Frame();
    ASSERT_NE(nullptr, m_core->GetUiTags().GetTextField()) << Log();
    m_core->GetUiTags().GetTextField()->OnTextInput(kImeYamada);
    // The field delivers UTF-8, and the variable holds the process encoding's bytes.
    EXPECT_EQ(Var("t"), kImeYamadaSjis);
}

TEST_F(ImeTagTest, FieldThatCannotOpenEndsWithAnErrorInsteadOfWaiting)
{
    struct Case {
        const char* name;
        const char* tag;
    };
    // Each tag has a zero, missing or negative size, so the field cannot be created.
    const Case cases[] = {
        {"no width", "[ime type=field left=10 top=10 height=20 varname=t]"},
        {"no height", "[ime type=field left=10 top=10 width=100 height=0 varname=t]"},
        {"negative width", "[ime type=field width=-5 height=20 varname=t]"},
    };
    for (const Case& c : cases) {
        Boot(std::string(c.tag) + "\n[var name=after data=1]\n[stop]\n");
        Frame();
        // after=1 shows the script went on in the same frame instead of waiting for an entry that
        // can never end.
        EXPECT_EQ(Var("after"), "1") << c.name;
        EXPECT_TRUE(Logged(kImeFieldRefused)) << c.name << Log();
        EXPECT_EQ(m_core->GetUiTags().GetTextField(), nullptr) << c.name;
    }
}

TEST_F(ImeTagTest, ResizeMovesTheOpenFieldAndRestartDropsIt)
{
    Boot("[ime type=field left=100 top=50 width=200 height=30 varname=t]\n[stop]\n");
    Frame();
    const std::shared_ptr<CTextField> field = m_core->GetUiTags().GetTextField();
    ASSERT_NE(nullptr, field) << Log();
    // A second Create on the open field returns false, and the geometry checked below is still the
    // tag's.
    ASSERT_FALSE(field->Create(1, 2, 3, 4, ""));
    m_core->GetUiTags().PlaceTextField();
    EXPECT_EQ((std::vector<int>{field->GetX(), field->GetY(), field->GetWidth(), field->GetHeight()}),
              (std::vector<int>{100, 50, 200, 30}));
    // The restart must leave neither a field nor its overlay behind.
    ASSERT_FALSE(m_core->Start(true));
    EXPECT_EQ(m_core->GetUiTags().GetTextField(), nullptr);
    EXPECT_EQ(m_core->GetStage().GetTextFieldOverlay(), nullptr);
}

TEST_F(ImeTagTest, EnterThatEndsTheEntryDoesNotAlsoPassTheNextClickWait)
{
    Boot("[ime type=field left=0 top=0 width=100 height=20 varname=t]\n[@]\n[var name=after data=1]\n[stop]\n");
    Frame();
    ASSERT_NE(nullptr, m_core->GetUiTags().GetTextField()) << Log();
    Frame(1100);
    // Enter is held in the key state while the field sees it, so the same press could also reach
    // the [@] that follows.
    m_keys->Set(kEnter, true);
    m_core->GetUiTags().GetTextField()->OnKeyDown(textkey::RETURN, 0);
    for (int i = 0; i < 3; ++i) Frame();
    m_keys->Set(kEnter, false);
    for (int i = 0; i < 3; ++i) Frame();
    // After the held Enter is released, the script waits at [@] and has not passed it.
    EXPECT_EQ(m_core->GetStatus(), CVelisto::STATUS_CLICK_WAIT);
    EXPECT_EQ(Var("after"), "");
    m_keys->Set(kEnter, true);
    Frame();
    m_keys->Set(kEnter, false);
    Frame();
    EXPECT_EQ(Var("after"), "1") << "a later Enter passes it";
}

} // namespace
} // namespace velisto::test
