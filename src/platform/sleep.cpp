// Sleeping on the platform's monotonic clock.
#include "platform/sleep.h"

#include <cerrno>
#include <ctime>

namespace velisto::platform {

void SleepMilliseconds(std::uint32_t milliseconds)
{
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += static_cast<time_t>(milliseconds / 1000u);
    until.tv_nsec += static_cast<long>(milliseconds % 1000u) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_nsec -= 1000000000L;
        ++until.tv_sec;
    }
    // An absolute deadline, so a signal in between does not lengthen the total sleep.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {}
}

} // namespace velisto::platform
