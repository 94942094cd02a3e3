// [backloglayer]: its switches, binding the scroll list into the layer tree, clearing, queries and margins.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "interpreter_fixture.h"
#include "tags/backlog_tags.h"

namespace velisto::test {
namespace {

using TAttributes = std::initializer_list<std::pair<const char*, const char*>>;

// Each test starts from a stopped interpreter on a 200 x 150 screen and sends [backloglayer]
// straight to the dispatcher, so no scenario runs between tags and the backlog holds only the
// pages a test adds.
class BacklogTagsTest : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        // A 200 x 150 screen: pages 100, 50 and 80 high do not fit.
        CDynamicVariables& settings = CDynamicVariables::GetInstance();
        // These are set before Boot so the interpreter starts at this size. The settings are one
        // shared instance, which is why TearDown puts both back to 0 for later tests.
        settings.SetInt(settings::kWidth, 200);
        settings.SetInt(settings::kHeight, 150);
        Boot("[stop]\n");
        Frame();
    }

    void TearDown() override
    {
        CDynamicVariables& settings = CDynamicVariables::GetInstance();
        settings.SetInt(settings::kWidth, 0);
        settings.SetInt(settings::kHeight, 0);
        InterpreterTest::TearDown();
    }

    void Run(TAttributes attributes)
    {
        CScriptBlock block("backloglayer");
        // All attributes go into one block, so settings, bind and queries given together act as a
        // single tag.
        for (const auto& [key, value] : attributes) block.SetParameter(key, value);
        m_core->DispatchTag(block, false);
    }

    CBackLog& Backlog() { return m_core->GetBackLog(); }

    // Pages of the given heights, annotated "note0", "note1", ...
    void AddPages(const std::vector<float>& heights)
    {
        for (float height : heights) {
            // The note comes from the page count before the page is added. On an empty backlog,
            // {100, 50, 80} gives note0, note1 and note2, each 100 wide.
            const std::string note = "note" + std::to_string(Backlog().GetPageCount());
            Backlog().AddPage({}, {CScriptBlock("print", "data", "x")}, false, note, nullptr);
            Backlog().GetPages().back().right = 100;
            Backlog().GetPages().back().bottom = height;
        }
    }

    // The stage's frame passes after the layer tree's work page is shown.
    void ShowFrame()
    {
        // The work page is committed first so that Update and Render see a list bound earlier in
        // the same test.
        m_core->GetStage().GetRoot()->CommitWorkPage();
        m_core->GetStage().Update();
        m_core->GetStage().Render();
    }

    // Checks that no variable was made at all, not just that one is empty.
    bool Exists(const std::string& name) { return m_core->GetVariables().Find(name) != nullptr; }
};

TEST_F(BacklogTagsTest, SwitchesAreOnOnlyWhenNeitherEmptyNorZero)
{
    struct Case {
        const char* value;
        bool on;
    };
    const Case cases[] = {{"", false}, {"0", false}, {"1", true}, {"00", true}, {"no", true}};
    for (const char* key : {"write", "includefont"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(key) + "=\"" + c.value + "\"");
            // The opposite value goes in first, so a tag that left the switch alone would fail the
            // case. Only an empty value and exactly "0" turn a switch off, while "00" and "no"
            // turn it on.
            Run({{key, c.on ? "0" : "1"}});
            Run({{key, c.value}});
            const CBacklogTags::CBacklogSettings& settings = m_core->GetBacklogTags().GetBacklogSettings();
            EXPECT_EQ(c.on, std::string(key) == "write" ? settings.write : settings.includeFont);
        }
    }
    Run({{"write", "0"}});
    Run({{"id", "log"}});
    EXPECT_FALSE(m_core->GetBacklogTags().GetBacklogSettings().write) << "an absent switch stays as it was";
}

