// Starting a thread where the system may refuse one (short of threads or address space).
#pragma once

#include <system_error>
#include <thread>
#include <utility>

namespace velisto::platform {

// Runs body on a new thread held by thread; true, with thread left empty, when the system refuses one.
template <typename TBody>
[[nodiscard]] bool StartThread(std::thread& thread, TBody&& body)
{
    try {
        thread = std::thread(std::forward<TBody>(body));
        return false;
    } catch (const std::system_error&) {
        return true;
    }
}

// The same for a thread nobody joins; true when the system refuses one.
template <typename TBody>
[[nodiscard]] bool StartDetachedThread(TBody&& body)
{
    std::thread thread;
    if (StartThread(thread, std::forward<TBody>(body))) return true;
    thread.detach();
    return false;
}

} // namespace velisto::platform
