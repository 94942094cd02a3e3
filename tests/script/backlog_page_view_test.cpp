// The backlog's page view driven by the interpreter: replayed voice links under the pointer, and the paging
// effects [scetween] fills, seen mid-way on the fake clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio/sound_fixtures.h"
#include "script/interpreter_fixture.h"
#include "tags/sound_tags.h"

namespace velisto::test {
namespace {

constexpr int kUp = 38;   // opens the backlog, then turns back
constexpr int kDown = 40; // turns forward; past the newest page it leaves

class BacklogPageViewTest : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        UseWindowSizedScreen();
    }

    void Press(int code)
    {
        m_keys->Set(code, true);
        Frame();
        m_keys->Set(code, false);
        Frame();
    }

    void Click(int x, int y)
    {
        for (const bool down : {false, true, false}) {
            m_keys->cursorX = x;
            m_keys->cursorY = y;
            m_keys->Set(kLeftButton, down);
            Frame();
        }
    }

    std::shared_ptr<CLinkableTextLayer> LogLayer() { return m_core->GetStage().GetMessageLayer("log"); }
};

// The highlight of every character of every link answers clicks.
bool AllLinksClickable(const CLinkableTextLayer& layer)
{
    for (const auto& link : layer.GetLinks())
        for (const auto* ch : link->GetChars())
            if (!ch->GetHighlight() || ch->GetHighlight()->GetEventHandler(ILayer::EVENT_CLICK).empty()) return false;
    return !layer.GetLinks().empty();
}

TEST_F(BacklogPageViewTest, AReplayedVoiceLinkPlaysItsVoiceOnceAndLeavesEveryLinkClickable)
{
    MakeTone(m_dir / "voice.wav", "pcm_s16le", 22050, 1, 2.0);
    // Each voice starts a line, so a click near the left edge of a line lands on its first character.
    CVelisto& core = Boot("[backlog allow=1 messagelayer=log]\n"
                          "[voice id=v file=voice.wav]\n[print data=ab]\n[/voice]\n[rt]\n"
                          "[voice id=v file=voice.wav]\n[print data=cd]\n[/voice]\n[rp]\n[sestop id=v]\n[stop]\n");
    Frame();
    ASSERT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus()) << Log();
    const int recorded = core.GetSoundTags().GetSeChannelNames().at("v");
    Press(kUp);
    ASSERT_EQ(CVelisto::STATUS_BACKLOG, core.GetStatus());
    const auto layer = LogLayer();
    ASSERT_EQ(layer, core.GetBackLog().GetBoundLayer());
    ASSERT_EQ(2u, layer->GetLinks().size());
    ASSERT_GE(layer->GetLines().size(), 2u);
    EXPECT_EQ(0, core.GetSoundTags().GetSePlayers().GetPlayState(recorded));

    // Each click loads and plays the voice one time: the channel is the next one made, playing once through.
    for (std::size_t line = 0; line < 2; ++line) {
        SCOPED_TRACE(line);
        const auto& row = layer->GetLines()[line];
        Click(4, static_cast<int>(row->GetY() + row->GetHeight() / 2));
        const int playing = core.GetSoundTags().GetSeChannelNames().at("v");
        EXPECT_EQ(recorded + 1 + static_cast<int>(line), playing);
        EXPECT_EQ(1, core.GetSoundTags().GetSePlayers().GetPlayState(playing));
        EXPECT_TRUE(AllLinksClickable(*layer));
        EXPECT_EQ(CVelisto::STATUS_BACKLOG, core.GetStatus()) << "the view stays open";
    }
    EXPECT_EQ(0u, core.GetSaveData().GetSeRecords().count("v")) << "a replayed voice records nothing";
}

