// Opening files for reading by UTF-8 path (with a case-insensitive fallback for data authored on Windows), and positional readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "platform/descriptor.h"

namespace velisto::platform {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Lookups refuse paths with more components than this: each component costs a folder step, and
// names from scripts and save slots could otherwise make one lookup take minutes.
constexpr std::size_t kMaxPathComponents = 64;

// The non-empty parts of path between "/" separators.
std::size_t CountPathComponents(const std::string& path);

// Opens a regular file for binary reading: the exact name first, then a name whose components
// match case-insensitively (ASCII letters). openedPath receives the path actually opened.
// Returns an empty handle when neither exists or the path has too many components; folders,
// FIFOs and devices never open, and opening one never waits.
FileHandle OpenFileForReading(const std::string& path, std::string* openedPath = nullptr);

// Finds an existing path whose components equal those of path up to ASCII case, preferring
// exact components. Returns true when there is none or the path has too many components.
// Thread-safe; folder listings are cached and re-read when a folder changes.
[[nodiscard]] bool FindPathIgnoringCase(const std::string& path, std::string& found);

// The path, links resolved, of the file open in file (even if its name changed since it was
// opened); openedPath serves where the system cannot name an open file. True when neither does.
[[nodiscard]] bool GetOpenFileRealPath(std::FILE* file, const std::string& openedPath, std::string& realPath);

// The real path of the file open on descriptor, read from the descriptor itself; true when the system
// cannot name it.
[[nodiscard]] bool GetDescriptorRealPath(int descriptor, std::string& realPath);

// What tells a file from any other, and from itself before a change: its device, inode, size, and its
// modification and change times in nanoseconds. Replacing, rewriting, renaming or touching a file gives it
// another identity, since nobody can set a change time back.
struct CFileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    bool operator==(const CFileIdentity& other) const
    {
        return device == other.device && inode == other.inode && size == other.size && modified == other.modified &&
            changed == other.changed;
    }
    bool operator!=(const CFileIdentity& other) const { return !(*this == other); }
};

// The identity of the regular file open on descriptor; true when it is no regular file or cannot be read.
[[nodiscard]] bool GetFileIdentity(int descriptor, CFileIdentity& identity);

// The folder at path, open for the look-ups below by paths relative to it; true when it cannot be opened.
[[nodiscard]] bool OpenFolder(const std::string& path, CDescriptor& folder);
// The identity of what lies at path relative to the folder open on folder, a link in its last step not
// followed: unset when nothing or no regular file lies there. True when that cannot be told (the folder is
// not open or cannot be searched): the file may still be there.
[[nodiscard]] bool GetFileIdentityAt(int folder, const std::string& path, CFileIdentity& identity);

// Forgets every cached folder listing.
void ClearDirectoryCache();

// True when path is a folder whose entries may be reached (it has search permission).
bool IsEnterableFolder(const std::string& path);

// A file read only by position, so threads and clones can share one descriptor: no read moves
// a file position another reader depends on.
class CPositionalFile {
public:
    // Takes ownership of descriptor.
    explicit CPositionalFile(int descriptor) : m_descriptor(descriptor) {}
    ~CPositionalFile();
    CPositionalFile(const CPositionalFile&) = delete;
    CPositionalFile& operator=(const CPositionalFile&) = delete;

    // Up to n bytes from offset on; fewer only at the end of the file or on a read error.
    std::size_t ReadAt(void* buffer, std::size_t n, std::uint64_t offset) const;
    int Descriptor() const { return m_descriptor; }

private:
    int m_descriptor;
};

// A positional reader of the file open in file (the same file even if its name changed since);
// empty when the system refuses another descriptor.
std::shared_ptr<const CPositionalFile> SharePositionalFile(std::FILE* file);

} // namespace velisto::platform
