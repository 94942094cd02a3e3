// Tests of the text layer tree: characters and their glyph layers, clones, lazy layout, passes, dirty bits and bounds.
#include "text/text_layer.h"

#include <gtest/gtest.h>

#include "text_layer_fixture.h"

namespace velisto {
namespace {

using text_test::CPage;

// Each line's character numbers, in block order.
std::vector<std::vector<std::uint32_t>> Numbers(const CTextLayer& layer)
{
    // Each line gets one inner vector holding the numbers of its blocks' base characters in order;
    // ruby characters are left out.
    std::vector<std::vector<std::uint32_t>> out;
    for (const auto& line : layer.GetLines()) {
        out.emplace_back();
        for (const auto& block : line->GetBlocks())
            for (const auto& c : block->GetBaseChars()) out.back().push_back(c->GetNumber());
    }
    return out;
}

TEST(TextLayer, NewLayerHasOneEmptyLine)
{
    CPage page(40, 100);
    EXPECT_EQ(page.layer->GetLines().size(), 1u);
    // An empty line measures nothing, and no character number has been used yet.
    EXPECT_FLOAT_EQ(page.layer->GetTextWidth(), 0);
    EXPECT_FLOAT_EQ(page.layer->GetTextBottom(), 0);
    EXPECT_EQ(page.layer->GetNextCharNo(), 0u);
}

TEST(TextLayer, TextWidthAndBottomFollowTheCurrentLine)
{
    CPage page(40, 100);
    page.layer->Print("あいうえお\nか");
    // In a 40-wide area あいうえ fills the first line and お wraps, then the line feed puts か on a
    // third line. The bottom, 30, is those three 10-pixel lines, and the width expected is that of
    // the full first line.
    EXPECT_FLOAT_EQ(page.layer->GetTextWidth(), 40);
    EXPECT_FLOAT_EQ(page.layer->GetTextBottom(), 30);
}

TEST(TextLayer, CharactersTakeThePropertyAndOwnAGlyphCell)
{
    CPage page(100, 100);
    CTextLayer::CProperty& p = page.Property();
    p.alpha = 0.5f;
    p.xscale = 2;
    p.rotate = 30;
    p.layermode = 2;
    p.entirealpha = 0.25f;
    p.entirerotate = 45;
    page.layer->Print("あ");
    page.layer->Layout();
    const auto& block = *page.layer->GetLines()[0]->GetBlocks()[0];
    const auto& c = *block.GetBaseChars()[0];
    // The entire* values land on the block and the plain ones on the character, as these checks
    // tell apart.
    EXPECT_FLOAT_EQ(block.GetAlpha(), 0.25f);
    EXPECT_FLOAT_EQ(block.GetRotation(), 45);
    EXPECT_FLOAT_EQ(c.GetAlpha(), 0.5f);
    EXPECT_FLOAT_EQ(c.GetXScale(), 2);
    EXPECT_FLOAT_EQ(c.GetRotation(), 30);
    ASSERT_TRUE(c.GetGlyphLayer());
    EXPECT_EQ(c.GetGlyphLayer()->GetLayerMode(), 2);
    // The fixed font hands over a 1x1 bitmap, yet the glyph layer spans the whole 10-pixel cell of
    // size 10.
    EXPECT_FLOAT_EQ(c.GetGlyphLayer()->GetWidth(), 10);
    // Each character turns about the centre of its own glyph cell.
    EXPECT_FLOAT_EQ(c.GetAnchorX(), 5);
    EXPECT_FLOAT_EQ(c.GetAnchorY(), 5);
    EXPECT_FLOAT_EQ(c.GetAdvance(), 10);
}

TEST(TextLayer, MissingGlyphTakesNoSpace)
{
    CPage page(100, 100);
    page.Property().left = 5;
    page.Property().top = 7;
    // The snowman is the fixed font's missing glyph. It is still counted, so Print returns 3.
    EXPECT_EQ(page.layer->Print("あ☃い"), 3);
    const auto& blocks = page.layer->GetLines()[0]->GetBlocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_FALSE(blocks[1]->GetBaseChars()[0]->GetGlyphLayer());
    EXPECT_FLOAT_EQ(blocks[1]->GetWidth(), 0);

    // The starting rectangle lies within the text, so only the text's own extent survives. Left
    // and top come from the property, with two 10-pixel glyphs across and one 10-pixel row down;
    // the missing glyph adds nothing.
    TRect<float> bounds(10, 10, 1, 1);
    page.layer->ExpandBounds(bounds, CMatrix2D(), false);
    EXPECT_FLOAT_EQ(bounds.GetLeft(), 5);
    EXPECT_FLOAT_EQ(bounds.GetTop(), 7);
    EXPECT_FLOAT_EQ(bounds.GetRight(), 24);
    EXPECT_FLOAT_EQ(bounds.GetBottom(), 16);

    TOutlineList outline;
    page.layer->CollectOutline(outline, CMatrix2D(), false);
    // Two blocks and two glyph layers; the missing glyph adds nothing.
    EXPECT_EQ(outline.size(), 4u);
}

TEST(TextLayer, PassesLayOutLazilyAndDrawTheGlyphs)
{
    CPage page(40, 40);
    page.Property().left = 3;
    page.Property().top = 4;
    page.layer->Print("あ");
    // Print alone only stores the text; the first Process pass runs the layout.
    EXPECT_FALSE(page.layer->IsLayoutDone());
    page.layer->Process(CMatrix2D(), 1.0f);
    EXPECT_TRUE(page.layer->IsLayoutDone());
    EXPECT_NE(page.layer->GetDirty(), 0);

    page.layer->Draw(CMatrix2D(), 1.0f);
    // Draw leaves the layer dirty; only CommitDirty clears it.
    page.layer->CommitDirty();
    EXPECT_EQ(page.layer->GetDirty(), 0);
    std::shared_ptr<ISurface> shot;
    page.screen->ReadBack(shot);
    ASSERT_TRUE(shot);
    int lit = 0;
    int litOutside = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // A nonzero second byte of a 4-byte pixel counts as lit, and only the 10-pixel cell at
            // left 3, top 4 may be lit.
            if (shot->GetLine(y)[x * 4 + 1] == 0) continue;
            (x >= 3 && x < 13 && y >= 4 && y < 14 ? lit : litOutside)++;
        }
    EXPECT_GT(lit, 0);
    EXPECT_EQ(litOutside, 0);

