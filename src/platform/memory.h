// Memory hints to the kernel for large buffers the engine fills at once.
#pragma once

#include <cstddef>

namespace velisto::platform {

// Makes the whole pages inside a buffer that is about to be written present in one call, which costs far less
// than a page fault per page on the first write; the contents are kept. Where the kernel lacks the call, the
// pages fault in as usual.
void PrefaultForWriting(void* data, std::size_t size);

// Caps the C library's heap arenas. Each thread that allocates may get an arena of its own, and each arena
// reserves 64 MiB of address space up front: with the GL driver's worker threads that alone passes a 1 GiB
// address-space limit before the first frame. A few arenas serve the engine's threads as well.
void LimitHeapArenas();

} // namespace velisto::platform
