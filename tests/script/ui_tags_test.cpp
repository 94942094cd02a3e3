// [slider] and [uidel]: the control a script places, the value its drag writes, and its replacement by id.
#include "script/interpreter_fixture.h"

#include "display/ui_slider.h"
#include "support/golden_image.h"

namespace velisto::test {
namespace {

// Checks the interpreter's [slider] and [uidel] tags by booting small scripts and stepping frames.
// SetUp writes solid PNG tracks and knobs into the game folder. Slider finds a placed control by
// id in the stage's UI element map. Pointer moves the fake cursor, sets the left button and runs
// one frame, so a drag is a run of Pointer calls with the button held. The tests check where the
// knob is placed, the value each drag step writes, refused tags that log kBadParameters and leave
// no control, and replacement and removal by id.
constexpr const char* kBadParameters = "パラメータが不足しているか、間違っています。";

class UiTagTest : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        UseWindowSizedScreen();
        // The 200-pixel track and 20-pixel knob leave 180 pixels of travel; the tall pair gives
        // the same travel vertically.
        WritePngImage(m_dir / "track.png", 200, 10, ISurface::PIXEL_BITS_BGRX32, [](int, int) { return 0xFF404040; });
        WritePngImage(m_dir / "knob.png", 20, 10, ISurface::PIXEL_BITS_BGRX32, [](int, int) { return 0xFFFFFFFF; });
        WritePngImage(m_dir / "tall.png", 10, 200, ISurface::PIXEL_BITS_BGRX32, [](int, int) { return 0xFF404040; });
        WritePngImage(m_dir / "knob_v.png", 10, 20, ISurface::PIXEL_BITS_BGRX32, [](int, int) { return 0xFFFFFFFF; });
    }

    // Returns nullptr both when no element has the id and when the element under it is not a
    // CUISlider, so callers assert before use.
    CUISlider* Slider(const std::string& id)
    {
        auto& elements = m_core->GetStage().GetUiElements();
        const auto found = elements.find(id);
        return found == elements.end() ? nullptr : dynamic_cast<CUISlider*>(found->second.get());
    }

    // The cursor and button are set before Frame so that this single frame sees the new state.
    void Pointer(int x, int y, bool down)
    {
        m_keys->cursorX = x;
        m_keys->cursorY = y;
        m_keys->Set(kLeftButton, down);
        Frame();
    }
};

TEST_F(UiTagTest, DraggingWritesTheValueUnderTheKnob)
{
    // Values 10 to 110 along a track of 180 pixels from x 100; vol 40 puts the knob at 100 + 30 * 1.8.
    Boot("[var name=vol data=40]\n[slider id=v x=100 y=50 width=1 background_path=track.png controller_path=knob.png "
         "var_min=10 var_max=110 var_name=vol]\n[stop]\n");
    Frame();
    CUISlider* slider = Slider("v");
    ASSERT_NE(nullptr, slider) << Log();
    // (40 - 10) / (110 - 10) of the 180-pixel travel is 54, so the knob's left edge is at 100 + 54
    // = 154.
    EXPECT_FLOAT_EQ(154.0f, slider->GetKnob()->GetX());
    EXPECT_EQ(CUISlider::ORIENTATION_HORIZONTAL, slider->GetOrientation());
    struct Step {
        const char* name;
        int x;
        int y;
        bool down;
        std::int32_t vol;
    };
    // The pointer is taken at the knob's centre: x + 0.5 - 10 is where the knob's left edge goes.
    const Step steps[] = {
        {"a press on the knob writes nothing yet", 164, 55, true, 40},
        {"far right gives the maximum", 600, 55, true, 110},
        {"far left gives the minimum", 0, 300, true, 10},
        {"inside the track", 199, 55, true, 59},
        {"the end of the track", 289, 55, true, 109},
        {"released", 289, 55, false, 109},
        {"moving without the button", 100, 55, false, 109},
        {"a press beside the slider", 100, 70, true, 109},
        {"and its drag", 150, 70, true, 109},
    };
    // At x 199 the knob's left edge goes to 189.5, which is 89.5 of the 180 pixels along, so 10 +
    // 100 * 89.5 / 180 = 59.7 is written as 59; x 289 gives 109.7, written as 109. The far-left
    // step at y 300 is off the slider, yet it sets the minimum because the drag begun by the
    // earlier press continues. After release, a press at y 70 lies below the 10-pixel-high slider
    // at y 50, and neither it nor its drag writes.
    for (const Step& step : steps) {
        Pointer(step.x, step.y, step.down);
        EXPECT_EQ(step.vol, m_core->GetVariables().GetInt("vol")) << step.name;
        EXPECT_TRUE(m_core->GetVariables().Find("vol")->IsNumeric()) << step.name;
    }
}

