// The slider control: setup refusals, knob placement, dragging to the track ends, transform, drawing and clones.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "display/ui_slider.h"
#include "layer_fixture.h"

namespace velisto {
namespace {

using test::CNamedFile;
using test::CNamedFileFactory;

using test::CFakeInput;
using test::MakeScreen;

// Solid opaque images by name; other names do not decode.
class CSolidImages : public IImageLoader {
public:
    void GetExtensions(std::vector<std::string>& extensions) override { extensions.clear(); }
    // Returns false once the surface holds the listed image and true on any failure, an unlisted
    // name or a failed Create; Setup follows the same convention, so successful setups are
    // asserted false.
    bool Load(ISurface& target, CFile& file) override
    {
        struct Image {
            int width, height;
            int color;
        };
        // Colours read as 0xAARRGGBB: opaque blue backgrounds and opaque red knobs, which the
        // drawing test tells apart by their high nibbles. "wide" matches the 200 px background and
        // "wider" exceeds it.
        static const std::map<std::string, Image> images{
            {"bg", {200, 10, static_cast<int>(0xFF0000FF)}},   {"knob", {20, 10, static_cast<int>(0xFFFF0000)}},
            {"vbg", {10, 200, static_cast<int>(0xFF0000FF)}},  {"vknob", {10, 20, static_cast<int>(0xFFFF0000)}},
            {"wide", {200, 10, static_cast<int>(0xFFFF0000)}}, {"wider", {220, 10, static_cast<int>(0xFFFF0000)}},
        };
        const auto it = images.find(static_cast<CNamedFile&>(file).name);
        if (it == images.end()) return true;
        if (target.Create(it->second.width, it->second.height, ISurface::PIXEL_BITS_BGRA32, 0)) return true;
        target.Fill(it->second.color);
        return false;
    }
};

// Each test gets a 300 x 100 screen, loaders that know CSolidImages and a slider wired to the fake
// input; tests needing several set-ups call Make again so no state carries over.
class UISliderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        screen = MakeScreen(300, 100);
        ASSERT_TRUE(screen);
        (void)loaders->Add(std::make_shared<CSolidImages>());
        slider = Make();
    }

    std::shared_ptr<CUISlider> Make()
    {
        auto made = std::make_shared<CUISlider>(screen, loaders);
        made->SetInput(&input);
        return made;
    }

    // Background 200 x 10 at (50, 40), knob 20 x 10: a track of 180 px for the values 10..110.
    CUISlider::TProperties Horizontal()
    {
        return {
            {"width", 200},
            {"x", 50.0f},
            {"y", 40.0f},
            {"background_path", std::string("bg")},
            {"controller_path", std::string("knob")},
            {"var_min", 10},
            {"var_max", 110},
            {"var_now", 10},
            {"onslide", CUISlider::TSlideHandler([this](int v) { values.push_back(v); })},
        };
    }

    // Background 10 x 200 at (50, 40), knob 10 x 20: a track of 180 px for the values 0..90.
    CUISlider::TProperties Vertical()
    {
        // Replacing width with height is what makes the slider vertical; x, y, the callback and
        // the other keys stay as in Horizontal.
        CUISlider::TProperties p = Horizontal();
        p.erase("width");
        p["height"] = 200;
        p["background_path"] = std::string("vbg");
        p["controller_path"] = std::string("vknob");
        p["var_min"] = 0;
        p["var_max"] = 90;
        p["var_now"] = 0;
        return p;
    }

    // Runs one Process with an identity transform, so screen and slider coordinates coincide
    // unless the slider itself is moved or scaled.
    void Pointer(int x, int y, int button)
    {
        input.Pointer(x, y);
        input.Button(button);
        slider->Process(CMatrix2D(), 1.0f);
    }

    CFakeInput input;
    std::shared_ptr<CGdiRenderer> screen;
    std::shared_ptr<CImageLoaders> loaders = std::make_shared<CImageLoaders>(
        std::make_shared<CNamedFileFactory>([](const std::string& name) { return name == "missing"; }));
    std::shared_ptr<CUISlider> slider;
    std::vector<int> values;
};

