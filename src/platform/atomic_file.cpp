// Replacing a file all at once: the old content or the new, never a mix, whatever stops the process.
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/descriptor.h"
#include "platform/thread_start.h"

namespace velisto::platform {

namespace {

// Distinct enough that a sweep of stale temporaries never takes a file of a game or a player.
constexpr char kTemporaryMark[] = ".velisto-tmp-";
constexpr std::size_t kTemporaryMarkSize = sizeof kTemporaryMark - 1;
constexpr std::size_t kUniquePartSize = 6;
// A sweep may remove a new temporary between its creation and its lock; the writer then tries another.
constexpr int kCreateAttempts = 4;
constexpr int kMaxKeptNames = 1000;
constexpr const char* kNotBegun = "nothing is being written";
// Every this many bytes written, a thread flushes what is there, so the flush at the commit finds little
// left: a long download would otherwise hold the commit (and its frame) while the whole file reaches the disk.
constexpr std::uint64_t kFlushStep = std::uint64_t(4) << 20;

bool Fail(std::string& error, const std::string& what)
{
    error = what + ": " + std::strerror(errno);
    return true;
}

// The temporary's name before its unique part: the target's, cut (never inside a UTF-8 character) where
// the whole would pass the file system's limit for a name.
std::string TemporaryStem(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    constexpr std::size_t kRoom = NAME_MAX - kTemporaryMarkSize - kUniquePartSize;
    if (path.size() - nameStart <= kRoom) return path;
    std::size_t end = nameStart + kRoom;
    while (end > nameStart + 1 && (static_cast<unsigned char>(path[end]) & 0xC0) == 0x80) --end;
    return path.substr(0, end);
}

// Creates and locks a temporary file of a fresh name beside path; the lock tells a sweep it is in use.
bool CreateTemporary(const std::string& path, CDescriptor& file, std::string& temporary, std::string& error)
{
    const std::string stem = TemporaryStem(path);
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        temporary = stem + kTemporaryMark + std::string(kUniquePartSize, 'X');
        // mkostemp opens with O_CREAT | O_EXCL: a file or a link already under the name is never used.
        file.Reset(::mkostemp(temporary.data(), O_CLOEXEC));
        if (file.Get() < 0) return Fail(error, "cannot create " + temporary);
        struct stat status {};
        if (::flock(file.Get(), LOCK_EX) != 0) return Fail(error, "cannot lock " + temporary);
        if (::fstat(file.Get(), &status) != 0) return Fail(error, "cannot inspect " + temporary);
        if (status.st_nlink > 0) return false;
    }
    error = "cannot keep a temporary file beside " + path;
    return true;
}

bool IsSameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Removes path when it is a regular file no writer holds.
bool RemoveIfStale(const std::string& path)
{
    CDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat opened {};
    struct stat named {};
    if (file.Get() < 0 || ::fstat(file.Get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return false;
    if (::flock(file.Get(), LOCK_EX | LOCK_NB) != 0) return false;
    // The name may have moved on to another file since it was opened.
    if (::lstat(path.c_str(), &named) != 0 || !IsSameFile(opened, named)) return false;
    return ::unlink(path.c_str()) == 0;
}

// Renames without replacing; EEXIST in errno when to is taken.
bool RenameWithoutReplacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return false;
    if (errno != EINVAL && errno != ENOSYS) return true;
    // File systems without the flag: a new link fails on a taken name just the same.
    if (::link(from.c_str(), to.c_str()) != 0) return true;
    ::unlink(from.c_str());
    return false;
}

} // namespace

bool IsAtomicTemporaryName(const std::string& name)
{
    if (name.size() <= kTemporaryMarkSize + kUniquePartSize) return false;
    const std::size_t mark = name.size() - kUniquePartSize - kTemporaryMarkSize;
    if (name.compare(mark, kTemporaryMarkSize, kTemporaryMark) != 0) return false;
    for (std::size_t i = name.size() - kUniquePartSize; i < name.size(); ++i) {
        if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
}

bool IsAtomicTemporaryPath(const std::string& path)
{
    const std::size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) return false;
    const std::size_t slash = path.rfind('/', end);
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    return IsAtomicTemporaryName(path.substr(start, end + 1 - start));
}

int RemoveStaleTemporaries(const std::string& folder)
{
    int removed = 0;
    std::error_code code;
    std::filesystem::directory_iterator entries(folder, code);
    for (; !code && entries != std::filesystem::directory_iterator(); entries.increment(code)) {
        const std::filesystem::path& entry = entries->path();
        if (IsAtomicTemporaryName(entry.filename().string()) && RemoveIfStale(entry.string())) ++removed;
    }
    return removed;
}

bool KeepFileAside(const std::string& path, const std::string& suffix, std::string& keptAs, std::string& error)
{
    for (int n = 0; n < kMaxKeptNames; ++n) {
        keptAs = path + suffix + (n == 0 ? std::string() : "." + std::to_string(n));
        if (!RenameWithoutReplacing(path, keptAs)) return false;
        if (errno != EEXIST) return Fail(error, "cannot rename " + path + " to " + keptAs);
    }
    error = "every name for keeping " + path + " is taken";
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::vector<CByteSpan>& parts, std::string& error)
{
    std::size_t next = 0;
    return WriteFileAtomically(
        path,
        [&](CByteSpan& chunk, std::string&) {
            // An empty part would read as the end.
            while (next < parts.size() && parts[next].size == 0) ++next;
            chunk = next < parts.size() ? parts[next++] : CByteSpan{nullptr, 0};
            return false;
        },
        error);
}

bool WriteFileAtomically(const std::string& path, const ChunkSource& source, std::string& error,
                         CFileIdentity* committed)
{
    CAtomicFileWriter writer;
    if (writer.Begin(path, error)) return true;
    CByteSpan chunk{nullptr, 0};
    for (;;) {
        if (source(chunk, error)) {
            writer.Abort();
            return true;
        }
        if (chunk.size == 0) return writer.Commit(error, committed);
        if (writer.Append(chunk.data, chunk.size, error)) return true;
    }
}

CAtomicFileWriter::~CAtomicFileWriter() { Abort(); }

bool CAtomicFileWriter::Begin(const std::string& path, std::string& error)
{
    Abort();
    // The next start-up's sweep would take such a file for a killed writer's leftover; checked before the
    // folders are made, as a target ending in "/" would make one of that form.
    if (IsAtomicTemporaryPath(path)) {
        error = "cannot write " + path + ": the name has the form of a temporary file";
        return true;
    }
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::error_code code;
    if (!folder.empty()) std::filesystem::create_directories(folder, code);
    if (code) {
        error = "cannot create " + folder.string() + ": " + code.message();
        return true;
    }
    CDescriptor file(-1);
    std::string temporary;
    if (CreateTemporary(path, file, temporary, error)) {
        if (file.Get() >= 0) ::unlink(temporary.c_str());
        return true;
    }
    m_path = path;
    m_temporary = temporary;
    m_descriptor = file.Release();
    m_written = 0;
    m_flushedAt = 0;
    return false;
}

bool CAtomicFileWriter::Append(const void* data, std::size_t size, std::string& error)
{
    if (!IsOpen()) {
        error = kNotBegun;
        return true;
    }
    if (WriteAll(m_descriptor, data, size)) {
        Fail(error, "cannot write " + m_temporary);
        Abort();
        return true;
    }
    m_written += size;
    if (m_written - m_flushedAt >= kFlushStep) StartBackgroundFlush();
    return false;
}

void CAtomicFileWriter::StartBackgroundFlush()
{
    // One at a time: a flush still under way is caught up with by the next.
    if (m_flush && m_flush->running) return;
    if (m_flusher.joinable()) m_flusher.join();
    if (!m_flush) m_flush = std::make_shared<SFlush>();
    // Its own descriptor, so that an abort never waits for it.
    const int copy = ::fcntl(m_descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    m_flush->running = true;
    const std::shared_ptr<SFlush> flush = m_flush;
    if (StartThread(m_flusher, [flush, copy] {
            if (::fdatasync(copy) != 0) flush->error = errno;
            ::close(copy);
            flush->running = false;
        })) {
        // Without a thread the commit flushes it all, as it always could.
        ::close(copy);
        m_flush->running = false;
        return;
    }
    m_flushedAt = m_written;
}

bool CAtomicFileWriter::EndBackgroundFlush(std::string& error)
{
    if (m_flusher.joinable()) m_flusher.join();
    const int flushError = m_flush ? m_flush->error : 0;
    m_flush.reset();
    if (flushError == 0) return false;
    errno = flushError;
    return Fail(error, "cannot flush " + m_temporary);
}

bool CAtomicFileWriter::Commit(std::string& error, CFileIdentity* committed)
{
    if (!IsOpen()) {
        error = kNotBegun;
        return true;
    }
    // A failed flush may have been reported only to the flush that met it.
    bool failed = EndBackgroundFlush(error);
    CDescriptor file(m_descriptor);
    m_descriptor = -1;
    if (!failed && ::fchmod(file.Get(), 0644) != 0) failed = Fail(error, "cannot set the mode of " + m_temporary);
    if (!failed && ::fsync(file.Get()) != 0) failed = Fail(error, "cannot flush " + m_temporary);
    // The lock belongs to the open file, so this copy holds it past the close until the rename is done.
    const CDescriptor lock(::dup(file.Get()));
    if (file.Close() && !failed) failed = Fail(error, "cannot close " + m_temporary);
    if (!failed && ::rename(m_temporary.c_str(), m_path.c_str()) != 0)
        failed = Fail(error, "cannot rename to " + m_path);
    if (failed) {
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
        return true;
    }
    m_temporary.clear();
    SyncFolderOf(m_path);
    // From the written file, after the rename (which sets its change time): whatever stands under the name
    // by now, this is what was written.
    if (committed && GetFileIdentity(lock.Get(), *committed)) *committed = CFileIdentity();
    return false;
}

void CAtomicFileWriter::Abort()
{
    if (!IsOpen()) return;
    // Nothing waits for a flush of what is thrown away.
    if (m_flusher.joinable()) m_flusher.detach();
    m_flush.reset();
    // Unlinked while still locked, so a sweep never meets a name that is about to go.
    ::unlink(m_temporary.c_str());
    ::close(m_descriptor);
    m_descriptor = -1;
    m_temporary.clear();
}

bool GetFreeDiskSpace(const std::string& path, std::uint64_t& bytes)
{
    struct statvfs status {};
    if (::statvfs(path.c_str(), &status) != 0) return true;
    bytes = static_cast<std::uint64_t>(status.f_bavail) * status.f_frsize;
    return false;
}

} // namespace velisto::platform
