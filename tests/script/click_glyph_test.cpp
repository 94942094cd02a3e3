// The click-wait glyph: which glyph a click wait shows, homing after the text, and every way it goes again.
#include "script/interpreter_fixture.h"

namespace velisto::test {
namespace {

// Each test boots a script that reaches a click wait, then watches two plain layers act as the
// line and page glyphs of the default message layer.
class ClickGlyphTest : public InterpreterTest {
protected:
    // Boots with the hidden glyph layers "line" and "page" under the root and the settings of the
    // default message layer, then runs to the click wait and its first check.
    CVelisto& BootWithGlyphs(const std::string& script, bool homing, bool pageSet = true,
                             const std::string& pageLayer = "page")
    {
        CVelisto& core = Boot(script);
        // These are added after Boot so they sit under this interpreter's root, and hidden so that
        // being visible means the glyph is shown.
        m_line = AddLayer("line");
        m_page = AddLayer("page");
        m_line->SetVisible(false);
        m_page->SetVisible(false);
        // The settings change before the first frame, so the first click wait already uses them.
        // The offsets 5,7 and 11,13 tell the two glyphs apart by position.
        EditGlyph(core, [&](CGlyphInfo& info) {
            info.homing = homing;
            info.lineGlyphSet = true;
            info.lineGlyphLayer = "line";
            info.lineGlyphOffset = TPoint<int>{5, 7};
            info.pageGlyphSet = pageSet;
            info.pageGlyphLayer = pageLayer;
            info.pageGlyphOffset = TPoint<int>{11, 13};
        });
        Frame();
        Frame();
        EXPECT_EQ(CVelisto::STATUS_CLICK_WAIT, core.GetStatus());
        return core;
    }

    // Changes the default message layer's glyph settings as [glyph] would.
    template <class TEdit>
    static void EditGlyph(CVelisto& core, TEdit edit)
    {
        const auto& settings = core.GetMessageTags().GetGlyphSettings();
        // Settings are keyed by message layer name, with "" for the default. Starting from the
        // stored entry, or from defaults when there is none, keeps every field the edit leaves
        // alone.
        CGlyphInfo info = settings.count("") != 0 ? settings.at("") : CGlyphInfo();
        edit(info);
        core.GetMessageTags().SetGlyph("", info);
    }

    // Unlike a full click, the key is released without another frame, so whatever frame the test
    // runs next sees the release.
    void Press(int code)
    {
        m_keys->Set(code, true);
        Frame();
        m_keys->Set(code, false);
    }

    static std::shared_ptr<IDisplayObject> Attached(const CTextLayer& text)
    {
        // This is what the current line of the text carries; with homing, it is the glyph home
        // layer.
        return text.GetLines()[static_cast<std::size_t>(text.GetCurrentLineIndex())]->GetAttached();
    }

    std::shared_ptr<CLayerSet> InRoot(const std::string& name)
    {
        return m_core->GetStage().GetRoot()->FindByPath(name);
    }
    // This is what FindByPath with an empty path gives under the home layer. The tests expect the
    // homed glyph there, and nullptr when nothing is homed.
    std::shared_ptr<CLayerSet> AtHome() { return m_core->GetMessageTags().GetGlyphHomeLayer()->FindByPath(""); }

