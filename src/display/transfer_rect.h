// Clipping of a source rectangle placed on a destination: the offsets and size every software pixel copy uses.
#pragma once

#include "framework/geometry.h"

namespace velisto {

struct TransferRect {
    int srcX = 0; // offset of the copied area inside the source rectangle
    int srcY = 0;
    int dstX = 0; // offset of the copied area inside the destination rectangle
    int dstY = 0;
    int width = 0;
    int height = 0;
    bool valid = false;
};

// src is the source placed in destination coordinates, dst the destination area; each clip, when
// given, is in the local coordinates of its rectangle. out.valid tells whether anything is left.
void ClipTransferRect(TransferRect& out, const TRect<int>& src, const TRect<int>& dst, const TRect<int>* srcClip,
                      const TRect<int>* dstClip);

} // namespace velisto