TEST_F(BacklogTagsTest, BindPutsTheListAtTheLayerIdOnlyWhenThereArePages)
{
    Run({{"bind", "1"}});
    EXPECT_FALSE(m_core->GetStage().FindByPath("backlog")) << "no page: no layer";

    AddPages({100, 50, 80});
    // A dotted id puts the list at a nested path, and the entry's work page is the backlog object
    // itself.
    Run({{"id", "log.list"}, {"bind", "1"}});
    const auto layer = m_core->GetStage().FindByPath("log.list");
    ASSERT_TRUE(layer);
    EXPECT_EQ(&Backlog(), dynamic_cast<CBackLog*>(layer->GetWorkPage().get()));
    ShowFrame();
    // The list lays out only after a frame: then the last shown page is index 2, and it has a page
    // layer.
    EXPECT_EQ(2, Backlog().GetLastShown());
    EXPECT_TRUE(Backlog().GetPages()[2].pageLayer);

    // A present but empty bind switches off: the entry goes and the list closes.
    Run({{"bind", ""}});
    EXPECT_FALSE(m_core->GetStage().FindByPath("log.list"));
    // -1 at both ends means no page is shown, and unbinding also drops the page layers.
    EXPECT_EQ(-1, Backlog().GetFirstShown());
    EXPECT_EQ(-1, Backlog().GetLastShown());
    EXPECT_FALSE(Backlog().GetPages()[2].pageLayer);
}

TEST_F(BacklogTagsTest, ClearOnlyWhileNothingIsShown)
{
    AddPages({10, 10});
    // A false return is taken as the view opening. While the view shows a page, clear leaves both
    // pages in place.
    ASSERT_FALSE(Backlog().OpenPageView(m_core->GetStage().GetCurrentMessageLayer()));
    Run({{"clear", ""}});
    EXPECT_EQ(2, Backlog().GetPageCount()) << "the page view shows a page";
    Backlog().Close();
    Run({{"clear", ""}});
    // After Close, the same tag empties the pages, the page records and the font stacks.
    EXPECT_EQ(0, Backlog().GetPageCount());
    EXPECT_TRUE(Backlog().GetPageRecords().empty());
    EXPECT_TRUE(Backlog().GetFontStacks().empty());
}

TEST_F(BacklogTagsTest, QueriesReadTheListAndItsPages)
{
    AddPages({100, 50, 80});
    // Before bind nothing is shown, and the queries still write -1 rather than leaving the
    // variables out.
    Run({{"get_displayed_page_min", "min"}, {"get_displayed_page_max", "max"}});
    EXPECT_EQ("-1", Var("min"));
    EXPECT_EQ("-1", Var("max"));

    Run({{"set_margin_top", "10"}, {"set_margin_middle", "5.5"}, {"set_margin_bottom", "20"}, {"bind", "1"}});
    ShowFrame();
    // listY 10, 116.5, 173; the content is 279.5 high over 150 visible rows.
    Run({{"get_page_size", "size"},
         {"get_displayed_page_min", "min"},
         {"get_displayed_page_max", "max"},
         {"get_scroll_max", "limit"},
         {"page", "1"},
         {"get_page_annotation", "note"},
         {"get_page_offset", "offset"}});
    EXPECT_EQ("3", Var("size"));
    EXPECT_EQ("1", Var("min"));
    EXPECT_EQ("2", Var("max"));
    // 150 visible rows minus 279.5 is -129.5, which the variable keeps as -129. The offset 116 is
    // page 1's listY of 116.5, cut the same way.
    EXPECT_EQ("-129", Var("limit")) << "truncated toward zero";
    EXPECT_EQ("note1", Var("note"));
    EXPECT_EQ("116", Var("offset"));

    // Index 3 is one past the last page and -1 is negative, so neither query creates its variable.
    for (const char* page : {"3", "-1"}) {
        SCOPED_TRACE(page);
        Run({{"page", page}, {"get_page_annotation", "none_a"}, {"get_page_offset", "none_o"}});
        EXPECT_FALSE(Exists("none_a"));
        EXPECT_FALSE(Exists("none_o"));
    }
    Run({{"get_page_annotation", "none_a"}});
    EXPECT_FALSE(Exists("none_a")) << "ignored without page";
}

TEST_F(BacklogTagsTest, MarginsReadAsReals)
{
    // A text that is not a number, like "abc", sets 0, and a negative margin is kept as it is.
    Run({{"set_margin_top", "12.5"}, {"set_margin_middle", "abc"}, {"set_margin_bottom", "-3"}});
    EXPECT_EQ(12.5f, Backlog().marginTop);
    EXPECT_EQ(0.0f, Backlog().marginMiddle);
    EXPECT_EQ(-3.0f, Backlog().marginBottom);
}

} // namespace
} // namespace velisto::test
