// The backlog's scroll list: layout with margins, the position clamp, culling at both ends, the jump,
// touching boxes, resets and pages recorded while the list is shown.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/tween.h"
#include "text/backlog.h"
#include "text_layer_fixture.h"

namespace velisto {
namespace {

// Used as each recorded page's font stack in Make, and as the starting point of the callback font
// in the fonts test, so each page's layout starts from one known face and size.
CFontProperty FixedFont()
{
    CFontProperty font;
    font.face = font.rubyface = "fixed";
    font.size = 10;
    return font;
}

// Copied into the list's marginTop, marginMiddle and marginBottom by Make; all zero by default.
struct Margins {
    float top = 0, middle = 0, bottom = 0;
};

class BackLogScrollTest : public ::testing::Test {
protected:
    // The tween registry is cleared both before and after each test, so no tween left by another
    // test reaches this one.
    void SetUp() override
    {
        ClearTweenRegistry();
        // The cast gives null when the page's layer is not a CLinkableTextLayer, and ASSERT_TRUE
        // then ends the test before any list is made.
        m_template = std::dynamic_pointer_cast<CLinkableTextLayer>(m_page.layer);
        ASSERT_TRUE(m_template);
    }
    void TearDown() override { ClearTweenRegistry(); }

    // A list over a game area of 200 x areaHeight at the screen's origin; page i is heights[i] high
    // (its rectangle's bottom) and prints its number.
    std::unique_ptr<CBackLog> Make(float areaHeight, const std::vector<float>& heights, Margins margins = {})
    {
        // The gameArea callback reads m_area each time it is called, so a test can move the area
        // after Make and the next Pass sees it.
        m_area = TRect<float>(0, 0, 200, areaHeight);
        CBackLog::CCallbacks callbacks;
        callbacks.gameArea = [this] { return m_area; };
        auto backlog = std::make_unique<CBackLog>(std::move(callbacks), m_template);
        // The pages are recorded before the margins are set; the first test shows the margins
        // still take effect at the first Pass.
        for (float height : heights) Record(*backlog, height);
        backlog->marginTop = margins.top;
        backlog->marginMiddle = margins.middle;
        backlog->marginBottom = margins.bottom;
        return backlog;
    }

    // The number printed is the page count before the add, so page i prints "i"; right and bottom
    // then overwrite the recorded rectangle, fixing each page at 100 wide and at the given bottom.
    static void Record(CBackLog& backlog, float height)
    {
        const std::string number = std::to_string(backlog.GetPageCount());
        backlog.AddPage({FixedFont()}, {CScriptBlock("print", "data", number)}, true, "", nullptr);
        CBackLog::CPage& page = backlog.GetPages().back();
        page.right = 100;
        page.bottom = height;
    }

    // One frame's process pass with the list at the screen's origin.
    static void Pass(CBackLog& backlog) { backlog.Process(CMatrix2D(), 1.0f); }

    // Indexes of the pages holding a page layer, in ascending order; compared with Range to check
    // that exactly the shown pages hold layers.
    static std::vector<int> Layered(CBackLog& backlog)
    {
        std::vector<int> indexes;
        for (std::size_t i = 0; i < backlog.GetPages().size(); ++i)
            if (backlog.GetPages()[i].pageLayer) indexes.push_back(static_cast<int>(i));
        return indexes;
    }

    // Inclusive at both ends; an empty vector when first is greater than last.
    static std::vector<int> Range(int first, int last)
    {
        std::vector<int> indexes;
        for (int i = first; i <= last; ++i) indexes.push_back(i);
        return indexes;
    }

