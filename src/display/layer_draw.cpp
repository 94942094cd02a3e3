// Per-frame drawing of image layers: rule alpha, resampling into the work surface, and the blend into the target.
#include "display/layer.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "display/pixel_kernels.h"
#include "display/pixel_resample.h"
#include "display/transfer_rect.h"

namespace velisto {

namespace {

using Byte = std::uint8_t;

std::int64_t Fixed(float v) { return static_cast<std::int64_t>(static_cast<double>(v) * 65536.0); }

} // namespace

SLayerExtent LayerExtent(int imageWidth, int imageHeight, const TRect<float>& clip, const CMatrix2D& world)
{
    SLayerExtent e;
    e.hasClip = clip.GetWidth() != 0.0f && clip.GetHeight() != 0.0f;
    e.width = static_cast<float>(imageWidth);
    e.height = static_cast<float>(imageHeight);
    int minX = 0, minY = 0, maxX = imageWidth - 1, maxY = imageHeight - 1;
    if (e.hasClip) {
        e.width = std::min(e.width, clip.GetWidth());
        e.height = std::min(e.height, clip.GetHeight());
        if (clip.GetLeft() > 0.0f) minX = static_cast<int>(clip.GetLeft());
        if (clip.GetTop() > 0.0f) minY = static_cast<int>(clip.GetTop());
        if (clip.GetRight() < static_cast<float>(imageWidth - 1)) maxX = static_cast<int>(clip.GetRight());
        if (clip.GetBottom() < static_cast<float>(imageHeight - 1)) maxY = static_cast<int>(clip.GetBottom());
    }
    e.readable = TRect<int>(minX, minY, maxX - minX + 1, maxY - minY + 1);
    const float w = e.width, h = e.height;
    const TPoint<float> corners[4] = {world.Transform(0.5f, 0.5f), world.Transform(w - 0.5f, 0.5f),
                                      world.Transform(0.5f, h - 0.5f), world.Transform(w - 0.5f, h - 0.5f)};
    float left = corners[0].GetX(), right = left, top = corners[0].GetY(), bottom = top;
    for (const auto& p : corners) {
        left = std::min(left, p.GetX());
        right = std::max(right, p.GetX());
        top = std::min(top, p.GetY());
        bottom = std::max(bottom, p.GetY());
    }
    // Rounded down: a layer less than a pixel past the left or top edge is clipped there, and a later
    // move must not reuse that clipped work (a cast rounds -0.7 up to 0, taking it for unclipped).
    const int l = static_cast<int>(std::floor(left)), t = static_cast<int>(std::floor(top));
    e.destination =
        TRect<int>(l, t, static_cast<int>(std::floor(right)) - l + 1, static_cast<int>(std::floor(bottom)) - t + 1);
    return e;
}

void CLayer::BuildRuleAlpha()
{
    if (!m_mask || m_ruleVague < 0 || !m_renderer) return;
    if (!m_ruleAlpha) m_ruleAlpha = m_renderer->CreateSurface();
    if (!m_ruleAlpha) return;
    const int w = m_mask->GetWidth(), h = m_mask->GetHeight();
    if (m_ruleAlpha->GetWidth() != w || m_ruleAlpha->GetHeight() != h) {
        if (m_ruleAlpha->Create(w, h, ISurface::PIXEL_BITS_A8, 0) &&
            m_ruleAlpha->Create(w, h, ISurface::PIXEL_BITS_A8, 0))
            return;
    }
    const int lo = m_ruleStep - m_ruleVague, hi = m_ruleStep + m_ruleVague;
    const float scale = m_ruleVague > 0 ? 256.0f / static_cast<float>(m_ruleVague * 2) : 0.0f;
    const int outBits = m_ruleAlpha->GetBits();
    if (outBits == ISurface::PIXEL_BITS_BGRX32) return;
    const int outStride = outBits == ISurface::PIXEL_BITS_A8 ? 1 : 4;
    const int outOffset = outStride - 1;
    m_mask->Lock();
    m_ruleAlpha->Lock();
    for (int y = 0; y < h; ++y) {
        const Byte* in = m_mask->GetLine(y);
        Byte* out = m_ruleAlpha->GetLine(y);
        if (!in || !out) return;
        for (int x = 0; x < w; ++x) {
            const int u = in[x];
            int a = 0;
            if (u <= lo)
                a = 255;
            else if (u < hi)
                a = static_cast<int>(std::floor(static_cast<float>(hi - u) * scale));
            out[x * outStride + outOffset] = static_cast<Byte>(a);
        }
    }
}

ISurface* CLayer::MaskSource() const { return m_ruleVague < 0 ? m_mask.get() : m_ruleAlpha.get(); }

void CLayer::DrawTransformed(const CMatrix2D& world, int dirtyBits, bool filter)
{
    if (!m_surface || GetXScale() <= 0.0f || GetYScale() <= 0.0f || !IsVisible()) return;
    if (!m_transformChanged && !(dirtyBits & DIRTY_APPEARANCE)) return;

    const SLayerExtent extent = LayerExtent(m_surface->GetWidth(), m_surface->GetHeight(), GetClip(), world);
    const bool hasClip = extent.hasClip;
    m_destRect = extent.destination;
    const int left = m_destRect.GetLeft(), top = m_destRect.GetTop();
    const int right = m_destRect.GetRight(), bottom = m_destRect.GetBottom();

    const bool reuse = !m_workClipped && !(dirtyBits & DIRTY_APPEARANCE) && m_work;
    m_transformChanged = false;
    if (reuse) return; // a pure move: only destRect changed

    m_workClipped = false;
    if (IsLinearIdentity(world)) {
        if (!hasClip && !m_mask) {
            m_work = m_surface;
            return;
        }
        filter = false;
    }

    ISurface* target = m_renderer ? m_renderer->GetRenderTarget() : nullptr;
    if (!target) return;
    const int tw = target->GetWidth() - 1, th = target->GetHeight() - 1;
    if (right < 0 || bottom < 0 || left > tw || top > th) {
        m_workClipped = true;
        return;
    }
    m_workClipped = left < 0 || top < 0 || right > tw || bottom > th;
    if (left < 0) m_destRect.SetLeft(0);
    if (top < 0) m_destRect.SetTop(0);
    if (right > tw) m_destRect.SetRight(tw);
    if (bottom > th) m_destRect.SetBottom(th);

    // The buffer is reused across rebuilds unless a clone still shows it.
    const long owners = 1 + (m_work == m_workBuffer ? 1 : 0);
    if (!m_workBuffer || m_workBuffer.use_count() > owners) m_workBuffer = std::make_shared<CSurface>();
    const int ww = m_destRect.GetWidth(), wh = m_destRect.GetHeight();
    const auto bits = static_cast<ISurface::PIXEL_BITS>(m_surface->GetBits());
    if ((m_workBuffer->GetWidth() != ww || m_workBuffer->GetHeight() != wh || m_workBuffer->GetBits() != bits) &&
        m_workBuffer->Create(ww, wh, bits, 0)) {
        m_work.reset();
        return;
    }
    m_work = m_workBuffer;
    Resample(*m_workBuffer, left, top, extent.readable, filter);
    // Only an image without alpha is drawn by runs; its work has four bytes a pixel.
    m_workCovered = bits == ISurface::PIXEL_BITS_BGRX32 && !m_mask;
    for (int y = 0; y < wh && m_workCovered; ++y) {
        const std::uint8_t* row = m_workBuffer->GetLine(y);
        for (int x = 0; x < ww && m_workCovered; ++x) m_workCovered = row[x * 4 + 3] != 0;
    }
}

void CLayer::Resample(ISurface& work, int left, int top, const TRect<int>& readable, bool filter)
{
    ISurface& src = *m_surface;
    const int sw = src.GetWidth(), sh = src.GetHeight();
    const int sminX = readable.GetLeft(), sminY = readable.GetTop();
    const int smaxX = readable.GetRight(), smaxY = readable.GetBottom();
    ISurface* mask = m_mask ? MaskSource() : nullptr;
    // A mask or rule alpha that does not cover the image would be read out of bounds: nothing is drawn.
    if (m_mask && (!mask || mask->GetWidth() != sw || mask->GetHeight() != sh || !mask->GetLine(0))) {
        work.Clear();
        return;
    }

    // Filtered, each work pixel samples the image where the transform puts its centre, and bilinear weights
    // count from texel centres, half a texel in from a texel's corner. Unfiltered (an untransformed layer with
    // a clip or mask) is a copy: texel i lands on left + i, as an untransformed layer is drawn, also where the
    // target cuts the work surface's first columns or rows off.
    TPoint<float> start(static_cast<float>(m_destRect.GetLeft() - left) + 0.5f,
                        static_cast<float>(m_destRect.GetTop() - top) + 0.5f);
    if (filter) {
        start = m_inverseWorld.Transform(static_cast<float>(m_destRect.GetLeft()) + 0.5f,
                                         static_cast<float>(m_destRect.GetTop()) + 0.5f);
        start = TPoint<float>(start.GetX() - 0.5f, start.GetY() - 0.5f);
    }
    ResampleWalk walk;
    walk.rowX = Fixed(start.GetX() + static_cast<float>(sminX));
    walk.rowY = Fixed(start.GetY() + static_cast<float>(sminY));
    walk.stepXx = Fixed(m_inverseWorld.a);
    walk.stepXy = Fixed(m_inverseWorld.c);
    walk.stepYx = Fixed(m_inverseWorld.b);
    walk.stepYy = Fixed(m_inverseWorld.d);
    walk.minX = sminX;
    walk.minY = sminY;
    walk.maxX = smaxX;
    walk.maxY = smaxY;
    walk.filter = filter;
    walk.opaque = src.GetBits() == ISurface::PIXEL_BITS_BGRX32;
    ResamplePixels(src, mask, work, walk);
}

void CLayer::OnDraw(const CMatrix2D& world, float alpha, int dirtyBits)
{
    if (!m_surface || !m_renderer) return;
    BuildRuleAlpha();
    DrawTransformed(world, dirtyBits, true);
    ISurface* target = m_renderer->GetRenderTarget();
    if (!target || !m_work) return;
    const TRect<int> bounds(0, 0, target->GetWidth(), target->GetHeight());
    const TRect<int> workSize(0, 0, m_work->GetWidth(), m_work->GetHeight());
    TransferRect t;
    ClipTransferRect(t, m_destRect, bounds, &workSize, nullptr);
    if (!t.valid) return;

    if (m_renderer->GetClearPending() == 1) {
        const bool covers = m_destRect.GetLeft() < 1 && m_destRect.GetTop() < 1 &&
            m_destRect.GetRight() >= target->GetWidth() - 1 && m_destRect.GetBottom() >= target->GetHeight() - 1;
        if (!covers) {
            target->Lock();
            target->Clear();
        }
        CopyPixels(*m_work, *target, t);
        m_renderer->SetClearPending(0);
        return;
    }

    const int constantAlpha = static_cast<int>(std::floor(alpha * 255.0f + 0.5f));
    const int kind = m_mask ? SOURCE_ALPHA : m_surface->GetBits();
    const TPixelKernel kernel = SelectPixelKernel(target->GetBits(), GetLayerMode(), kind, constantAlpha == 255);
    if (!kernel) return;
    const int a = std::clamp(constantAlpha, 0, 255);
    if (kind != SOURCE_OPAQUE || m_work == m_surface || m_workCovered) {
        kernel(*m_work, *target, t, a, m_colorKey);
        return;
    }
    // A resampled image without alpha: the work surface's fourth byte is 255 inside the image and 0 where a
    // rotation or a clip reaches past it, and there nothing is drawn. (A work with no such pixel was found at its
    // rebuild and drawn whole above.)
    m_work->Lock();
    for (int y = 0; y < t.height; ++y) {
        const std::uint8_t* row = m_work->GetLine(t.srcY + y);
        if (!row) continue;
        for (int x = 0; x < t.width;) {
            while (x < t.width && row[(t.srcX + x) * 4 + 3] == 0) ++x;
            const int start = x;
            while (x < t.width && row[(t.srcX + x) * 4 + 3] != 0) ++x;
            if (x == start) continue;
            const TransferRect run{t.srcX + start, t.srcY + y, t.dstX + start, t.dstY + y, x - start, 1, true};
            kernel(*m_work, *target, run, a, m_colorKey);
        }
    }
}

} // namespace velisto
