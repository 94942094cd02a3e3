// The user's own folder for this installation's key and records, checked before anything in it is used.
#include "platform/private_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/sleep.h"
#include "platform/system.h"

namespace velisto::platform {

namespace {

// Reads errno when called, so it must run before any other call that could change errno; for
// example "cannot open /home/u/.config/velisto: Permission denied".
std::string FolderError(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

// Makes the folder and those on its way that are missing, each readable by its owner alone.
bool MakePrivateFolders(const std::string& folder, std::string& error)
{
    // The trailing slash makes the last find land at the end, so the folder itself is made too;
    // searching from 1 skips the root's slash. For example, "/a/b" gives the steps "/a" and
    // "/a/b".
    const std::string path = folder + "/";
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        const std::string step = path.substr(0, slash);
        // A step that already exists counts as made and keeps its own mode. New steps get 0700,
        // less any bits the umask clears.
        if (mkdir(step.c_str(), 0700) != 0 && errno != EEXIST) {
            error = FolderError("cannot make the folder", step);
            return true;
        }
    }
    return false;
}

// A writer killed mid-write leaves its temporary, named after the file and its process. Nobody else writes
// the file meanwhile (the caller holds the writers' lock): all of them go.
void RemoveLeftovers(int directory, const std::string& name)
{
    const std::string prefix = name + ".new";
    // fdopendir takes over the descriptor it is given and closedir closes it, so a duplicate keeps
    // the caller's directory open.
    const int listed = dup(directory);
    DIR* const entries = listed >= 0 ? fdopendir(listed) : nullptr;
    if (!entries) {
        if (listed >= 0) close(listed);
        return;
    }
    while (const dirent* entry = readdir(entries)) {
        const std::string_view found = entry->d_name;
        // For name "key", "key.new4821" passes, "key.new" is too short and "key.newer" fails the
        // digit test below.
        if (found.size() <= prefix.size() || found.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string_view pid = found.substr(prefix.size());
        // Only an all-digit suffix is removed, the form the temporary is given in
        // WritePrivateFile. Failures to unlink are ignored.
        if (std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; }))
            unlinkat(directory, entry->d_name, 0);
    }
    closedir(entries);
}

} // namespace

std::string InstallationFolderPath()
{
    const std::string folder = ConfigFolderPath();
    // An empty result is refused by OpenPrivateFolder's check of the first character.
    return folder.empty() ? std::string() : folder + "/velisto";
}

