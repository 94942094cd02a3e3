// The backlog's scroll list: layout, culling against the visible area, page layers at both ends, painting.
#include "text/backlog.h"

#include <algorithm>
#include <cmath>

#include <boost/geometry/algorithms/correct.hpp>
#include <boost/geometry/algorithms/envelope.hpp>
#include <boost/geometry/algorithms/intersects.hpp>
#include <boost/geometry/geometries/box.hpp>

namespace velisto {

namespace {

using TBox = boost::geometry::model::box<TOutlinePoint>;

TBox PageBox(const CBackLog::CPage& page)
{
    return TBox(TOutlinePoint(page.box.left, page.box.top), TOutlinePoint(page.box.right, page.box.bottom));
}

CMatrix2D LocalOf(const CDisplayObject& object)
{
    CMatrix2D local;
    object.ComposeLocal(local);
    return local;
}

} // namespace

bool CBackLog::ResetScroll()
{
    if (m_pages.empty()) return true;
    // Layers of the last showing would otherwise stay with their pages for good.
    ReleaseShownLayers();
    ForgetLayout();
    CDisplayObject::SetY(0);
    m_boundLayer.reset();
    return false;
}

void CBackLog::SetY(float v)
{
    if (scrollLimit >= 0 || std::isnan(v)) return;
    const float y = GetY();
    if (v < y) {
        if (v <= scrollLimit) v = scrollLimit;
    } else if (v >= 0) {
        v = 0;
    }
    CDisplayObject::SetY(v);
}

void CBackLog::OnProcess(const CMatrix2D& world, float alpha, int) { ProcessChildren(world, alpha); }

void CBackLog::OnDraw(const CMatrix2D& world, float alpha, int) { PaintChildren(world, alpha); }

// The game area of the screen in list coordinates; empty when there is no screen.
TOutline CBackLog::VisibleArea(const CMatrix2D& world) const
{
    TRect<float> area;
    if (m_callbacks.gameArea) {
        area = m_callbacks.gameArea();
    } else if (m_pageTemplate && m_pageTemplate->GetGraphicsRenderer()) {
        const IGraphicsRenderer& screen = *m_pageTemplate->GetGraphicsRenderer();
        area = TRect<float>(0, 0, static_cast<float>(screen.GetWidth()), static_cast<float>(screen.GetHeight()));
    }
    if (!(area.GetWidth() > 0) || !(area.GetHeight() > 0)) return TOutline();
    TOutline polygon = RectToPolygon(area, CMatrix2D::CreateInverse(world));
    // Screen coordinates run downwards, and a mirrored matrix turns the ring round as well.
    boost::geometry::correct(polygon);
    return polygon;
}

bool CBackLog::PageInView(int index, const TOutline& visible) const
{
    if (visible.outer().empty()) return false;
    return boost::geometry::intersects(PageBox(m_pages[static_cast<std::size_t>(index)]), visible);
}

void CBackLog::LayOut(const CMatrix2D& world, TOutline& visible)
{
    m_listCount = static_cast<int>(m_pages.size());
    const int newest = m_listCount - 1;
    m_firstShown = m_lastShown = newest;
    float y = marginTop;
    for (CPage& page : m_pages) {
        page.listY = y;
        page.box.left = std::min(page.left, page.right);
        page.box.top = std::min(page.top + y, page.bottom + y);
        page.box.right = std::max(page.left, page.right);
        page.box.bottom = std::max(page.top + y, page.bottom + y);
        y += (page.bottom - page.top) + 1 + marginMiddle;
    }
    const float contentHeight = y + marginBottom;
    MakePageLayer(newest);

    float visibleHeight = 0;
    if (!visible.outer().empty()) {
        TBox bounds;
        boost::geometry::envelope(visible, bounds);
        visibleHeight = bounds.max_corner().y() - bounds.min_corner().y() + 1;
    }
    const CMatrix2D before = LocalOf(*this);
    scrollLimit = visibleHeight - contentHeight;
    SetY(scrollLimit);
    // The rest of the pass sees the list where the new position puts it: the world matrix with the
    // old local transform taken off and the new one put on.
    const CMatrix2D moved = CMatrix2D::Multiply(CMatrix2D::CreateInverse(before), LocalOf(*this));
    visible = VisibleArea(CMatrix2D::Multiply(world, moved));
}

void CBackLog::ProcessChildren(const CMatrix2D& world, float alpha)
{
    // The page view owns the shown page while it is open.
    if (m_boundLayer) return;
    if (m_listCount > static_cast<int>(m_pages.size())) {
        ReleaseShownLayers();
        ForgetLayout();
    }
    TOutline visible = VisibleArea(world);
    if (m_firstShown == -1 && m_lastShown == -1) {
        if (m_pages.empty()) return;
        LayOut(world, visible);
    }
    if (m_firstShown < 0 || m_lastShown < m_firstShown) return;

    while (m_firstShown < m_lastShown && !PageInView(m_firstShown, visible)) ReleasePageLayer(m_firstShown++);
    while (m_firstShown < m_lastShown && !PageInView(m_lastShown, visible)) ReleasePageLayer(m_lastShown--);
    if (m_firstShown == m_lastShown && !PageInView(m_firstShown, visible)) {
        for (int i = 0; i < m_listCount; ++i) {
            if (!PageInView(i, visible)) continue;
            ReleasePageLayer(m_firstShown);
            m_firstShown = m_lastShown = i;
            MakePageLayer(i);
            break;
        }
    }
    for (int n = m_firstShown - 1; n >= 0 && PageInView(n, visible); --n) {
        m_firstShown = n;
        MakePageLayer(n);
    }
    for (int m = m_lastShown + 1; m < m_listCount && PageInView(m, visible); ++m) {
        m_lastShown = m;
        MakePageLayer(m);
    }
    // A link handler runs inside a layer's pass: each layer is kept alive for its call, and the
    // range is read again after every call.
    for (int i = m_firstShown; i >= 0 && i <= m_lastShown && i < static_cast<int>(m_pages.size()); ++i) {
        const std::shared_ptr<CLinkableTextLayer> layer = m_pages[static_cast<std::size_t>(i)].pageLayer;
        if (layer) layer->Process(world, alpha);
    }
}

void CBackLog::PaintChildren(const CMatrix2D& world, float alpha)
{
    if (m_firstShown < 0 || m_lastShown < 0 || m_firstShown > m_lastShown) return;
    const int last = std::min(m_lastShown, static_cast<int>(m_pages.size()) - 1);
    for (int i = m_firstShown; i <= last; ++i) {
        const std::shared_ptr<CLinkableTextLayer>& layer = m_pages[static_cast<std::size_t>(i)].pageLayer;
        if (layer) layer->Draw(world, alpha);
    }
}

int CBackLog::GetDirty() const
{
    int bits = CDisplayObject::GetDirty();
    if (HidesContents(*this) || m_firstShown < 0) return bits;
    const int last = std::min(m_lastShown, static_cast<int>(m_pages.size()) - 1);
    for (int i = m_firstShown; i <= last; ++i) {
        const std::shared_ptr<CLinkableTextLayer>& layer = m_pages[static_cast<std::size_t>(i)].pageLayer;
        if (layer) bits |= layer->GetDirty();
    }
    return bits;
}

void CBackLog::CommitDirty()
{
    CDisplayObject::CommitDirty();
    if (m_firstShown < 0) return;
    const int last = std::min(m_lastShown, static_cast<int>(m_pages.size()) - 1);
    for (int i = m_firstShown; i <= last; ++i) {
        const std::shared_ptr<CLinkableTextLayer>& layer = m_pages[static_cast<std::size_t>(i)].pageLayer;
        if (layer) layer->CommitDirty();
    }
}

void CBackLog::MakePageLayer(int index)
{
    if (!m_pageTemplate || index < 0 || index >= static_cast<int>(m_pages.size())) return;
    auto layer = std::dynamic_pointer_cast<CLinkableTextLayer>(m_pageTemplate->Clone(true));
    if (!layer) return;
    const auto at = static_cast<std::size_t>(index);
    CPage& page = m_pages[at];
    page.pageLayer = layer;
    static const TFontStack kNoFonts;
    static const TBlockVector kNoBlocks;
    const TFontStack* fonts = at < m_fontStacks.size() ? &m_fontStacks[at] : &kNoFonts;
    // A page recorded without its fonts would otherwise take the font the message layer had before
    // the game set its own, and stand below its place by that font's top.
    TFontStack pageFont;
    if (fonts->empty() && m_callbacks.pageFont) {
        pageFont.push_back(m_callbacks.pageFont());
        fonts = &pageFont;
    }
    layer->GetProperty().top = 0;
    RenderPage(*fonts, at < m_pageRecords.size() ? m_pageRecords[at] : kNoBlocks, true, layer);
    layer->SetY(page.listY);
}

void CBackLog::ReleasePageLayer(int index)
{
    if (index < 0 || index >= static_cast<int>(m_pages.size())) return;
    m_pages[static_cast<std::size_t>(index)].pageLayer.reset();
    // Whatever the layer covered must be drawn again.
    AddDirty(DIRTY_APPEARANCE);
}

void CBackLog::ReleaseShownLayers()
{
    if (m_boundLayer || m_firstShown < 0) return;
    const int last = std::min(m_lastShown, static_cast<int>(m_pages.size()) - 1);
    for (int i = m_firstShown; i <= last; ++i) ReleasePageLayer(i);
}

void CBackLog::ForgetLayout()
{
    m_firstShown = m_lastShown = -1;
    m_listCount = 0;
    scrollLimit = 0;
}

} // namespace velisto
