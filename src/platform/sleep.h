// Sleeping on the platform's monotonic clock.
#pragma once

#include <cstdint>

namespace velisto::platform {

// Sleeps at least the given milliseconds on CLOCK_MONOTONIC, resuming after signals.
void SleepMilliseconds(std::uint32_t milliseconds);

} // namespace velisto::platform
