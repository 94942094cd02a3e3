// How long a test waits on another thread, a server or the kernel before calling it a fault.
#pragma once

#include <chrono>

namespace velisto::test {

// A bound for loops that wait on something outside the test's thread. A count of polls is in effect a few
// milliseconds, which a loaded machine outlasts by descheduling the other side; this lasts a minute of steady
// clock, so only a fault reaches it, and it is there only so that a fault fails the test instead of hanging it.
//   for (test::CPatience patience; patience.Lasts() && !done;) { ...; std::this_thread::yield(); }
class CPatience {
public:
    bool Lasts() const { return std::chrono::steady_clock::now() < m_end; }

private:
    std::chrono::steady_clock::time_point m_end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
};

} // namespace velisto::test
