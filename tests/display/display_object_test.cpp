// Display objects: dirty bits, the local transform, the update pass, bounds and outlines.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "display/display_object.h"

namespace velisto {
namespace {

// A 10 x 4 object that records the passes it receives.
class CProbe : public CDisplayObject {
public:
    // Tests CDisplayObject: which setters raise which dirty bits, and how transparency and hiding
    // mask them. It also checks how the local transform is built about the anchor, how the draw
    // and update passes compose the world matrix and consume bits, and how bounds, outlines and
    // clones are derived. CProbe reports a fixed 10 x 4 size and logs each OnProcess and OnDraw
    // call with its alpha and bits. SettleFrame draws and commits, which leaves a fresh object
    // with no dirty bits; most cases start from that state. In the expected masks, 0x01 comes with
    // moves, 0x02 with alpha, 0x04 with pixel changes, 0x08 and 0x10 with layer modes, and 0x20
    // with visibility.
    struct Call {
        bool draw;
        float alpha;
        int bits;
    };
    float GetWidth() const override { return width; }
    float GetHeight() const override { return height; }
    // Records draw as false, so a test can tell the update pass from the draw pass.
    void OnProcess(const CMatrix2D&, float alpha, int bits) override { calls.push_back({false, alpha, bits}); }
    void OnDraw(const CMatrix2D&, float alpha, int bits) override { calls.push_back({true, alpha, bits}); }