    std::shared_ptr<CVelistoLayer> m_line;
    std::shared_ptr<CVelistoLayer> m_page;
};

TEST_F(ClickGlyphTest, ThePageGlyphShowsOnlyRightBeforeAPageEnd)
{
    struct Case {
        const char* name;
        const char* script;
        bool pageSet;
        const char* pageLayer;
        const char* shown;
    };
    // The page glyph shows only when the wait is followed directly by [rp]. There, a disabled page
    // glyph, or one with no layer name, shows no glyph at all rather than the line glyph.
    const Case cases[] = {
        {"before rp", "[@]\n[rp]\n", true, "page", "page"},
        {"before another tag", "[@]\n[var name=a data=1]\n", true, "page", "line"},
        {"at the end of the scenario", "[@]\n", true, "page", "line"},
        {"rp further on", "[@]\n[var name=a data=1]\n[rp]\n", true, "page", "line"},
        {"page glyph disabled before rp", "[@]\n[rp]\n", false, "page", ""},
        {"page glyph without a layer before rp", "[@]\n[rp]\n", true, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVelisto& core = BootWithGlyphs(c.script, false, c.pageSet, c.pageLayer);
        EXPECT_EQ(c.shown, core.GetMessageTags().GetShownGlyph());
        EXPECT_EQ(std::string(c.shown) == "line", m_line->IsVisible());
        EXPECT_EQ(std::string(c.shown) == "page", m_page->IsVisible());
        EXPECT_EQ(m_line, InRoot("line")) << "without homing the glyph stays where it is";
        EXPECT_EQ(m_page, InRoot("page"));
    }
}

TEST_F(ClickGlyphTest, HomingCarriesTheGlyphAfterTheTextAndBringsItBack)
{
    CVelisto& core = BootWithGlyphs("[@]\n[stop]\n", true);
    // Homing moves the glyph out of the root into the home layer, which the current line carries,
    // and shows it at the line offset 5,7.
    const auto& home = core.GetMessageTags().GetGlyphHomeLayer();
    const auto text = core.GetStage().GetCurrentMessageLayer();
    EXPECT_EQ(m_line, AtHome());
    EXPECT_EQ(home, Attached(*text));
    EXPECT_EQ(nullptr, InRoot("line"));
    EXPECT_EQ(0u, core.GetStage().GetRoot()->GetDisplayedChildren().count("line")) << "gone from the screen too";
    EXPECT_TRUE(m_line->IsVisible());
    EXPECT_FLOAT_EQ(5, m_line->GetX());
    EXPECT_FLOAT_EQ(7, m_line->GetY());

    Press(kEnter);
    ASSERT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus());
    EXPECT_EQ("", core.GetMessageTags().GetShownGlyph());
    // After the click the glyph is hidden again in the root, with its position left at 5,7.
    EXPECT_EQ(m_line, InRoot("line"));
    EXPECT_EQ(nullptr, AtHome());
    EXPECT_EQ(home, Attached(*text)) << "the text keeps the empty home layer";
    EXPECT_FALSE(m_line->IsVisible());
    EXPECT_FLOAT_EQ(5, m_line->GetX());
    EXPECT_FLOAT_EQ(7, m_line->GetY());
}

TEST_F(ClickGlyphTest, EveryWayOutOfTheWaitTakesTheGlyphAway)
{
    enum WAY { ADVANCE, HIDE_WINDOW, NEW_GAME };
    struct Case {
        const char* name;
        WAY way;
    };
    const Case cases[] = {
        {"advance", ADVANCE},
        {"hiding the message window", HIDE_WINDOW},
        {"a new game", NEW_GAME},
    };
    // Each exit runs both with and without homing, and [hide allow=1] lets the Space press hide
    // the window.
    for (const bool homing : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (homing ? ", homing" : ""));
            CVelisto& core = BootWithGlyphs("[hide allow=1]\n[@]\n[stop]\n", homing);
            ASSERT_EQ("line", core.GetMessageTags().GetShownGlyph());
            if (c.way == ADVANCE) {
                Press(kEnter);
            } else if (c.way == HIDE_WINDOW) {
                Press(kSpace);
            } else {
                // Start(true) begins a new game and returns false here, leaving the interpreter
                // running.
                EXPECT_FALSE(core.Start(true));
            }
            // Each exit ends in its own status, but all of them must hide the glyph and empty the
            // home layer.
            EXPECT_EQ(c.way == HIDE_WINDOW   ? CVelisto::STATUS_HIDDEN
                          : c.way == ADVANCE ? CVelisto::STATUS_STOPPED
                                             : CVelisto::STATUS_RUNNING,
                      core.GetStatus());
            EXPECT_EQ("", core.GetMessageTags().GetShownGlyph());
            EXPECT_FALSE(m_line->IsVisible());
            EXPECT_EQ(nullptr, AtHome());
            // A new game has a new root; the old one got the glyph back before it went.
            if (c.way != NEW_GAME) {
                EXPECT_EQ(m_line, InRoot("line"));
            }
        }
    }
}

