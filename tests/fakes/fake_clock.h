// A settable millisecond clock installed for the life of the object.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace velisto::fakes {

class FakeClock {
public:
    explicit FakeClock(std::uint32_t start = 1000) : m_now(start)
    {
        platform::SetClockSource([this] { return m_now.load(); });
    }
    ~FakeClock() { platform::SetClockSource({}); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    std::uint32_t Now() const { return m_now; }
    void Set(std::uint32_t now) { m_now = now; }
    void Advance(std::uint32_t ms) { m_now += ms; }

private:
    std::atomic<std::uint32_t> m_now;
};

} // namespace velisto::fakes
