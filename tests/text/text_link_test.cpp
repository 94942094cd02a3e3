// Tests of links in text layers: highlights, hover across lines, clicks, clears and full pages inside a link.
#include "text/linkable_text_layer.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "framework/input.h"
#include "framework/tween.h"
#include "text_layer_fixture.h"

namespace velisto {
namespace {

using text_test::CPage;
using CLinkChar = CLinkableTextLayer::CLinkableOneChar;

// The process-wide input while it lives: pointer and left button set by the test.
class CPointer : public CInputBase {
public:
    // IsClicked answers from the held state, so each frame with the button down sees a click.
    bool IsClicked(int code) override { return IsPressed(code); }
    void MoveTo(int x, int y) { SetCursor(TPoint<int>(x, y)); }
    void Button(int state) { SetKeyState(1, state); }
};

void Frame(CTextLayer& layer)
{
    // This is the order of a real frame: process, draw, then clear the dirty bits.
    layer.Process(CMatrix2D(), 1.0f);
    layer.Draw(CMatrix2D(), 1.0f);
    layer.CommitDirty();
}

std::vector<const CLinkChar*> LinkChars(const std::vector<std::unique_ptr<CTextLayer::COneLine>>& lines)
{
    // A null entry marks a character that is not a link character, which the tests check for.
    std::vector<const CLinkChar*> out;
    for (const auto& line : lines)
        for (const auto& block : line->GetBlocks())
            for (const auto& c : block->GetBaseChars()) out.push_back(dynamic_cast<const CLinkChar*>(c.get()));
    return out;
}

class TextLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The tests move the pointer only through this object, so it must be the current input.
        ASSERT_EQ(CInputBase::GetCurrent(), &pointer);
        links = std::dynamic_pointer_cast<CLinkableTextLayer>(page.layer);
        ASSERT_TRUE(links);
    }

    CPointer pointer;
    CPage page{40, 100, true};
    std::shared_ptr<CLinkableTextLayer> links;
    int clicks = 0;
};

TEST_F(TextLink, HoverLightsTheWholeLinkAcrossAWrap)
{
    links->Print("あい");
    links->BeginLink([this] { ++clicks; });
    // In the 40-wide area うえ end the first line and お wraps, yet all three belong to the one link.
    links->Print("うえお");
    links->EndLink();
    links->Print("か");
    const auto chars = LinkChars(links->GetLines());
    ASSERT_EQ(chars.size(), 6u);
    for (std::size_t i = 0; i < chars.size(); ++i)
        EXPECT_EQ(static_cast<bool>(chars[i]->GetHighlight()), i >= 2 && i <= 4) << "character " << i;
    ASSERT_EQ(links->GetLinks().size(), 1u);

    // The second line spans y 10 to 20, and お is its first character, at x 0 to 10.
    pointer.MoveTo(5, 15); // お, on the second line
    Frame(*links);
    TickTweens(1000);
    // 250 ms after the first tick, the highlights of all three characters have reached 0.25.
    TickTweens(1250);
    for (std::size_t i = 2; i <= 4; ++i) EXPECT_FLOAT_EQ(chars[i]->GetHighlight()->GetAlpha(), 0.25f);

    // Leaving the link does not stop the pulse at once: the alpha still rises to 0.5, falls back
    // to 0.25 and reaches 0 by 2500.
    pointer.MoveTo(60, 60);
    Frame(*links);
    TickTweens(1500);
    EXPECT_FLOAT_EQ(chars[2]->GetHighlight()->GetAlpha(), 0.5f) << "an upward pulse turns once more";
    TickTweens(1750);
    EXPECT_FLOAT_EQ(chars[2]->GetHighlight()->GetAlpha(), 0.25f);
    TickTweens(2000);
    TickTweens(2500);
    for (std::size_t i = 2; i <= 4; ++i) EXPECT_FLOAT_EQ(chars[i]->GetHighlight()->GetAlpha(), 0.0f);
    EXPECT_EQ(clicks, 0);
}

TEST_F(TextLink, ClickDisablesEveryLinkUntilEnabled)
{
    links->BeginLink([this] { ++clicks; });
    links->Print("あ");
    // A second BeginLink without EndLink starts a new link, and the first keeps just あ.
    links->BeginLink([] {});
    links->Print("い");
    links->EndLink();
    const auto chars = LinkChars(links->GetLines());
    ASSERT_EQ(links->GetLinks().size(), 2u);
    EXPECT_EQ(links->GetLinks()[0]->GetChars().size(), 1u) << "a second link leaves the first its characters";

    pointer.MoveTo(15, 5); // い: hover the second link
    Frame(*links);
    TickTweens(1000);
    TickTweens(1100);
    EXPECT_GT(chars[1]->GetHighlight()->GetAlpha(), 0.0f);

    pointer.MoveTo(5, 5);
    // Pressing over あ fires only the first link's handler. Every highlight then goes to 0 and
    // loses its click handler.
    pointer.Button(KEY_STATE_PRESSED);
    Frame(*links);
    EXPECT_EQ(clicks, 1);
    for (const auto* c : chars) {
        EXPECT_FLOAT_EQ(c->GetHighlight()->GetAlpha(), 0.0f);
        EXPECT_TRUE(c->GetHighlight()->GetEventHandler(ILayer::EVENT_CLICK).empty());
    }
    // The button is still held, yet the disabled links fire nothing.
    Frame(*links);
    EXPECT_EQ(clicks, 1);

    links->EnableLinks();
    // After EnableLinks, the button must be let go and pressed again for a new click.
    pointer.Button(KEY_STATE_UP);
    Frame(*links);
    pointer.Button(KEY_STATE_PRESSED);
    Frame(*links);
    EXPECT_EQ(clicks, 2);
}

