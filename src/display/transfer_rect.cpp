// Clipping of a source rectangle placed on a destination.
#include "display/transfer_rect.h"

namespace velisto {

namespace {

// False when the clip leaves nothing of r.
bool ApplyClip(TRect<int>& r, const TRect<int>& clip)
{
    if (clip.GetLeft() >= r.GetWidth() || clip.GetTop() >= r.GetHeight() || clip.GetRight() < 0 || clip.GetBottom() < 0)
        return false;
    // A negative left or top limits the size from r's own corner.
    if (clip.GetLeft() > 0) r.SetLeft(detail::Add(r.GetLeft(), clip.GetLeft()));
    if (clip.GetTop() > 0) r.SetTop(detail::Add(r.GetTop(), clip.GetTop()));
    if (clip.GetWidth() < r.GetWidth()) r.SetWidth(clip.GetWidth());
    if (clip.GetHeight() < r.GetHeight()) r.SetHeight(clip.GetHeight());
    return true;
}

// Rectangles from scripts may carry any corners: the arithmetic wraps instead of being undefined.
TRect<int> Recomputed(const TRect<int>& r)
{
    return TRect<int>(r.GetLeft(), r.GetTop(), detail::Add(detail::Sub(r.GetRight(), r.GetLeft()), 1),
                      detail::Add(detail::Sub(r.GetBottom(), r.GetTop()), 1));
}

} // namespace

void ClipTransferRect(TransferRect& out, const TRect<int>& src, const TRect<int>& dst, const TRect<int>* srcClip,
                      const TRect<int>* dstClip)
{
    out = TransferRect();
    TRect<int> s = Recomputed(src);
    TRect<int> d = Recomputed(dst);
    if (dstClip && !ApplyClip(d, *dstClip)) return;
    if (srcClip && !ApplyClip(s, *srcClip)) return;
    TRect<int> overlap;
    overlap.Intersect(s, d);
    // Measured without wrapping, so corners near the int limits cannot fake an overlap.
    if (static_cast<long long>(overlap.GetRight()) < overlap.GetLeft() ||
        static_cast<long long>(overlap.GetBottom()) < overlap.GetTop())
        return;
    out.srcX = detail::Sub(overlap.GetLeft(), src.GetLeft());
    out.srcY = detail::Sub(overlap.GetTop(), src.GetTop());
    out.dstX = detail::Sub(overlap.GetLeft(), dst.GetLeft());
    out.dstY = detail::Sub(overlap.GetTop(), dst.GetTop());
    out.width = overlap.GetWidth();
    out.height = overlap.GetHeight();
    out.valid = true;
}

} // namespace velisto
