// The backlog: page recording rules, the page limit, font stack slicing, its archive form and the page view.
#include "text/backlog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/serializer.h"
#include "framework/tween.h"
#include "text_layer_fixture.h"

namespace velisto {
namespace {

using text_test::CPage;

// A font of the fixture's face, so replayed pages print.
CFontProperty Font(int size)
{
    // Sets both faces, so replayed ruby text uses the same face as the base text; the cast narrows
    // the size to a byte, so any size above 255 would wrap.
    CFontProperty font;
    font.face = font.rubyface = "fixed";
    font.size = static_cast<std::uint8_t>(size);
    return font;
}

// Reduces a font stack to its sizes so a whole stack can be compared with a vector literal such as
// {20, 30}.
std::vector<int> Sizes(const CBackLog::TFontStack& stack)
{
    std::vector<int> sizes;
    for (const CFontProperty& font : stack) sizes.push_back(font.size);
    return sizes;
}

// Each block gets a data parameter equal to its own name, so a "print" block prints the word print
// and a page is fully described by its list of names.
TBlockVector Page(std::initializer_list<const char*> names)
{
    TBlockVector blocks;
    for (const char* name : names) blocks.emplace_back(name, "data", name);
    return blocks;
}

std::vector<std::string> Names(const TBlockVector& blocks)
{
    std::vector<std::string> names;
    for (const CScriptBlock& block : blocks) names.push_back(block.GetName());
    return names;
}

// Each test gets a fresh backlog and the fixture page's text layer, which serves as the layer for
// rectangles and page views.
class BackLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tween registry is cleared both before and after each test, so every test starts from
        // an empty registry whatever the previous one left.
        ClearTweenRegistry();
        // The page's layer must be the linkable kind, because the page view and the voice links
        // draw on it; the ASSERT ends SetUp early if the cast yields null.
        m_layer = std::dynamic_pointer_cast<CLinkableTextLayer>(m_page.layer);
        ASSERT_TRUE(m_layer);
        m_backlog = std::make_unique<CBackLog>();
    }
    void TearDown() override { ClearTweenRegistry(); }

    // A block opened where its parent opened would share the parent's start; a value in front keeps them apart.
    static void Lead(CSerializer& writer) { writer.WriteValue32(std::uint32_t{0}, 99); }

    // Writes the backlog as object key 1, after the leading value, which is the same layout
    // LoadInto reads back.
    std::shared_ptr<CMemory> Saved(const CBackLog& backlog)
    {
        CSerializer writer;
        Lead(writer);
        writer.SaveObject(backlog, 1);
        return writer.Finish();
    }

    void LoadInto(CBackLog& backlog, std::shared_ptr<CMemory> bytes)
    {
        CSerializer reader;
        // OpenMemory returns false on success, so the ASSERT_FALSE stops the test when the bytes
        // cannot be opened.
        ASSERT_FALSE(reader.OpenMemory(std::move(bytes)));
        reader.LoadObject(backlog, 1);
    }

    CPage m_page{200, 100, true};
    std::shared_ptr<CLinkableTextLayer> m_layer;
    std::unique_ptr<CBackLog> m_backlog;
};

TEST_F(BackLogTest, OnlyPagesThatPrintedAreKept)
{
    // The first page holds no print block, so it is dropped; the second holds one and is kept,
    // which shows the rule turns on print alone and not on rt or rp.
    m_backlog->AddPage({Font(24)}, Page({"font", "rt", "rp"}), true, "", nullptr);
    EXPECT_EQ(0, m_backlog->GetPageCount());
    m_backlog->AddPage({Font(24)}, Page({"rt", "print"}), true, "", nullptr);
    EXPECT_EQ(1, m_backlog->GetPageCount());
    EXPECT_EQ(0.0f, m_backlog->GetPages()[0].right) << "no layer: a zero rectangle";
}

