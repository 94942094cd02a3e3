// Message text tags: overflow queuing and records, the font stack, ruby across blocks, page ends, rules, the glyph.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "interpreter_fixture.h"
#include "support/requirement.h"
#include "text/font_fixtures.h"

namespace velisto::test {
namespace {

// A 100-pixel wide page of 20-pixel characters: five to a line.
const std::string kSmallPage = "[fontdefault width=100 height=60 size=20 rubysize=8]\n[fontinit]\n";
// 35 characters, far more than the five-per-line small page holds; the overflow test reaches a
// third page with it.
const std::string kLongText = "あいうえおかきくけこさしすせそたちつてとなにぬねのはひふへほまみむめも";

using text_test::HasJapaneseFont;

class TextTagsTest : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        VELISTO_REQUIRE(HasJapaneseFont(), "the IPAGothic font (fonts-ipafont-gothic)");
    }

    // No in-effects are set, so the page is revealed at once and one click ends the wait.
    void Click()
    {
        // Press and release fall on separate frames, so the input sees one complete click.
        m_keys->Set(kEnter, true);
        Frame();
        m_keys->Set(kEnter, false);
        Frame();
    }

    CLinkableTextLayer& Layer() { return *m_core->GetStage().GetCurrentMessageLayer(); }
    CSaveData::TBlockList& PageRecord() { return m_core->GetSaveData().GetPrintRecords()[""]; }

    // Tests compare block lists by tag names alone; the deque overload copies into a TBlockList
    // and reuses this one.
    static std::vector<std::string> Names(const CSaveData::TBlockList& blocks)
    {
        std::vector<std::string> names;
        for (const CScriptBlock& block : blocks) names.push_back(block.GetName());
        return names;
    }

    static std::vector<std::string> Names(const std::deque<CScriptBlock>& blocks)
    {
        return Names(CSaveData::TBlockList(blocks.begin(), blocks.end()));
    }

    // The bytes of the long text that fit on the small page, found by printing it once.
    std::string PlacedPart()
    {
        Boot(kSmallPage + "[print data=" + kLongText + "]\n[stop]\n");
        Frame();
        const CSaveData::TBlockList& record = PageRecord();
        return record.empty() ? std::string() : record.back().GetParameter("data");
    }

    // Only base characters are counted, so ruby text never adds to the total.
    std::size_t CharCount()
    {
        std::size_t count = 0;
        for (const auto& line : Layer().GetLines())
            for (const auto& block : line->GetBlocks()) count += block->GetBaseChars().size();
        return count;
    }
};

TEST_F(TextTagsTest, OverflowQueuesClickWaitPageEndAndTheRest)
{
    // The block carries keep=1, yet the placed record below keeps only data. The recorded block is
    // rebuilt rather than copied.
    CVelisto& core = Boot(kSmallPage + "[print data=" + kLongText + " keep=1]\n[var name=after data=1]\n[stop]\n");
    Frame();
    ASSERT_EQ(CVelisto::STATUS_CLICK_WAIT, core.GetStatus()) << Log();
    EXPECT_TRUE(Logged("メッセージレイヤーがあふれました。("));
    EXPECT_EQ("1", Var("s.overflowed"));
    EXPECT_EQ("", Var("after"));

    // The placed part is recorded in place of the block, with data only; the rest waits behind the page end.
    ASSERT_EQ((std::vector<std::string>{"fontinit", "print"}), Names(PageRecord()));
    const CScriptBlock placed = PageRecord().back();
    EXPECT_EQ(1u, placed.GetParameters().size());
    const std::string first = placed.GetParameter("data");
    ASSERT_FALSE(first.empty());
    ASSERT_LT(first.size(), kLongText.size());
    EXPECT_EQ(0u, kLongText.find(first));
    const auto& pending = core.GetCaret().pendingBlocks;
    ASSERT_EQ((std::vector<std::string>{"rp", "print"}), Names(pending));
    EXPECT_EQ(kLongText.substr(first.size()), pending.back().GetParameter("data"));
    EXPECT_EQ(1u, pending.back().GetParameters().size());
    EXPECT_EQ(0, pending.back().GetLine());

    // The click ends the page: the backlog takes it and the new page's record begins with the rest.
    Click();
    ASSERT_EQ(1, core.GetBackLog().GetPageCount());
    EXPECT_EQ("print", core.GetBackLog().GetPageRecords()[0].back().GetName());
    ASSERT_FALSE(PageRecord().empty());
    EXPECT_EQ("print", PageRecord().front().GetName());
    const std::string second = PageRecord().front().GetParameter("data");
    EXPECT_EQ(0u, kLongText.substr(first.size()).find(second));

    // The text is long enough for a third page, reached the same way.
    for (int i = 0; i < 10 && core.GetStatus() == CVelisto::STATUS_CLICK_WAIT; ++i) Click();
    EXPECT_EQ("1", Var("after"));
    // The first backlog page ends with the already-counted first part. Only later backlog pages
    // and the current page's records are joined onto it.
    std::string joined = first;
    for (const auto& record : core.GetBackLog().GetPageRecords())
        if (&record != &core.GetBackLog().GetPageRecords()[0]) joined += record.back().GetParameter("data");
    for (const CScriptBlock& block : PageRecord()) joined += block.GetParameter("data");
    EXPECT_EQ(kLongText, joined) << "every byte printed once, across the pages";
}

