// The single-instance lock: a named lock held until the process ends.
#pragma once

#include <string>

namespace velisto::platform {

enum class InstanceLock { ACQUIRED, HELD_ELSEWHERE, FAILED };

// Takes the process-wide lock for the name (a flock on a file in the runtime folder). The lock
// stays held until the process ends (or its state is reset); a second call for the same name in one
// process is ACQUIRED.
[[nodiscard]] InstanceLock AcquireInstanceLock(const std::string& name);

// The lock file used for a name (tests hold it from another process).
std::string InstanceLockPath(const std::string& name);

} // namespace velisto::platform
