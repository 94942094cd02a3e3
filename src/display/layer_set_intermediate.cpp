// Intermediate rendering of a container: its children composed into one cached surface, drawn as one layer.
#include "display/layer_set.h"

#include <cmath>

namespace velisto {

namespace {

// A size from floats that a surface can hold; false for NaN, negative or oversized values,
// which only absurd transforms or clips produce.
bool SurfaceSize(float width, float height, int& w, int& h)
{
    const float cw = std::ceil(width);
    const float ch = std::ceil(height);
    if (!(cw >= 0.0f && cw <= ISurface::MAX_DIMENSION && ch >= 0.0f && ch <= ISurface::MAX_DIMENSION)) return false;
    w = static_cast<int>(cw);
    h = static_cast<int>(ch);
    return true;
}

} // namespace

void CLayerSet::DrawIntermediate(const CMatrix2D& m, float alpha)
{
    const bool work = m_workPass;
    IDisplayObject& page = work ? *GetWorkPage() : *m_pageObject[m_displayedPage];
    const int bit = work ? REDRAW_WORK : REDRAW_DISPLAYED;
    std::shared_ptr<ILayer> target = work ? m_workIntermediate : m_intermediate;
    const bool stale = (m_redrawFlags & bit) || (page.GetDirty() & DIRTY_APPEARANCE) ||
                       (target && target->GetDirty() != 0) || HasDirtyChild(work);
    if (stale) {
        m_redrawFlags &= ~bit;
        if (!work && m_displayedChildren == m_workChildren) m_redrawFlags &= ~REDRAW_WORK;

        float ox = 0.0f, oy = 0.0f;
        int w = 0, h = 0;
        const TRect<float>& clip = page.GetClip();
        const bool clipped = clip.GetWidth() > 0.0f && clip.GetHeight() > 0.0f;
        bool sized;
        if (m_mask) {
            w = m_mask->GetWidth();
            h = m_mask->GetHeight();
            sized = true;
        } else if (clipped) {
            ox = clip.GetLeft();
            oy = clip.GetTop();
            sized = SurfaceSize(clip.GetWidth(), clip.GetHeight(), w, h);
        } else {
            TRect<float> bounds;
            if (work) ExpandWorkPageBounds(bounds, CMatrix2D(), true);
            else ExpandBounds(bounds, CMatrix2D(), true);
            ox = bounds.GetLeft();
            oy = bounds.GetTop();
            sized = SurfaceSize(bounds.GetWidth(), bounds.GetHeight(), w, h);
        }
        if (!sized) return;

        if (work && m_workIntermediate == m_intermediate && m_renderer) {
            m_workIntermediate = m_renderer->CreateLayer();
            target = m_workIntermediate;
        }
        if (!target || !m_renderer) return;
        std::shared_ptr<ISurface> surface = target->GetSurface();
        const bool reuse = surface && (m_mask ? surface->GetWidth() == w && surface->GetHeight() == h
                                              : surface->GetWidth() >= w && surface->GetHeight() >= h);
        if (!reuse) {
            surface = m_renderer->CreateSurface();
            const auto bits = static_cast<ISurface::PIXEL_BITS>(m_intermediateFormat);
            if (!surface || (surface->Create(w, h, bits, ISurface::SURFACE_RENDER_TARGET) &&
                             surface->Create(w, h, bits, 0))) {
                // Nothing this frame; the next one tries again.
                m_redrawFlags |= bit;
                return;
            }
            target->SetSurface(surface);
        }

        ISurface* savedTarget = m_renderer->GetRenderTarget();
        const int savedClear = m_renderer->GetClearPending();
        m_renderer->SetRenderTarget(surface.get());
        m_renderer->SetClearPending(1);
        const CMatrix2D origin(1.0f, 0.0f, -ox, 0.0f, 1.0f, -oy);
        for (auto& child : PassChildren()) {
            if (work) child.second->DrawWorkPage(origin, 1.0f);
            else child.second->Draw(origin, 1.0f);
        }
        surface->Lock();
        // Children that drew nothing must not leave the previous image behind.
        if (m_renderer->GetClearPending() != 0) surface->Clear();
        surface->PadEdges();
        m_renderer->SetRenderTarget(savedTarget);
        m_renderer->SetClearPending(savedClear);

        if (clipped) {
            target->SetX(0.0f);
            target->SetY(0.0f);
            target->SetClip(m_mask ? clip : TRect<float>(0.0f, 0.0f, clip.GetWidth(), clip.GetHeight()));
        } else {
            target->SetX(ox);
            target->SetY(oy);
            target->SetClip(TRect<float>());
        }
        target->SetMask(m_mask);
    }
    if (!target) return;
    target->SetLayerMode(page.GetLayerMode());
    target->SetNegative(page.GetNegative());
    target->SetGrayscale(page.GetGrayscale());
    target->SetColorMultiply(page.GetColorMultiply());
    target->Draw(m, alpha);
}

} // namespace velisto