TEST_F(TextLink, HandlerMayClearOrDropTheLayer)
{
    // The handler empties the layer while the layer itself is handling the click.
    links->BeginLink([this] { links->Clear(); });
    links->Print("あい");
    pointer.MoveTo(5, 5);
    pointer.Button(KEY_STATE_PRESSED);
    Frame(*links);
    EXPECT_TRUE(links->GetLinks().empty());
    EXPECT_EQ(links->GetNextCharNo(), 0u);

    links->BeginLink([this] {
        links.reset();
        page.layer.reset();
    });
    links->Print("あ");
    // Only the raw pointer is kept, because the handler drops both shared references during
    // Process.
    CLinkableTextLayer* raw = links.get();
    raw->Process(CMatrix2D(), 1.0f);
    EXPECT_FALSE(links);
}

TEST_F(TextLink, PageFullWhileCarryingKeepsLinkCharactersAlive)
{
    page.Property().height = 20;
    links->BeginLink([this] { ++clicks; });
    std::size_t stop = 0;
    // As in the line-breaking table, eight characters are placed, with 「 carried to the end of the
    // second line. The link holds exactly those eight, all still in the lines.
    EXPECT_EQ(links->Print("あいうえおかき「く", &stop), CTextLayer::PRINT_PAGE_FULL);
    const auto chars = LinkChars(links->GetLines());
    ASSERT_EQ(chars.size(), 8u);
    const auto& linked = links->GetLinks()[0]->GetChars();
    EXPECT_EQ(linked.size(), 8u);
    for (const CLinkChar* c : linked) EXPECT_NE(std::find(chars.begin(), chars.end(), c), chars.end());

    // The point x 35, y 15 is the last cell of the second line.
    pointer.MoveTo(35, 15); // 「, kept at the end of the second line
    pointer.Button(KEY_STATE_PRESSED);
    Frame(*links);
    EXPECT_EQ(clicks, 1);
}

TEST_F(TextLink, ClearedLinksNoLongerReact)
{
    links->BeginLink([this] { ++clicks; });
    links->Print("あい");
    CTextLayer::CTweenInfo out;
    out.property = CTextLayer::CTweenInfo::PROPERTY_ALPHA;
    out.diff = -1.0f;
    out.time = 300;
    out.out = true;
    // The fade-out has only begun, but the links are gone and link mode is off at once.
    links->ClearWithTweens({out});
    EXPECT_TRUE(links->GetLinks().empty());
    EXPECT_FALSE(links->IsLinkMode());
    pointer.MoveTo(5, 5);
    pointer.Button(KEY_STATE_PRESSED);
    Frame(*links);
    EXPECT_EQ(clicks, 0);
}

TEST_F(TextLink, HighlightsCoverTheirRow)
{
    page.Property().rubysize = 5;
    page.Property().spacetop = 2;
    page.Property().spacemiddle = 3;
    links->BeginLink([] {});
    links->AddUnit("漢", "かん");
    const auto& block = *links->GetLines()[0]->GetBlocks()[0];
    ASSERT_EQ(links->GetLinks()[0]->GetChars().size(), 3u) << "ruby characters join the link";
    const auto* base = dynamic_cast<const CLinkChar*>(block.GetBaseChars()[0].get());
    const auto* ruby = dynamic_cast<const CLinkChar*>(block.GetRubyChars()[0].get());
    ASSERT_TRUE(base && base->GetHighlight() && ruby && ruby->GetHighlight());
    EXPECT_FLOAT_EQ(base->GetHighlight()->GetWidth(), 10);
    // Each highlight stretches above its row. The base one is 10 + 3 tall, starting at -3, to take
    // in spacemiddle; the ruby one is 5 + 2 tall, starting at -2, to take in spacetop.
    EXPECT_FLOAT_EQ(base->GetHighlight()->GetHeight(), 13);
    EXPECT_FLOAT_EQ(base->GetHighlight()->GetY(), -3);
    EXPECT_FLOAT_EQ(ruby->GetHighlight()->GetWidth(), 5);
    EXPECT_FLOAT_EQ(ruby->GetHighlight()->GetHeight(), 7);
    EXPECT_FLOAT_EQ(ruby->GetHighlight()->GetY(), -2);
    EXPECT_EQ(base->GetHighlight()->GetLayerMode(), 1);
}

TEST_F(TextLink, ClonesShowLinksWithoutReacting)
{
    links->SetLinksEnabled(false);
    links->BeginLink([this] { ++clicks; });
    links->Print("あい");
    auto copy = std::dynamic_pointer_cast<CLinkableTextLayer>(links->Clone(true));
    ASSERT_TRUE(copy);
    // The copy keeps link characters but gives them no highlights or links, and it keeps the
    // disabled setting. The original still has its link and its link mode.
    EXPECT_TRUE(copy->GetLinks().empty());
    EXPECT_FALSE(copy->IsLinkMode());
    EXPECT_FALSE(copy->GetLinksEnabled());
    for (const auto* c : LinkChars(copy->GetLines())) {
        ASSERT_TRUE(c);
        EXPECT_FALSE(c->GetHighlight());
    }
    EXPECT_EQ(links->GetLinks().size(), 1u);
    EXPECT_TRUE(links->IsLinkMode());
}

} // namespace
} // namespace velisto