TEST_F(ClickGlyphTest, ShowingTwiceAndHidingNothingChangeNothing)
{
    CVelisto& core = BootWithGlyphs("[@]\n[stop]\n", true);
    // Pointing the line glyph at "page" and showing again changes nothing: the glyph already shown
    // stays homed, and the page layer stays hidden in the root.
    EditGlyph(core, [](CGlyphInfo& info) { info.lineGlyphLayer = "page"; });
    core.GetMessageTags().ShowClickGlyph(false);
    EXPECT_EQ("line", core.GetMessageTags().GetShownGlyph());
    EXPECT_EQ(m_line, AtHome());
    EXPECT_FALSE(m_page->IsVisible());
    EXPECT_EQ(m_page, InRoot("page"));

    EditGlyph(core, [](CGlyphInfo& info) { info.lineGlyphLayer = "line"; });
    Press(kEnter);
    // The script shows the layer itself; a hide with no glyph shown leaves it alone.
    m_line->SetVisible(true);
    core.GetMessageTags().HideClickGlyph();
    EXPECT_TRUE(m_line->IsVisible());
    EXPECT_EQ(m_line, InRoot("line"));
    EXPECT_EQ(nullptr, AtHome());
}

TEST_F(ClickGlyphTest, HidingFollowsWhereTheGlyphIsNotTheHomingFlagOfNow)
{
    struct Case {
        const char* name;
        bool homingAtShow;
    };
    // The homing flag is flipped between showing and hiding, and in both cases the glyph still
    // goes back to the root.
    const Case cases[] = {
        {"homing turned off during the wait", true},
        {"homing turned on during the wait", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CVelisto& core = BootWithGlyphs("[@]\n[stop]\n", c.homingAtShow);
        ASSERT_EQ(c.homingAtShow ? m_line : nullptr, AtHome());
        EditGlyph(core, [&](CGlyphInfo& info) { info.homing = !c.homingAtShow; });
        Press(kEnter);
        EXPECT_EQ(m_line, InRoot("line")) << "never stranded out of the layer tree";
        EXPECT_EQ(nullptr, AtHome());
        EXPECT_FALSE(m_line->IsVisible());
    }
}

TEST_F(ClickGlyphTest, AGlyphHoldingTheMessageTextIsShownInPlace)
{
    CVelisto& core = Boot("[@]\n[stop]\n");
    // The message text becomes win.text, a child of win, and win is then named as the line glyph.
    core.GetStage().SetMessageLayer("win.text", 1);
    auto win = core.GetStage().FindByPath("win");
    ASSERT_TRUE(win);
    win->SetVisible(false);
    EditGlyph(core, [](CGlyphInfo& info) {
        info.homing = true;
        info.lineGlyphSet = true;
        info.lineGlyphLayer = "win";
    });
    Frame();
    Frame();
    // Homed, the glyph would hold the text that carries the glyph: drawing would never end.
    EXPECT_EQ(nullptr, AtHome());
    EXPECT_EQ(nullptr, Attached(*core.GetStage().GetCurrentMessageLayer()));
    EXPECT_EQ(win, InRoot("win"));
    EXPECT_TRUE(win->IsVisible());
    // Instead of being homed, the glyph is shown where it stands and a log line gives the reason.
    // The click then hides it in place.
    EXPECT_TRUE(Logged("the click-wait glyph holds the message layer"));
    Press(kEnter);
    EXPECT_FALSE(win->IsVisible());
    EXPECT_EQ(win, InRoot("win"));
}

TEST_F(ClickGlyphTest, OnlyTheCurrentMessageLayerCarriesTheHomeLayer)
{
    // Two click waits with a change of message layer between them: the home layer moves to the new
    // current layer and leaves the first.
    CVelisto& core = BootWithGlyphs("[@]\n[@]\n[stop]\n", true);
    CStage& stage = core.GetStage();
    const auto first = stage.GetCurrentMessageLayer();
    ASSERT_EQ(core.GetMessageTags().GetGlyphHomeLayer(), Attached(*first));
    Press(kEnter);
    // The switch happens between the waits, so the second wait attaches the home layer to "other".
    stage.SetMessageLayer("other", 0);
    Frame();
    ASSERT_EQ("line", core.GetMessageTags().GetShownGlyph());
    EXPECT_EQ(core.GetMessageTags().GetGlyphHomeLayer(), Attached(*stage.GetCurrentMessageLayer()));
    EXPECT_EQ(nullptr, Attached(*first)) << "the glyph would follow two texts at once";
}

} // namespace
} // namespace velisto::test
