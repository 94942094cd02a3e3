// Image layers: properties, cloning, the hit test, pointer events and dragging.
#include "display/layer.h"

#include <algorithm>

#include "framework/input.h"

namespace velisto {

namespace {

// Guards every index into the handler and enabled arrays: an out-of-range type reads as no handler
// and disabled, and writes with it are dropped.
bool IsValidEvent(int type) { return type >= 0 && type < ILayer::EVENT_COUNT; }

// OnProcess treats an all-zero drag area as no bounds, so the dragged position is left unclamped.
bool IsAllZero(const TRect<float>& r)
{
    return r.GetLeft() == 0.0f && r.GetTop() == 0.0f && r.GetRight() == 0.0f && r.GetBottom() == 0.0f;
}

} // namespace

// With a null renderer the layer still takes events, but OnDraw and BuildRuleAlpha do nothing.
CLayer::CLayer(std::shared_ptr<IGraphicsRenderer> renderer) : m_renderer(std::move(renderer)) {}

// A layer's own input wins; otherwise the current input is used, and that may be null, so every
// caller checks it.
CInputBase* CLayer::Input() const { return m_input ? m_input : CInputBase::GetCurrent(); }

void CLayer::GetRule(int& vague, int& step)
{
    vague = m_ruleVague;
    step = m_ruleStep;
}

ILayer::THandler CLayer::GetEventHandler(int type) { return IsValidEvent(type) ? m_handlers[type] : THandler(); }

bool CLayer::IsEventEnabled(int type) { return IsValidEvent(type) && m_enabled[type]; }

// In layer mode 3 the colour key is marked dirty too. The mask and work are dropped because both
// were sized or resampled for the previous surface, so a mask has to be set again after each new
// surface.
void CLayer::SetSurface(std::shared_ptr<ISurface> surface)
{
    AddDirty(GetLayerMode() == 3 ? DIRTY_APPEARANCE | DIRTY_COLOR_KEY : DIRTY_APPEARANCE);
    m_surface = std::move(surface);
    m_mask.reset();
    m_work.reset();
}

void CLayer::SetMask(std::shared_ptr<ISurface> mask)
{
    if (!mask) {
        m_mask.reset();
        AddDirty(DIRTY_APPEARANCE);
        return;
    }
    // With no surface yet, a mask is ignored rather than kept for later: set the surface first.
    if (!m_surface) return;
    const int bits = m_surface->GetBits();
    if (bits != ISurface::PIXEL_BITS_BGRX32 && bits != ISurface::PIXEL_BITS_BGRA32) return;
    if (!TakesMaskBits(mask->GetBits())) return;
    if (mask->GetWidth() != m_surface->GetWidth() || mask->GetHeight() != m_surface->GetHeight()) return;
    AddDirty(DIRTY_APPEARANCE);
    m_mask = std::move(mask);
}

// Only a real change marks the layer dirty, so setting the same key each frame forces no rebuild.
void CLayer::SetColorKey(int rgb)
{
    if (rgb == m_colorKey) return;
    AddDirty(DIRTY_COLOR_KEY);
    m_colorKey = rgb;
}

// A negative vague turns the rule off: MaskSource then reads the raw mask instead of the rule
// alpha.
void CLayer::SetRule(int vague, int step)
{
    if (vague == m_ruleVague && step == m_ruleStep) return;
    AddDirty(DIRTY_APPEARANCE);
    m_ruleVague = vague;
    m_ruleStep = step;
}

void CLayer::SetEventHandler(int type, THandler handler)
{
    if (type == EVENT_ROLLOUT) {
        SetRolloutHandler(std::move(handler));
        return;
    }
    if (IsValidEvent(type)) m_handlers[type] = std::move(handler);
}

void CLayer::SetRolloutHandler(THandler handler)
{
    // A layer already under the pointer must not report a rollout for a rollover it never saw.
    const bool none = std::all_of(m_handlers.begin(), m_handlers.end(), [](const THandler& h) { return h.empty(); });
    // With no handler at all, OnProcess returns early for a non-draggable layer and m_hovered goes
    // stale, so it is refreshed here from the current pointer.
    if (IsVisible() && !m_draggable && none) m_hovered = HitTest();
    m_handlers[EVENT_ROLLOUT] = std::move(handler);
}

void CLayer::SetEventEnabled(int type, bool enabled)
{
    if (IsValidEvent(type)) m_enabled[type] = enabled;
}

void CLayer::Raise(int type)
{
    if (!Armed(type)) return;
    // Null when the layer is not owned by a shared_ptr; the handler still runs, just without the
    // extra reference.
    const std::shared_ptr<CLayer> keepAlive = weak_from_this().lock();
    const THandler handler = m_handlers[type];
    handler();
}

void CLayer::BeginDrag()
{
    if (!m_draggable) return;
    Raise(EVENT_DRAGIN);
    CInputBase* input = Input();
    // Recorded after DRAGIN, so a handler that moves the layer sets the start position. Without
    // input the start pointer is (0,0), which is not the (-1,-1) idle mark, so a drag is still
    // under way.
    m_dragStartPointer = input ? input->GetCursor() : TPoint<float>(0.0f, 0.0f);
    m_dragStartPosition = TPoint<float>(GetX(), GetY());
}

std::shared_ptr<IDisplayObject> CLayer::Clone(bool copyState) const
{
    // Without copyState the copy shares only the renderer and keeps default state.
    auto copy = std::make_shared<CLayer>(m_renderer);
    if (copyState) copy->CopyFrom(*this);
    return copy;
}

void CLayer::CopyFrom(const CLayer& other)
{
    CopyState(other);
    m_input = other.m_input;
    m_surface = other.m_surface;
    m_mask = other.m_mask;
    m_ruleAlpha = other.m_ruleAlpha;
    m_colorKey = other.m_colorKey;
    m_ruleVague = other.m_ruleVague;
    m_ruleStep = other.m_ruleStep;
    m_clickThreshold = other.m_clickThreshold;
    m_draggable = other.m_draggable;
    m_dragArea = other.m_dragArea;
    m_handlers = other.m_handlers;
    m_enabled = other.m_enabled;
    m_hovered = other.m_hovered;
    m_dragStartPointer = other.m_dragStartPointer;
    m_dragStartPosition = other.m_dragStartPosition;
    m_inverseWorld = other.m_inverseWorld;
    m_destRect = other.m_destRect;
    // m_workBuffer is not copied. If the original's m_work is its buffer, the clone's share raises
    // use_count above the two owners DrawTransformed allows, so the original allocates a fresh
    // buffer instead of overwriting what the clone shows.
    m_work = other.m_work; // the buffer stays the original's: the clone resamples into one of its own
    m_transformChanged = other.m_transformChanged;
    m_workClipped = other.m_workClipped;
    m_workCovered = other.m_workCovered;
}

float CLayer::GetWidth() const
{
    if (!m_surface) return 0.0f;
    const float clip = GetClip().GetWidth();
    // A zero clip width means no clip; a non-zero one wins even when wider than the surface:
    // surface 640, clip 100 gives 100.
    return clip != 0.0f ? clip : static_cast<float>(m_surface->GetWidth());
}

float CLayer::GetHeight() const
{
    if (!m_surface) return 0.0f;
    const float clip = GetClip().GetHeight();
    return clip != 0.0f ? clip : static_cast<float>(m_surface->GetHeight());
}

// Inclusive last pixel: x 10 and width 100 give a right of 109.
float CLayer::GetRight() const { return m_surface ? GetX() + GetWidth() - 1.0f : 0.0f; }
float CLayer::GetBottom() const { return m_surface ? GetY() + GetHeight() - 1.0f : 0.0f; }

void CLayer::RecomputeWorld()
{
    CDisplayObject::RecomputeWorld();
    // The inverse is cached for HitTest and Resample, and the flag makes DrawTransformed rebuild
    // or reposition the work.
    m_inverseWorld = CMatrix2D::CreateInverse(GetWorld());
    m_transformChanged = true;
}

bool CLayer::HitTest()
{
    CInputBase* input = Input();
    if (!input || !m_surface) return false;
    const TPoint<int> p = input->GetCursorInt();
    const TPoint<float> local =
        m_inverseWorld.Transform(static_cast<float>(p.GetX()) + 0.5f, static_cast<float>(p.GetY()) + 0.5f);
    const float lx = local.GetX(), ly = local.GetY();
    // Written as !(lx >= 0) so that NaN from a singular inverse also misses.
    if (!(lx >= 0.0f) || !(ly >= 0.0f) || lx >= GetWidth() || ly >= GetHeight()) return false;
    // The clip's left and top shift layer coordinates into surface coordinates.
    const float fx = GetClip().GetLeft() + lx, fy = GetClip().GetTop() + ly;
    if (!(fx >= 0.0f) || !(fy >= 0.0f)) return false;
    if (fx >= static_cast<float>(m_surface->GetWidth()) || fy >= static_cast<float>(m_surface->GetHeight()))
        return false;
    // Threshold 0 hits anywhere inside the bounds. Otherwise the top byte is compared: threshold
    // 128 hits on 0x80FFFFFF.
    if (m_clickThreshold == 0) return true;
    m_surface->Lock();
    const auto pixel =
        static_cast<std::uint32_t>(m_surface->GetPixel(TPoint<int>(static_cast<int>(fx), static_cast<int>(fy))));
    return static_cast<int>(pixel >> 24) >= m_clickThreshold;
}

void CLayer::OnProcess(const CMatrix2D&, float, int)
{
    if (!m_draggable && !Armed(EVENT_CLICK) && !Armed(EVENT_ROLLOVER) && !Armed(EVENT_ROLLOUT)) return;
    CInputBase* input = Input();
    if (!input) return;
    // Handlers may drop the last reference to this layer; it lives until the pass is done with it.
    const std::shared_ptr<CLayer> keepAlive = weak_from_this().lock();

    const bool hit = HitTest();
    if (hit && !m_draggable && Armed(EVENT_CLICK) && input->IsClicked(KEY_LEFT_BUTTON)) Raise(EVENT_CLICK);
    if (hit && !m_hovered) Raise(EVENT_ROLLOVER);
    if (!hit && m_hovered) Raise(EVENT_ROLLOUT);

    if (m_draggable) {
        // (-1,-1) marks that no drag is under way.
        const bool dragging = m_dragStartPointer.GetX() != -1.0f || m_dragStartPointer.GetY() != -1.0f;
        if (dragging) {
            const TPoint<float> q = input->GetCursor();
            float nx = q.GetX() - m_dragStartPointer.GetX() + m_dragStartPosition.GetX();
            float ny = q.GetY() - m_dragStartPointer.GetY() + m_dragStartPosition.GetY();
            // Clamps the layer's new position, not the cursor.
            if (!IsAllZero(m_dragArea)) {
                nx = std::min(std::max(nx, m_dragArea.GetLeft()), m_dragArea.GetRight());
                ny = std::min(std::max(ny, m_dragArea.GetTop()), m_dragArea.GetBottom());
            }
            // The new position raises the transform bit, so the drawing pass recomputes the world.
            SetX(nx);
            SetY(ny);
            // The position is set before DRAGOUT, so the handler sees where the drag ended.
            if (!input->IsDown(KEY_LEFT_BUTTON)) {
                Raise(EVENT_DRAGOUT);
                m_dragStartPointer = TPoint<float>(-1.0f, -1.0f);
            } else {
                Raise(EVENT_DRAG);
            }
        } else if (hit && input->IsPressed(KEY_LEFT_BUTTON)) {
            // The layer starts moving on the next pass, when the drag is seen as under way.
            BeginDrag();
        }
    }
    // Updated last, so each rollover and rollout fires once per transition.
    m_hovered = hit;
}

} // namespace velisto