// 102 pages go in and the limit is 101, so only the oldest is lost: index 0 then holds page "1"
// with font 10 + 1 = 11, and index 100 holds page "101". The three parallel lists shrink together.
TEST_F(BackLogTest, HoldsTheNewest101Pages)
{
    for (int i = 0; i < 102; ++i) {
        TBlockVector page{CScriptBlock("print", "data", std::to_string(i))};
        m_backlog->AddPage({Font(10 + i)}, page, true, "", nullptr);
    }
    ASSERT_EQ(101, m_backlog->GetPageCount());
    ASSERT_EQ(101u, m_backlog->GetFontStacks().size());
    ASSERT_EQ(101u, m_backlog->GetPageRecords().size());
    EXPECT_EQ("1", m_backlog->GetPageRecords()[0][0].GetParameter("data"));
    EXPECT_EQ(11, m_backlog->GetFontStacks()[0][0].size);
    EXPECT_EQ("101", m_backlog->GetPageRecords()[100][0].GetParameter("data"));
}

// The record is the font stack in force when the page starts. Each /font that closes a font opened
// before the page pops one entry, so the backlog keeps the top (unmatched closes + 1) entries. For
// example, one unmatched close on {10, 20, 30} keeps {20, 30}. A font and /font pair on the page
// cancels out, and a short record is kept whole.
TEST_F(BackLogTest, FontStackKeepsTheFontsTheUnmatchedClosesReturnTo)
{
    struct Case {
        const char* name;
        CBackLog::TFontStack record;
        TBlockVector page;
        std::vector<int> sizes;
    };
    const Case cases[] = {
        {"pairs only: the font in force",
         {Font(10), Font(20), Font(30)},
         Page({"font", "print", "/font", "font", "/font"}),
         {30}},
        {"one unmatched close: the last two", {Font(10), Font(20), Font(30)}, Page({"/font", "print"}), {20, 30}},
        {"close after a pair still counts",
         {Font(10), Font(20), Font(30)},
         Page({"font", "/font", "/font", "print"}),
         {20, 30}},
        {"fewer entries than closes: all", {Font(10)}, Page({"/font", "/font", "print"}), {10}},
        {"empty record: empty stack", {}, Page({"print"}), {}},
    };
    for (const Case& c : cases) {
        CBackLog backlog;
        backlog.AddPage(c.record, c.page, true, "", nullptr);
        ASSERT_EQ(1, backlog.GetPageCount()) << c.name;
        EXPECT_EQ(c.sizes, Sizes(backlog.GetFontStacks()[0])) << c.name;
        // The page blocks themselves are recorded unchanged; only the font stack is sliced.
        EXPECT_EQ(Names(c.page), Names(backlog.GetPageRecords()[0])) << c.name;
    }
}

TEST_F(BackLogTest, WithoutFontsThePageLosesItsFontBlocks)
{
    // With the font flag false, fontinit, font and /font are removed from the record and no font
    // stack is kept, while rt and ruby stay.
    m_backlog->AddPage({Font(10), Font(20)}, Page({"fontinit", "font", "print", "/font", "rt", "ruby"}), false, "",
                       nullptr);
    EXPECT_EQ((std::vector<std::string>{"print", "rt", "ruby"}), Names(m_backlog->GetPageRecords()[0]));
    EXPECT_TRUE(m_backlog->GetFontStacks()[0].empty());
}

// A non-empty annotation overwrites the annotation of every print block (here "old" on the first
// one) and becomes the page's annotation, while non-print blocks like rt get none.
TEST_F(BackLogTest, AnnotationMarksEveryPrint)
{
    TBlockVector page = Page({"print", "rt", "print"});
    page[0].SetParameter("annotation", "old");
    m_backlog->AddPage({Font(10)}, page, true, "note", nullptr);
    // The caller's vector still carries "old" on this second call, and an empty annotation leaves
    // the blocks exactly as they came.
    m_backlog->AddPage({Font(10)}, page, true, "", nullptr);
    const auto& first = m_backlog->GetPageRecords()[0];
    EXPECT_EQ("note", first[0].GetParameter("annotation"));
    EXPECT_FALSE(first[1].HasParameter("annotation"));
    EXPECT_EQ("note", first[2].GetParameter("annotation"));
    EXPECT_EQ("note", m_backlog->GetPages()[0].annotation);
    EXPECT_EQ("old", m_backlog->GetPageRecords()[1][0].GetParameter("annotation")) << "empty annotation adds nothing";
    EXPECT_FALSE(m_backlog->GetPageRecords()[1][2].HasParameter("annotation"));
}