    float width = 10.0f;
    float height = 4.0f;
    std::vector<Call> calls;
};

// A drawn and committed frame: every bit pending at the start is consumed.
void SettleFrame(CDisplayObject& object)
{
    // The draw marks the bits it handled and CommitDirty clears those; the zero-scale case below
    // shows a commit with no pass run leaves the bits pending.
    object.Draw(CMatrix2D(), 1.0f);
    object.CommitDirty();
}

TEST(DisplayObjectTest, SettersRaiseDirtyBitsOnlyOnChange)
{
    struct Case {
        const char* name;
        std::function<void(CDisplayObject&)> change;
        int dirty;
    };
    const Case cases[] = {
        {"x unchanged", [](CDisplayObject& o) { o.SetX(0.0f); }, 0},
        {"x", [](CDisplayObject& o) { o.SetX(5.0f); }, 0x01},
        {"y", [](CDisplayObject& o) { o.SetY(-1.0f); }, 0x01},
        {"alpha", [](CDisplayObject& o) { o.SetAlpha(0.5f); }, 0x02},
        {"alpha to 0", [](CDisplayObject& o) { o.SetAlpha(0.0f); }, 0x02},
        {"anchor", [](CDisplayObject& o) { o.SetAnchorY(3.0f); }, 0x01},
        {"xscale", [](CDisplayObject& o) { o.SetXScale(2.0f); }, 0x05},
        {"yscale unchanged", [](CDisplayObject& o) { o.SetYScale(1.0f); }, 0},
        {"rotation full turn", [](CDisplayObject& o) { o.SetRotation(360.0f); }, 0},
        {"rotation", [](CDisplayObject& o) { o.SetRotation(-90.5f); }, 0x05},
        {"reverse x", [](CDisplayObject& o) { o.SetReverseX(true); }, 0x05},
        {"reverse y unchanged", [](CDisplayObject& o) { o.SetReverseY(false); }, 0},
        {"clip unchanged", [](CDisplayObject& o) { o.SetClip(TRect<float>()); }, 0},
        {"clip", [](CDisplayObject& o) { o.SetClip(TRect<float>(0, 0, 10, 10)); }, 0x04},
        {"layer mode", [](CDisplayObject& o) { o.SetLayerMode(1); }, 0x08},
        {"colour key mode", [](CDisplayObject& o) { o.SetLayerMode(3); }, 0x18},
        {"negative", [](CDisplayObject& o) { o.SetNegative(true); }, 0x04},
        {"grayscale", [](CDisplayObject& o) { o.SetGrayscale(true); }, 0x04},
        {"colour multiply", [](CDisplayObject& o) { o.SetColorMultiply(0x808080); }, 0x04},
        {"hidden", [](CDisplayObject& o) { o.SetVisible(false); }, 0x20},
        {"added", [](CDisplayObject& o) { o.AddDirty(0x40); }, 0x40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDisplayObject object;
        // A new object starts with 0x05 pending: its transform and pixels have never been drawn.
        EXPECT_EQ(0x05, object.GetDirty());
        SettleFrame(object);
        ASSERT_EQ(0, object.GetDirty());
        c.change(object);
        // Setting a value equal to the stored one raises nothing, and rotation is compared after
        // whole turns are dropped, so 360 stays 0. Scale, rotation and mirroring change pixels as
        // well as position, giving 0x05, and colour-key mode 3 adds 0x10 to the 0x08 of mode 1.
        EXPECT_EQ(c.dirty, object.GetDirty());
    }
}

TEST(DisplayObjectTest, TransparentObjectHidesAppearanceOnlyChanges)
{
    CDisplayObject object;
    object.SetAlpha(0.0f);
    object.SetNegative(true);
    // 0x07 is the starting 0x05 plus 0x02 for alpha; the negative's 0x04 is already part of 0x05.
    EXPECT_EQ(0x07, object.GetDirty());
    SettleFrame(object);
    object.SetGrayscale(true);
    // At alpha 0, a change that only affects pixels reports nothing.
    EXPECT_EQ(0, object.GetDirty());
    object.SetX(1.0f);
    // A move of the transparent object reports 0x05, not the 0x01 an opaque move gives.
    EXPECT_EQ(0x05, object.GetDirty());
}

TEST(DisplayObjectTest, HiddenObjectReportsOnlyBeingHiddenOrShown)
{
    CDisplayObject object;
    SettleFrame(object);
    object.SetVisible(false);
    EXPECT_EQ(0x20, object.GetDirty()) << "hiding is a change";
    SettleFrame(object);
    object.SetNegative(true);
    // Both changes are made and drawn over while the object is hidden.
    object.SetX(3.0f);
    SettleFrame(object);
    EXPECT_EQ(0, object.GetDirty()) << "nothing of a hidden object reaches the screen";
    object.SetVisible(true);
    // 0x24 is the showing bit plus the missed pixel change 0x04; the move made before the hidden
    // draw does not come back as 0x01.
    EXPECT_EQ(0x24, object.GetDirty()) << "showing it again brings the change it missed";
}

TEST(DisplayObjectTest, RotationDropsWholeTurnsOfItsIntegerPart)
{
    const struct {
        float in, stored;
    } cases[] = {{725.5f, 5.5f},   {-370.0f, -10.0f},  {360.0f, 0.0f},
                 {-90.5f, -90.5f}, {359.75f, 359.75f}, {-720.0f, 0.0f}};
    // Whole turns leave only the integer part, and the sign stays: 725.5 keeps 725 - 720 = 5 plus
    // .5, -370 becomes -10, and 359.75 is unchanged.
    for (const auto& c : cases) {
        CDisplayObject object;
        object.SetRotation(c.in);
        EXPECT_FLOAT_EQ(c.stored, object.GetRotation()) << c.in;
    }
}

TEST(DisplayObjectTest, LocalTransformPivotsOnTheAnchor)
{
    struct Case {
        const char* name;
        std::function<void(CDisplayObject&)> setup;
        float px, py;
        float ex, ey;
    };
    const Case cases[] = {
        {"translate",
         [](CDisplayObject& o) {
             o.SetX(10);
             o.SetY(20);
         },
         1, 2, 11, 22},
        {"rotate about anchor",
         [](CDisplayObject& o) {
             o.SetAnchorX(5);
             o.SetAnchorY(5);
             // A 90 degree turn maps a point relative to the anchor from (x, y) to (-y, x): (10,5)
             // is (5,0) from the anchor and lands at (5,10).
             o.SetRotation(90);
         },
         10, 5, 5, 10},
        {"anchor itself is fixed",
         [](CDisplayObject& o) {
             o.SetAnchorX(5);
             o.SetAnchorY(5);
             o.SetRotation(33);
         },
         5, 5, 5, 5},
        {"scale about anchor",
         [](CDisplayObject& o) {
             o.SetAnchorX(2);
             o.SetAnchorY(2);
             o.SetXScale(2);
             o.SetYScale(3);
         },
         3, 3, 4, 5},
        {"mirror in place",
         [](CDisplayObject& o) {
             o.SetAnchorX(4.5f);
             o.SetReverseX(true);
         },
         0, 0, 9, 0},
        {"mirror left of x",
         [](CDisplayObject& o) {
             o.SetX(20);
             // With the anchor at 0 the mirror turns about the object's x, so a point 3 right of x
             // lands 3 left of it, at 17.
             o.SetReverseX(true);
         },
         3, 1, 17, 1},
        {"mirror vertically",
         [](CDisplayObject& o) {
             o.SetAnchorY(2);
             o.SetReverseY(true);
         },
         0, 0, 0, 4},
        {"all steps in order",
         [](CDisplayObject& o) {
             o.SetX(100);
             o.SetY(50);
             o.SetAnchorX(10);
             o.SetRotation(90);
             o.SetXScale(2);
             o.SetReverseY(true);
         },
         10, 1, 111, 50},
    };
    // Points map to position + anchor + rotation(scale(mirror(p - anchor))). In the last case,
    // (10,1) minus anchor (10,0) is (0,1). Mirroring gives (0,-1), x scale 2 leaves it unchanged,
    // and turning it 90 degrees gives (1,0). Adding anchor and position gives (111,50); scaling
    // after the rotation would give 112.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CDisplayObject object;
        c.setup(object);
        CMatrix2D m;
        object.ComposeLocal(m);
        const TPoint<float> p = m.Transform(c.px, c.py);
        EXPECT_NEAR(c.ex, p.GetX(), 1e-4);
        EXPECT_NEAR(c.ey, p.GetY(), 1e-4);
    }
}

TEST(DisplayObjectTest, RightAngleRotationsGiveExactZeros)
{
    CDisplayObject object;
    object.SetRotation(90.0f);
    CMatrix2D m;
    object.ComposeLocal(m);
    // The layout is x' = a·x + b·y + tx and y' = c·x + d·y + ty, so b = -1 and c = 1 give (-y, x).
    // The zeros must be exact: cos 90° computed in floating point leaves a small nonzero residue,
    // which EXPECT_EQ would catch.
    EXPECT_EQ(0.0f, m.a);
    EXPECT_EQ(0.0f, m.d);
    EXPECT_EQ(-1.0f, m.b);
    EXPECT_EQ(1.0f, m.c);
    object.SetRotation(180.0f);
    m = CMatrix2D();
    object.ComposeLocal(m);
    EXPECT_EQ(0.0f, m.b);
    EXPECT_EQ(0.0f, m.c);
}

TEST(DisplayObjectTest, FirstDrawComposesWorldAndCountsAsChange)
{
    CProbe probe;
    probe.SetX(3.0f);
    // Parent translation 100 plus own x 3 gives a world tx of 103, and OnDraw receives the 0x05 a
    // new object has pending.
    probe.Draw(CMatrix2D(1, 0, 100, 0, 1, 0), 0.5f);
    ASSERT_EQ(1u, probe.calls.size());
    EXPECT_TRUE(probe.calls[0].draw);
    EXPECT_EQ(0x05, probe.calls[0].bits);
    EXPECT_FLOAT_EQ(0.5f, probe.calls[0].alpha);
    EXPECT_FLOAT_EQ(103.0f, probe.GetWorld().tx);
    probe.CommitDirty();
    EXPECT_EQ(0, probe.GetDirty());
}

TEST(DisplayObjectTest, ParentChangesReachTheChild)
{
    CProbe probe;
    SettleFrame(probe);
    probe.calls.clear();

    probe.Draw(CMatrix2D(1, 0, 5, 0, 1, 0), 1.0f);
    EXPECT_EQ(0x01, probe.calls.back().bits) << "a moved parent changes the transform only";
    EXPECT_FLOAT_EQ(5.0f, probe.GetWorld().tx);

    probe.Draw(CMatrix2D(0, -1, 5, 1, 0, 0), 1.0f);
    EXPECT_EQ(0x05, probe.calls.back().bits) << "a rotated parent changes the pixels too";

    // The commit clears what the two draws raised, so the next draw shows only its own difference.
    probe.CommitDirty();
    probe.Draw(CMatrix2D(0, -1, 5 + 1e-8f, 1, 0, 0), 1.0f);
    EXPECT_EQ(0, probe.calls.back().bits) << "differences below epsilon are noise";
}

TEST(DisplayObjectTest, PassesConsumeOnlyWhatTheyHandled)
{
    {
        SCOPED_TRACE("scale not positive: nothing runs, nothing consumed");
        CProbe probe;
        probe.SetXScale(0.0f);
        probe.Draw(CMatrix2D(), 1.0f);
        probe.Process(CMatrix2D(), 1.0f);
        probe.CommitDirty();
        EXPECT_TRUE(probe.calls.empty());
        // The starting 0x05 survives the commit because no pass consumed it.
        EXPECT_EQ(0x05, probe.GetDirty());
    }
    {
        SCOPED_TRACE("alpha below epsilon: not drawn, appearance kept");
        CProbe probe;
        SettleFrame(probe);
        probe.SetAlpha(1e-8f);
        probe.SetNegative(true);
        probe.SetLayerMode(1);
        probe.calls.clear();
        probe.Draw(CMatrix2D(), 1.0f);
        probe.CommitDirty();
        EXPECT_TRUE(probe.calls.empty());
        // The draw consumed alpha's 0x02 and the layer mode's 0x08 but kept the negative's 0x04.
        EXPECT_EQ(0x04, probe.GetDirty());
    }
    {
        SCOPED_TRACE("pass without drawing: runs at any alpha, consumes visibility only");
        CProbe probe;
        SettleFrame(probe);
        probe.SetAlpha(0.0f);
        probe.SetVisible(false);
        probe.SetVisible(true);
        probe.calls.clear();
        probe.Process(CMatrix2D(), 1.0f);
        probe.CommitDirty();
        ASSERT_EQ(1u, probe.calls.size());
        EXPECT_FALSE(probe.calls[0].draw);
        // The update pass consumed the 0x20 from hiding and showing, but left alpha's 0x02.
        EXPECT_EQ(0x02, probe.GetDirty());
    }
    {
        SCOPED_TRACE("hidden: visibility consumed, later changes survive the commit");
        CProbe probe;
        SettleFrame(probe);
        probe.SetVisible(false);
        probe.calls.clear();
        probe.Draw(CMatrix2D(), 1.0f);
        // This move is raised after the draw, so it is not among the bits the pass consumed.
        probe.SetY(2.0f);
        probe.CommitDirty();
        EXPECT_TRUE(probe.calls.empty());
        EXPECT_EQ(0, probe.GetDirty()) << "nothing of it shows while hidden";
        probe.SetVisible(true);
        EXPECT_EQ(0x21, probe.GetDirty()) << "the kept change comes back with the showing";
    }
}

TEST(DisplayObjectTest, ExpandBoundsGrowsByTheMappedCorners)
{
    CProbe probe;
    probe.SetX(5.0f);
    probe.SetY(2.0f);
    TRect<float> bounds;
    // The corners are (5,2) and (14,5); right and bottom are inclusive, x + 10 - 1 and y + 4 - 1.
    // The empty starting rectangle is widened to include the origin rather than replaced, so the
    // width covers 0..14, which is 15.
    probe.ExpandBounds(bounds, CMatrix2D(), false);
    EXPECT_FLOAT_EQ(0.0f, bounds.GetLeft()) << "a zero rectangle keeps the origin";
    EXPECT_FLOAT_EQ(0.0f, bounds.GetTop());
    EXPECT_FLOAT_EQ(14.0f, bounds.GetRight());
    EXPECT_FLOAT_EQ(5.0f, bounds.GetBottom());
    EXPECT_FLOAT_EQ(15.0f, bounds.GetWidth());

    TRect<float> applied(20, 20, 1, 1);
    // With true, the matrix is taken as already holding the object's own transform. Its corners
    // 0..9 shift to -3..6, and the union with the 1 x 1 rectangle at (20,20) reaches right 20.
    probe.ExpandBounds(applied, CMatrix2D(1, 0, -3, 0, 1, 0), true);
    EXPECT_FLOAT_EQ(-3.0f, applied.GetLeft());
    EXPECT_FLOAT_EQ(0.0f, applied.GetTop());
    EXPECT_FLOAT_EQ(20.0f, applied.GetRight());

    probe.width = 0.0f;
    TRect<float> untouched(1, 2, 3, 4);
    // An object of zero width adds nothing to the rectangle.
    probe.ExpandBounds(untouched, CMatrix2D(), false);
    EXPECT_FLOAT_EQ(1.0f, untouched.GetLeft());
    EXPECT_FLOAT_EQ(3.0f, untouched.GetRight());
}

TEST(DisplayObjectTest, OutlineIsTheClosedTransformedRectangle)
{
    CProbe probe;
    probe.SetX(5.0f);
    TOutlineList outlines;
    probe.CollectOutline(outlines, CMatrix2D(), false);
    ASSERT_EQ(1u, outlines.size());
    const auto& ring = outlines[0].outer();
    // These are the same inclusive corners as the bounds, with the first point repeated to close
    // the ring.
    const float expected[5][2] = {{5, 0}, {14, 0}, {14, 3}, {5, 3}, {5, 0}};
    ASSERT_EQ(5u, ring.size());
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(expected[i][0], ring[i].x()) << i;
        EXPECT_FLOAT_EQ(expected[i][1], ring[i].y()) << i;
    }
    EXPECT_TRUE(outlines[0].inners().empty());