bool OpenPrivateFolder(const std::string& folder, CDescriptor& directory, std::string& error)
{
    // Relative paths are refused as well as empty ones.
    if (folder.empty() || folder[0] != '/') {
        error = "no folder of the user's own (neither XDG_CONFIG_HOME nor HOME is set)";
        return true;
    }
    constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    // O_NOFOLLOW refuses a link only as the last part of the path, and O_DIRECTORY refuses
    // anything that is not a folder.
    int fd = open(folder.c_str(), kFlags);
    if (fd < 0 && errno == ENOENT) {
        if (MakePrivateFolders(folder, error)) return true;
        fd = open(folder.c_str(), kFlags);
    }
    // From here on, directory owns the descriptor on every path, refusals included.
    directory.Reset(fd);
    struct stat status {};
    if (fd < 0) {
        // lstat may change errno, so the open's error is kept and restored for the message.
        const int openError = errno;
        if (lstat(folder.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            error = folder + " is a link: refused as the key's folder (make it a folder of its own, mode 0700)";
            return true;
        }
        errno = openError;
        error = FolderError("cannot open the folder", folder);
        return true;
    }
    if (fstat(fd, &status) != 0) {
        error = FolderError("cannot read", folder);
        return true;
    }
    if (status.st_uid != geteuid()) {
        error = folder + " is not this user's own folder: refused as the key's folder";
        return true;
    }
    // 022 is the group and others write bits; read bits are allowed.
    if ((status.st_mode & 022) != 0) {
        error = folder + " can be written by other users: refused as the key's folder (make it mode 0700)";
        return true;
    }
    return false;
}

bool OpenPrivateFile(const std::string& folder, const std::string& name, CDescriptor& file, CFileIdentity& identity,
                     std::string& error)
{
    // Cleared first, so a missing file returns with identity unset.
    identity = CFileIdentity();
    CDescriptor directory(-1);
    if (OpenPrivateFolder(folder, directory, error)) return true;
    const std::string path = folder + "/" + name;
    // O_NONBLOCK keeps the open from waiting on a FIFO under this name.
    file.Reset(openat(directory.Get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (file.Get() < 0) {
        // A missing file is not a failure: false, with file at -1.
        if (errno == ENOENT) return false;
        error = FolderError("cannot open", path);
        return true;
    }
    struct stat status {};
    if (fstat(file.Get(), &status) != 0 || status.st_uid != geteuid() || GetFileIdentity(file.Get(), identity)) {
        error = path + " is refused: not a regular file of this user's own";
        // A refused file is closed, so the caller cannot read it.
        file.Reset(-1);
        return true;
    }
    return false;
}

bool GetPrivateFileIdentity(const std::string& folder, const std::string& name, CFileIdentity& identity,
                            std::string& error)
{
    CDescriptor directory(-1);
    if (OpenPrivateFolder(folder, directory, error)) return true;
    if (!GetFileIdentityAt(directory.Get(), name, identity)) return false;
    error = FolderError("cannot read", folder + "/" + name);
    return true;
}

bool LockPrivateFile(const std::string& folder, const std::string& name, std::uint32_t waitMilliseconds,
                     CDescriptor& lock, std::string& error)
{
    CDescriptor directory(-1);
    if (OpenPrivateFolder(folder, directory, error)) return true;
    const std::string path = folder + "/" + name;
    lock.Reset(openat(directory.Get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.Get() < 0) {
        error = FolderError("cannot open", path);
        return true;
    }
    // Polled rather than waited for: a blocking flock would wait for as long as the holder likes. Holds are
    // short, so the first polls come quickly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
    // Pauses double up to 50 ms: 1, 2, 4, 8, 16, 32, 50 and so on. Because the deadline is checked
    // before each sleep, a 100 ms wait can end at about 113 ms.
    std::uint32_t pause = 1;
    while (flock(lock.Get(), LOCK_EX | LOCK_NB) != 0) {
        // An interrupted call is retried at once, without a pause.
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            error = FolderError("cannot lock", path);
        } else if (std::chrono::steady_clock::now() < deadline) {
            SleepMilliseconds(pause);
            pause = std::min<std::uint32_t>(pause * 2, 50);
            continue;
        } else {
            error = "the lock " + path + " is held by another process";
        }
        lock.Reset(-1);
        return true;
    }
    return false;
}

bool WritePrivateFile(const std::string& folder, const std::string& name, const std::string& bytes, std::string& error)
{
    CDescriptor directory(-1);
    if (OpenPrivateFolder(folder, directory, error)) return true;
    const std::string path = folder + "/" + name;
    RemoveLeftovers(directory.Get(), name);
    // For process 4821 and name "key" this is "key.new4821". O_EXCL below fails if that name
    // already exists.
    const std::string temporary = name + ".new" + std::to_string(getpid());
    CDescriptor file(
        openat(directory.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.Get() < 0) {
        error = FolderError("cannot create", path);
        return true;
    }
    // Stops at the first failure. fsync runs before the rename, so the new name never shows
    // contents not yet on disk.
    bool failed =
        fchmod(file.Get(), 0600) != 0 || WriteAll(file.Get(), bytes.data(), bytes.size()) || fsync(file.Get()) != 0;
    // Close runs even after a failure, and its own error counts too.
    failed = file.Close() || failed;
    // Within one folder the rename replaces the file at once, so readers see the old file or the
    // new one.
    if (!failed) failed = renameat(directory.Get(), temporary.c_str(), directory.Get(), name.c_str()) != 0;
    if (failed) {
        error = FolderError("cannot write", path);
        unlinkat(directory.Get(), temporary.c_str(), 0);
        return true;
    }
    // Makes the rename itself durable; its result is ignored because the file is already in place.
    fsync(directory.Get());
    return false;
}

} // namespace velisto::platform
