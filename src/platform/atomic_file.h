// Replacing a file all at once: the old content or the new, never a mix, whatever stops the process.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"

namespace velisto::platform {

struct CByteSpan {
    const void* data;
    std::size_t size;
};

// Writes the parts one after another into a temporary file in the target's folder, flushes it to the
// disk and renames it over path; missing folders on the way are created. The temporary file gets a
// fresh name of its own (never a file or link already there) and stays locked while it is written.
// Returns true on failure, with the reason in error; the old file is then untouched and no temporary
// file is left behind.
[[nodiscard]] bool WriteFileAtomically(const std::string& path, const std::vector<CByteSpan>& parts,
                                       std::string& error);

// Gives the next bytes to write in chunk, an empty chunk at the end; true on failure, with the reason
// in error. The chunk's bytes need to stay valid only until the next call.
using ChunkSource = std::function<bool(CByteSpan& chunk, std::string& error)>;
// As above, for content that comes piece by piece: a failing source abandons the write the same way. When
// committed is given, it gets the identity of the file written, read from the file itself once in place.
bool WriteFileAtomically(const std::string& path, const ChunkSource& source, std::string& error,
                         CFileIdentity* committed = nullptr);

// Replaces one file all at once with content that arrives piece by piece: Begin makes the temporary
// beside the target, Append writes to it, Commit flushes it to the disk and renames it over the target.
// Until Commit succeeds the old file is untouched; Abort, a failure or the destructor removes the
// temporary. The temporary gets a fresh name of the form IsAtomicTemporaryName knows, within the file
// system's limit for a name whatever the target's length, created only where nothing (no file, link or
// FIFO) stands, and stays locked while it is written. A target named in that form is refused. What is
// appended is flushed on a thread as it comes, so Commit's own flush has little left to wait for.
class CAtomicFileWriter {
public:
    CAtomicFileWriter() = default;
    ~CAtomicFileWriter();
    CAtomicFileWriter(const CAtomicFileWriter&) = delete;
    CAtomicFileWriter& operator=(const CAtomicFileWriter&) = delete;

    // Missing folders on the way are made. True on failure, with the reason in error; a writer already
    // begun is aborted first.
    [[nodiscard]] bool Begin(const std::string& path, std::string& error);
    // Every byte is written or the write fails; a failure aborts.
    [[nodiscard]] bool Append(const void* data, std::size_t size, std::string& error);
    // True on failure, which aborts: the old file then stays. When committed is given, it gets the
    // identity of the file now in place, read from the written file itself.
    [[nodiscard]] bool Commit(std::string& error, CFileIdentity* committed = nullptr);
    void Abort();

    bool IsOpen() const { return m_descriptor >= 0; }
    std::uint64_t GetWritten() const { return m_written; }
    const std::string& GetPath() const { return m_path; }
    // The temporary's path while the writer is open.
    const std::string& GetTemporaryPath() const { return m_temporary; }

private:
    std::string m_path;
    std::string m_temporary;
    int m_descriptor = -1;
    std::uint64_t m_written = 0;

    // Flushes what is written so far on a thread of its own while more comes.
    struct SFlush {
        std::atomic<bool> running{false};
        int error = 0; // errno of a failed flush, read once the thread is joined
    };
    void StartBackgroundFlush();
    // Waits for the flush under way; true when one failed, with the reason in error.
    bool EndBackgroundFlush(std::string& error);
    std::shared_ptr<SFlush> m_flush;
    std::thread m_flusher;
    std::uint64_t m_flushedAt = 0;
};

// The bytes an unprivileged writer may still put on the file system holding path; true on failure.
[[nodiscard]] bool GetFreeDiskSpace(const std::string& path, std::uint64_t& bytes);

// True when name (no folder) has the form of the temporaries WriteFileAtomically makes.
bool IsAtomicTemporaryName(const std::string& name);
// The same for the last name of a path, a trailing "/" aside: such a target would leave a folder of that form.
bool IsAtomicTemporaryPath(const std::string& path);

// Removes the temporaries a killed writer left in folder (not in its subfolders): only regular files
// named like ours that no running writer holds. Returns how many were removed.
int RemoveStaleTemporaries(const std::string& folder);

// Renames path to the first free name of path + suffix, path + suffix + ".1", ... without ever replacing
// a file; keptAs gets the name used. Returns true on failure, with the reason in error.
[[nodiscard]] bool KeepFileAside(const std::string& path, const std::string& suffix, std::string& keptAs,
                                 std::string& error);

} // namespace velisto::platform
