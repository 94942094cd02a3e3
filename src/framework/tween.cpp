// Tween timelines, tween queues and the process-wide tween registry.
#include "framework/tween.h"

#include <climits>
#include <cmath>
#include <unordered_map>
#include <utility>

#include "platform/process_state.h"

namespace velisto {

namespace {

// Millisecond times wrap; "a is not after b" is judged by the signed difference.
bool NotAfter(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) <= 0; }

// Declared only; the float and int specializations below are its only definitions, one for each
// TTween instantiation.
template <typename T>
T Convert(double value);

template <>
float Convert<float>(double value)
{
    return static_cast<float>(value);
}

// Truncated toward zero; values no int can hold are clamped instead of being undefined.
template <>
int Convert<int>(double value)
{
    // Truncation examples: 3.9 gives 3, -3.9 gives -3, and 1e10 gives INT_MAX.
    if (std::isnan(value)) return 0;
    if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
    return static_cast<int>(value);
}

} // namespace

template <typename T>
void TTween<T>::Set(double value)
{
    // Without a setter the value is dropped, but the tween still advances and can finish.
    if (m_setter) m_setter(Convert<T>(value));
}

template <typename T>
void TTween<T>::Complete(double value)
{
    // The final value is set before the finished flag and the finish call, so the callback sees
    // the tween at its end.
    Set(value);
    m_finished = true;
    if (m_onFinish) m_onFinish();
}

template <typename T>
void TTween<T>::Finish()
{
    if (m_finished) return;
    // Each remaining yoyo leg swaps start and end. An odd count therefore ends on the current
    // start: yoyo 3 from 0 to 10 ends at 0. An endless yoyo (-1) ends at m_end.
    Complete(m_yoyo > 0 && (m_yoyo & 1) ? m_start : m_end);
}

template <typename T>
bool TTween<T>::Update(std::uint32_t now)
{
    if (m_finished) return true;
    // A negative duration counts as 0.
    const std::uint32_t duration = m_duration > 0 ? static_cast<std::uint32_t>(m_duration) : 0;
    if (!m_started) {
        m_started = true;
        // The clock starts at the first Update, not at construction, so the delay counts from the
        // first frame.
        m_startTime = now + static_cast<std::uint32_t>(m_delay);
        m_endTime = m_startTime + duration;
    }
    if (NotAfter(now, m_startTime)) {
        Set(m_start);
        return false;
    }
    if (NotAfter(m_endTime, now)) {
        if (m_loops == 0 && m_yoyo == 0) {
            Complete(m_end);
            return true;
        }
        // A late frame starts the next leg as far into it as it is late, unless it missed a whole leg.
        const std::uint32_t over = now - m_endTime;
        // Duration 100, end 1000, now 1030, no loop delay: the carry is 30, the new leg starts at
        // 1000, and t is 30. If the frame is 250 late, the carry is 0 and the leg starts at now.
        const std::uint32_t carry = over < duration ? over : 0;
        m_startTime = now + static_cast<std::uint32_t>(m_loopDelay) - carry;
        m_endTime = m_startTime + duration;
        // Loops are used up before yoyo legs, and -1 repeats forever for both. A loop restarts the
        // same direction, while a yoyo leg swaps the ends.
        if (m_loops != 0) {
            if (m_loops != -1) --m_loops;
        } else {
            if (m_yoyo != -1) --m_yoyo;
            std::swap(m_start, m_end);
            m_reversed = !m_reversed;
        }
        // A loop delay holds the new leg's start value until it begins.
        if (NotAfter(now, m_startTime)) {
            Set(m_start);
            return false;
        }
    }
    // The wrapping difference keeps t between 0 and the duration here, even across a clock wrap.
    const double t = static_cast<double>(now - m_startTime);
    Set(Ease(m_ease, t, m_start, m_end - m_start, static_cast<double>(duration)));
    return false;
}

template class TTween<float>;
template class TTween<int>;

bool CTweenQueue::Update(std::uint32_t now)
{
    while (!m_tweens.empty()) {
        // A tween that ends lets the next one update with the same now, so the next one starts in
        // this same frame.
        if (!m_tweens.front()->Update(now)) return false;
        m_tweens.pop_front();
    }
    // An empty queue counts as ended.
    return true;
}

void CTweenQueue::Stop()
{
    while (!m_tweens.empty()) {
        m_tweens.front()->Stop();
        m_tweens.pop_front();
    }
}

void CTweenQueue::Finish()
{
    while (!m_tweens.empty()) {
        // Each tween sets its final value and runs its finish call, in queue order.
        m_tweens.front()->Finish();
        m_tweens.pop_front();
    }
}

void CTweenQueue::Add(std::unique_ptr<ITween> tween)
{
    if (tween) m_tweens.push_back(std::move(tween));
}

namespace {

using TTweenMap = std::unordered_map<int, std::unique_ptr<ITween>>;

struct CTweenRegistry {
    TTweenMap active;
    TTweenMap pending;
    bool ticking = false;
    // A clear asked for by a setter during a tick waits until the walk is over.
    bool clearAfterTick = false;
    int nextId = 1;
};

CTweenRegistry& Registry()
{
    static CTweenRegistry registry;
    return registry;
}

} // namespace

int RegisterTween(std::unique_ptr<ITween> tween)
{
    auto& registry = Registry();
    // A null tween gets 0, an id no tween receives, and uses up no id.
    if (!tween) return 0;
    const int id = registry.nextId++;
    (registry.ticking ? registry.pending : registry.active)[id] = std::move(tween);
    return id;
}

ITween* FindTween(int id)
{
    auto& registry = Registry();
    // Pending tweens are found too, so one registered during a tick can already be finished.
    if (auto it = registry.active.find(id); it != registry.active.end()) return it->second.get();
    if (auto it = registry.pending.find(id); it != registry.pending.end()) return it->second.get();
    return nullptr;
}

void FinishTween(int id)
{
    // Finish does not remove the tween; it is erased on the next tick, when its Update reports the
    // end.
    if (ITween* tween = FindTween(id)) tween->Finish();
}

void TickTweens(std::uint32_t now)
{
    auto& registry = Registry();
    // A setter that ticks again during a tick does nothing.
    if (registry.ticking) return;
    registry.ticking = true;
    for (auto it = registry.active.begin(); it != registry.active.end();) {
        if (it->second->Update(now))
            it = registry.active.erase(it);
        else
            ++it;
    }
    // Ticking is cleared before the merge. Ids are never reused, so merge moves every pending
    // tween into active.
    registry.ticking = false;
    registry.active.merge(registry.pending);
    registry.pending.clear();
    if (registry.clearAfterTick) ClearTweenRegistry();
}

void ClearTweenRegistry()
{
    auto& registry = Registry();
    // A clear during a tick would erase entries under the running loop, so it is only marked.
    if (registry.ticking) {
        registry.clearAfterTick = true;
        return;
    }
    registry.clearAfterTick = false;
    // Moved out first: a tween's destructor may reach the registry.
    TTweenMap active = std::move(registry.active);
    // The moved-out maps die when the function returns, after the registry is already empty with
    // ids reset. A destructor that looks up the registry therefore finds nothing.
    TTweenMap pending = std::move(registry.pending);
    // A moved-from map is valid but unspecified, so it is cleared to be sure it is empty.
    registry.active.clear();
    registry.pending.clear();
    registry.nextId = 1;
}

namespace {
// The registry is cleared with the other process holders when the process state is reset.
[[maybe_unused]] const bool kTweenRegistered =
    platform::RegisterProcessReset(platform::EProcessHolder::TWEENS, &ClearTweenRegistry);
}

} // namespace velisto
