// The stage's screen work: fitting the logical screen into the window, transitions, capture and snapshots.
#include "stage/stage.h"

#include <cmath>

#include "display/gdi_renderer.h"
#include "display/gpu_renderer.h"
#include "display/surface_resample.h"
#include "framework/input.h"
#include "framework/window.h"

namespace velisto {

namespace {

// Sizes the surface as BGRX and fills every pixel with opaque black; when Create reports failure
// (non-zero) the surface comes back unfilled.
std::shared_ptr<ISurface> OpaqueBlack(const std::shared_ptr<ISurface>& surface, int width, int height)
{
    if (surface->Create(width, height, ISurface::PIXEL_BITS_BGRX32, 0)) return surface;
    surface->Lock();
    surface->Fill(static_cast<int>(0xff000000u));
    return surface;
}

} // namespace

// Scale, offsets and matrix are reset before the size check, so a zero-sized screen or renderer
// leaves the identity fit and changes nothing else.
void CStage::UpdateScreenFit()
{
    const float W = static_cast<float>(m_renderer->GetWidth());
    const float H = static_cast<float>(m_renderer->GetHeight());
    const float w = static_cast<float>(m_width);
    const float h = static_cast<float>(m_height);
    CInputBase* input = CInputBase::GetCurrent();
    m_frameRequested = true;
    m_screenMatrix = CMatrix2D();
    m_scale = 1.0f;
    m_offsetX = m_offsetY = 0.0f;
    if (w <= 0.0f || h <= 0.0f || W <= 0.0f || H <= 0.0f) return;
    const float rx = W / w;
    const float ry = H / h;
    // An exact 1:1 fit has no bars and maps input one to one; the side surface is left as it was.
    if (rx == 1.0f && ry == 1.0f) {
        m_sideLayer1->SetVisible(false);
        m_sideLayer2->SetVisible(false);
        if (input) {
            input->SetScale(1.0f);
            input->SetOffset(0.0f, 0.0f);
        }
        return;
    }
    // V: bars (or the crop) above and below; H: left and right.
    const bool caseV = m_sideCut ? rx > ry : ry > rx;
    const bool caseH = m_sideCut ? ry > rx : rx > ry;
    // Input maps window pixels back to logical ones, so it takes the inverse of the scale chosen
    // below: 600/1080 in the example.
    float inputScale = h / H;
    if (caseV) {
        m_scale = rx;
        m_offsetY = (H - h * rx) * 0.5f;
        inputScale = w / W;
        if (!m_sideCut) {
            // One surface serves both bars, its thickness being the offset rounded to whole
            // pixels. The second layer goes to the far edge by that thickness, for example x 1680
            // for a 240-pixel bar.
            OpaqueBlack(m_sideSurface, static_cast<int>(W), static_cast<int>(std::floor(m_offsetY + 0.5f)));
            m_sideLayer2->SetX(0.0f);
            m_sideLayer2->SetY(H - static_cast<float>(m_sideSurface->GetHeight()));
        }
    } else if (caseH) {
        m_scale = ry;
        m_offsetX = (W - w * ry) * 0.5f;
        if (!m_sideCut) {
            OpaqueBlack(m_sideSurface, static_cast<int>(std::floor(m_offsetX + 0.5f)), static_cast<int>(H));
            m_sideLayer2->SetX(W - static_cast<float>(m_sideSurface->GetWidth()));
            m_sideLayer2->SetY(0.0f);
        }
    } else {
        // Equal ratios other than 1 give a uniform scale with no offsets and no bars.
        m_scale = ry;
    }
    m_screenMatrix = CMatrix2D(m_scale, 0.0f, m_offsetX, 0.0f, m_scale, m_offsetY);
    m_screenMatrix.SnapToZero();
    const bool bars = !m_sideCut && rx != ry;
    m_sideLayer1->SetVisible(bars);
    m_sideLayer2->SetVisible(bars);
    // The side layers hold the surface already; tell them its pixels changed.
    m_sideLayer1->SetSurface(m_sideSurface);
    m_sideLayer2->SetSurface(m_sideSurface);
    if (bars && m_sidePicture) TileSurface(*m_sideSurface, *m_sidePicture);
    if (input) {
        input->SetScale(inputScale);
        input->SetOffset(m_offsetX, m_offsetY);
    }
}

// With side cut the offsets are negative and the area reaches past the renderer: 1920x1080 cropped
// at offsetY -180 gives (0, -180, 1920, 1440).
TRect<float> CStage::GetGameArea() const
{
    const float width = static_cast<float>(m_renderer->GetWidth());
    const float height = static_cast<float>(m_renderer->GetHeight());
    return TRect<float>(m_offsetX, m_offsetY, width - 2.0f * m_offsetX, height - 2.0f * m_offsetY);
}

void CStage::OnResize()
{
    // The software screen is as large as the client area: rebuild it at the new size.
    if (m_software && m_window.GetHandle()) {
        if (auto* gdi = dynamic_cast<CGdiRenderer*>(m_renderer.get())) (void)gdi->Init(m_window.GetHandle());
        m_clearFrames = 2;
    } else if (auto* gpu = dynamic_cast<CGpuRenderer*>(m_renderer.get())) {
        // A failed resize keeps the old screen; the next size change tries again.
        if (!gpu->Resize(m_window.GetHandle())) m_clearFrames = 2;
    }
    // A transition under way must draw its work page again at the new size, even when nothing is
    // dirty.
    if (m_transitionState != TRANSITION_NONE) m_captureNeeded = true;
    UpdateScreenFit();
}

void CStage::BeginFade()
{
    m_transitionState = TRANSITION_FADE;
    // Alpha 0 keeps the transition layer invisible at first, so the old picture shows until the
    // caller's tween raises it.
    m_transitionLayer->SetAlpha(0.0f);
}

void CStage::BeginRule(const std::shared_ptr<ISurface>& rule, int vague)
{
    // A rule of exactly the logical size is used as given. A rule of another size is tiled into
    // the stage's own 8-bit mask, which is recreated only when its size differs. A null rule keeps
    // the last mask.
    if (rule && rule->GetWidth() == m_width && rule->GetHeight() == m_height) {
        m_ruleSurface = rule;
    } else if (rule) {
        if (m_ruleSurface->GetWidth() != m_width || m_ruleSurface->GetHeight() != m_height)
            (void)m_ruleSurface->Create(m_width, m_height, ISurface::PIXEL_BITS_A8, 0);
        TileSurface(*m_ruleSurface, *rule);
    }
    m_transitionState = TRANSITION_RULE;
    m_ruleVague = vague;
    // The step starts at -vague, so the caller's tween covers vague + 255 + vague steps, for
    // example -32 to 287 for vague 32.
    m_ruleStep = -vague;
}

void CStage::DrawTransition()
{
    m_root->Draw(m_screenMatrix, 1.0f);
    // The work page is drawn into the transition layer only after a new transition, a resize or a
    // change. It uses the window matrix and a cleared target, and the render target then goes back
    // to the screen.
    if (m_captureNeeded || m_root->GetWorkPage()->GetDirty() != 0 || m_root->HasDirtyChild(true)) {
        m_captureNeeded = false;
        m_renderer->SetRenderTarget(m_transitionLayer->GetSurface().get());
        m_renderer->SetClearPending(1);
        m_root->DrawWorkPage(m_windowMatrix, 1.0f);
        m_renderer->SetRenderTarget(nullptr);
    }
    m_root->CommitDirty();
    if (m_transitionState == TRANSITION_RULE) {
        m_transitionLayer->SetMask(m_ruleSurface);
        m_transitionLayer->SetRule(m_ruleVague, m_ruleStep);
    }
    // Drawn last, so the transition layer covers the root, masked by the rule when one runs.
    m_transitionLayer->Draw(m_screenMatrix, 1.0f);
}

void CStage::EndTransition()
{
    if (m_transitionState == TRANSITION_RULE) {
        m_transitionLayer->SetMask(nullptr);
        m_transitionLayer->SetRule(-1, 0);
    }
    m_transitionState = TRANSITION_NONE;
    // The next transition must capture the work page afresh. Power saving is set to 2 so that the
    // committed page reaches the screen.
    m_captureNeeded = true;
    m_root->CommitWorkPage();
    m_frameRequested = true;
    if (m_powerSaving != 0) m_powerSaving = 2;
}

void CStage::CaptureScreen()
{
    // The scene as it stands now, not as the last frame drew it: a loaded machine skips the drawing of
    // late frames, and the tags of this frame may have changed the scene since. Nothing is drawn again
    // when nothing changed.
    Render();
    std::shared_ptr<ISurface> capture = m_captureSurface;
    m_renderer->ReadBack(capture);
    // The offsets are kept with the capture, so TakeSnapshot leaves out the bars the capture had
    // even if the fit changes later.
    m_captureOffsetX = m_offsetX;
    m_captureOffsetY = m_offsetY;
}

std::shared_ptr<CSurface> CStage::TakeSnapshot(int width, int height)
{
    const int captureWidth = m_captureSurface->GetWidth();
    const int captureHeight = m_captureSurface->GetHeight();
    // No capture yet, or a zero-sized one, gives an empty result.
    if (captureWidth < 1 || captureHeight < 1) return nullptr;
    auto snapshot = std::make_shared<CSurface>();
    if (snapshot->Create(width, height, ISurface::PIXEL_BITS_BGRX32, 0)) return nullptr;
    // Only the game area of the capture is resampled: 1920x1080 with offsetX 240 reads (240, 0,
    // 1440, 1080) into width x height.
    ResampleSurface(
        width, height, m_captureOffsetX, m_captureOffsetY, static_cast<float>(captureWidth) - 2.0f * m_captureOffsetX,
        static_cast<float>(captureHeight) - 2.0f * m_captureOffsetY, 0.0f, 0.0f, *m_captureSurface, *snapshot);
    return snapshot;
}

} // namespace velisto
