// Tweens: a value moved over time through a setter with an easing curve, queues of tweens and the process-wide registry.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include <boost/function.hpp>

namespace velisto {

class ITween {
public:
    virtual ~ITween() = default;
    // True once the tween has ended; the owner then deletes it.
    virtual bool Update(std::uint32_t now) = 0;
    // Ends without a last value and without the finish call.
    virtual void Stop() = 0;
    // Ends at once: the final value is set and the finish call runs.
    virtual void Finish() = 0;
};

enum { EASE_COUNT = 31 };

// The easing curve `ease` (0 or anything outside 1..30 is linear) at time t of d, from b by c.
double Ease(int ease, double t, double b, double c, double d);
// The script name of an easing ("easein_quad"), or "linear"; -1 from FindEase for an unknown name.
const char* GetEaseName(int ease);
int FindEase(const std::string& name);

template <typename T>
class TTween : public ITween {
public:
    using TSetter = boost::function<void(T)>;

    TTween(TSetter setter, T start, T end, int duration, int delay)
        : m_start(static_cast<double>(start)), m_end(static_cast<double>(end)), m_duration(duration), m_delay(delay),
          m_setter(std::move(setter))
    {}

    bool Update(std::uint32_t now) override;
    void Stop() override { m_finished = true; }
    void Finish() override;

    void SetEase(int ease) { m_ease = ease; }
    void SetLoops(int loops) { m_loops = loops; }
    void SetYoyo(int yoyo) { m_yoyo = yoyo; }
    void SetLoopDelay(int loopDelay) { m_loopDelay = loopDelay; }
    void SetOnFinish(boost::function<void()> onFinish) { m_onFinish = std::move(onFinish); }

    int GetEase() const { return m_ease; }
    int GetLoops() const { return m_loops; }
    int GetYoyo() const { return m_yoyo; }
    bool IsReversed() const { return m_reversed; }
    bool IsFinished() const { return m_finished; }

private:
    void Set(double value);
    void Complete(double value);

    int m_ease = 0;
    double m_start;
    double m_end;
    int m_duration;
    int m_delay;
    std::uint32_t m_startTime = 0;
    std::uint32_t m_endTime = 0;
    // Kept apart from startTime: a start time can wrap to 0 and must not restart the tween.
    bool m_started = false;
    int m_loops = 0;
    int m_yoyo = 0;
    int m_loopDelay = 0;
    bool m_reversed = false;
    TSetter m_setter;
    boost::function<void()> m_onFinish;
    bool m_finished = false;
};

extern template class TTween<float>;
extern template class TTween<int>;

// Runs its tweens one after another as one tween; the next starts in the frame the previous one ends.
class CTweenQueue : public ITween {
public:
    bool Update(std::uint32_t now) override;
    void Stop() override;
    void Finish() override;

    void Add(std::unique_ptr<ITween> tween);
    bool IsEmpty() const { return m_tweens.empty(); }

private:
    std::deque<std::unique_ptr<ITween>> m_tweens;
};

// The registry owns its tweens; ids start at 1. Tweens registered during a tick first update in the next one.
int RegisterTween(std::unique_ptr<ITween> tween);
// Null when the id is not registered.
ITween* FindTween(int id);
void FinishTween(int id);
void TickTweens(std::uint32_t now);
// Deletes every tween without a finish call and restarts the ids at 1 (shutdown, tests).
void ClearTweenRegistry();

} // namespace velisto