// The rectangle is the box the layer's drawn text occupies when the page is added. An empty layer
// gives all zeros.
TEST_F(BackLogTest, PageRectangleIsTheBoxOfTheDrawnText)
{
    const auto& layer = m_layer;
    m_backlog->AddPage({}, Page({"print"}), true, "", layer);
    EXPECT_EQ(0.0f, m_backlog->GetPages()[0].right) << "an empty outline gives a zero rectangle";
    EXPECT_EQ(0.0f, m_backlog->GetPages()[0].bottom);
    // Print returns a negative value on failure, so the ASSERT stops the test before a rectangle
    // is checked.
    ASSERT_GE(layer->Print("ab"), 0);
    layer->NewLine(false);
    layer->Print("c");
    m_backlog->AddPage({}, Page({"print"}), true, "", layer);
    const CBackLog::CPage& page = m_backlog->GetPages()[1];
    EXPECT_EQ(0.0f, page.left);
    EXPECT_EQ(0.0f, page.top);
    EXPECT_GT(page.right, 0.0f);
    // "ab" on the first line and "c" on the second make the box taller than half its width; a
    // single line of these glyphs would not be.
    EXPECT_GT(page.bottom, page.right / 2) << "two lines";
}

TEST_F(BackLogTest, SaveAndLoadRoundTrip)
{
    TBlockVector page = Page({"font", "print", "/font"});
    page[0].SetParameter("size", "30");
    m_backlog->AddPage({Font(10), Font(20)}, page, true, "a", nullptr);
    m_backlog->AddPage({Font(40)}, Page({"print", "rt"}), true, "", nullptr);
    // GetPages gives writable pages, so the rectangle is set to 120.5 directly to check that a
    // fractional float survives the archive exactly.
    m_backlog->GetPages()[0].right = 120.5f;
    m_backlog->GetPages()[0].bottom = 48;
    CTextLayer::CTweenInfo fade;
    fade.property = CTextLayer::CTweenInfo::PROPERTY_ALPHA;
    fade.diff = -0.5f;
    fade.time = 300;
    fade.delay = 20;
    fade.ease = 3;
    // Every field of the tween is set away from its default, so a field the archive drops would
    // show up in the checks below.
    fade.wholeBlock = fade.random = fade.out = true;
    fade.yoyo = 2;
    m_backlog->downIn = {fade};
    // A default tween is added as a second entry to check that the list length is kept, and not
    // only the first element.
    m_backlog->upOut = {fade, CTextLayer::CTweenInfo()};
    m_backlog->marginTop = 9;

    CBackLog loaded;
    LoadInto(loaded, Saved(*m_backlog));
    ASSERT_EQ(2, loaded.GetPageCount());
    EXPECT_EQ(120.5f, loaded.GetPages()[0].right);
    EXPECT_EQ(48.0f, loaded.GetPages()[0].bottom);
    EXPECT_EQ("a", loaded.GetPages()[0].annotation);
    EXPECT_EQ((std::vector<int>{20}), Sizes(loaded.GetFontStacks()[0]));
    EXPECT_EQ((std::vector<int>{40}), Sizes(loaded.GetFontStacks()[1]));
    ASSERT_EQ(3u, loaded.GetPageRecords()[0].size());
    EXPECT_TRUE(loaded.GetPageRecords()[0][0].IsSame(m_backlog->GetPageRecords()[0][0]));
    EXPECT_EQ((std::vector<std::string>{"print", "rt"}), Names(loaded.GetPageRecords()[1]));
    ASSERT_EQ(1u, loaded.downIn.size());
    const CTextLayer::CTweenInfo& read = loaded.downIn[0];
    EXPECT_EQ(fade.property, read.property);
    EXPECT_EQ(fade.diff, read.diff);
    EXPECT_EQ(fade.time, read.time);
    EXPECT_EQ(fade.delay, read.delay);
    EXPECT_EQ(fade.ease, read.ease);
    EXPECT_EQ(fade.yoyo, read.yoyo);
    EXPECT_TRUE(read.wholeBlock && read.random && read.out);
    EXPECT_EQ(2u, loaded.upOut.size());
    EXPECT_TRUE(loaded.downOut.empty());
    // marginTop is set on the source but not archived, so the loaded backlog keeps its default of
    // 0.
    EXPECT_EQ(0.0f, loaded.marginTop) << "margins are no part of the archive";
}