TEST_F(UISliderTest, SetupRefusesIncompleteOrUnusableMaps)
{
    using TEdit = std::function<void(CUISlider::TProperties&)>;
    struct Case {
        std::string name;
        TEdit edit;
    };
    // Each case breaks one key of a working map by wrong type or unusable value; the loop below
    // adds one case per required key that is removed.
    std::vector<Case> cases{
        {"neither width nor height", [](auto& p) { p.erase("width"); }},
        {"x given as text", [](auto& p) { p["x"] = std::string("50"); }},
        {"var_min given as a real", [](auto& p) { p["var_min"] = 10.0f; }},
        {"onslide of another kind", [](auto& p) { p["onslide"] = 1; }},
        {"background that does not open", [](auto& p) { p["background_path"] = std::string("missing"); }},
        {"knob that does not decode", [](auto& p) { p["controller_path"] = std::string("unknown"); }},
        {"empty range", [](auto& p) { p["var_max"] = 10; }},
        {"knob as wide as the background", [](auto& p) { p["controller_path"] = std::string("wide"); }},
        {"knob wider than the background", [](auto& p) { p["controller_path"] = std::string("wider"); }},
        {"vertical knob as tall as the background",
         [](auto& p) {
             // With height instead of width the slider is vertical, and a height of 10 leaves no
             // track for the 10 px tall knob.
             p.erase("width");
             p["height"] = 10;
         }},
    };
    for (const char* key : {"x", "y", "background_path", "controller_path", "var_min", "var_max", "var_now", "onslide"})
        cases.push_back({std::string("without ") + key, [key](auto& p) { p.erase(key); }});

    EXPECT_FALSE(slider->Setup(Horizontal())) << "the unedited map";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh slider per case, so nothing set up by an earlier case can make a drag look
        // possible.
        slider = Make();
        CUISlider::TProperties p = Horizontal();
        c.edit(p);
        EXPECT_TRUE(slider->Setup(p));
        // A refused slider ignores the pointer instead of dividing by an empty range or track.
        Pointer(60, 45, KEY_STATE_PRESSED);
        // On a working slider this press and hold would call onslide with 88, from (200.5 - 10 -
        // 50) / 180 * 100 = 78.06 plus 10.
        Pointer(200, 45, KEY_STATE_HELD);
        EXPECT_FALSE(slider->IsDragging());
        EXPECT_TRUE(values.empty());
    }
}

