// Value types of 2-D geometry: rectangles with inclusive edges, points and the affine matrix.
#include "framework/geometry.h"

#include <cfloat>
#include <cmath>

namespace velisto {

namespace {
void Snap(float& value)
{
    // FLT_EPSILON is about 1.19e-7; any smaller magnitude becomes exactly 0.
    if (std::fabs(value) < FLT_EPSILON) value = 0.0f;
}
} // namespace

void CMatrix2D::SnapToZero()
{
    Snap(a);
    Snap(b);
    Snap(tx);
    Snap(c);
    Snap(d);
    Snap(ty);
}

CMatrix2D CMatrix2D::CreateInverse(const CMatrix2D& source)
{
    const CMatrix2D& s = source;
    const float det = s.a * s.d - s.b * s.c;
    if (det == 0.0f) return source;
    const float k = 1.0f / det;
    // For a=2, d=2, tx=4, det is 4 and the inverse has a=d=0.5 and tx=(0-2*4)/4=-2, mapping 8 back
    // to 2.
    CMatrix2D inverse(s.d * k, -s.b * k, (s.b * s.ty - s.d * s.tx) * k, -s.c * k, s.a * k,
                      (s.c * s.tx - s.a * s.ty) * k);
    inverse.SnapToZero();
    return inverse;
}

CMatrix2D CMatrix2D::Multiply(const CMatrix2D& outer, const CMatrix2D& inner)
{
    const CMatrix2D& o = outer;
    const CMatrix2D& i = inner;
    // The row-by-column product with an implied third row (0, 0, 1): the outer translation is
    // added once, after the inner one is transformed.
    CMatrix2D product(o.a * i.a + o.b * i.c, o.a * i.b + o.b * i.d, o.a * i.tx + o.b * i.ty + o.tx,
                      o.c * i.a + o.d * i.c, o.c * i.b + o.d * i.d, o.c * i.tx + o.d * i.ty + o.ty);
    product.SnapToZero();
    return product;
}

} // namespace velisto