TEST_F(UiTagTest, VerticalSliderAndAMissingVariable)
{
    Boot("[slider id=v x=20 y=100 height=1 background_path=tall.png controller_path=knob_v.png var_min=100 var_max=0 "
         "var_name=level]\n[stop]\n");
    Frame();
    CUISlider* slider = Slider("v");
    ASSERT_NE(nullptr, slider) << Log();
    EXPECT_EQ(CUISlider::ORIENTATION_VERTICAL, slider->GetOrientation());
    // var_min 100 is at the top and var_max 0 at the bottom, so the value 0 puts the knob at 100 +
    // 180 = 280.
    EXPECT_FLOAT_EQ(280.0f, slider->GetKnob()->GetY()) << "a missing variable starts at 0, the bottom end of 100..0";
    EXPECT_EQ(nullptr, m_core->GetVariables().Find("level")) << "placing the slider writes nothing";
    // The press at y 290 lands on the knob, which spans 280 to 300, and starts the drag; the move
    // to y 0 then clamps at the top.
    Pointer(25, 290, true);
    Pointer(25, 0, true);
    EXPECT_EQ(100, m_core->GetVariables().GetInt("level")) << "the top end is var_min";
    // The knob's top edge at 199.5 - 10 = 189.5 is 89.5 of 180 pixels down, so 100 - 100 * 89.5 /
    // 180 = 50.3, written as 50.
    Pointer(25, 199, true);
    EXPECT_EQ(50, m_core->GetVariables().GetInt("level"));
}

TEST_F(UiTagTest, RefusedSlidersReportAndRegisterNothing)
{
    struct Case {
        const char* name;
        const char* attributes;
    };
    // Each case lacks one thing a slider needs: a width or height, a loadable background or knob,
    // two different range ends, or travel, which is gone when the 20-pixel image is the track and
    // the 200-pixel one the knob.
    const Case cases[] = {
        {"no width or height", "x=0 y=0 background_path=track.png controller_path=knob.png var_min=0 var_max=10"},
        {"missing background", "width=1 background_path=none.png controller_path=knob.png var_min=0 var_max=10"},
        {"missing knob", "width=1 background_path=track.png controller_path=none.png var_min=0 var_max=10"},
        {"empty range", "width=1 background_path=track.png controller_path=knob.png var_min=5 var_max=5"},
        {"no track", "width=1 background_path=knob.png controller_path=track.png var_min=0 var_max=10"},
    };
    for (const Case& c : cases) {
        Boot(std::string("[slider id=s ") + c.attributes + "]\n[stop]\n");
        Frame();
        EXPECT_NE(std::string::npos, Log().find(kBadParameters)) << c.name << "\n" << Log();
        EXPECT_TRUE(m_core->GetStage().GetUiElements().empty()) << c.name;
    }
}

TEST_F(UiTagTest, SameIdReplacesAndUiDelRemoves)
{
    const std::string slider =
        "background_path=track.png controller_path=knob.png width=1 var_min=0 var_max=100 var_name=a";
    Boot("[slider id=s x=0 y=0 " + slider + "]\n[slider id=t x=0 y=100 " + slider + "]\n[stop]\n");
    Frame();
    auto& elements = m_core->GetStage().GetUiElements();
    ASSERT_EQ(2u, elements.size());
    // Holding the first control lets the test tell a replacement from a change made in place.
    const std::shared_ptr<IDisplayObject> first = elements["s"];

    CScriptBlock again("slider", "id", "s");
    again.SetParameter("background_path", "track.png");
    again.SetParameter("controller_path", "knob.png");
    again.SetParameter("width", "1");
    again.SetParameter("var_max", "100");
    again.SetParameter("y", "200");
    m_core->DispatchTag(again, false);
    ASSERT_EQ(2u, elements.size());
    EXPECT_NE(first, elements["s"]) << "the new control took the id";
    EXPECT_FLOAT_EQ(200.0f, Slider("s")->GetBackground()->GetY());

    // A missing background makes the tag refused, so the control at y 200 must stay.
    again.SetParameter("background_path", "none.png");
    m_core->DispatchTag(again, false);
    EXPECT_FLOAT_EQ(200.0f, Slider("s")->GetBackground()->GetY()) << "a refused slider replaces nothing";

    const std::size_t before = Log().size();
    // The second pass removes an id that is already gone and must leave t as the first pass did.
    for (int i = 0; i < 2; ++i) {
        CScriptBlock remove("uidel", "id", "s");
        m_core->DispatchTag(remove, false);
        EXPECT_EQ(1u, elements.size());
        EXPECT_EQ(1u, elements.count("t"));
    }
    CScriptBlock removeNothing("uidel");
    m_core->DispatchTag(removeNothing, false);
    EXPECT_EQ(1u, elements.size());
    // kBadParameters ends in this full stop, so its absence from the new log text means no such
    // report was made.
    EXPECT_EQ(std::string::npos, Log().find("。", before)) << "removing what is not there reports nothing";
}

} // namespace
} // namespace velisto::test