    text_test::CPage m_page{200, 100, true};
    std::shared_ptr<CLinkableTextLayer> m_template;
    TRect<float> m_area;
};

// The limit is the area height minus the content height: 150 − 278 = −128, 300 − 278 = 22 and 278
// − 278 = 0. A negative limit becomes the position, so the newest page sits at the bottom. A limit
// of zero or more leaves the position at 0.
TEST_F(BackLogScrollTest, LaysThePagesOutWithTheMarginsAndShowsTheNewest)
{
    // Pages 100, 50 and 80 high with margins 10, 5 and 20: the content is 278 high.
    struct Case {
        const char* name;
        float areaHeight;
        float limit;
        float position;
        int first, last;
    };
    // At −128, page 0 spans rows 10 to 110 and moves out of view, while page 1 starts at 116 − 128
    // = −12, so the first page shown is 1.
    const Case cases[] = {
        {"scrollable: the newest page at the bottom", 150, -128, -128, 1, 2},
        {"fits: no scrolling, every page", 300, 22, 0, 0, 2},
        {"exactly fits", 278, 0, 0, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto backlog = Make(c.areaHeight, {100, 50, 80}, {10, 5, 20});
        Pass(*backlog);
        const auto& pages = backlog->GetPages();
        EXPECT_EQ(10, pages[0].listY);
        EXPECT_EQ(116, pages[1].listY);
        EXPECT_EQ(172, pages[2].listY);
        EXPECT_EQ(116, pages[1].box.top);
        // The box's bottom is listY plus the page's recorded bottom: 116 + 50 = 166.
        EXPECT_EQ(166, pages[1].box.bottom);
        EXPECT_EQ(100, pages[1].box.right);
        EXPECT_EQ(c.limit, backlog->scrollLimit);
        EXPECT_EQ(c.position, backlog->GetY());
        EXPECT_EQ(c.first, backlog->GetFirstShown());
        EXPECT_EQ(c.last, backlog->GetLastShown());
        EXPECT_EQ(Range(c.first, c.last), Layered(*backlog));
        const auto& newest = pages[2].pageLayer;
        ASSERT_TRUE(newest);
        EXPECT_EQ(172, newest->GetY()) << "the page layer stands at its place in the list";
        ASSERT_FALSE(newest->GetLines().empty());
        EXPECT_FALSE(newest->GetLines()[0]->GetBlocks().empty()) << "the page is replayed into its layer";
        EXPECT_LE(pages[2].box.bottom + backlog->GetY(), c.areaHeight - 1) << "the newest page is in view";
    }
}

// A page recorded without its fonts is shown in the font the callback names, or else in the message layer's;
// either way at the top of its place in the list, which the list sets.
TEST_F(BackLogScrollTest, PagesWithoutFontsTakeThePageFontAtTheTopOfTheirPlace)
{
    // The template's top of 40 and pageFont's top of 25 are both expected to end as 0 at 747,
    // which shows that the list sets each page layer's top itself.
    m_template->GetProperty().top = 40;
    m_template->GetProperty().left = 3;
    CFontProperty pageFont = FixedFont();
    pageFont.size = 14;
    pageFont.left = 9;
    pageFont.top = 25;
    struct Case {
        const char* name;
        bool callback;
        int size;
        float left;
    };
    // Size 14 and left 9 come from pageFont; size 10 and left 3 come from the template's own
    // property.
    const Case cases[] = {{"the callback's font", true, 14, 9}, {"the message layer's font", false, 10, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_area = TRect<float>(0, 0, 200, 100);
        CBackLog::CCallbacks callbacks;
        callbacks.gameArea = [this] { return m_area; };
        // pageFont is captured by reference, so the callback returns whatever pageFont holds when
        // it is called.
        if (c.callback) callbacks.pageFont = [&pageFont] { return pageFont; };
        m_template->GetProperty().face = m_template->GetProperty().rubyface = "fixed";
        m_template->GetProperty().size = 10;
        CBackLog backlog(std::move(callbacks), m_template);
        // With false as the third argument, the test expects the stored font stack to stay empty
        // after the pass, as 748 checks.
        backlog.AddPage({FixedFont()}, {CScriptBlock("print", "data", "x")}, false, "", nullptr);
        backlog.GetPages().back().right = 100;
        backlog.GetPages().back().bottom = 20;
        Pass(backlog);
        const auto& layer = backlog.GetPages()[0].pageLayer;
        ASSERT_TRUE(layer);
        EXPECT_EQ(c.size, static_cast<int>(layer->GetProperty().size));
        EXPECT_EQ(c.left, layer->GetProperty().left);
        EXPECT_EQ(0, layer->GetProperty().top);
        EXPECT_TRUE(backlog.GetFontStacks()[0].empty()) << "the record stays as it was";
    }
}

TEST_F(BackLogScrollTest, PositionStaysBetweenTheLimitAndZero)
{
    struct Case {
        const char* name;
        float limit;
        float start;
        float value;
        float position;
    };
    const Case cases[] = {
        {"above zero stays at zero", -128, 0, 100, 0},
        {"far below the limit stops at the limit", -128, 0, -1000, -128},
        {"inside the range", -128, 0, -50, -50},
        {"up inside the range", -128, -50, -20, -20},
        {"up past zero stops at zero", -128, -50, 5, 0},
        {"down onto the limit", -128, -50, -128, -128},
        {"a list that fits does not move", 22, 0, -10, 0},
        {"a limit of zero does not move", 0, 0, -10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto backlog = Make(100, {});
        // The limit is first lowered to at most −1, so SetY takes the case's start unchanged. The
        // real limit is then restored, so the clamp under test applies only to the later move.
        backlog->scrollLimit = std::min(c.limit, -1.0f);
        backlog->SetY(c.start);
        backlog->scrollLimit = c.limit;
        // Draw and commit, so that only this move leaves a mark.
        backlog->Draw(CMatrix2D(), 1.0f);
        // Committing clears the dirty flags, so DIRTY_TRANSFORM at 783 can come only from the SetY
        // at 781.
        backlog->CommitDirty();
        ASSERT_EQ(0, backlog->GetDirty());
        backlog->SetY(c.value);
        EXPECT_EQ(c.position, backlog->GetY());
        // The transform is marked dirty exactly when the position changed. For example, −50 to
        // −128 marks it, while 0 clamped back to 0 does not.
        EXPECT_EQ(c.position != c.start, (backlog->GetDirty() & IDisplayObject::DIRTY_TRANSFORM) != 0);
    }
}

// Six pages of 50 rows each (0-49, 50-99, ...) over an area 100 high: the list ends at -200 showing 4 and 5.
class BackLogSixPagesTest : public BackLogScrollTest {
protected:
    // Content is 6 × 50 = 300 rows over an area 100 high, so the limit is 100 − 300 = −200. Pages
    // 4 and 5 (rows 200 to 299) fill the view.
    void SetUp() override
    {
        BackLogScrollTest::SetUp();
        m_list = Make(100, {49, 49, 49, 49, 49, 49});
        Pass(*m_list);
        ASSERT_EQ(-200, m_list->GetY());
        ASSERT_EQ(Range(4, 5), Layered(*m_list));
    }

    std::unique_ptr<CBackLog> m_list;
};

TEST_F(BackLogSixPagesTest, ScrollingUpOnePageMovesEachEndByOne)
{
    // A copy of the shared pointer, so that 811 compares the layer's identity after the scroll.
    const auto kept = m_list->GetPages()[4].pageLayer;
    // At −150 the area covers rows 150 to 249, which are page 3 (150 to 199) and page 4 (200 to
    // 249); page 3's layer stands at 150.
    m_list->SetY(-150);
    Pass(*m_list);
    EXPECT_EQ(3, m_list->GetFirstShown());
    EXPECT_EQ(4, m_list->GetLastShown());
    EXPECT_EQ(Range(3, 4), Layered(*m_list)) << "the page that left the bottom lost its layer";
    EXPECT_EQ(150, m_list->GetPages()[3].pageLayer->GetY());
    EXPECT_EQ(kept, m_list->GetPages()[4].pageLayer) << "a page that stays in view keeps its layer";
}

TEST_F(BackLogSixPagesTest, TouchingBoxesCountAsVisible)
{
    struct Case {
        float position;
        int first, last;
    };
    // The area covers rows -position to 99 - position.
    const Case cases[] = {{-149, 2, 4}, {-150, 3, 4}, {-151, 3, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        m_list->SetY(c.position);
        Pass(*m_list);
        EXPECT_EQ(c.first, m_list->GetFirstShown());
        EXPECT_EQ(c.last, m_list->GetLastShown());
        EXPECT_EQ(Range(c.first, c.last), Layered(*m_list));
    }
}

TEST_F(BackLogSixPagesTest, JumpPastEveryShownPageStartsFromTheFirstPageInView)
{
    // The move goes from showing pages 4 and 5 to showing pages 0 and 1, with no page shared, so
    // the new range cannot grow out of the old one.
    m_list->SetY(0);
    Pass(*m_list);
    EXPECT_EQ(0, m_list->GetFirstShown());
    EXPECT_EQ(1, m_list->GetLastShown());
    EXPECT_EQ(Range(0, 1), Layered(*m_list)) << "the pages jumped from hold no layer";

    // No page in view at all: the range shrinks from the top and keeps its last page.
    m_area = TRect<float>(1000, 0, 200, 100);
    // The pages are only 100 wide, so an area starting at x = 1000 overlaps none of them.
    Pass(*m_list);
    EXPECT_EQ(1, m_list->GetFirstShown());
    EXPECT_EQ(1, m_list->GetLastShown());
    EXPECT_EQ(Range(1, 1), Layered(*m_list));
}

TEST_F(BackLogSixPagesTest, ResetAndCloseReleaseEveryPageLayer)
{
    // Both runs use the same list; the Pass at the end of the first run restores position −200 and
    // pages 4 and 5, so Close starts from the state that SetUp left.
    for (const bool reset : {true, false}) {
        SCOPED_TRACE(reset ? "ResetScroll" : "Close");
        // ResetScroll returns false for this non-empty list, and true for the empty one at 870.
        if (reset)
            EXPECT_FALSE(m_list->ResetScroll());
        else
            m_list->Close();
        EXPECT_TRUE(Layered(*m_list).empty());
        EXPECT_EQ(-1, m_list->GetFirstShown());
        EXPECT_EQ(-1, m_list->GetLastShown());
        EXPECT_EQ(0, m_list->scrollLimit);
        EXPECT_EQ(reset ? 0 : -200, m_list->GetY()) << "only a reset brings the list back to the top";
        Pass(*m_list);
        EXPECT_EQ(-200, m_list->GetY()) << "the next pass lays the list out again";
        EXPECT_EQ(Range(4, 5), Layered(*m_list));
    }
}

TEST_F(BackLogScrollTest, EmptyBacklogResetsToNothing)
{
    auto backlog = Make(100, {});
    EXPECT_TRUE(backlog->ResetScroll());
    Pass(*backlog);
    EXPECT_EQ(-1, backlog->GetFirstShown());
    EXPECT_EQ(-1, backlog->GetLastShown());
    EXPECT_EQ(0, backlog->scrollLimit);
}

TEST_F(BackLogSixPagesTest, PagesRecordedWhileShownWaitForTheNextLayout)
{
    // Recording while the list is shown raises GetPageCount to 7, but GetListCount stays at 6
    // until a later layout.
    Record(*m_list, 49);
    Pass(*m_list);
    EXPECT_EQ(7, m_list->GetPageCount());
    EXPECT_EQ(6, m_list->GetListCount());
    EXPECT_EQ(Range(4, 5), Layered(*m_list));

    // Clearing the pages ([backlog clear=1]) leaves nothing shown behind.
    m_list->Clear();
    // Clear drops the shown range to −1 at once, before any pass.
    EXPECT_EQ(-1, m_list->GetFirstShown());
    Pass(*m_list);
    EXPECT_EQ(-1, m_list->GetLastShown());
}

TEST_F(BackLogScrollTest, DroppingTheOldestPageWhileShownKeepsTheRangeOnItsPages)
{
    // Layered returning 99 to 100 means that kMaxPages pages give indexes 0 to 100 here.
    auto backlog = Make(100, std::vector<float>(CBackLog::kMaxPages, 49));
    Pass(*backlog);
    ASSERT_EQ(Range(99, 100), Layered(*backlog));
    const auto newest = backlog->GetPages()[100].pageLayer;
    Record(*backlog, 49);
    // The count stays at 101, so the oldest page was dropped and every index moved down by one.
    // The shown range follows its pages from 99 to 100 down to 98 to 99, and the newest layer
    // moves to index 99.
    ASSERT_EQ(101, backlog->GetPageCount());
    EXPECT_EQ(98, backlog->GetFirstShown());
    EXPECT_EQ(99, backlog->GetLastShown());
    EXPECT_EQ(newest, backlog->GetPages()[99].pageLayer);
    Pass(*backlog);
    EXPECT_EQ(Range(98, 99), Layered(*backlog));
}

} // namespace
} // namespace velisto