// Another object is written after the backlog, once after an empty backlog and once after a filled
// one. It can only be read if the backlog's read consumes exactly the bytes of its own block.
TEST_F(BackLogTest, BlocksAfterTheBacklogStillRead)
{
    m_backlog->AddPage({Font(10), Font(20)}, Page({"font", "print"}), true, "", nullptr);
    m_backlog->upIn = {CTextLayer::CTweenInfo()};
    for (const bool empty : {false, true}) {
        CBackLog saved;
        // The filled case saves a backlog that was itself loaded, so the test also covers saving a
        // loaded backlog.
        if (!empty) LoadInto(saved, Saved(*m_backlog));
        CSerializer writer;
        Lead(writer);
        writer.SaveObject(saved, 1);
        writer.SaveObject(CScriptBlock("after", "k", "v"), 2);
        CSerializer reader;
        ASSERT_FALSE(reader.OpenMemory(writer.Finish()));
        CBackLog loaded;
        reader.LoadObject(loaded, 1);
        CScriptBlock after;
        // LoadObject returns false on success, the same convention as OpenMemory.
        EXPECT_FALSE(reader.LoadObject(after, 2));
        EXPECT_EQ("v", after.GetParameter("k")) << (empty ? "empty" : "filled");
        EXPECT_EQ(empty ? 0 : 1, loaded.GetPageCount());
    }
}

// Only the page records (key 2) are present in this archive; the pages (key 7) and font stacks are
// not. The load must still leave the three lists the same length, because the page view indexes
// them together.
TEST_F(BackLogTest, AbsentKeysKeepTheirQueuesButIndexesStayAligned)
{
    m_backlog->AddPage({Font(10)}, Page({"print"}), true, "kept", nullptr);
    // An archive of the list values only: pages (key 7) absent, two page records present.
    CSerializer writer;
    Lead(writer);
    // Key 1 opens the object block that LoadInto expects; key 2 is the list value, written as a
    // count followed by that many block vectors.
    writer.BeginValue(1, true);
    writer.BeginValue(2, false);
    writer.WriteCount(2);
    SaveBlockVector(writer, Page({"print"}));
    SaveBlockVector(writer, Page({"print", "rt"}));
    // One EndBlock matches the one BeginValue opened with true; the value opened with false gets
    // no EndBlock of its own, here and in the tests below.
    writer.EndBlock();
    LoadInto(*m_backlog, writer.Finish());
    ASSERT_EQ(2u, m_backlog->GetPageRecords().size());
    ASSERT_EQ(2, m_backlog->GetPageCount());
    ASSERT_EQ(2u, m_backlog->GetFontStacks().size());
    // The two loaded records grow the page list to two, and the page that was already there ends
    // at index 1, the newest slot, with its annotation.
    EXPECT_EQ("kept", m_backlog->GetPages()[1].annotation) << "the current pages stay where the key is absent";
}

// The page count is close to 2^32, and the record count of 3 has only one record behind it. After
// the load the backlog must still hold one of each list, with the lists aligned.
TEST_F(BackLogTest, DamagedCountsAllocateNothing)
{
    CSerializer writer;
    Lead(writer);
    writer.BeginValue(1, true);
    writer.BeginValue(7, false);
    writer.WriteCount(0xFFFFFFF0u);
    writer.BeginValue(2, false);
    writer.WriteCount(3);
    SaveBlockVector(writer, Page({"print"}));
    writer.EndBlock();
    m_backlog->AddPage({Font(10)}, Page({"print"}), true, "", nullptr);
    LoadInto(*m_backlog, writer.Finish());
    EXPECT_EQ(1u, m_backlog->GetPageRecords().size()) << "reading stops at the first record it cannot read";
    EXPECT_EQ(1, m_backlog->GetPageCount());
    EXPECT_EQ(1u, m_backlog->GetFontStacks().size());
}

