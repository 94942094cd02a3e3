// Display properties, their dirty bits, the local transform and the per-frame update pass.
#include "display/display_object.h"

#include <cfloat>
#include <cmath>

namespace velisto {

namespace {

// Post-multiplies m by a translation: the origin moves to (x, y) in m's local coordinates and the
// linear part is untouched.
void Translate(CMatrix2D& m, float x, float y)
{
    m.tx += m.a * x + m.b * y;
    m.ty += m.c * x + m.d * y;
    m.SnapToZero();
}

// Differences below FLT_EPSILON count as equal.
bool Differs(float x, float y) { return std::fabs(x - y) >= FLT_EPSILON; }

} // namespace

TOutline RectToPolygon(const TRect<float>& r, const CMatrix2D& m)
{
    TOutline polygon;
    auto& ring = polygon.outer();
    const float xs[4] = {r.GetLeft(), r.GetRight(), r.GetRight(), r.GetLeft()};
    const float ys[4] = {r.GetTop(), r.GetTop(), r.GetBottom(), r.GetBottom()};
    // Five points: the fifth (i % 4 == 0) repeats the first, closing the ring.
    for (int i = 0; i < 5; ++i) {
        const TPoint<float> p = m.Transform(xs[i % 4], ys[i % 4]);
        ring.emplace_back(p.GetX(), p.GetY());
    }
    return polygon;
}

std::shared_ptr<IDisplayObject> CDisplayObject::Clone(bool copyState) const
{
    auto copy = std::make_shared<CDisplayObject>();
    if (copyState) copy->CopyState(*this);
    return copy;
}

void CDisplayObject::CopyState(const CDisplayObject& other)
{
    m_x = other.m_x;
    m_y = other.m_y;
    m_alpha = other.m_alpha;
    m_anchorX = other.m_anchorX;
    m_anchorY = other.m_anchorY;
    m_xscale = other.m_xscale;
    m_yscale = other.m_yscale;
    m_rotation = other.m_rotation;
    m_reverseX = other.m_reverseX;
    m_reverseY = other.m_reverseY;
    m_clip = other.m_clip;
    m_layerMode = other.m_layerMode;
    m_negative = other.m_negative;
    m_grayscale = other.m_grayscale;
    m_colorMultiply = other.m_colorMultiply;
    m_visible = other.m_visible;
    // The copy takes the source's pending dirty and consumed bits and its world and parent
    // matrices as well.
    m_dirty = other.m_dirty;
    m_consumed = other.m_consumed;
    m_world = other.m_world;
    m_parent = other.m_parent;
}

// Example: alpha 0 with only DIRTY_APPEARANCE pending reports 0, but alpha 0 with DIRTY_TRANSFORM
// pending reports the bits.
int CDisplayObject::GetDirty() const
{
    // A transparent object whose only change is its pixels changes nothing on screen, and a hidden one
    // changes it only by being hidden; its other bits wait for the frame that shows it again.
    if (m_alpha == 0.0f && (m_dirty & ~DIRTY_APPEARANCE) == 0) return 0;
    if (!m_visible && (m_dirty & DIRTY_VISIBILITY) == 0) return 0;
    return m_dirty;
}

void CDisplayObject::SetX(float v) { Change(m_x, v, DIRTY_TRANSFORM); }
void CDisplayObject::SetY(float v) { Change(m_y, v, DIRTY_TRANSFORM); }
void CDisplayObject::SetAlpha(float v) { Change(m_alpha, v, DIRTY_ALPHA); }
void CDisplayObject::SetAnchorX(float v) { Change(m_anchorX, v, DIRTY_TRANSFORM); }
void CDisplayObject::SetAnchorY(float v) { Change(m_anchorY, v, DIRTY_TRANSFORM); }
void CDisplayObject::SetXScale(float v) { Change(m_xscale, v, DIRTY_TRANSFORM | DIRTY_APPEARANCE); }
void CDisplayObject::SetYScale(float v) { Change(m_yscale, v, DIRTY_TRANSFORM | DIRTY_APPEARANCE); }
void CDisplayObject::SetReverseX(bool v) { Change(m_reverseX, v, DIRTY_TRANSFORM | DIRTY_APPEARANCE); }
void CDisplayObject::SetReverseY(bool v) { Change(m_reverseY, v, DIRTY_TRANSFORM | DIRTY_APPEARANCE); }
void CDisplayObject::SetNegative(bool v) { Change(m_negative, v, DIRTY_APPEARANCE); }
void CDisplayObject::SetGrayscale(bool v) { Change(m_grayscale, v, DIRTY_APPEARANCE); }
void CDisplayObject::SetColorMultiply(int color) { Change(m_colorMultiply, color, DIRTY_APPEARANCE); }
void CDisplayObject::SetVisible(bool v) { Change(m_visible, v, DIRTY_VISIBILITY); }

void CDisplayObject::SetRotation(float degrees)
{
    // Whole turns of the integer part are removed; the result keeps the sign of the input.
    const double turns = std::trunc(std::trunc(static_cast<double>(degrees)) / 360.0);
    // Examples: 725.5 gives 5.5, -400.25 gives -40.25, 359.9 stays; results lie strictly between
    // -360 and 360.
    Change(m_rotation, degrees - static_cast<float>(360.0 * turns), DIRTY_TRANSFORM | DIRTY_APPEARANCE);
}

void CDisplayObject::SetClip(const TRect<float>& clip)
{
    // Clips are compared with Equals rather than through Change.
    if (m_clip.Equals(clip)) return;
    m_clip = clip;
    m_dirty |= DIRTY_APPEARANCE;
}

void CDisplayObject::SetLayerMode(int mode)
{
    // Mode 3 also raises DIRTY_COLOR_KEY; every other mode raises DIRTY_LAYER_MODE alone.
    Change(m_layerMode, mode, mode == 3 ? DIRTY_LAYER_MODE | DIRTY_COLOR_KEY : DIRTY_LAYER_MODE);
}

void CDisplayObject::CommitDirty()
{
    // Bits not consumed since the last call stay set for the next pass.
    m_dirty &= ~m_consumed;
    m_consumed = 0;
}

void CDisplayObject::ComposeLocal(CMatrix2D& m) const
{
    Translate(m, m_x, m_y);
    Translate(m, m_anchorX, m_anchorY);

    // With an identity m this leaves a = cos, b = -sin, c = sin, d = cos.
    const double radians = static_cast<double>(m_rotation) * 3.14159265358979323846 / 180.0;
    const auto co = static_cast<float>(std::cos(radians));
    const auto si = static_cast<float>(std::sin(radians));
    const float a = m.a, b = m.b, c = m.c, d = m.d;
    m.a = a * co + b * si;
    m.b = b * co - a * si;
    m.c = c * co + d * si;
    m.d = d * co - c * si;
    m.SnapToZero();

    // The x column (a, c) takes the x scale and the y column (b, d) the y scale.
    m.a *= m_xscale;
    m.c *= m_xscale;
    m.b *= m_yscale;
    m.d *= m_yscale;
    m.SnapToZero();
    if (m_reverseX) {
        m.a = -m.a;
        m.c = -m.c;
        m.SnapToZero();
    }
    if (m_reverseY) {
        m.b = -m.b;
        m.d = -m.d;
        m.SnapToZero();
    }
    // Undoing the anchor shift keeps the anchor point fixed under rotation, scale and mirroring.
    Translate(m, -m_anchorX, -m_anchorY);
}

void CDisplayObject::RecomputeWorld()
{
    // Rebuilt from the stored parent each time, never accumulated onto the old world matrix.
    m_world = m_parent;
    ComposeLocal(m_world);
    m_consumed |= DIRTY_TRANSFORM;
}

void CDisplayObject::Update(const CMatrix2D& parent, float parentAlpha, bool draw)
{
    // A zero or negative scale skips everything, consuming nothing, so every pending bit stays
    // set.
    if (m_xscale <= 0.0f || m_yscale <= 0.0f) return;
    int bits = m_dirty;
    // A changed linear part (rotation, scale, shear) also changes the pixels, so it adds
    // DIRTY_APPEARANCE; a pure move adds only DIRTY_TRANSFORM.
    const bool linearMoved = Differs(parent.a, m_parent.a) || Differs(parent.b, m_parent.b) ||
        Differs(parent.c, m_parent.c) || Differs(parent.d, m_parent.d);
    if (linearMoved || Differs(parent.tx, m_parent.tx) || Differs(parent.ty, m_parent.ty)) {
        bits |= DIRTY_TRANSFORM;
        if (linearMoved) bits |= DIRTY_APPEARANCE;
        // Changes below FLT_EPSILON are not stored, so a parent drifting slowly is picked up once
        // its total drift reaches the tolerance.
        m_parent = parent;
    }
    if (bits & DIRTY_TRANSFORM) RecomputeWorld();
    // Consumed before the visibility test, so hiding the object counts as handled by this pass.
    m_consumed |= DIRTY_VISIBILITY;
    if (!m_visible) return;

    const float alpha = m_alpha * parentAlpha;
    if (!draw) {
        // The process pass hands on the bits but consumes nothing beyond transform and visibility.
        OnProcess(m_world, alpha, bits);
        return;
    }
    // Alpha below FLT_EPSILON skips drawing and leaves DIRTY_APPEARANCE pending; alpha and layer
    // mode are consumed either way.
    if (alpha >= FLT_EPSILON) {
        OnDraw(m_world, alpha, bits);
        m_consumed |= DIRTY_APPEARANCE;
    }
    m_consumed |= DIRTY_ALPHA | DIRTY_LAYER_MODE;
}

void CDisplayObject::OnProcess(const CMatrix2D&, float, int) {}
void CDisplayObject::OnDraw(const CMatrix2D&, float, int) {}

void CDisplayObject::ExpandBounds(TRect<float>& bounds, const CMatrix2D& m, bool transformApplied)
{
    const float w = GetWidth();
    const float h = GetHeight();
    // Zero width or height adds nothing, so objects without content never widen the bounds.
    if (w == 0.0f || h == 0.0f) return;
    CMatrix2D transform = m;
    // transformApplied true means m already holds this object's local transform.
    if (!transformApplied) ComposeLocal(transform);
    // The far corners sit at w - 1 and h - 1, the last pixel, while CollectOutline uses w and h.
    const float xs[4] = {0.0f, w - 1.0f, w - 1.0f, 0.0f};
    const float ys[4] = {0.0f, 0.0f, h - 1.0f, h - 1.0f};
    for (int i = 0; i < 4; ++i) {
        const TPoint<float> p = transform.Transform(xs[i], ys[i]);
        if (p.GetX() < bounds.GetLeft()) bounds.SetLeft(p.GetX());
        if (p.GetX() > bounds.GetRight()) bounds.SetRight(p.GetX());
        if (p.GetY() < bounds.GetTop()) bounds.SetTop(p.GetY());
        if (p.GetY() > bounds.GetBottom()) bounds.SetBottom(p.GetY());
    }
}

void CDisplayObject::CollectOutline(TOutlineList& list, const CMatrix2D& m, bool transformApplied)
{
    const float w = GetWidth();
    const float h = GetHeight();
    if (w == 0.0f || h == 0.0f) return;
    CMatrix2D transform = m;
    if (!transformApplied) ComposeLocal(transform);
    list.push_back(RectToPolygon(TRect<float>(0.0f, 0.0f, w, h), transform));
}

} // namespace velisto