TEST_F(TextTagsTest, TextThatFillsThePageExactlyQueuesNothing)
{
    // Printing exactly the part that fit once must not overflow. One more character must overflow,
    // leaving just that character pending.
    const std::string fits = PlacedPart();
    ASSERT_FALSE(fits.empty());
    CVelisto& core = Boot(kSmallPage + "[print data=" + fits + "]\n[var name=after data=1]\n[stop]\n");
    Frame();
    EXPECT_EQ("1", Var("after"));
    EXPECT_EQ("", Var("s.overflowed"));
    EXPECT_TRUE(core.GetCaret().pendingBlocks.empty());

    Boot(kSmallPage + "[print data=" + fits + "ん]\n[stop]\n");
    Frame();
    EXPECT_EQ("1", Var("s.overflowed"));
    ASSERT_FALSE(m_core->GetCaret().pendingBlocks.empty());
    EXPECT_EQ("ん", m_core->GetCaret().pendingBlocks.back().GetParameter("data"));
}

TEST_F(TextTagsTest, OverflowRunsAfterBlocksAlreadyPending)
{
    CVelisto& core = Boot(kSmallPage + "[stop]\n");
    Frame();
    // A block already pending stays in front. The overflow appends its own blocks after it: "@",
    // then the page end, then the rest.
    core.GetCaret().pendingBlocks.emplace_back("var", "name", "x");
    core.DispatchTag(CScriptBlock("print", "data", kLongText), false);
    EXPECT_EQ((std::vector<std::string>{"var", "@", "rp", "print"}), Names(core.GetCaret().pendingBlocks));
}

TEST_F(TextTagsTest, AnEmptyPageThatCannotTakeTheTextQueuesNothing)
{
    // A page 4 pixels high cannot hold even one 20-pixel line. The overflow is flagged but nothing
    // is queued, since every fresh page would overflow again.
    CVelisto& core = Boot("[fontdefault width=100 height=4 size=20]\n[fontinit]\n[print data=あいう]\n"
                          "[var name=after data=1]\n[stop]\n");
    Frame();
    EXPECT_EQ("1", Var("s.overflowed"));
    EXPECT_EQ("1", Var("after")) << "no click wait, no endless page ends";
    EXPECT_TRUE(core.GetCaret().pendingBlocks.empty());
}

TEST_F(TextTagsTest, PlainMessageTextTypesIntoTheMessageLayer)
{
    Boot("こんにちは\n[stop]\n");
    Frame();
    EXPECT_EQ(5u, CharCount());
    ASSERT_EQ(1u, PageRecord().size());
    EXPECT_EQ("print", PageRecord()[0].GetName());
}

TEST_F(TextTagsTest, FontStackAcrossFontAndFontEnd)
{
    // [font size=30] pushes, and stack=0 replaces the top with 40. The first [/font] pops back to
    // the base 24. The second finds nothing to pop, logs the error and is left out of the record.
    CVelisto& core = Boot("[font size=30]\n[var name=a data=1]\n[font size=40 stack=0]\n[var name=b data=1]\n"
                          "[/font]\n[var name=c data=1]\n[/font]\n[stop]\n");
    const auto sizes = [&]() {
        std::vector<int> out;
        for (const CFontProperty& font : core.GetMessageTags().GetFontStack("")) out.push_back(font.size);
        return out;
    };
    Frame();
    EXPECT_EQ((std::vector<int>{24}), sizes()) << "the second [font] replaced the first, the first [/font] popped it";
    EXPECT_EQ(24, Layer().GetProperty().size);
    EXPECT_TRUE(Logged("対になるfontタグが見つかりません。"));
    // The failing [/font] is not recorded.
    EXPECT_EQ((std::vector<std::string>{"font", "font", "/font"}), Names(PageRecord()));
    EXPECT_EQ("0", PageRecord()[1].GetParameter("stack")) << "recorded with all attributes";
}

