// Tests of text reveal and clear effects, driven by explicit tween ticks: orders, delays, random orders, clears.
#include "text/text_layer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "display/layer_set.h"
#include "framework/tween.h"
#include "text_layer_fixture.h"

namespace velisto {
namespace {

using text_test::CPage;
using CTweenInfo = CTextLayer::CTweenInfo;

// Builds one effect definition with ease fixed at 0. The expected values in these tests, such as
// alpha 0.5 halfway through a 300 ms fade, assume that progress is proportional to elapsed time.
CTweenInfo Effect(int property, float diff, int time, int delay, bool out = false)
{
    CTweenInfo info;
    info.property = property;
    info.ease = 0;
    info.diff = diff;
    info.time = time;
    info.delay = delay;
    info.out = out;
    return info;
}

// Every character of the page, in reading order.
std::vector<const CTextLayer::COneChar*> Chars(const std::vector<std::unique_ptr<CTextLayer::COneLine>>& lines)
{
    // Collects only the base characters of each block, line by line. Ruby characters are left out,
    // so indices here match base character orders.
    std::vector<const CTextLayer::COneChar*> out;
    for (const auto& line : lines)
        for (const auto& block : line->GetBlocks())
            for (const auto& c : block->GetBaseChars()) out.push_back(c.get());
    return out;
}

using TextReveal = ::testing::Test;

// Alpha diff -1 starts each character at 1 + (-1) = 0, and each later character waits one more 100
// ms delay. At 1150, character 0 is 150/300 = 0.5 done, character 1 is 50/300 = 1/6 done, and
// character 2 has not started. The last one finishes at 200 + 300 = 500 ms.
TEST_F(TextReveal, ArrivingCharactersWaitForTheirTurn)
{
    CPage page(100, 100);
    page.layer->Print("あいう");
    page.layer->ShowNew({Effect(CTweenInfo::PROPERTY_ALPHA, -1.0f, 300, 100)}, true);
    const auto chars = Chars(page.layer->GetLines());
    for (const auto* c : chars) EXPECT_FLOAT_EQ(c->GetAlpha(), 0.0f) << "hidden at once";
    EXPECT_FALSE(page.layer->IsShowDone());

    // The first tick fixes the time the tweens count from. Every expected value below is measured
    // from 1000.
    TickTweens(1000);
    TickTweens(1150);
    EXPECT_FLOAT_EQ(chars[0]->GetAlpha(), 0.5f);
    EXPECT_NEAR(chars[1]->GetAlpha(), 1.0f / 6.0f, 1e-5);
    EXPECT_FLOAT_EQ(chars[2]->GetAlpha(), 0.0f);
    TickTweens(1499);
    EXPECT_FALSE(page.layer->IsShowDone());
    TickTweens(1500);
    EXPECT_TRUE(page.layer->IsShowDone());
    for (const auto* c : chars) EXPECT_FLOAT_EQ(c->GetAlpha(), 1.0f);
}

// A Y diff of 20 puts each waiting character 20 below its resting place. FinishShow must end every
// tween at once, leaving Y at 0 and the reveal marked done.
TEST_F(TextReveal, FinishShowJumpsToTheEnd)
{
    CPage page(100, 100);
    page.layer->Print("あいう");
    page.layer->ShowNew({Effect(CTweenInfo::PROPERTY_Y, 20.0f, 300, 100)}, true);
    const auto chars = Chars(page.layer->GetLines());
    EXPECT_FLOAT_EQ(chars[2]->GetY(), 20.0f);
    page.layer->FinishShow();
    EXPECT_TRUE(page.layer->IsShowDone());
    for (const auto* c : chars) EXPECT_FLOAT_EQ(c->GetY(), 0.0f);
}

// Each case checks three outputs: base character orders, ruby orders, and block start orders. Four
// ruby characters over the two-character base span starting at order 1 are spaced 2/4 = 0.5 apart:
// 1, 1.5, 2, 2.5.
TEST_F(TextReveal, OrderNumbers)
{
    struct CCase {
        const char* name;
        std::function<void(CTextLayer&)> print;
        std::vector<int> orders;
        std::vector<float> ruby;
        std::vector<int> starts;
    };
    const CCase cases[] = {
        {"RubySharesItsBaseSpan",
         [](CTextLayer& l) {
             l.GetProperty().rubysize = 5;
             l.Print("あ");
             l.AddUnit("漢字", "かんじよ");
         },
         {0, 1, 2},
         {1, 1.5f, 2, 2.5f},
         {0, 1}},
        {"WordBlocksStartAfterTheirCharacters",
         [](CTextLayer& l) {
             l.AddUnit("ab", "");
             l.AddUnit("cde", "");
         },
         {0, 1, 2, 3, 4},
         {},
         {0, 2}},
        {"OnlyNewCountsFromTheFirstNewBlock",
         [](CTextLayer& l) {
             l.AddUnit("ab", "");
             // The empty reveal marks "ab" as shown, so counting restarts at "cde". That gives
             // c,d,e,f the orders 0..3 and block starts 0 and 3.
             l.ShowNew({}, true);
             l.AddUnit("cde", "");
             l.AddUnit("f", "");
         },
         {0, 1, 2, 3},
         {},
         {0, 3}},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPage page(100, 100);
        c.print(*page.layer);
        std::deque<int> orders;
        std::deque<float> ruby;
        std::deque<int> starts;
        // Collection starts from the first block not yet shown, and results are appended to the
        // three deques.
        page.layer->CollectCharOrder(page.layer->GetShownFrom(), orders, ruby, starts);
        EXPECT_EQ(std::vector<int>(orders.begin(), orders.end()), c.orders);
        EXPECT_EQ(std::vector<float>(ruby.begin(), ruby.end()), c.ruby);
        EXPECT_EQ(std::vector<int>(starts.begin(), starts.end()), c.starts);
    }
}

// With wholeBlock, a block moves as one piece and starts at its first character's order. "cde"
// begins at order 2, so it waits 200 ms. Its expected X of 30 is its resting X of 20, after the
// 20-wide "ab", plus the diff of 10.
TEST_F(TextReveal, WholeBlocksStartByTheirFirstCharacter)
{
    CPage page(100, 100);
    page.layer->AddUnit("ab", "");
    page.layer->AddUnit("cde", "");
    CTweenInfo move = Effect(CTweenInfo::PROPERTY_X, 10.0f, 100, 100);
    move.wholeBlock = true;
    page.layer->ShowNew({move}, true);
    const auto& blocks = page.layer->GetLines()[0]->GetBlocks();
    TickTweens(1000);
    TickTweens(1100);
    EXPECT_FLOAT_EQ(blocks[0]->GetX(), 0.0f);
    EXPECT_FLOAT_EQ(blocks[1]->GetX(), 30.0f) << "the second block starts at 2 x delay";
    TickTweens(1250);
    // At 1250 the second block is 50 of its 100 ms in, so the offset has halved to 5.
    EXPECT_FLOAT_EQ(blocks[1]->GetX(), 25.0f);
}

// The unit's ruby gets orders 0, 0.5, 1 and 1.5, so with a 100 ms delay they start at 0, 50, 100
// and 150 ms. A 1 ms duration makes each one jump to alpha 1 just after its start.
TEST_F(TextReveal, RubyDelaysFollowTheirFractionalOrders)
{
    CPage page(100, 100);
    page.Property().rubysize = 5;
    page.layer->AddUnit("漢字", "かんじよ");
    page.layer->ShowNew({Effect(CTweenInfo::PROPERTY_ALPHA, -1.0f, 1, 100)}, true);
    const auto& ruby = page.layer->GetLines()[0]->GetBlocks()[0]->GetRubyChars();
    ASSERT_EQ(ruby.size(), 4u);
    TickTweens(1000);
    // At 49 ms only order 0 has finished. Order 0.5 starts at 50 ms.
    TickTweens(1049);
    std::vector<float> alphas;
    for (const auto& c : ruby) alphas.push_back(c->GetAlpha());
    EXPECT_EQ(alphas, (std::vector<float>{1, 0, 0, 0}));
    // At 149 ms orders up to 1 (100 ms) are done, while order 1.5 waits until 150 ms.
    TickTweens(1149);
    alphas.clear();
    for (const auto& c : ruby) alphas.push_back(c->GetAlpha());
    EXPECT_EQ(alphas, (std::vector<float>{1, 1, 1, 0})) << "orders 0, 0.5, 1, 1.5";
}

// Both definitions are random, yet the test expects them to follow one shared permutation of
// slots. With 1 ms tweens, the tick at 1001 + 100k finishes exactly the characters in slots up to
// k.
TEST_F(TextReveal, RandomDefinitionsShareOnePermutation)
{
    CPage page(100, 100);
    page.layer->Print("あいうえおか");
    CTweenInfo fade = Effect(CTweenInfo::PROPERTY_ALPHA, -1.0f, 1, 100);
    CTweenInfo lift = Effect(CTweenInfo::PROPERTY_Y, 5.0f, 1, 100);
    fade.random = lift.random = true;
    page.layer->ShowNew({fade, lift}, true);
    const auto chars = Chars(page.layer->GetLines());
    std::vector<int> fadeOrder(chars.size(), -1);
    std::vector<int> liftOrder(chars.size(), -1);
    TickTweens(1000);
    for (int k = 0; k < static_cast<int>(chars.size()); ++k) {
        TickTweens(static_cast<std::uint32_t>(1001 + 100 * k));
        for (std::size_t i = 0; i < chars.size(); ++i) {
            // Exact comparison holds because finished tweens land on their end values. Recording
            // only the first tick that shows the end value gives each character's slot.
            if (fadeOrder[i] < 0 && chars[i]->GetAlpha() == 1.0f) fadeOrder[i] = k;
            if (liftOrder[i] < 0 && chars[i]->GetY() == 0.0f) liftOrder[i] = k;
        }
    }
    EXPECT_EQ(fadeOrder, liftOrder);
    std::vector<int> sorted = fadeOrder;
    std::sort(sorted.begin(), sorted.end());
    // Six characters must fill slots 0..5 once each, so no slot is repeated or skipped.
    EXPECT_EQ(sorted, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

// In both cases the reveal finds nothing to animate. The layer must still report done, with every
// character fully visible.
TEST_F(TextReveal, NothingToTweenLeavesTheRevealDone)
{
    struct CCase {
        const char* name;
        CTextLayer::TTweenInfoList list;
        bool printAgain;
    };
    const CCase cases[] = {
        {"PropertyNone", {Effect(CTweenInfo::PROPERTY_NONE, -1.0f, 300, 100)}, true},
        {"NothingNewSincePreviousReveal", {Effect(CTweenInfo::PROPERTY_ALPHA, -1.0f, 300, 100)}, false},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.name);
        CPage page(100, 100);
        page.layer->Print("あい");
        // An empty effect list reveals "あい" at once and marks it as shown, so the next ShowNew
        // only sees characters printed after this point.
        page.layer->ShowNew({}, true);
        if (c.printAgain) page.layer->Print("う");
        page.layer->ShowNew(c.list, true);
        EXPECT_TRUE(page.layer->IsShowDone());
        for (const auto* ch : Chars(page.layer->GetLines())) EXPECT_FLOAT_EQ(ch->GetAlpha(), 1.0f);
        EXPECT_EQ(FindTween(0), nullptr);
    }
}

// Clearing a layer that has printed nothing must not create leaving lines or register a tween. The
// layer keeps its single empty line.
TEST_F(TextReveal, ClearOnAFreshLayerDoesNothing)
{
    CPage page(100, 100);
    page.layer->ClearWithTweens({Effect(CTweenInfo::PROPERTY_ALPHA, -1.0f, 300, 0, true)});
    EXPECT_TRUE(page.layer->GetLeavingLines().empty());
    EXPECT_EQ(page.layer->GetLines().size(), 1u);
    EXPECT_EQ(FindTween(1), nullptr);
}

// The first clear moves "あい" into leaving lines, resets the character count to 0 and leaves one
// empty line. Its fade-out is half done at 150 ms, so alpha is 0.5.
TEST_F(TextReveal, TwoClearsInARowFinishTheFirst)
{
    CPage page(100, 100);
    const CTextLayer::TTweenInfoList out = {Effect(CTweenInfo::PROPERTY_ALPHA, -1.0f, 300, 0, true)};
    page.layer->Print("あい");
    page.layer->ClearWithTweens(out);
    ASSERT_EQ(page.layer->GetLeavingLines().size(), 1u);
    EXPECT_FALSE(page.layer->IsClearDone());
    EXPECT_EQ(page.layer->GetNextCharNo(), 0u);
    ASSERT_EQ(page.layer->GetLines().size(), 1u);
    EXPECT_TRUE(page.layer->GetLines()[0]->GetBlocks().empty());
    TickTweens(1000);
    TickTweens(1150);
    const auto leaving = Chars(page.layer->GetLeavingLines());
    EXPECT_FLOAT_EQ(leaving[0]->GetAlpha(), 0.5f);

    // The registry restarted at 1: the first clear made tweens 1 and 2.
    page.layer->Print("う");
    // Starting a second clear while the first is running must finish the first clear's two tweens.
    // The leaving lines must then hold only "う".
    page.layer->ClearWithTweens(out);
    for (int id : {1, 2}) {
        auto* tween = dynamic_cast<TTween<float>*>(FindTween(id));
        ASSERT_TRUE(tween);
        EXPECT_TRUE(tween->IsFinished());
    }
    EXPECT_EQ(Chars(page.layer->GetLeavingLines()).size(), 1u);
    // The new clear counts from the tick at 1300, so its 300 ms fade ends at 1600.
    TickTweens(1300);
    TickTweens(1600);
    EXPECT_TRUE(page.layer->IsClearDone());
}

// Each case starts from a drawn, committed layer, applies one change, and expects a dirty flag
// exactly when the drawn result can differ.
TEST_F(TextReveal, DirtyBitsCoverEverythingTheLayerDraws)
{
    struct Case {
        const char* name;
        std::function<void(CPage& page)> change;
        bool dirty;
    };
    // Drawing followed by CommitDirty is what brings the dirty bits back to 0.
    const auto settle = [](CPage& page) {
        page.layer->Draw(CMatrix2D(), 1.0f);
        page.layer->CommitDirty();
    };
    // The tick at 1000 starts the fade-out clock, and settling afterwards means only the later
    // tick can cause dirtiness.
    const auto fadeOut = [settle](CPage& page) {
        page.layer->ClearWithTweens({Effect(CTweenInfo::PROPERTY_ALPHA, -1.0f, 300, 0, true)});
        TickTweens(1000);
        settle(page);
    };
    const auto home = [](CPage& page) {
        auto glyph = std::make_shared<CLayerSet>(nullptr, std::make_shared<CDisplayObject>());
        auto container = std::make_shared<CLayerSet>(nullptr);
        container->SetByPath("glyph", glyph);
        container->CommitWorkPage();
        page.layer->AttachGlyph(container);
        return glyph;
    };
    const Case cases[] = {
        {"the old page fades out",
         [&](CPage& page) {
             fadeOut(page);
             // Halfway through the fade, the leaving characters have changed since the last draw.
             TickTweens(1150);
         },
         true},
        {"a faded page drawn once",
         [&](CPage& page) {
             fadeOut(page);
             TickTweens(1150);
             settle(page);
         },
         false},
        {"a glyph is attached", [&](CPage& page) { home(page); }, true},
        {"the attached glyph moves",
         [&](CPage& page) {
             auto glyph = home(page);
             settle(page);
             glyph->SetX(5.0f);
         },
         true},
        {"the glyph is let go",
         [&](CPage& page) {
             home(page);
             settle(page);
             // Detaching the glyph changes what is drawn, so it must mark the layer dirty too.
             page.layer->AttachGlyph(nullptr);
         },
         true},
        {"a hidden layer is written",
         [&](CPage& page) {
             // Once hidden, the layer draws nothing, so printing must not mark it dirty.
             page.layer->SetVisible(false);
             settle(page);
             page.layer->Print("う");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the registry keeps tweens from earlier cases from running on this case's ticks.
        ClearTweenRegistry();
        CPage page(100, 100);
        page.layer->Print("あい");
        settle(page);
        ASSERT_EQ(0, page.layer->GetDirty());
        c.change(page);
        EXPECT_EQ(c.dirty, page.layer->GetDirty() != 0);
    }
}

// After a plain clear, the first line still holds one block 20 wide while the 「 bracket is open.
// Printing the closing 」 must bring the open count back to 0.
TEST_F(TextReveal, ClearKeepsAnOpenIndent)
{
    CPage page(100, 100);
    page.layer->SetIndent({{"「", "」"}}, 0, false);
    page.layer->Print("あ「い");
    page.layer->Clear();
    EXPECT_TRUE(page.layer->GetLeavingLines().empty());
    const auto& blocks = page.layer->GetLines()[0]->GetBlocks();
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_FLOAT_EQ(blocks[0]->GetWidth(), 20.0f);
    page.layer->Print("う」");
    EXPECT_EQ(page.layer->GetOpenIndentCount(), 0u);
}

TEST_F(TextReveal, RunningEffectsNeverOutliveTheLayer)
{
    {
        CPage page(100, 100);
        page.layer->Print("あい");
        page.layer->ShowNew({Effect(CTweenInfo::PROPERTY_ALPHA, -1.0f, 300, 100)}, true);
        page.layer->ClearWithTweens({Effect(CTweenInfo::PROPERTY_X, 10.0f, 300, 100, true)});
        page.layer->Print("う");
        page.layer->ShowNew({Effect(CTweenInfo::PROPERTY_ALPHA, -1.0f, 300, 100)}, true);
        // A clone taken mid-reveal and mid-clear reports both as done and carries one leaving
        // line.
        auto copy = std::dynamic_pointer_cast<CTextLayer>(page.layer->Clone(true));
        EXPECT_TRUE(copy->IsShowDone());
        EXPECT_TRUE(copy->IsClearDone());
        EXPECT_TRUE(copy->GetLeavingLines().size() == 1u);
    }
    // The tweens left in the registry were finished: ticking them touches no deleted character.
    TickTweens(1000);
    TickTweens(2000);
}

} // namespace
} // namespace velisto