// In the older tween layout each value is an int32 whose scale depends on the property. Alpha is
// n/255, so 51 gives 0.2. Scales are 16.16 fixed point, so 0x18000 = 98304 / 65536 gives 1.5.
// Positions are taken as they stand.
TEST_F(BackLogTest, TweenListReaderConvertsTheOlderLayout)
{
    struct Case {
        const char* name;
        int property;
        std::int32_t coded;
        float diff;
    };
    const Case cases[] = {
        {"alpha in 1/255", CTextLayer::CTweenInfo::PROPERTY_ALPHA, 51, 0.2f},
        {"scale in 16.16", CTextLayer::CTweenInfo::PROPERTY_XSCALE, 0x18000, 1.5f},
        {"position as is", CTextLayer::CTweenInfo::PROPERTY_X, -12, -12.0f},
    };
    for (const Case& c : cases) {
        CSerializer writer;
        Lead(writer);
        writer.BeginValue(1, true);
        writer.BeginValue(9, false);
        writer.WriteCount(1);
        // Each list element is its own block under key 0, holding the property under key 5 and the
        // coded value under key 3.
        writer.BeginValue(0, true);
        writer.WriteValue32(static_cast<std::int32_t>(c.property), 5);
        writer.WriteValue32(c.coded, 3);
        writer.EndBlock();
        writer.EndBlock();
        CSerializer reader;
        ASSERT_FALSE(reader.OpenMemory(writer.Finish()));
        // EnterBlock returns false on success, so the tween list can then be read directly from
        // inside the object block under key 9.
        ASSERT_FALSE(reader.EnterBlock(1, true));
        CTextLayer::TTweenInfoList list;
        EXPECT_FALSE(LoadTweenInfoVector(reader, list, 9));
        ASSERT_EQ(1u, list.size()) << c.name;
        EXPECT_FLOAT_EQ(c.diff, list[0].diff) << c.name;
        // Only property and value are written, so ease keeps its default of 31.
        EXPECT_EQ(31, list[0].ease) << c.name << ": absent keys keep the defaults";
    }
}

TEST_F(BackLogTest, PageViewTurnsBetweenTheOldestAndTheNewest)
{
    const auto& layer = m_layer;
    // OpenPageView returns true when it cannot open: first with no pages at all, then with a null
    // layer.
    EXPECT_TRUE(m_backlog->OpenPageView(layer)) << "no page";
    for (const char* text : {"p0", "p1", "p2"})
        m_backlog->AddPage({}, {CScriptBlock("print", "data", text)}, true, "", nullptr);
    EXPECT_TRUE(m_backlog->OpenPageView(nullptr));
    ASSERT_FALSE(m_backlog->OpenPageView(layer));
    // The view opens on the newest page, index 2 of the three.
    EXPECT_EQ(2, m_backlog->GetFirstShown());
    // When both directions are asked for, the view goes back, from 2 to 1.
    EXPECT_FALSE(m_backlog->FlipPage(true, true)) << "back wins";
    EXPECT_EQ(1, m_backlog->GetFirstShown());
    EXPECT_FALSE(m_backlog->FlipPage(true, false));
    // Going back from 0 stays at 0 and still returns false; only going forward past the newest
    // page returns true.
    EXPECT_FALSE(m_backlog->FlipPage(true, false));
    EXPECT_EQ(0, m_backlog->GetFirstShown());
    EXPECT_FALSE(m_backlog->FlipPage(false, true));
    EXPECT_FALSE(m_backlog->FlipPage(false, true));
    EXPECT_TRUE(m_backlog->FlipPage(false, true)) << "past the newest";
    EXPECT_EQ(2, m_backlog->GetFirstShown());

    // A load replaces the queues the view indexes, so it closes the view first.
    LoadInto(*m_backlog, Saved(CBackLog()));
    // After the load the view is closed, no page is shown (-1), and FlipPage reports true because
    // there is no view to turn.
    EXPECT_FALSE(m_backlog->IsOpen());
    EXPECT_EQ(-1, m_backlog->GetFirstShown());
    EXPECT_TRUE(m_backlog->FlipPage(true, false));
}