TEST_F(TextTagsTest, FontWithoutStackPushesOntoAnEmptyStack)
{
    CVelisto& core = Boot("[stop]\n");
    Frame();
    // A message layer whose stack never began, as a renamed or new one may be.
    const_cast<CVelisto::FontStack&>(core.GetMessageTags().GetFontStack("")).clear();
    core.DispatchTag(CScriptBlock("font", "stack", "0"), false);
    EXPECT_EQ(1u, core.GetMessageTags().GetFontStack("").size());
}

TEST_F(TextTagsTest, FontDefaultTakesEffectAtFontInit)
{
    // [fontdefault] only stores the default. The layer keeps 24 and nothing is recorded until
    // [fontinit] applies size and color and leaves the stack with one entry.
    CVelisto& core = Boot("[fontdefault size=12 color=0x00FF00]\n[var name=a data=1]\n[stop]\n");
    Frame();
    EXPECT_EQ(24, Layer().GetProperty().size);
    EXPECT_TRUE(PageRecord().empty());
    core.DispatchTag(CScriptBlock("fontinit"), false);
    EXPECT_EQ(12, Layer().GetProperty().size);
    EXPECT_EQ(0x00FF00u, Layer().GetProperty().color);
    ASSERT_EQ(1u, core.GetMessageTags().GetFontStack("").size());
    EXPECT_EQ(12, core.GetMessageTags().GetFontStack("").back().size);
}

TEST_F(TextTagsTest, RubyJoinsThePrintsBetweenItsTagsIntoOneUnit)
{
    // Prints between the tags are captured and placed as one block: two base characters under
    // three ruby characters. All four tags are recorded.
    CVelisto& core = Boot("[ruby text=かんじ]\n[print data=漢]\n[print data=字]\n[/ruby]\n[stop]\n");
    Frame();
    EXPECT_FALSE(core.GetMessageTags().IsRubyCapture());
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    for (const auto& line : Layer().GetLines())
        for (const auto& block : line->GetBlocks())
            blocks.emplace_back(block->GetBaseChars().size(), block->GetRubyChars().size());
    EXPECT_EQ((std::vector<std::pair<std::size_t, std::size_t>>{{2, 3}}), blocks);
    EXPECT_EQ((std::vector<std::string>{"ruby", "print", "print", "/ruby"}), Names(PageRecord()));
}

TEST_F(TextTagsTest, RubyErrorsKeepTheCapture)
{
    // The stray [/ruby] and the nested [ruby] only log errors. The capture from the first [ruby]
    // continues with its text "a", and the print waits until the closing tag.
    CVelisto& core = Boot("[/ruby]\n[ruby text=a]\n[ruby text=b]\n[print data=x]\n[stop]\n");
    Frame();
    EXPECT_TRUE(Logged("対になるrubyタグが見つかりません。"));
    EXPECT_TRUE(Logged("rubyタグは二重にできません。"));
    EXPECT_TRUE(core.GetMessageTags().IsRubyCapture());
    EXPECT_EQ(0u, CharCount()) << "prints wait for the closing tag";
    core.DispatchTag(CScriptBlock("/ruby"), false);
    ASSERT_EQ(1u, Layer().GetLines()[0]->GetBlocks().size());
    EXPECT_EQ(1u, Layer().GetLines()[0]->GetBlocks()[0]->GetRubyChars().size()) << "the first ruby text stays";
    EXPECT_EQ((std::vector<std::string>{"ruby", "ruby", "print", "/ruby"}), Names(PageRecord()));
}

TEST_F(TextTagsTest, RubyThatOverflowsIsPlacedWholeOnTheNextPage)
{
    const std::string fits = PlacedPart();
    // The page is already full when the ruby unit closes, so the unit goes whole to the next page.
    // The page end and [/ruby] are queued with the capture still on, and after the click the new
    // page's record starts with [/ruby] alone.
    CVelisto& core = Boot(kSmallPage + "[print data=" + fits +
                          "]\n[ruby text=るび]\n[print data=漢字]\n[/ruby]\n"
                          "[var name=after data=1]\n[stop]\n");
    Frame();
    ASSERT_EQ(CVelisto::STATUS_CLICK_WAIT, core.GetStatus());
    EXPECT_EQ("1", Var("s.overflowed"));
    EXPECT_TRUE(core.GetMessageTags().IsRubyCapture());
    EXPECT_EQ((std::vector<std::string>{"rp", "/ruby"}), Names(core.GetCaret().pendingBlocks));
    Click();
    EXPECT_EQ("1", Var("after"));
    EXPECT_FALSE(core.GetMessageTags().IsRubyCapture());
    ASSERT_EQ(1u, Layer().GetLines()[0]->GetBlocks().size());
    EXPECT_EQ(2u, Layer().GetLines()[0]->GetBlocks()[0]->GetBaseChars().size());
    EXPECT_EQ(2u, Layer().GetLines()[0]->GetBlocks()[0]->GetRubyChars().size());
    EXPECT_EQ((std::vector<std::string>{"/ruby"}), Names(PageRecord()));
}

