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
    const IDisplayObject& page = m_workPass ? *GetWorkPage() : *m_pageObject[m_displayedPage];
    const int bit = m_workPass ? REDRAW_WORK : REDRAW_DISPLAYED;
    std::shared_ptr<ILayer> target = m_workPass ? m_workIntermediate : m_intermediate;
    if (IsIntermediateStale(page, target.get(), bit) && RedrawIntermediate(page, bit, target)) return;
    if (!target) return;
    DrawIntermediateImage(page, *target, m, alpha);
}

bool CLayerSet::IsIntermediateStale(const IDisplayObject& page, const ILayer* target, int bit)
{
    return (m_redrawFlags & bit) || (page.GetDirty() & DIRTY_APPEARANCE) || (target && target->GetDirty() != 0) ||
        HasDirtyChild(m_workPass);
}

bool CLayerSet::RedrawIntermediate(const IDisplayObject& page, int bit, std::shared_ptr<ILayer>& target)
{
    m_redrawFlags &= ~bit;
    if (!m_workPass && m_displayedChildren == m_workChildren) m_redrawFlags &= ~REDRAW_WORK;
    TIntermediateArea area;
    if (!MeasureIntermediate(page, area)) return true;
    if (m_workPass && m_workIntermediate == m_intermediate && m_renderer) {
        // The work page gets an image of its own; the displayed one stays as it is.
        m_workIntermediate = m_renderer->CreateLayer();
        target = m_workIntermediate;
    }
    if (!target || !m_renderer) return true;
    const std::shared_ptr<ISurface> surface = IntermediateSurface(*target, area);
    if (!surface) {
        // Nothing this frame; the next one tries again.
        m_redrawFlags |= bit;
        return true;
    }
    DrawChildrenInto(*surface, area);
    PlaceIntermediate(page, *target, area);
    return false;
}

// A mask sets the size; else the clip, or else the children's bounds, sets the area.
bool CLayerSet::MeasureIntermediate(const IDisplayObject& page, TIntermediateArea& area)
{
    const TRect<float>& clip = page.GetClip();
    area.clipped = clip.GetWidth() > 0.0f && clip.GetHeight() > 0.0f;
    if (m_mask) {
        area.width = m_mask->GetWidth();
        area.height = m_mask->GetHeight();
        return true;
    }
    TRect<float> bounds;
    if (area.clipped)
        bounds = clip;
    else if (m_workPass)
        ExpandWorkPageBounds(bounds, CMatrix2D(), true);
    else
        ExpandBounds(bounds, CMatrix2D(), true);
    area.x = bounds.GetLeft();
    area.y = bounds.GetTop();
    return SurfaceSize(bounds.GetWidth(), bounds.GetHeight(), area.width, area.height);
}

std::shared_ptr<ISurface> CLayerSet::IntermediateSurface(ILayer& target, const TIntermediateArea& area)
{
    const int w = area.width;
    const int h = area.height;
    std::shared_ptr<ISurface> surface = target.GetSurface();
    // A masked image must match its mask; any other may be larger than it needs.
    if (surface &&
        (m_mask ? surface->GetWidth() == w && surface->GetHeight() == h
                : surface->GetWidth() >= w && surface->GetHeight() >= h)) {
        return surface;
    }
    surface = m_renderer->CreateSurface();
    const auto bits = static_cast<ISurface::PIXEL_BITS>(m_intermediateFormat);
    if (!surface || (surface->Create(w, h, bits, ISurface::SURFACE_RENDER_TARGET) && surface->Create(w, h, bits, 0))) {
        return nullptr;
    }
    target.SetSurface(surface);
    return surface;
}

void CLayerSet::DrawChildrenInto(ISurface& surface, const TIntermediateArea& area)
{
    ISurface* savedTarget = m_renderer->GetRenderTarget();
    const int savedClear = m_renderer->GetClearPending();
    m_renderer->SetRenderTarget(&surface);
    m_renderer->SetClearPending(1);
    const bool work = m_workPass;
    const CMatrix2D origin(1.0f, 0.0f, -area.x, 0.0f, 1.0f, -area.y);
    for (auto& child : PassChildren()) {
        if (work)
            child.second->DrawWorkPage(origin, 1.0f);
        else
            child.second->Draw(origin, 1.0f);
    }
    surface.Lock();
    // Children that drew nothing must not leave the previous image behind.
    if (m_renderer->GetClearPending() != 0) surface.Clear();
    surface.PadEdges();
    m_renderer->SetRenderTarget(savedTarget);
    m_renderer->SetClearPending(savedClear);
}

// A clipped image is drawn from the set's origin: a mask's clip stands as given, any other moves
// with the image.
void CLayerSet::PlaceIntermediate(const IDisplayObject& page, ILayer& target, const TIntermediateArea& area)
{
    if (area.clipped) {
        const TRect<float>& clip = page.GetClip();
        target.SetX(0.0f);
        target.SetY(0.0f);
        target.SetClip(m_mask ? clip : TRect<float>(0.0f, 0.0f, clip.GetWidth(), clip.GetHeight()));
    } else {
        target.SetX(area.x);
        target.SetY(area.y);
        target.SetClip(TRect<float>());
    }
    target.SetMask(m_mask);
}

// The cached image takes the page's look.
void CLayerSet::DrawIntermediateImage(const IDisplayObject& page, ILayer& target, const CMatrix2D& m, float alpha)
{
    target.SetLayerMode(page.GetLayerMode());
    target.SetNegative(page.GetNegative());
    target.SetGrayscale(page.GetGrayscale());
    target.SetColorMultiply(page.GetColorMultiply());
    target.Draw(m, alpha);
}

} // namespace velisto
