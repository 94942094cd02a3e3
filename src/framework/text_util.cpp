// Multibyte-aware byte-string helpers, case mapping, splitting, URL coding and file helpers.
#include "framework/text_util.h"

#include <atomic>

namespace velisto {

namespace {
// UTF-8 until "system.ini" has been applied.
std::atomic<int> g_processEncoding{ENCODING_UTF8};
}

int GetProcessEncoding() { return g_processEncoding.load(std::memory_order_relaxed); }
void SetProcessEncoding(int encoding) { g_processEncoding.store(encoding, std::memory_order_relaxed); }

} // namespace velisto