TEST_F(TextTagsTest, PageEndHandsThePageToTheBacklogAndPromotesPendingRules)
{
    // The page end moves the prohibit and indent settings out of pending into the current records.
    // The new page's font stack record holds the stack as it stands, base plus 30. The backlog
    // keeps the stack the page began with, the base 24 alone.
    CVelisto& core = Boot("[prohibit head=あ]\n[indent pair=「」]\n[font size=30]\n[print data=あい]\n[rp]\n"
                          "[var name=a data=1]\n[stop]\n");
    Frame();
    CSaveData& save = core.GetSaveData();
    EXPECT_TRUE(PageRecord().empty());
    EXPECT_EQ("prohibit", save.GetProhibitRecords()[""].GetName());
    EXPECT_EQ("indent", save.GetLineSettingRecords()[""].GetName());
    EXPECT_EQ(0u, save.GetPendingProhibitRecords().count(""));
    EXPECT_EQ(0u, save.GetPendingLineSettingRecords().count(""));
    // The new page begins with the stack as it now stands.
    ASSERT_EQ(2u, save.GetFontStackRecords()[""].size());
    EXPECT_EQ(30, save.GetFontStackRecords()[""].back().size);

    CBackLog& backlog = core.GetBackLog();
    ASSERT_EQ(1, backlog.GetPageCount());
    EXPECT_EQ((std::vector<std::string>{"prohibit", "indent", "font", "print"}), Names(backlog.GetPageRecords()[0]));
    ASSERT_EQ(1u, backlog.GetFontStacks()[0].size()) << "the page began with the base font";
    EXPECT_EQ(24, backlog.GetFontStacks()[0][0].size);
    EXPECT_GT(backlog.GetPages()[0].right, 0.0f);
    EXPECT_EQ(0u, CharCount()) << "the page is cleared";
}

TEST_F(TextTagsTest, BacklogAttributeDecidesForOnePage)
{
    struct Case {
        const char* name;
        const char* script;
        int pages;
    };
    // An empty backlog value still writes, following the flag rule. A page with only a line break
    // and no print is not kept. The page record is cleared in every case.
    const Case cases[] = {
        {"written by default", "[print data=a]\n[rp]\n[stop]\n", 1},
        {"backlog 0 skips the page", "[print data=a]\n[rp backlog=0]\n[stop]\n", 0},
        {"empty backlog value writes", "[print data=a]\n[rp backlog=\"\"]\n[stop]\n", 1},
        {"a page without print is not kept", "[rt]\n[rp]\n[stop]\n", 0},
    };
    for (const Case& c : cases) {
        CVelisto& core = Boot(c.script);
        Frame();
        EXPECT_EQ(c.pages, core.GetBackLog().GetPageCount()) << c.name;
        EXPECT_TRUE(PageRecord().empty()) << c.name;
    }
}

TEST_F(TextTagsTest, ReplayRecordsNothing)
{
    CVelisto& core = Boot("[stop]\n");
    Frame();
    // With the replay flag true, each tag, the page end included, runs without adding page
    // records, pending settings or backlog pages.
    for (const char* name : {"print", "rt", "fontinit", "font", "ruby", "/ruby", "prohibit", "indent", "wordparts"})
        core.DispatchTag(CScriptBlock(name, "data", "x"), true);
    core.DispatchTag(CScriptBlock("rp"), true);
    EXPECT_TRUE(PageRecord().empty());
    EXPECT_TRUE(core.GetSaveData().GetPendingProhibitRecords().empty());
    EXPECT_TRUE(core.GetSaveData().GetPendingLineSettingRecords().empty());
    EXPECT_EQ(0, core.GetBackLog().GetPageCount());
}

TEST_F(TextTagsTest, NewLineOmitsBlankLinesOnlyWhenAsked)
{
    struct Case {
        const char* name;
        const char* attribute;
        std::size_t lines;
    };
    // An omitblankline present with an empty value counts as on, like 1; absent or 0 keeps the
    // blank line. Each case records one block.
    const Case cases[] = {
        {"absent", "", 2},
        {"present and empty", " omitblankline=\"\"", 1},
        {"zero", " omitblankline=0", 2},
        {"one", " omitblankline=1", 1},
    };
    for (const Case& c : cases) {
        Boot(std::string("[rt") + c.attribute + "]\n[stop]\n");
        Frame();
        EXPECT_EQ(c.lines, Layer().GetLines().size()) << c.name;
        EXPECT_EQ(1u, PageRecord().size()) << c.name;
    }
}

