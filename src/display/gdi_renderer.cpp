// The software renderer: screen surface, render target, read-back and presenting.
#include "display/gdi_renderer.h"

#include "display/layer.h"
#include "display/pixel_kernels.h"
#include "display/transfer_rect.h"

namespace velisto {

// An empty 0 x 0 screen in the 32-bit layout, so the renderer has a surface before any Init; the
// result of Create is discarded.
CGdiRenderer::CGdiRenderer() { (void)CSurface::Create(0, 0, PIXEL_BITS_BGRX32, 0); }

bool CGdiRenderer::Init(platform::WindowHandle window)
{
    return InitPresenter(platform::CreateScreenPresenter(window));
}

bool CGdiRenderer::InitPresenter(std::shared_ptr<platform::IScreenPresenter> presenter)
{
    (void)CSurface::Create(0, 0, PIXEL_BITS_BGRX32, 0);
    m_presenter = std::move(presenter);
    if (!m_presenter) return true;
    int width = 0, height = 0;
    m_presenter->GetClientSize(width, height);
    // A zero client size gets one more measurement, and only for a minimized window, which is
    // restored first; any other empty size returns before a surface is made and leaves the 0 x 0
    // screen.
    if (width < 1 || height < 1) {
        if (!m_presenter->IsMinimized()) return true;
        m_presenter->Restore();
        m_presenter->GetClientSize(width, height);
        if (width < 1 || height < 1) return true;
    }
    // Create reports failure with true; a screen that was made is cleared before use and false
    // reports success.
    if (CSurface::Create(width, height, PIXEL_BITS_BGRX32, 0)) return true;
    CSurface::Clear();
    return false;
}

bool CGdiRenderer::InitOffscreen(int width, int height)
{
    m_presenter.reset();
    // Offscreen drops any presenter, so PresentRect and PresentAll show nothing; a side below 1 is
    // reported like a failed Create.
    if (width < 1 || height < 1 || CSurface::Create(width, height, PIXEL_BITS_BGRX32, 0)) return true;
    CSurface::Clear();
    return false;
}

void CGdiRenderer::ReadBack(std::shared_ptr<ISurface>& out)
{
    if (!out) out = std::make_shared<CSurface>();
    // If out cannot be made at the screen's size, nothing is copied into it.
    if (out->Create(GetWidth(), GetHeight(), PIXEL_BITS_BGRX32, 0)) return;
    CopyPixels(*this, *out, TransferRect{0, 0, 0, 0, GetWidth(), GetHeight(), true});
}

std::shared_ptr<ILayer> CGdiRenderer::CreateLayer()
{
    std::shared_ptr<CGdiRenderer> self = weak_from_this().lock();
    if (!self) return nullptr; // a renderer not held by a shared pointer cannot lend itself to layers
    return std::make_shared<CLayer>(self);
}

std::shared_ptr<ISurface> CGdiRenderer::CreateSurface() { return std::make_shared<CSurface>(); }

bool CGdiRenderer::PresentRect(const TRect<int>& a, const TRect<int>& b)
{
    const TRect<int> screen(0, 0, GetWidth(), GetHeight());
    TransferRect t;
    // Narrows the transfer to the screen on both sides, with b as the source and a as the
    // destination as the header states; t.valid is false when nothing is left.
    ClipTransferRect(t, screen, screen, &b, &a);
    if (!t.valid) return true;
    // Without a presenter the clipped part still counts as shown and false is returned.
    if (m_presenter) m_presenter->Present(GetLine(0), GetPitch(), t.srcX, t.srcY, t.dstX, t.dstY, t.width, t.height);
    return false;
}

void CGdiRenderer::PresentAll()
{
    // Skipped without a presenter or when row 0 of the screen is null.
    if (m_presenter && GetLine(0)) m_presenter->Present(GetLine(0), GetPitch(), 0, 0, 0, 0, GetWidth(), GetHeight());
}

} // namespace velisto
