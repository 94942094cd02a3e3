// Tests of printing into text layers: units, line breaking, page ends, indents, ruby, alignment and layout.
#include "text/text_layer.h"

#include <gtest/gtest.h>

#include <functional>

#include "text_layer_fixture.h"

namespace velisto {
namespace {

using text_test::CPage;

// Every full-width character and every ASCII character is 10 pixels wide and 10 tall.
struct CBreakCase {
    const char* name;
    const char* text;
    float width;
    float height;
    // A value of 1 sets the property's hung, which in these cases lets a head-forbidden closing
    // bracket stay past the right edge; 0 makes it pull the unit before it down.
    bool hung;
    std::function<void(CTextLayer&)> setup;
    // These are the expected lines in the fixture's Describe notation, built from the text after
    // Print.
    const char* lines;
    // This is the expected Print return: the count of characters read, with line feeds not counted
    // and a space counted, or a negative code when a unit could not be placed.
    int result;
    std::size_t stop; // checked only when the result is negative
};

// range goes straight to SetIndent. In the cases below, 0 lets 「 open an indent anywhere, and 1
// only at the start of a line.
void IndentBrackets(CTextLayer& layer, int range) { layer.SetIndent({{"「", "」"}}, range, false); }

// With width 40, four 10-pixel characters fit a line, and height 20 holds two lines. In
// PageFullStopsAtTheUnit, け finds no room, so stop is 24, its byte offset past eight three-byte
// kana. In WordWiderThanTheArea, abcde is 50 wide and can never fit, so Print returns -1 with stop
// 3, the start of that word.
const CBreakCase BREAK_CASES[] = {
    {"ExactFit", "あいうえ", 40, 100, true, nullptr, "あいうえ", 4, 0},
    {"WrapByWidth", "あいうえお", 40, 100, true, nullptr, "あいうえ|お", 5, 0},
    {"ClosingBracketHangs", "あいうえ」", 40, 100, true, nullptr, "あいうえ」|", 5, 0},
    {"ClosingBracketPullsDown", "あいうえ」", 40, 100, false, nullptr, "あいう|え」", 5, 0},
    {"RunOfHeadForbiddenPullsFurther", "あいう」」", 40, 100, false, nullptr, "あい|う」」", 5, 0},
    {"HungLineFullPullsTheRunDown", "あいう」」」", 40, 100, true, nullptr, "あい|う」」」", 6, 0},
    {"SecondClosingBracketHangs", "あいう」」", 40, 100, true, nullptr, "あいう」」|", 5, 0},
    {"OpeningBracketIsCarried", "あいう「え", 40, 100, true, nullptr, "あいう|「え", 5, 0},
    {"LineOfTwoOpenersKeepsTheFirst", "「「え", 20, 100, true, nullptr, "「|「え", 3, 0},
    {"BracketAfterLineFeedStays", "あいうえ\n」", 40, 100, true, nullptr, "あいうえ|」", 5, 0},
    {"TwoLineFeedsLeaveAnEmptyLine", "あ\n\nい", 40, 100, true, nullptr, "あ||い", 2, 0},
    {"AsciiWordsAreUnits", "ab cdef", 40, 100, true, nullptr, "<ab> |<cdef>", 7, 0},
    {"WordParts", "ABC def", 100, 100, true,
     [](CTextLayer& l) {
         // Once word parts are given, only characters from that set join into one block: A and B
         // do, while C and each letter of def stay single.
         l.SetWordParts({"A", "B"});
     },
     "<AB>C def", 7, 0},
    {"MultibyteWordParts", "あいうえ", 100, 100, true,
     [](CTextLayer& l) {
         l.SetWordParts({"い", "う"});
     },
     "あ<いう>え", 4, 0},
    {"WordWiderThanTheArea", "ab abcde", 40, 100, true, nullptr, "<ab> ", -1, 3},
    {"BlockReachingTheBottomFits", "あいうえおかきく", 40, 20, true, nullptr, "あいうえ|おかきく", 8, 0},
    {"PageFullStopsAtTheUnit", "あいうえおかきくけこ", 40, 20, true, nullptr, "あいうえ|おかきく|", -2, 24},
    {"PageFullWhileCarryingKeepsTheCarried", "あいうえおかき「く", 40, 20, true, nullptr, "あいうえ|おかき「", -2, 24},
    {"IndentHoldsUntilItsClosing", "あ「いうえお」かきくけ", 40, 100, true, [](CTextLayer& l) { IndentBrackets(l, 0); },
     "あ「いう|_えお」|_かき|くけ", 11, 0},
    {"IndentRangeOneOnlyAtLineStart", "あ「いうえお", 40, 100, true, [](CTextLayer& l) { IndentBrackets(l, 1); },
     "あ「いう|えお", 6, 0},
    {"IndentRangeOneOpensAtLineStart", "「あいうえお", 40, 100, true, [](CTextLayer& l) { IndentBrackets(l, 1); },
     "「あいう|_えお", 6, 0},
    {"IndentWiderThanTheAreaIsDropped", "あいう「えおか", 40, 100, true, [](CTextLayer& l) { IndentBrackets(l, 0); },
     "あいう|「えおか", 7, 0},
};

class LineBreaking : public ::testing::TestWithParam<CBreakCase> {};

TEST_P(LineBreaking, PlacesEveryUnit)
{
    const CBreakCase& c = GetParam();
    CPage page(c.width, c.height);
    page.Property().hung = c.hung ? 1 : 0;
    if (c.setup) c.setup(*page.layer);
    // No case expects this value, so a Print that leaves stop untouched fails the check.
    std::size_t stop = 9999;
    EXPECT_EQ(page.layer->Print(c.text, &stop), c.result);
    EXPECT_EQ(page.Describe(c.text), c.lines);
    if (c.result < 0) {
        EXPECT_EQ(stop, c.stop);
        // The numbers of the unit that did not fit are given back.
        std::uint32_t placed = 0;
        // Counting the placed base characters shows that the unit left out gave its numbers back.
        for (const auto& line : page.layer->GetLines())
            for (const auto& block : line->GetBlocks())
                placed += static_cast<std::uint32_t>(block->GetBaseChars().size());
        EXPECT_EQ(page.layer->GetNextCharNo(), placed);
    }
}

// Each instance is named after its case, so a failure names the row.
INSTANTIATE_TEST_SUITE_P(Table, LineBreaking, ::testing::ValuesIn(BREAK_CASES),
                         [](const ::testing::TestParamInfo<CBreakCase>& info) { return info.param.name; });

TEST(TextLayout, PrintingTheRestAfterAFullPageLosesNothing)
{
    // The first page takes あいうえ|おかき「 and stops at く, byte 24; the rest goes onto a second page.
    const std::string text = "あいうえおかき「くけこ";
    CPage page(40, 20);
    std::size_t stop = 0;
    ASSERT_EQ(page.layer->Print(text, &stop), CTextLayer::PRINT_PAGE_FULL);
    std::string shown = page.Describe(text);

    CPage next(40, 20);
    ASSERT_GE(next.layer->Print(text.substr(stop)), 0);
    shown += "|" + next.Describe(text.substr(stop));
    std::string joined;
    // Dropping the line separators leaves only the characters, which must give back the whole text
    // with none lost or doubled.
    for (char ch : shown)
        if (ch != '|') joined += ch;
    EXPECT_EQ(joined, text);
}

TEST(TextLayout, PageFullWhilePullingDownKeepsThePulledBlock)
{
    // The pulled block is taller than the bracket: the bracket alone would fit below, the pulled block not.
    CPage page(40, 25);
    // With hanging off, 」 must pull the unit before it down to the next line.
    page.Property().hung = 0;
    page.layer->Print("あい");
    page.Property().size = 15;
    page.layer->Print("う");
    page.Property().size = 10;
    std::size_t stop = 9;
    // The first line is 15 tall because of う. Moving う down would need 15 + 15 = 30 > 25, so the
    // page is full and stop 0 points at the 」 itself. う stays where it was, and numbers resume at
    // 3.
    EXPECT_EQ(page.layer->Print("」", &stop), CTextLayer::PRINT_PAGE_FULL);
    EXPECT_EQ(stop, 0u);
    EXPECT_EQ(page.Describe("あいう」"), "あいう|");
    EXPECT_EQ(page.layer->GetNextCharNo(), 3u);
}

TEST(TextLayout, IndentSpacerPutsContinuationLinesAfterTheOpening)
{
    CPage page(40, 100);
    IndentBrackets(*page.layer, 0);
    page.layer->Print("あ「いうえお");
    page.layer->Layout();
    const auto& second = page.layer->GetLines()[1]->GetBlocks();
    ASSERT_EQ(second.size(), 3u);
    // The spacer is as wide as あ「, the text up to and including the opener, so the continuation
    // starts under い.
    EXPECT_FLOAT_EQ(second[0]->GetWidth(), 20);
    EXPECT_FLOAT_EQ(second[1]->GetPosX(), 20);
    EXPECT_EQ(page.layer->GetOpenIndentCount(), 1u);
}

TEST(TextLayout, IndentWiderThanTheAreaLeavesNoOpenIndent)
{
    CPage page(40, 100);
    IndentBrackets(*page.layer, 0);
    // As in the table's IndentWiderThanTheAreaIsDropped, 「 is carried to the next line and no
    // indent stays open.
    page.layer->Print("あいう「えおか");
    EXPECT_EQ(page.layer->GetOpenIndentCount(), 0u);
}

TEST(TextLayout, TextEndingInsideACharacterStopsAtTheEnd)
{
    struct CCase {
        const char* name;
        std::string text;
        int result;
    };
    const CCase cases[] = {
        {"CutLeadByte", std::string("あ\xE3\x81", 5), 2},
        {"LoneLeadByte", std::string("あ\xF0", 4), 2},
        {"NulEndsTheText", std::string("あ\0い", 5), 1},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPage page(100, 100);
        EXPECT_EQ(page.layer->Print(c.text), c.result);
    }
}

TEST(TextLayout, NewLineOnlyWhenNotEmptyKeepsAnEmptyLine)
{
    CPage page(100, 100);
    // On a line that is still empty, NewLine(true) adds nothing.
    page.layer->NewLine(true);
    EXPECT_EQ(page.layer->GetLines().size(), 1u);
    page.layer->Print("あ");
    page.layer->NewLine(true);
    EXPECT_EQ(page.layer->GetLines().size(), 2u);
    // The new line starts below the one 10-pixel line above it.
    EXPECT_FLOAT_EQ(page.layer->GetCurrentLineTop(), 10);
}

TEST(TextLayout, RubySpreadsTheNarrowerRow)
{
    struct CCase {
        const char* name;
        const char* base;
        const char* ruby;
        float width;
        std::vector<float> baseX;
        std::vector<float> rubyX;
    };
    // Base characters are 24 wide, ruby characters 8.
    const CCase cases[] = {
        {"BaseWider", "漢字", "かんじ", 48, {0, 24}, {6, 20, 34}},
        {"RubyWider", "字", "かんじかん", 40, {8}, {0, 8, 16, 24, 32}},
        {"EqualWidths", "字", "かんじ", 24, {0}, {0, 8, 16}},
    };
    // The spare width goes into equal gaps, one more than the characters of the narrower row. For
    // BaseWider, 48 - 3 × 8 = 24 split into four gaps of 6 puts the ruby at 6, 20 and 34. For
    // RubyWider, 40 - 24 = 16 split in two puts the base character at 8.
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPage page(400, 400);
        page.Property().size = 24;
        page.Property().rubysize = 8;
        auto block = page.layer->CreateBlock(c.base, c.ruby);
        EXPECT_FLOAT_EQ(block->GetWidth(), c.width);
        // The ruby row, 8 tall, sits above the base row, 24 tall, so the block is 32 tall and base
        // characters start at y 8.
        EXPECT_FLOAT_EQ(block->GetHeight(), 32);
        ASSERT_EQ(block->GetBaseChars().size(), c.baseX.size());
        ASSERT_EQ(block->GetRubyChars().size(), c.rubyX.size());
        for (std::size_t i = 0; i < c.baseX.size(); ++i) {
            EXPECT_FLOAT_EQ(block->GetBaseChars()[i]->GetPosX(), c.baseX[i]);
            EXPECT_FLOAT_EQ(block->GetBaseChars()[i]->GetPosY(), 8);
        }
        for (std::size_t i = 0; i < c.rubyX.size(); ++i) {
            EXPECT_FLOAT_EQ(block->GetRubyChars()[i]->GetPosX(), c.rubyX[i]);
            EXPECT_FLOAT_EQ(block->GetRubyChars()[i]->GetPosY(), 0);
        }
        // Base characters are numbered before the ruby of their block.
        EXPECT_EQ(block->FirstCharNo(), 0u);
        EXPECT_EQ(block->LastCharNo(), static_cast<std::uint32_t>(c.baseX.size() + c.rubyX.size() - 1));
    }
}

TEST(TextLayout, BlockHeightCountsSpacesAndStyle)
{
    struct CCase {
        const char* name;
        std::uint32_t style;
        float spacetop;
        float height;
        float baseY;
        float rubyY;
    };
    // Against the plain height of 32, shadow adds 2 and moves the base row down 1, and outline
    // adds 4 and moves it down 2. Spacetop 3 adds 3 above the ruby, moving both rows down by 3.
    const CCase cases[] = {
        {"Plain", 0, 0, 32, 8, 0},
        {"Shadow", CTextProperty::STYLE_SHADOW, 0, 34, 9, 0},
        {"Outline", CTextProperty::STYLE_OUTLINE, 0, 36, 10, 0},
        {"SpaceTop", 0, 3, 35, 11, 3},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPage page(400, 400);
        page.Property().size = 24;
        page.Property().rubysize = 8;
        page.Property().style = c.style;
        page.Property().spacetop = c.spacetop;
        auto block = page.layer->CreateBlock("漢", "かん");
        EXPECT_FLOAT_EQ(block->GetHeight(), c.height);
        EXPECT_FLOAT_EQ(block->GetBaseChars()[0]->GetPosY(), c.baseY);
        EXPECT_FLOAT_EQ(block->GetRubyChars()[0]->GetPosY(), c.rubyY);
    }
}

TEST(TextLayout, KerningWidensCharactersButNotTheMeasuredRow)
{
    CPage page(400, 400);
    page.Property().kerning = 2;
    auto block = page.layer->CreateBlock("あい", "");
    // Kerning 2 adds to each advance, 10 + 2 = 12, so い starts at 12 and the block is 2 × 12 wide.
    EXPECT_FLOAT_EQ(block->GetBaseChars()[0]->GetAdvance(), 12);
    EXPECT_FLOAT_EQ(block->GetBaseChars()[1]->GetPosX(), 12);
    EXPECT_FLOAT_EQ(block->GetWidth(), 24);
}

TEST(TextLayout, AlignmentsPlaceBlocksInTheArea)
{
    struct CCase {
        const char* name;
        std::uint32_t align;
        const char* text;
        std::vector<float> x;
        float anchorX; // with anchorcenter on; the widest line is 30 (10 for one character)
    };
    // The line of three is 30 wide in an area of 100. Centring puts it at (100 - 30) / 2 = 35 and
    // right alignment at 70. Equalizing puts the first block at 0, the last at 90 and the middle
    // one half way, at 45. An unknown value places nothing, so every block stays at 0. The anchor
    // y is half of the single 10-pixel line.
    const CCase cases[] = {
        {"Left", CTextProperty::ALIGN_LEFT, "あいう", {0, 10, 20}, 15},
        {"Center", CTextProperty::ALIGN_CENTER, "あいう", {35, 45, 55}, 50},
        {"Right", CTextProperty::ALIGN_RIGHT, "あいう", {70, 80, 90}, 85},
        {"Equalize", CTextProperty::ALIGN_EQUALIZE, "あいう", {0, 45, 90}, 50},
        {"EqualizeOneBlock", CTextProperty::ALIGN_EQUALIZE, "あ", {0}, 50},
        {"UnknownKeepsPositions", 7, "あいう", {0, 0, 0}, 50},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPage page(100, 100);
        page.Property().align = c.align;
        page.Property().anchorcenter = 1;
        page.layer->Print(c.text);
        page.layer->Layout();
        const auto& blocks = page.layer->GetLines()[0]->GetBlocks();
        ASSERT_EQ(blocks.size(), c.x.size());
        for (std::size_t i = 0; i < c.x.size(); ++i) {
            EXPECT_FLOAT_EQ(blocks[i]->GetPosX(), c.x[i]);
            EXPECT_FLOAT_EQ(blocks[i]->GetX(), c.x[i]);
        }
        EXPECT_FLOAT_EQ(page.Property().entireanchorx, c.anchorX);
        EXPECT_FLOAT_EQ(page.Property().entireanchory, 5);
    }
}

TEST(TextLayout, LayoutStacksLinesAndSharesTheEntireAnchor)
{
    CPage page(40, 100);
    page.Property().left = 5;
    page.Property().top = 7;
    page.Property().anchorcenter = 0;
    // With anchorcenter off, Layout keeps the given anchor and only passes it on to the lines and
    // blocks.
    page.Property().entireanchorx = 20;
    page.Property().entireanchory = 15;
    page.layer->Print("あいうえお");
    EXPECT_FALSE(page.layer->IsLayoutDone());
    page.layer->Layout();
    ASSERT_TRUE(page.layer->IsLayoutDone());
    const auto& lines = page.layer->GetLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FLOAT_EQ(lines[1]->GetX(), 5);
    // The second line starts one 10-pixel line below the top of 7.
    EXPECT_FLOAT_EQ(lines[1]->GetY(), 17);
    EXPECT_FLOAT_EQ(lines[1]->GetAnchorY(), -10);
    // Both lines' blocks pivot on one point of the text area.
    const auto& first = *lines[0]->GetBlocks()[1];
    const auto& second = *lines[1]->GetBlocks()[0];
    EXPECT_FLOAT_EQ(first.GetX() + first.GetAnchorX(), 20);
    EXPECT_FLOAT_EQ(second.GetX() + second.GetAnchorX(), 20);
    EXPECT_FLOAT_EQ(lines[0]->GetY() + first.GetY() + first.GetAnchorY(), 7 + 15);
    EXPECT_FLOAT_EQ(lines[1]->GetY() + second.GetY() + second.GetAnchorY(), 7 + 15);
}

TEST(TextLayout, VerticalTextTurnsEveryLine)
{
    CPage page(40, 100);
    page.Property().vertical = 1;
    page.layer->Print("あいうえおか");
    page.layer->Layout();
    for (const auto& line : page.layer->GetLines()) EXPECT_FLOAT_EQ(line->GetRotation(), 90);
}

TEST(TextLayout, DefaultForbiddenSetsFollowTheEncoding)
{
    CPage page(40, 100);
    EXPECT_EQ(page.layer->GetHeadForbidden().size(), 26u);
    EXPECT_TRUE(page.layer->GetHeadForbidden().count("」"));
    EXPECT_TRUE(page.layer->GetEndForbidden().count("「"));

    page.layer->SetEncoding(ENCODING_SHIFT_JIS);
    EXPECT_TRUE(page.layer->GetHeadForbidden().count("\x81\x76")); // 」 in Shift-JIS
    EXPECT_TRUE(page.layer->GetEndForbidden().count("\x81\x75"));  // 「
    page.layer->SetEncoding(ENCODING_EUC_JP);
    EXPECT_EQ(page.layer->GetHeadForbidden().size(), 10u);
    EXPECT_EQ(page.layer->GetEndForbidden().size(), 3u);

    // SetProhibit replaces the head-forbidden set outright, and choosing an encoding afterwards
    // brings that encoding's defaults back.
    page.layer->SetProhibit({"x"}, {});
    EXPECT_EQ(page.layer->GetHeadForbidden(), CTextLayer::TTextSet{"x"});
    page.layer->SetEncoding(ENCODING_UTF8);
    EXPECT_TRUE(page.layer->GetHeadForbidden().count("」"));
}

TEST(TextLayout, ShiftJisTextBreaksLikeUtf8)
{
    CPage page(40, 100);
    page.layer->SetEncoding(ENCODING_SHIFT_JIS);
    page.Property().hung = 0;
    // This is the same break as ClosingBracketPullsDown: the second line holds え」, and the result
    // counts characters, not Shift-JIS bytes.
    EXPECT_EQ(page.layer->Print(ConvertUtf8ToSjis("あいうえ」")), 5);
    ASSERT_EQ(page.layer->GetLines().size(), 2u);
    EXPECT_EQ(page.layer->GetLines()[1]->GetBlocks().size(), 2u);
}

struct CGlyphCase {
    const char* name;
    const char* text;
    bool hung;
    bool onLine; // attached to the current line rather than its last block
    // This is true when the glyph goes below the last block, at the start of the next row, instead
    // of beside it.
    bool nextRow;
};

TEST(TextLayout, AttachGlyphFollowsTheText)
{
    // Three 10-pixel characters fill the 30-wide area. With room, the glyph sits right of い. On a
    // full line with hanging off it drops below う, and with hanging on it stays right of う. A
    // hanging 」 moves printing onto a new empty line, where the glyph attaches at x 0.
    const CGlyphCase cases[] = {
        {"EmptyLine", "", true, true, false},
        {"Room", "あい", false, false, false},
        {"NoRoomHungOff", "あいう", false, false, true},
        {"FullLineHungOn", "あいう", true, false, false},
        {"AfterAHangingBracket", "あいう」", true, true, false},
    };
    for (const CGlyphCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPage page(30, 100);
        page.Property().hung = c.hung ? 1 : 0;
        page.layer->Print(c.text);
        auto glyph = std::make_shared<CLayer>(page.screen);
        auto image = std::make_shared<CSurface>();
        ASSERT_FALSE(image->Create(10, 10, ISurface::PIXEL_BITS_BGRA32, 0));
        glyph->SetSurface(image);
        page.layer->AttachGlyph(glyph);
        const auto& line = *page.layer->GetLines()[static_cast<std::size_t>(page.layer->GetCurrentLineIndex())];
        if (c.onLine) {
            EXPECT_EQ(line.GetAttached(), glyph);
            EXPECT_FLOAT_EQ(glyph->GetX(), 0);
            continue;
        }
        const auto& last = *line.GetBlocks().back();
        EXPECT_EQ(last.GetAttached(), glyph);
        EXPECT_FLOAT_EQ(glyph->GetX(), c.nextRow ? 0 : last.GetWidth());
        EXPECT_FLOAT_EQ(glyph->GetY(), c.nextRow ? last.GetHeight() : 0);

        // Attaching null takes the glyph off its block again.
        page.layer->AttachGlyph(nullptr);
        EXPECT_EQ(last.GetAttached(), nullptr);
    }
}

} // namespace
} // namespace velisto
