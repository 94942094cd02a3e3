// The single-instance lock: a named lock held until the process ends.
#include "platform/single_instance.h"

#include "platform/process_state.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velisto::platform {

namespace {

std::uint64_t Fnv1a(const std::string& text)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

std::string RuntimeFolder()
{
    if (const char* dir = std::getenv("XDG_RUNTIME_DIR"); dir && *dir) return dir;
    // No per-user runtime folder: a private one under /tmp, owned by us.
    std::string dir = "/tmp/velisto-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return "/tmp";
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return "/tmp";
    return dir;
}

std::mutex g_mutex;
std::map<std::string, int> g_held; // name -> fd, kept open for the life of the process

// The process ends next (or the next test starts): whatever game held a lock is over.
void ReleaseInstanceLocks()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& held : g_held) close(held.second);
    g_held.clear();
}

[[maybe_unused]] const bool kSingleInstanceRegistered =
    RegisterProcessReset(EProcessHolder::INSTANCE_LOCKS, &ReleaseInstanceLocks);

} // namespace

std::string InstanceLockPath(const std::string& name)
{
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(Fnv1a(name)));
    return RuntimeFolder() + "/velisto-" + hex + ".lock";
}

InstanceLock AcquireInstanceLock(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_held.count(name)) return InstanceLock::ACQUIRED;
    const std::string path = InstanceLockPath(name);
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return InstanceLock::FAILED;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        close(fd);
        return err == EWOULDBLOCK ? InstanceLock::HELD_ELSEWHERE : InstanceLock::FAILED;
    }
    g_held[name] = fd;
    return InstanceLock::ACQUIRED;
}

} // namespace velisto::platform
