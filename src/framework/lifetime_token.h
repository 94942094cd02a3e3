// A token an object holds for its whole life, so the callbacks it hands out can tell once it is gone.
#pragma once

#include <memory>
#include <utility>

namespace velisto {

// Callbacks given to process-wide holders (the tween registry) or to objects others may keep (sound
// players, layers) can run after their maker is destroyed; guarded ones then do nothing.
class CLifetimeToken {
public:
    CLifetimeToken() = default;
    CLifetimeToken(const CLifetimeToken&) = delete;
    CLifetimeToken& operator=(const CLifetimeToken&) = delete;

    // The call, run only while the token lives. Main thread: the owner is not destroyed during a call.
    template <typename TCall>
    auto Guard(TCall call) const
    {
        return [alive = std::weak_ptr<const void>(m_alive), call = std::move(call)](auto&&... arguments) mutable {
            if (!alive.expired()) call(std::forward<decltype(arguments)>(arguments)...);
        };
    }

private:
    std::shared_ptr<const void> m_alive = std::make_shared<char>();
};

} // namespace velisto
