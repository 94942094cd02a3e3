// The frame pacer and the frame loop of the application.
#include "framework/fps.h"

#include "platform/clock.h"
#include "platform/native_window.h"
#include "platform/sleep.h"
#include "platform/window_messages.h"

#include <cmath>

namespace velisto {

// A rate of 0 becomes 60, whose period is 1000/60, about 16.67 ms.
CFps::CFps(std::uint32_t rate) : m_rate(rate == 0 ? 60 : rate), m_period(1000.0f / static_cast<float>(m_rate)) {}

void CFps::SetFps(std::uint32_t rate)
{
    if (rate != 0) m_rate = rate;
    m_period = 1000.0f / static_cast<float>(m_rate);
    // A frame start of 0 marks pacing as not started; the next Wait only records the time.
    m_frameStart = 0;
    m_remainder = 0.0f;
    m_late = false;
    m_freeRun = false;
}

void CFps::Wait()
{
    std::uint32_t now = platform::NowMilliseconds();
    m_now = now;
    if (m_freeRun) {
        m_frameStart = 0;
        m_late = false;
        return;
    }
    if (m_frameStart == 0) {
        m_frameStart = now;
        m_late = false;
        return;
    }
    // Unsigned subtraction keeps elapsed right across a wrap of the millisecond counter.
    const std::uint32_t elapsed = now - m_frameStart;
    // A long stall restarts pacing rather than running a burst of late frames.
    if (elapsed >= 1000) {
        SetFps(m_rate);
        m_frameStart = now;
        return;
    }
    const float budget = m_period + m_remainder;
    const float wait = budget - static_cast<float>(elapsed);
    // When late the frame start stays put and the whole budget carries, so the next budget spans
    // two periods from the same start: at 60 Hz, 20 ms elapsed flags this frame late, and 30 ms by
    // the next call leaves 3.33 ms to sleep.
    if (wait < 0.0f) {
        m_remainder = budget;
        m_late = true;
        return;
    }
    if (wait < 1.0f) {
        m_frameStart = now;
        m_remainder = wait;
        m_late = false;
        return;
    }
    // With wait 16.67 the sleep is 16 ms; waking 17 ms later leaves a remainder of -0.33,
    // shortening the next frame.
    const auto sleep = static_cast<std::uint32_t>(std::floor(wait));
    if (m_sleeper)
        m_sleeper(sleep);
    else
        platform::SleepMilliseconds(sleep);
    const std::uint32_t woke = platform::NowMilliseconds();
    // Oversleep is carried too, so the average stays on the rate.
    m_remainder = wait - static_cast<float>(woke - now);
    m_frameStart = woke;
    m_now = woke;
    m_late = false;
}

int CGameApplication::Run()
{
    for (;;) {
        platform::WindowMessage message;
        while (platform::PeekMessage(message)) {
            if (message.message == wm::QUIT) return static_cast<int>(message.wParam);
            platform::DispatchMessage(message);
        }
        m_fps->Wait();
        Update();
        // Update runs every frame; only the render of a late frame is skipped.
        if (!m_fps->IsLate()) Render();
    }
}

} // namespace velisto
