// The frame pacer and the frame loop of the application.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace velisto {

// Paces frames to a rate in whole-millisecond sleeps, carrying the fractional rest from frame to
// frame. A frame that starts late is flagged so its render can be skipped.
class CFps {
public:
    using Sleeper = std::function<void(std::uint32_t milliseconds)>;

    explicit CFps(std::uint32_t rate = 60);
    virtual ~CFps() = default;

    void Wait();
    // Restarts pacing; a rate of 0 keeps the current one.
    void SetFps(std::uint32_t rate);

    std::uint32_t GetRate() const { return m_rate; }
    float GetPeriod() const { return m_period; }
    std::uint32_t GetNow() const { return m_now; }
    std::uint32_t GetFrameStart() const { return m_frameStart; }
    float GetRemainder() const { return m_remainder; }
    bool IsLate() const { return m_late; }
    bool IsFreeRun() const { return m_freeRun; }
    void SetFreeRun(bool freeRun) { m_freeRun = freeRun; }
    // Replaces the sleep (tests advance a fake clock instead).
    void SetSleeper(Sleeper sleeper) { m_sleeper = std::move(sleeper); }

private:
    std::uint32_t m_rate;
    float m_period;
    std::uint32_t m_now = 0;
    std::uint32_t m_frameStart = 0;
    float m_remainder = 0.0f;
    // Read by the modal-loop worker's renders while the main thread may pace too.
    std::atomic<bool> m_late{false};
    std::atomic<bool> m_freeRun{false};
    Sleeper m_sleeper;
};

// Drains the message queue before every frame, waits for the frame slot, updates and, unless
// late, renders; returns when the quit message arrives.
class CGameApplication {
public:
    explicit CGameApplication(std::uint32_t rate = 60) : m_fps(std::make_shared<CFps>(rate)) {}
    virtual ~CGameApplication() = default;

    // Returns the exit code carried by the quit message.
    virtual int Run();
    virtual void Update() = 0;
    virtual void Render() = 0;

    const std::shared_ptr<CFps>& GetFps() const { return m_fps; }

protected:
    std::shared_ptr<CFps> m_fps;
};

} // namespace velisto