    CDisplayObject sizeless;
    // The sizeless object appends no ring, so the list keeps its one entry.
    sizeless.CollectOutline(outlines, CMatrix2D(), false);
    EXPECT_EQ(1u, outlines.size());
}

TEST(DisplayObjectTest, CloneCopiesStateOnlyWhenAsked)
{
    CDisplayObject object;
    object.SetX(7.0f);
    object.SetRotation(45.0f);
    object.SetClip(TRect<float>(1, 2, 3, 4));
    object.SetLayerMode(3);
    // Mode 3 raises 0x18, and the draw under parent tx 9 sets the world tx to 16.
    object.Draw(CMatrix2D(1, 0, 9, 0, 1, 0), 1.0f);

    const auto copy = object.Clone(true);
    EXPECT_FLOAT_EQ(7.0f, copy->GetX());
    EXPECT_FLOAT_EQ(45.0f, copy->GetRotation());
    EXPECT_TRUE(copy->GetClip().Equals(object.GetClip()));
    EXPECT_EQ(3, copy->GetLayerMode());
    EXPECT_EQ(object.GetDirty(), copy->GetDirty());
    copy->CommitDirty();
    EXPECT_EQ(0x10, copy->GetDirty()) << "the consumed bits come along; no pass consumes the colour-key bit";
    EXPECT_FLOAT_EQ(16.0f, dynamic_cast<CDisplayObject&>(*copy).GetWorld().tx);

    const auto fresh = object.Clone(false);
    EXPECT_FLOAT_EQ(0.0f, fresh->GetX());
    // Clone(false) is a new object with default state and the starting 0x05.
    EXPECT_EQ(0x05, fresh->GetDirty());
}

} // namespace
} // namespace velisto
