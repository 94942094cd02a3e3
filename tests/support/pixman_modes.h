// The pixman operator that matches each layer mode, for comparing our blend kernels with pixman.
#pragma once

#include <pixman.h>

namespace velisto::test {

// Mode 3 (colour key) at full opacity is a plain copy in pixman's terms.
inline pixman_op_t PixmanOperatorOf(int mode, bool full)
{
    switch (mode) {
    case 1: return PIXMAN_OP_ADD;
    case 2: return PIXMAN_OP_MULTIPLY;
    case 4: return PIXMAN_OP_SCREEN;
    case 3: return full ? PIXMAN_OP_SRC : PIXMAN_OP_OVER;
    default: return PIXMAN_OP_OVER;
    }
}

} // namespace velisto::test