TEST_F(TextTagsTest, ProhibitSplitsCharactersAndFallsBackToTheBuiltInSet)
{
    CVelisto& core = Boot("[stop]\n");
    Frame();
    const auto builtInFoot = Layer().GetEndForbidden();
    // Head characters become a set, so the repeated one is merged. An empty foot falls back to the
    // layer's built-in set. The pending record keeps the text as written.
    CScriptBlock prohibit("prohibit", "head", "あいあ");
    prohibit.SetParameter("foot", "");
    core.DispatchTag(prohibit, false);
    EXPECT_EQ((CTextLayer::TTextSet{"あ", "い"}), Layer().GetHeadForbidden());
    EXPECT_EQ(builtInFoot, Layer().GetEndForbidden());
    EXPECT_EQ("あいあ", core.GetSaveData().GetPendingProhibitRecords()[""].GetParameter("head"));

    // A character cut off at the end of the list is taken as far as it goes.
    core.DispatchTag(CScriptBlock("prohibit", "head", "う\xE3\x81"), false);
    EXPECT_EQ((CTextLayer::TTextSet{"う", "\xE3\x81"}), Layer().GetHeadForbidden());
}

TEST_F(TextTagsTest, IndentAndWordPartsArePendingSideBySide)
{
    // Indent and wordparts have separate pending slots, so the second tag does not replace the
    // first; both are also in the page record.
    CVelisto& core = Boot("[indent pair=「」（ range=2]\n[wordparts parts=ab]\n[stop]\n");
    Frame();
    EXPECT_EQ("indent", core.GetSaveData().GetPendingLineSettingRecords()[""].GetName());
    EXPECT_EQ("wordparts", core.GetSaveData().GetPendingWordPartsRecords()[""].GetName());
    EXPECT_EQ((std::vector<std::string>{"indent", "wordparts"}), Names(PageRecord()));
}

TEST_F(TextTagsTest, GlyphSettingsFollowTheAttributes)
{
    struct Case {
        const char* name;
        const char* tag;
        bool line;
        bool page;
        const char* pageLayer;
        int pageX;
    };
    // A line glyph also sets the page glyph to the same layer and offset. rplayer alone sets only
    // the page glyph, and a bare tag sets neither.
    const Case cases[] = {
        {"line only: the page glyph copies it", "[glyph layer=g left=5 top=6]", true, true, "g", 5},
        {"page only", "[glyph rplayer=p rpleft=7]", false, true, "p", 7},
        {"neither", "[glyph]", false, false, "", 0},
    };
    for (const Case& c : cases) {
        CVelisto& core = Boot(std::string(c.tag) + "\n[stop]\n");
        // Layer g is added before the first frame runs the tag.
        auto glyph = AddLayer("g");
        Frame();
        const CGlyphInfo& info = core.GetMessageTags().GetGlyphSettings().at("");
        EXPECT_EQ(c.line, info.lineGlyphSet) << c.name;
        EXPECT_EQ(c.page, info.pageGlyphSet) << c.name;
        EXPECT_EQ(c.pageLayer, info.pageGlyphLayer) << c.name;
        EXPECT_EQ(c.pageX, info.pageGlyphOffset.GetX()) << c.name;
    }
    // Without layer the line glyph is off but keeps its name and offset; homing stays when absent.
    CVelisto& core = Boot("[glyph layer=g left=3 homing=1]\n[glyph rplayer=p]\n[stop]\n");
    Frame();
    const CGlyphInfo& info = core.GetMessageTags().GetGlyphSettings().at("");
    EXPECT_FALSE(info.lineGlyphSet);
    EXPECT_EQ("g", info.lineGlyphLayer);
    EXPECT_EQ(3, info.lineGlyphOffset.GetX());
    EXPECT_TRUE(info.homing);
}

TEST_F(TextTagsTest, GlyphHidesItsLayer)
{
    CVelisto& core = Boot("[stop]\n");
    auto glyph = AddLayer("g");
    glyph->SetVisible(true);
    Frame();
    // Naming a layer as the glyph hides it at once, even if the layer was visible.
    core.DispatchTag(CScriptBlock("glyph", "layer", "g"), false);
    EXPECT_FALSE(glyph->IsVisible());
}

} // namespace
} // namespace velisto::test
