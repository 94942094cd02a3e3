// The memory budget of decoded pixels: decodes on every thread reserve their bytes here before allocating.
#include "display/decode_budget.h"

#include <atomic>
#include <cstdio>

namespace velisto {

namespace {

// The sum of every live reservation on all threads.
std::atomic<std::size_t> g_inUse{0};

} // namespace

CDecodeReservation::~CDecodeReservation()
{
    // Gives back exactly what this object's Reserve calls added.
    if (m_bytes > 0) g_inUse.fetch_sub(m_bytes);
}

bool CDecodeReservation::Reserve(std::uint64_t bytes)
{
    std::size_t current = g_inUse.load();
    for (;;) {
        // Testing bytes first keeps kDecodeBudgetBytes - bytes from wrapping; the second test is
        // current + bytes > budget without overflow.
        if (bytes > kDecodeBudgetBytes || current > kDecodeBudgetBytes - bytes) {
            std::fprintf(stderr,
                         "velisto: an image needing %llu MiB of decoded pixels is refused: %zu MiB are being decoded "
                         "and decodes may hold %zu MiB at once\n",
                         static_cast<unsigned long long>((bytes + (1u << 20) - 1) >> 20),
                         (current + (1u << 20) - 1) >> 20, kDecodeBudgetBytes >> 20);
            return true;
        }
        // On failure current is reloaded with the value another thread stored, and the check runs
        // again on it.
        if (g_inUse.compare_exchange_weak(current, current + static_cast<std::size_t>(bytes))) break;
    }
    m_bytes += static_cast<std::size_t>(bytes);
    return false;
}

std::size_t GetDecodeBytesInUse() { return g_inUse.load(); }

} // namespace velisto