// One value of a display object and how far its effect moves it: the four effect lists each move a
// different one, so a value part of the way tells which list ran.
struct SProperty {
    const char* name;
    float (*get)(const IDisplayObject&);
    float rest;
    float diff;
};
const SProperty kAlpha{"alpha", [](const IDisplayObject& o) { return o.GetAlpha(); }, 1.0f, -1.0f};
const SProperty kXScale{"x scale", [](const IDisplayObject& o) { return o.GetXScale(); }, 1.0f, -1.0f};
const SProperty kYScale{"y scale", [](const IDisplayObject& o) { return o.GetYScale(); }, 1.0f, 1.0f};
const SProperty kRotation{"rotation", [](const IDisplayObject& o) { return o.GetRotation(); }, 0.0f, 90.0f};

// Whole-block effects need no glyph: the blocks of the lines carry the values.
std::vector<const IDisplayObject*> Blocks(const std::vector<std::unique_ptr<CTextLayer::COneLine>>& lines)
{
    std::vector<const IDisplayObject*> blocks;
    for (const auto& line : lines)
        for (const auto& block : line->GetBlocks()) blocks.push_back(block.get());
    return blocks;
}

TEST_F(BacklogPageViewTest, PagingEffectsRunWhenTheViewOpensAndTurns)
{
    CVelisto& core = Boot("[scetween mode=add type=backlog_down_in param=entirealpha diff=-255 time=1000]\n"
                          "[scetween mode=add type=backlog_down_out param=entirexscale diff=-100 time=1000]\n"
                          "[scetween mode=add type=backlog_up_in param=entireyscale diff=100 time=1000]\n"
                          "[scetween mode=add type=backlog_up_out param=entirerotate diff=90 time=1000]\n"
                          "[backlog allow=1 messagelayer=log]\n"
                          "[print data=p0]\n[rp]\n[print data=p1]\n[rp]\n[print data=p2]\n[rp]\n[stop]\n");
    Frame();
    ASSERT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus()) << Log();
    const SProperty* const all[] = {&kAlpha, &kXScale, &kYScale, &kRotation};

    struct Step {
        const char* name;
        int key;
        int shown;                 // the page on screen afterwards, -1 once the view is closed
        const SProperty* arriving; // moved on the new page, nullptr without one
        const SProperty* leaving;  // moved on the lines of the page before
    };
    const Step steps[] = {
        {"open: down in", kUp, 2, &kAlpha, nullptr},
        {"back: down out, down in", kUp, 1, &kAlpha, &kXScale},
        {"forward: up out, up in", kDown, 2, &kYScale, &kRotation},
        {"past the newest the view closes: up out", kDown, -1, nullptr, &kRotation},
    };
    const auto expect = [&](const char* what, const std::vector<const IDisplayObject*>& blocks, const SProperty* moving,
                            bool midway) {
        ASSERT_FALSE(blocks.empty()) << what;
        for (const IDisplayObject* block : blocks) {
            for (const SProperty* each : all) {
                const SProperty& property = *each;
                const float value = property.get(*block);
                if (midway && &property == moving) {
                    const float far = property.rest + property.diff;
                    EXPECT_GT(value, std::min(property.rest, far)) << what << ": " << property.name << " mid-way";
                    EXPECT_LT(value, std::max(property.rest, far)) << what << ": " << property.name << " mid-way";
                } else
                    EXPECT_FLOAT_EQ(property.rest, value) << what << ": " << property.name;
            }
        }
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        Press(step.key);
        EXPECT_EQ(step.shown, core.GetBackLog().GetFirstShown());
        Frame(500 - 2 * 16);
        const auto layer = LogLayer();
        if (step.arriving) expect("new page", Blocks(layer->GetLines()), step.arriving, true);
        if (step.leaving) expect("page before", Blocks(layer->GetLeavingLines()), step.leaving, true);
        // Each run ends at its rest values, which the next step starts from.
        Frame(600);
        if (step.arriving) expect("new page at rest", Blocks(layer->GetLines()), step.arriving, false);
    }
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus());
}

} // namespace
} // namespace velisto::test