    // A change deep in the tree makes the layer dirty again.
    page.layer->GetLines()[0]->GetBlocks()[0]->GetBaseChars()[0]->GetGlyphLayer()->SetAlpha(0.5f);
    EXPECT_NE(page.layer->GetDirty(), 0);
    // New text undoes the finished layout until the next pass.
    page.layer->Print("い");
    EXPECT_FALSE(page.layer->IsLayoutDone());
}

TEST(TextLayer, CloneWithStateCopiesTheTextWithItsOwnGlyphLayers)
{
    CPage page(40, 100);
    page.layer->SetIndent({{"「", "」"}}, 0, false);
    // With width 40 the first line holds あ「いう. The second starts with the spacer for the open 「,
    // so blocks[1] there is え.
    page.layer->Print("あ「いうえお");
    page.layer->Layout();
    auto copy = std::dynamic_pointer_cast<CTextLayer>(page.layer->Clone(true));
    ASSERT_TRUE(copy);
    EXPECT_EQ(Numbers(*copy), Numbers(*page.layer));
    EXPECT_EQ(copy->GetNextCharNo(), page.layer->GetNextCharNo());
    // The 」 never came, so the indent is still open in the copy.
    EXPECT_EQ(copy->GetOpenIndentCount(), 1u);
    EXPECT_EQ(copy->GetProperty().face, "fixed");
    const auto& mine = *page.layer->GetLines()[1]->GetBlocks()[1];
    const auto& theirs = *copy->GetLines()[1]->GetBlocks()[1];
    EXPECT_FLOAT_EQ(theirs.GetPosX(), mine.GetPosX());
    EXPECT_FLOAT_EQ(theirs.GetX(), mine.GetX());
    ASSERT_TRUE(theirs.GetBaseChars()[0]->GetGlyphLayer());
    // Each copy has its own glyph layers, but both show the same glyph surface.
    EXPECT_NE(theirs.GetBaseChars()[0]->GetGlyphLayer(), mine.GetBaseChars()[0]->GetGlyphLayer());
    EXPECT_EQ(theirs.GetBaseChars()[0]->GetGlyphLayer()->GetSurface(),
              mine.GetBaseChars()[0]->GetGlyphLayer()->GetSurface());

    // The copy goes on printing on its own.
    copy->Print("か");
    EXPECT_EQ(page.layer->GetLines().size(), 2u);
    ASSERT_EQ(copy->GetLines().size(), 3u);
    // The copy's second line, spacer 20 plus えお, is full, so か starts a third line behind the same
    // spacer, giving two blocks. The original keeps its two lines.
    EXPECT_EQ(copy->GetLines()[2]->GetBlocks().size(), 2u) << "the open indent went with the copy";
}

TEST(TextLayer, CloneWithoutStateIsAFreshLayer)
{
    CPage page(40, 100);
    page.layer->Print("あいうえお");
    auto copy = std::dynamic_pointer_cast<CTextLayer>(page.layer->Clone(false));
    ASSERT_TRUE(copy);
    ASSERT_EQ(copy->GetLines().size(), 1u);
    EXPECT_TRUE(copy->GetLines()[0]->GetBlocks().empty());
    EXPECT_EQ(copy->GetNextCharNo(), 0u);
    // A fresh copy still shares the glyph renderer, so it can print at once.
    EXPECT_EQ(copy->GetGlyphRenderer(), page.glyphs);
    EXPECT_GE(copy->Print("か"), 0);
}

TEST(TextLayer, PopBlockRestoresTheLineMeasures)
{
    CPage page(100, 100);
    page.Property().size = 20;
    // The line is built by hand from CreateBlock, outside the layer's lines, and each block takes
    // the size set just before it.
    CTextLayer::COneLine line;
    line.AddBlock(page.layer->CreateBlock("う", ""));
    page.Property().size = 10;
    line.AddBlock(page.layer->CreateBlock("え", ""));
    line.AddBlock(page.layer->CreateBlock("お", ""));
    EXPECT_FLOAT_EQ(line.GetHeight(), 20);
    EXPECT_EQ(line.GetCharCount(), 3);
    line.PopBlock();
    line.PopBlock();
    // Popping the two size-10 blocks gives back the width and height held when only the size-20
    // block was there.
    EXPECT_FLOAT_EQ(line.GetWidth(), 20);
    EXPECT_FLOAT_EQ(line.GetHeight(), 20);
    line.PopBlock();
    EXPECT_FLOAT_EQ(line.GetWidth(), 0);
    EXPECT_FLOAT_EQ(line.GetHeight(), 0);
    EXPECT_EQ(line.GetCharCount(), 0);
    line.Finish(page.Property());
    EXPECT_FLOAT_EQ(line.GetHeight(), 10) << "an empty line takes its height from the property";
}

} // namespace
} // namespace velisto