TEST_F(BackLogTest, ReplayAppliesFontsRubyAndExclusions)
{
    const auto& layer = m_layer;
    TBlockVector page;
    // This font is marked exclude_backlog, and the record {10, 16} is sliced by the page's closes.
    // The test expects size 10 in force once the replayed page ends.
    page.emplace_back("font", "size", "30");
    page.back().SetParameter("exclude_backlog", "1");
    // Two ruby blocks wrap the two printed characters with no close in between. The test expects
    // them joined into one unit whose ruby is the first text, "るび", and not "x".
    page.emplace_back("ruby", "text", "るび");
    page.emplace_back("print", "data", "漢");
    page.emplace_back("ruby", "text", "x");
    page.emplace_back("print", "data", "字");
    page.emplace_back("/ruby");
    page.emplace_back("/font");
    page.emplace_back("/font");
    m_backlog->AddPage({Font(10), Font(16)}, page, true, "", nullptr);
    ASSERT_FALSE(m_backlog->OpenPageView(layer));
    EXPECT_EQ(10, layer->GetProperty().size) << "the excluded font is popped; below it the earlier page's font";
    std::size_t units = 0;
    for (const auto& line : layer->GetLines()) {
        for (const auto& block : line->GetBlocks()) {
            ++units;
            EXPECT_EQ(2u, block->GetBaseChars().size());
            EXPECT_EQ(2u, block->GetRubyChars().size()) << "the first ruby text stays";
        }
    }
    EXPECT_EQ(1u, units);
}

// The one thing the backlog asks of the interpreter: a clicked voice link hands over its [voice] block.
TEST_F(BackLogTest, VoiceLinkHandsItsBlockToTheCallbackAndEnablesLinksAgain)
{
    TBlockVector page;
    page.emplace_back("voice", "file", "v1.wav");
    page.back().SetParameter("id", "voice");
    page.emplace_back("print", "data", "あ");
    // Only "あ" lies between voice and /voice, so the link must cover exactly one character, and
    // "い" stays plain text.
    page.emplace_back("/voice");
    page.emplace_back("print", "data", "い");
    for (const bool withCallback : {true, false}) {
        SCOPED_TRACE(withCallback ? "callback" : "no callback");
        std::vector<CScriptBlock> played;
        CBackLog::CCallbacks callbacks;
        if (withCallback) callbacks.playVoice = [&played](const CScriptBlock& voice) { played.push_back(voice); };
        // Without a playVoice callback the link is still built, and clicking it plays nothing.
        CBackLog backlog(std::move(callbacks));
        backlog.AddPage({Font(10)}, page, true, "", nullptr);
        ASSERT_FALSE(backlog.OpenPageView(m_layer));
        ASSERT_EQ(1u, m_layer->GetLinks().size());
        const auto& link = m_layer->GetLinks()[0];
        ASSERT_EQ(1u, link->GetChars().size()) << "only the voiced text is the link";
        EXPECT_TRUE(played.empty()) << "nothing plays before a click";

        // A click disables every link before the handler runs.
        m_layer->DisableLinks();
        link->GetHandler()();
        ASSERT_EQ(withCallback ? 1u : 0u, played.size());
        if (withCallback) {
            EXPECT_EQ("v1.wav", played[0].GetParameter("file"));
            EXPECT_EQ("voice", played[0].GetParameter("id"));
        }
        EXPECT_FALSE(link->GetChars()[0]->GetHighlight()->GetEventHandler(ILayer::EVENT_CLICK).empty())
            << "the link takes clicks again";
        // The view is closed so that the next loop pass can open a new view on the same layer.
        backlog.Close();
    }
}

} // namespace
} // namespace velisto