TEST_F(UISliderTest, KnobStartsAtTheValue)
{
    // Expected knob x is 50 + (now - min) / (max - min) * 180, clamped to 50..230: the middle case
    // gives 50 / 100 * 180 = 90, so 140. A falling range keeps the formula with a negative span,
    // so now 10 on 110..10 gives -100 / -100 = 1, the far end. INT_MIN..INT_MAX spans more than an
    // int holds, yet 0 must land at the centre. Vertical cases apply it to y: 45 of 0..90 gives 40
    // + 90 = 130.
    struct Case {
        const char* name;
        bool vertical;
        int minimum, maximum, now;
        float knobX, knobY;
    } cases[] = {
        {"minimum", false, 10, 110, 10, 50.0f, 40.0f},
        {"maximum", false, 10, 110, 110, 230.0f, 40.0f},
        {"middle", false, 10, 110, 60, 140.0f, 40.0f},
        {"above the range", false, 10, 110, 500, 230.0f, 40.0f},
        {"below the range", false, 10, 110, -50, 50.0f, 40.0f},
        {"falling range at its minimum", false, 110, 10, 110, 50.0f, 40.0f},
        {"falling range at its maximum", false, 110, 10, 10, 230.0f, 40.0f},
        {"widest int range", false, INT_MIN, INT_MAX, 0, 140.0f, 40.0f},
        {"vertical middle", true, 0, 90, 45, 50.0f, 130.0f},
        {"vertical maximum", true, 0, 90, 90, 50.0f, 220.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        slider = Make();
        CUISlider::TProperties p = c.vertical ? Vertical() : Horizontal();
        p["var_min"] = c.minimum;
        p["var_max"] = c.maximum;
        p["var_now"] = c.now;
        ASSERT_FALSE(slider->Setup(p));
        EXPECT_EQ(c.vertical ? CUISlider::ORIENTATION_VERTICAL : CUISlider::ORIENTATION_HORIZONTAL,
                  slider->GetOrientation());
        // The track is background length minus knob length, 200 - 20 = 180, in both orientations.
        EXPECT_EQ(180.0f, slider->GetTrack());
        EXPECT_FLOAT_EQ(c.knobX, slider->GetKnob()->GetX());
        EXPECT_FLOAT_EQ(c.knobY, slider->GetKnob()->GetY());
        EXPECT_EQ(50.0f, slider->GetBackground()->GetX());
        EXPECT_EQ(40.0f, slider->GetBackground()->GetY());
    }
}

TEST_F(UISliderTest, DraggingFollowsThePointerAndStopsAtTheTrackEnds)
{
    ASSERT_FALSE(slider->Setup(Horizontal()));
    // The pointer is read at pixel centre x + 0.5 and the knob centres under it: knob x = x + 0.5
    // - 10, clamped to 50..230, and the value is 10 + (knob x - 50) / 180 * 100 with the fraction
    // dropped. x 150 gives 140.5 and 60.28, so 60; x 239 gives 229.5 and 109.72, so 109; x 240
    // clamps to 230 and gives 110. Only a press on the background starts a drag, after which y no
    // longer matters.
    struct Step {
        const char* name;
        int x, y, button;
        float knobX;
        std::vector<int> calls;
    } steps[] = {
        {"hover", 150, 45, KEY_STATE_UP, 50.0f, {}},
        {"press on the background starts a drag", 150, 45, KEY_STATE_PRESSED, 50.0f, {}},
        {"hold: the knob centres under the pointer", 150, 45, KEY_STATE_HELD, 140.5f, {60}},
        {"no movement, no call", 150, 45, KEY_STATE_HELD, 140.5f, {}},
        {"far right: maximum", 400, 45, KEY_STATE_HELD, 230.0f, {110}},
        {"below the background still drags", 100, 90, KEY_STATE_HELD, 90.5f, {32}},
        {"far left: minimum", 0, 45, KEY_STATE_HELD, 50.0f, {10}},
        {"last position on the track", 239, 45, KEY_STATE_HELD, 229.5f, {109}},
        {"first position past the track", 240, 45, KEY_STATE_HELD, 230.0f, {110}},
        {"release ends the drag", 150, 45, KEY_STATE_RELEASED, 230.0f, {}},
        {"held without a press", 150, 45, KEY_STATE_HELD, 230.0f, {}},
        {"press beside the background", 20, 45, KEY_STATE_PRESSED, 230.0f, {}},
        {"and hold on it", 150, 45, KEY_STATE_HELD, 230.0f, {}},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        values.clear();
        Pointer(s.x, s.y, s.button);
        EXPECT_EQ(s.calls, values);
        const float knobX = slider->GetKnob()->GetX();
        EXPECT_FLOAT_EQ(s.knobX, knobX);
        EXPECT_EQ(40.0f, slider->GetKnob()->GetY());
        // Whatever the pointer does, the knob's last column, x + 19, stays within the background.
        EXPECT_GE(knobX, slider->GetBackground()->GetX());
        EXPECT_LE(knobX + slider->GetKnob()->GetWidth() - 1.0f, slider->GetBackground()->GetRight());
    }
}

TEST_F(UISliderTest, VerticalSliderDragsAlongY)
{
    // Same arithmetic on y over 0..90: y 100 gives knob y 90.5 and 50.5 / 180 * 90 = 25.25, so 25;
    // y 500 clamps to 220 and y 0 to 40.
    ASSERT_FALSE(slider->Setup(Vertical()));
    Pointer(55, 100, KEY_STATE_PRESSED);
    EXPECT_TRUE(slider->IsDragging());
    Pointer(55, 100, KEY_STATE_HELD);
    EXPECT_FLOAT_EQ(90.5f, slider->GetKnob()->GetY());
    Pointer(300, 500, KEY_STATE_HELD);
    EXPECT_FLOAT_EQ(220.0f, slider->GetKnob()->GetY());
    Pointer(55, 0, KEY_STATE_HELD);
    EXPECT_FLOAT_EQ(40.0f, slider->GetKnob()->GetY());
    EXPECT_EQ(50.0f, slider->GetKnob()->GetX());
    EXPECT_EQ((std::vector<int>{25, 90, 0}), values);
}

TEST_F(UISliderTest, PointerIsMappedThroughTheSlidersTransform)
{
    ASSERT_FALSE(slider->Setup(Horizontal()));
    slider->SetX(100.0f);
    slider->SetXScale(2.0f);
    // Screen x 300 is local (300.5 - 100) / 2 = 100.25, minus half the knob.
    Pointer(300, 45, KEY_STATE_PRESSED);
    Pointer(300, 45, KEY_STATE_HELD);
    // 40.25 of the 180 px track is 22.36 of the range 100, so the value is 10 + 22 = 32.
    EXPECT_FLOAT_EQ(90.25f, slider->GetKnob()->GetX());
    EXPECT_EQ((std::vector<int>{32}), values);
}

TEST_F(UISliderTest, CallbackMayDropTheSlider)
{
    auto holder = Make();
    std::string seen;
    const std::string label(64, 'v');
    CUISlider::TProperties p = Horizontal();
    // The callback drops the only owning pointer mid-drag and then builds seen from a captured
    // 64-character label, so the test passes only if the release inside the call is survived and
    // the captures are still readable.
    p["onslide"] = CUISlider::TSlideHandler([&holder, &seen, label](int v) {
        holder.reset();
        seen = label + std::to_string(v);
    });
    ASSERT_FALSE(holder->Setup(p));
    // raw keeps the address so Process can still be called on the object holder owns.
    CUISlider* raw = holder.get();
    input.Pointer(150, 45);
    input.Button(KEY_STATE_PRESSED);
    raw->Process(CMatrix2D(), 1.0f);
    input.Button(KEY_STATE_HELD);
    raw->Process(CMatrix2D(), 1.0f);
    EXPECT_FALSE(holder);
    EXPECT_EQ(label + "60", seen);
}

TEST_F(UISliderTest, DrawsTheBackgroundThenTheKnob)
{
    CUISlider::TProperties p = Horizontal();
    // At 110 the knob takes the track's far end, columns 230..249, over the last 20 columns of the
    // background at 50..249; both span rows 40..49.
    p["var_now"] = 110;
    ASSERT_FALSE(slider->Setup(p));
    slider->Draw(CMatrix2D(), 1.0f);
    const struct Probe {
        const char* name;
        int x, y, rgb;
    } probes[] = {
        {"background left end", 50, 45, 0x0000F0},
        {"background under the knob's left", 229, 45, 0x0000F0},
        {"knob", 230, 45, 0xF00000},
        {"knob right end", 249, 49, 0xF00000},
        {"left of the slider", 49, 45, 0},
        {"below the slider", 100, 50, 0},
    };
    for (const auto& probe : probes) {
        SCOPED_TRACE(probe.name);
        // High nibbles only: the opaque blend may round 255 down to 254.
        EXPECT_EQ(probe.rgb, screen->GetPixel(TPoint<int>(probe.x, probe.y)) & 0xF0F0F0);
    }
}

TEST_F(UISliderTest, KnobMovesReachTheDirtyBits)
{
    ASSERT_FALSE(slider->Setup(Horizontal()));
    const auto frame = [this] {
        slider->Draw(CMatrix2D(), 1.0f);
        slider->CommitDirty();
    };
    frame();
    EXPECT_EQ(0, slider->GetDirty());
    Pointer(150, 45, KEY_STATE_PRESSED);
    Pointer(150, 45, KEY_STATE_HELD);
    // A drag that moves the knob shows up as DIRTY_TRANSFORM on the slider, and the next frame
    // clears it again.
    EXPECT_TRUE(slider->GetDirty() & IDisplayObject::DIRTY_TRANSFORM);
    frame();
    EXPECT_EQ(0, slider->GetDirty());
}

TEST_F(UISliderTest, CloneWithStateSharesTheLayersAndCallback)
{
    ASSERT_FALSE(slider->Setup(Horizontal()));
    Pointer(150, 45, KEY_STATE_PRESSED);
    // Clone(true) copies track, minimum, range and the dragging flag but shares the knob and
    // background, so processing the copy moves the original's knob and calls the same onslide.
    const auto copy = std::dynamic_pointer_cast<CUISlider>(slider->Clone(true));
    ASSERT_TRUE(copy);
    EXPECT_EQ(slider->GetKnob(), copy->GetKnob());
    EXPECT_EQ(slider->GetBackground(), copy->GetBackground());
    EXPECT_EQ(180.0f, copy->GetTrack());
    EXPECT_EQ(10, copy->GetMinimum());
    EXPECT_EQ(100, copy->GetRange());
    EXPECT_TRUE(copy->IsDragging());
    input.Button(KEY_STATE_HELD);
    input.Pointer(400, 45);
    copy->Process(CMatrix2D(), 1.0f);
    EXPECT_EQ(230.0f, slider->GetKnob()->GetX());
    EXPECT_EQ((std::vector<int>{110}), values);

    // Clone(false) gets its own layers and no set-up state: track 0, and a press starts no drag.
    const auto bare = std::dynamic_pointer_cast<CUISlider>(slider->Clone(false));
    ASSERT_TRUE(bare);
    EXPECT_NE(slider->GetKnob(), bare->GetKnob());
    EXPECT_EQ(0.0f, bare->GetTrack());
    bare->SetInput(&input);
    input.Button(KEY_STATE_PRESSED);
    bare->Process(CMatrix2D(), 1.0f);
    EXPECT_FALSE(bare->IsDragging());
}

} // namespace
} // namespace velisto
