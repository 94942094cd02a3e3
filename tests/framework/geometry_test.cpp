// Rectangles with inclusive edges, their intersection, and the affine matrix.
#include "framework/geometry.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>

namespace velisto {
namespace {

// Expected values for all six accessors. Right and bottom are inclusive edges: right = left +
// width - 1.
struct Edges {
    float left, top, width, height, right, bottom;
};

// Each float expectation is converted to T, so one table serves both int and float rects; `name`
// labels any failure.
template <typename T>
void ExpectRect(const TRect<T>& r, const Edges& e, const char* name)
{
    EXPECT_EQ(r.GetLeft(), T(e.left)) << name;
    EXPECT_EQ(r.GetTop(), T(e.top)) << name;
    EXPECT_EQ(r.GetWidth(), T(e.width)) << name;
    EXPECT_EQ(r.GetHeight(), T(e.height)) << name;
    EXPECT_EQ(r.GetRight(), T(e.right)) << name;
    EXPECT_EQ(r.GetBottom(), T(e.bottom)) << name;
}

TEST(RectTest, ConstructionKeepsInclusiveEdges)
{
    // The default rect reports right and bottom 0. A zero-height rect built from values instead
    // has bottom = top - 1, as the int row shows (4 + 0 - 1 = 3); for the float row, right 14 = 10
    // + 5 - 1 and bottom 25 = 20 + 6 - 1.
    ExpectRect(TRect<float>(), {0, 0, 0, 0, 0, 0}, "float default");
    ExpectRect(TRect<int>(), {0, 0, 0, 0, 0, 0}, "int default");
    ExpectRect(TRect<float>(10, 20, 5, 6), {10, 20, 5, 6, 14, 25}, "float");
    ExpectRect(TRect<int>(-3, 4, 1, 0), {-3, 4, 1, 0, -3, 3}, "int");
}

// One named change to a rect and the edges expected after it. std::function lets lambdas of
// different types share one vector.
template <typename T>
struct SetterCase {
    const char* name;
    std::function<void(TRect<T>&)> apply;
    Edges expected;
};

// A template, so the same rows run on float and int rects. Worked rows: SetRight(20) resizes to
// width 20 - 10 + 1 = 11, while keeping the size moves left to 20 - 5 + 1 = 16. SetLeft(30) past
// the right edge leaves width 14 - 30 + 1 = -15, which is allowed. SetTop(0, true) moves bottom to
// 0 + 6 - 1 = 5. SetWidth(0) puts right at left - 1 = 9.
template <typename T>
std::vector<SetterCase<T>> SetterCases()
{
    // Every row starts from left 10, top 20, width 5, height 6 (right 14, bottom 25).
    return {
        {"SetRightResizes", [](TRect<T>& r) { r.SetRight(20); }, {10, 20, 11, 6, 20, 25}},
        {"SetRightKeepSize", [](TRect<T>& r) { r.SetRight(20, true); }, {16, 20, 5, 6, 20, 25}},
        {"SetRightExplicitFalse", [](TRect<T>& r) { r.SetRight(20, false); }, {10, 20, 11, 6, 20, 25}},
        {"SetLeftResizes", [](TRect<T>& r) { r.SetLeft(4); }, {4, 20, 11, 6, 14, 25}},
        {"SetLeftKeepSize", [](TRect<T>& r) { r.SetLeft(4, true); }, {4, 20, 5, 6, 8, 25}},
        {"SetLeftPastRight", [](TRect<T>& r) { r.SetLeft(30); }, {30, 20, -15, 6, 14, 25}},
        {"SetTopResizes", [](TRect<T>& r) { r.SetTop(0); }, {10, 0, 5, 26, 14, 25}},
        {"SetTopKeepSize", [](TRect<T>& r) { r.SetTop(0, true); }, {10, 0, 5, 6, 14, 5}},
        {"SetBottomResizes", [](TRect<T>& r) { r.SetBottom(29); }, {10, 20, 5, 10, 14, 29}},
        {"SetBottomKeepSize", [](TRect<T>& r) { r.SetBottom(29, true); }, {10, 24, 5, 6, 14, 29}},
        {"SetWidthZero", [](TRect<T>& r) { r.SetWidth(0); }, {10, 20, 0, 6, 9, 25}},
        {"SetHeight", [](TRect<T>& r) { r.SetHeight(1); }, {10, 20, 5, 1, 14, 20}},
    };
}

// Each row gets a fresh rect, so no row depends on the one before it.
TEST(RectTest, SettersKeepInvariant)
{
    for (const auto& c : SetterCases<float>()) {
        TRect<float> r(10, 20, 5, 6);
        c.apply(r);
        ExpectRect(r, c.expected, c.name);
    }
    for (const auto& c : SetterCases<int>()) {
        TRect<int> r(10, 20, 5, 6);
        c.apply(r);
        ExpectRect(r, c.expected, c.name);
    }
}

// The one-argument setters go through the overridable two-argument form.
TEST(RectTest, OneArgumentSettersDispatchToTwoArgumentForm)
{
    // `override` shows that the two-argument setters are virtual. The using-declarations bring the
    // one-argument overloads back into scope, because declaring SetLeft or SetRight in the derived
    // class hides every base overload of that name.
    struct Recording : TRect<int> {
        int calls = 0;
        using TRect<int>::SetLeft;
        using TRect<int>::SetRight;
        void SetLeft(int x, bool keepSize) override
        {
            ++calls;
            EXPECT_FALSE(keepSize);
            TRect<int>::SetLeft(x, keepSize);
        }
        void SetRight(int x, bool keepSize) override
        {
            ++calls;
            EXPECT_FALSE(keepSize);
            TRect<int>::SetRight(x, keepSize);
        }
    } r;
    // Calling through a base reference shows that the one-argument forms reach the overrides with
    // keepSize false.
    TRect<int>& base = r;
    base.SetLeft(1);
    base.SetRight(3);
    EXPECT_EQ(r.calls, 2);
    // Left 1 and right 3 give width 3 - 1 + 1 = 3.
    EXPECT_EQ(base.GetWidth(), 3);
}

TEST(RectTest, Area)
{
    // Area is width times height, so a negative width gives a negative area: -4 * 3 = -12.
    EXPECT_EQ(TRect<int>(5, 5, 4, 3).GetArea(), 12);
    EXPECT_EQ(TRect<int>(5, 5, -4, 3).GetArea(), -12);
    EXPECT_FLOAT_EQ(TRect<float>(0, 0, 2.5f, 2).GetArea(), 5.0f);
}

// Coordinates far outside the screen must not be undefined behaviour (the sanitizer aborts).
TEST(RectTest, ExtremeIntCoordinatesWrap)
{
    // INT_MAX + 10 - 1 wraps in two's complement: INT_MAX + 1 is INT_MIN, and 8 more gives INT_MIN
    // + 8.
    TRect<int> r(INT_MAX, 0, 10, 10);
    EXPECT_EQ(r.GetRight(), INT_MIN + 8);
    // Right stays at INT_MIN + 8, so width = (INT_MIN + 8) - INT_MIN + 1 = 9.
    r.SetLeft(INT_MIN);
    EXPECT_EQ(r.GetWidth(), 9);
    // (2^31 - 1)^2 = 2^62 - 2^32 + 1, which is 1 modulo 2^32.
    EXPECT_EQ(TRect<int>(0, 0, INT_MAX, INT_MAX).GetArea(), 1);
}

// The intersection takes the larger left and top and the smaller right and bottom. Disjoint rects
// give left 20 and right 9, so width 9 - 20 + 1 = -10; touching rects give width 0. Each case runs
// in both argument orders, and once with the target itself as the first argument.
TEST(RectTest, Intersect)
{
    struct Case {
        const char* name;
        TRect<int> r1, r2;
        Edges expected;
    };
    const Case cases[] = {
        {"Overlap", {0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5, 9, 9}},
        {"Disjoint", {0, 0, 10, 10}, {20, 0, 10, 10}, {20, 0, -10, 10, 9, 9}},
        {"Contained", {0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5, 5, 7}},
        {"Touching", {0, 0, 10, 10}, {10, 0, 5, 5}, {10, 0, 0, 5, 9, 4}},
    };
    for (const Case& c : cases) {
        // The starting values are there to be fully overwritten.
        TRect<int> result(100, 100, 1, 1);
        result.Intersect(c.r1, c.r2);
        ExpectRect(result, c.expected, c.name);
        TRect<int> swapped;
        swapped.Intersect(c.r2, c.r1);
        ExpectRect(swapped, c.expected, c.name);
        TRect<int> aliased = c.r1;
        // This passes only if Intersect reads its first argument before it writes its own edges.
        aliased.Intersect(aliased, c.r2);
        ExpectRect(aliased, c.expected, c.name);
    }
}

// Edges are compared exactly, as float == does: a difference of 0.0001 counts, -0 equals +0, and a
// NaN edge makes a rect unequal to itself.
TEST(RectTest, EqualsComparesEdgesExactly)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    TRect<float> a(1, 2, 3, 4);
    EXPECT_TRUE(a.Equals(TRect<float>(1, 2, 3, 4)));
    EXPECT_FALSE(a.Equals(TRect<float>(1, 2, 3, 4.0001f)));
    EXPECT_FALSE(a.Equals(TRect<float>(1.0001f, 2, 3, 4)));
    EXPECT_TRUE(TRect<float>(-0.0f, 0, 1, 1).Equals(TRect<float>(0.0f, 0, 1, 1)));
    TRect<float> withNan(nan, 0, 1, 1);
    EXPECT_FALSE(withNan.Equals(withNan));
}

TEST(PointTest, AccessorsAndCopy)
{
    TPoint<int> p(3, -4);
    // The copy is independent: setting its X leaves `p` unchanged.
    TPoint<int> copy = p;
    copy.SetX(7);
    EXPECT_EQ(p.GetX(), 3);
    EXPECT_EQ(copy.GetX(), 7);
    EXPECT_EQ(copy.GetY(), -4);
    TPoint<float> f;
    EXPECT_EQ(f.GetX(), 0.0f);
    f.SetY(1.5f);
    EXPECT_EQ(f.GetY(), 1.5f);
}

// EXPECT_FLOAT_EQ allows a difference of a few units in the last place.
void ExpectMatrix(const CMatrix2D& m, const CMatrix2D& e, const char* name)
{
    EXPECT_FLOAT_EQ(m.a, e.a) << name;
    EXPECT_FLOAT_EQ(m.b, e.b) << name;
    EXPECT_FLOAT_EQ(m.tx, e.tx) << name;
    EXPECT_FLOAT_EQ(m.c, e.c) << name;
    EXPECT_FLOAT_EQ(m.d, e.d) << name;
    EXPECT_FLOAT_EQ(m.ty, e.ty) << name;
}

TEST(MatrixTest, InverseOfScaleAndTranslation)
{
    // The constructor order is (a, b, tx, c, d, ty) with x' = a*x + b*y + tx. Inverting scale 2
    // and shift 10 gives 0.5 and -10 / 2 = -5; scale 4 and shift 20 gives 0.25 and -5.
    const CMatrix2D inverse = CMatrix2D::CreateInverse(CMatrix2D(2, 0, 10, 0, 4, 20));
    ExpectMatrix(inverse, CMatrix2D(0.5f, 0, -5, 0, 0.25f, -5), "inverse");
    // -0 * k snapped to exactly +0.
    EXPECT_FALSE(std::signbit(inverse.b));
    EXPECT_FALSE(std::signbit(inverse.c));
}

TEST(MatrixTest, SingularMatrixIsCopiedUnsnapped)
{
    // The determinant is 1*4 - 2*2 = 0, so CreateInverse returns the input unchanged. The tiny tx
    // of 1e-9 shows that no snapping is applied on this path.
    const CMatrix2D singular(1, 2, 1e-9f, 2, 4, 5);
    const CMatrix2D copy = CMatrix2D::CreateInverse(singular);
    EXPECT_EQ(copy.a, 1.0f);
    EXPECT_EQ(copy.b, 2.0f);
    EXPECT_EQ(copy.tx, 1e-9f);
    EXPECT_EQ(copy.c, 2.0f);
    EXPECT_EQ(copy.d, 4.0f);
    EXPECT_EQ(copy.ty, 5.0f);
}

// The inverse undoes the transform: composing both maps points back to themselves.
TEST(MatrixTest, InverseUndoesGeneralTransform)
{
    const float angle = 0.7f;
    // A rotation by 0.7 rad with scales 1.5 and 2 and a shift; its determinant is 3, so it can be
    // inverted.
    const CMatrix2D m(1.5f * std::cos(angle), -2.0f * std::sin(angle), 33.0f, 1.5f * std::sin(angle),
                      2.0f * std::cos(angle), -12.0f);
    const CMatrix2D inverse = CMatrix2D::CreateInverse(m);
    for (const auto& p : {TPoint<float>(0, 0), TPoint<float>(100, -50), TPoint<float>(-7.5f, 3.25f)}) {
        const TPoint<float> there = m.Transform(p.GetX(), p.GetY());
        const TPoint<float> back = inverse.Transform(there.GetX(), there.GetY());
        EXPECT_NEAR(back.GetX(), p.GetX(), 1e-4f);
        EXPECT_NEAR(back.GetY(), p.GetY(), 1e-4f);
    }
    // m times its inverse must be the identity, within 1e-5 in every term.
    const CMatrix2D identity = CMatrix2D::Multiply(m, inverse);
    for (float value : {identity.a - 1, identity.b, identity.tx, identity.c, identity.d - 1, identity.ty})
        EXPECT_NEAR(value, 0.0f, 1e-5f);
}

// A quarter turn computed in float leaves cos(pi/2) = -4.4e-8: inversion must make it exactly 0.
TEST(MatrixTest, InverseSnapsRoundingResidue)
{
    // π/2 rounded to float is not exact, so the cosine has a small non-zero residue. The inverse
    // of this +90° turn is the -90° turn: a and d are 0, b is 1 and c is -1.
    const float quarter = static_cast<float>(std::acos(-1.0) / 2);
    const CMatrix2D turn(std::cos(quarter), -std::sin(quarter), 0, std::sin(quarter), std::cos(quarter), 0);
    ASSERT_NE(turn.a, 0.0f);
    const CMatrix2D inverse = CMatrix2D::CreateInverse(turn);
    EXPECT_EQ(inverse.a, 0.0f);
    EXPECT_EQ(inverse.d, 0.0f);
    EXPECT_FLOAT_EQ(inverse.b, 1.0f);
    EXPECT_FLOAT_EQ(inverse.c, -1.0f);
}

TEST(MatrixTest, SnapToZeroOnlyBelowEpsilon)
{
    // The largest float below FLT_EPSILON. Snapping uses a strict test: magnitudes below epsilon
    // become 0, while epsilon itself, infinity and NaN stay as they are.
    const float justBelow = std::nextafter(FLT_EPSILON, 0.0f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        float value;
        float expected;
    };
    const Case cases[] = {
        {"Epsilon", FLT_EPSILON, FLT_EPSILON},
        {"MinusEpsilon", -FLT_EPSILON, -FLT_EPSILON},
        {"JustBelow", justBelow, 0.0f},
        {"MinusJustBelow", -justBelow, 0.0f},
        {"Tiny", 1e-30f, 0.0f},
        {"Denormal", std::numeric_limits<float>::denorm_min(), 0.0f},
        {"One", 1.0f, 1.0f},
        {"Infinity", INFINITY, INFINITY},
    };
    // A pointer-to-member table, so every value is tried in each of the six fields while the other
    // five must stay 2.
    float CMatrix2D::*const fields[] = {&CMatrix2D::a, &CMatrix2D::b, &CMatrix2D::tx,
                                        &CMatrix2D::c, &CMatrix2D::d, &CMatrix2D::ty};
    for (const Case& c : cases) {
        for (auto field : fields) {
            CMatrix2D m(2, 2, 2, 2, 2, 2);
            m.*field = c.value;
            m.SnapToZero();
            EXPECT_EQ(m.*field, c.expected) << c.name;
            for (auto other : fields) {
                if (other == field) continue;
                EXPECT_EQ(m.*other, 2.0f) << c.name;
            }
        }
    }
    CMatrix2D withNan(nan, 0, 0, 0, 1, 0);
    withNan.SnapToZero();
    EXPECT_TRUE(std::isnan(withNan.a));
}

// Multiply(outer, inner) applies inner first; checked against applying the two in turn.
TEST(MatrixTest, MultiplyComposesInnerFirst)
{
    // inner maps (x, y) to (-y + 5, x - 3), and outer maps it to (2x + 1, 3y + 7). For (1, 0):
    // inner gives (5, -2), then outer gives (11, 1), which the product must also give.
    const CMatrix2D inner(0, -1, 5, 1, 0, -3); // quarter turn, then shift
    const CMatrix2D outer(2, 0, 1, 0, 3, 7);   // scale, then shift
    const CMatrix2D product = CMatrix2D::Multiply(outer, inner);
    for (const auto& p : {TPoint<float>(1, 0), TPoint<float>(-4, 9), TPoint<float>(0.5f, 0.25f)}) {
        const TPoint<float> step = inner.Transform(p.GetX(), p.GetY());
        const TPoint<float> expected = outer.Transform(step.GetX(), step.GetY());
        const TPoint<float> actual = product.Transform(p.GetX(), p.GetY());
        EXPECT_FLOAT_EQ(actual.GetX(), expected.GetX());
        EXPECT_FLOAT_EQ(actual.GetY(), expected.GetY());
    }
    // Residue of the product is snapped.
    const CMatrix2D residue = CMatrix2D::Multiply(CMatrix2D(1, 0, 0, 0, 1, 0), CMatrix2D(1, 1e-8f, 0, 0, 1, 0));
    // The product's b is 1 * 1e-8 = 1e-8, below epsilon, so it snaps to 0.
    EXPECT_EQ(residue.b, 0.0f);
}

} // namespace
} // namespace velisto
