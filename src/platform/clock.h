// The millisecond clock: monotonic, unsigned 32-bit, never 0, replaceable in tests.
#pragma once

#include <cstdint>
#include <functional>

namespace velisto::platform {

// Milliseconds that wrap after about 49.7 days; compare times only by unsigned subtraction.
std::uint32_t NowMilliseconds();

// Replaces the time source (tests); an empty function restores the system clock.
void SetClockSource(std::function<std::uint32_t()> source);

} // namespace velisto::platform
