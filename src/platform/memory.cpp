// Memory hints to the kernel for large buffers the engine fills at once.
#include "platform/memory.h"

#include <cstdint>
#include <cstdlib>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace velisto::platform {

namespace {

constexpr int kHeapArenas = 4;

} // namespace

void LimitHeapArenas()
{
#if defined(M_ARENA_MAX)
    // A setting from the environment (MALLOC_ARENA_MAX) is the user's and stays.
    if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, kHeapArenas);
#endif
}

void PrefaultForWriting(void* data, std::size_t size)
{
#if defined(MADV_POPULATE_WRITE)
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (!data || pageSize <= 0) return;
    const auto page = static_cast<std::uintptr_t>(pageSize);
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + page - 1) / page * page;
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) / page * page;
    // Only whole pages: the call may not reach past the buffer into memory it does not own. A failure leaves the
    // pages as they were.
    if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)data;
    (void)size;
#endif
}

} // namespace velisto::platform
