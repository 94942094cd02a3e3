// The millisecond clock: monotonic, unsigned 32-bit, never 0, replaceable in tests.
#include "platform/clock.h"

#include "platform/process_state.h"

#include <ctime>
#include <mutex>

namespace velisto::platform {

namespace {

std::mutex g_sourceMutex;
std::function<std::uint32_t()> g_source;

std::uint32_t SystemMilliseconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);
}

[[maybe_unused]] const bool kClockRegistered =
    RegisterProcessReset(EProcessHolder::CLOCK_SOURCE, [] { SetClockSource({}); });

} // namespace

std::uint32_t NowMilliseconds()
{
    std::uint32_t now;
    {
        std::lock_guard<std::mutex> lock(g_sourceMutex);
        now = g_source ? g_source() : SystemMilliseconds();
    }
    // 0 means "no time" to callers that store time stamps.
    return now != 0 ? now : 1;
}

void SetClockSource(std::function<std::uint32_t()> source)
{
    std::lock_guard<std::mutex> lock(g_sourceMutex);
    g_source = std::move(source);
}

} // namespace velisto::platform
