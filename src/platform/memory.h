// Memory hints to the kernel for large buffers the engine fills at once.
#pragma once

#include <cstddef>

namespace velisto::platform {

// Makes the whole pages inside a buffer that is about to be written present in one call, which costs far less
// than a page fault per page on the first write; the contents are kept. Where the kernel lacks the call, the
// pages fault in as usual.
void PrefaultForWriting(void* data, std::size_t size);

} // namespace velisto::platform
