// Opening files for reading by UTF-8 path (with a case-insensitive fallback for data authored on Windows), and positional readers.
#include "platform/file_system.h"

#include "platform/process_state.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velisto::platform {

namespace {

// A listing read less than this long after the folder's last change is read again next time:
// a change within the file system's time granularity would not move the folder's time stamp.
constexpr time_t kSettleSeconds = 2;

struct CListing {
    timespec modified{};
    dev_t device = 0;
    ino_t inode = 0;
    bool settled = false;
    // Lower-cased name -> the names on disk, sorted, so a choice among case variants is stable.
    std::unordered_map<std::string, std::vector<std::string>> byLowerName;
};

std::mutex g_cacheMutex;
std::unordered_map<std::string, CListing> g_listings;

void LowerAsciiInPlace(std::string& text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool ReadListing(const std::string& folder, const struct stat& info, CListing& listing)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir) return true;
    listing = CListing{};
    listing.modified = info.st_mtim;
    listing.device = info.st_dev;
    listing.inode = info.st_ino;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    listing.settled = now.tv_sec - info.st_mtim.tv_sec > kSettleSeconds;
    while (const dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::string lower = name;
        LowerAsciiInPlace(lower);
        listing.byLowerName[std::move(lower)].push_back(std::move(name));
    }
    closedir(dir);
    for (auto& [lower, names] : listing.byLowerName) std::sort(names.begin(), names.end());
    return false;
}

// The cached listing of folder, refreshed when the folder changed; known, when given, is the
// folder's status taken just before. Caller holds g_cacheMutex.
const CListing* GetListing(const std::string& folder, const struct stat* known)
{
    struct stat info {};
    if (known) {
        info = *known;
    } else if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        g_listings.erase(folder);
        return nullptr;
    }
    auto it = g_listings.find(folder);
    if (it != g_listings.end() && it->second.settled && SameTime(it->second.modified, info.st_mtim) &&
        it->second.device == info.st_dev && it->second.inode == info.st_ino) {
        return &it->second;
    }
    CListing listing;
    if (ReadListing(folder, info, listing)) return nullptr;
    auto& slot = g_listings[folder];
    slot = std::move(listing);
    return &slot;
}

// Views into path, which must outlive them; empty components (doubled separators) are dropped.
std::vector<std::string_view> SplitComponents(const std::string& path)
{
    std::vector<std::string_view> parts;
    const std::string_view text(path);
    std::string_view::size_type start = 0;
    while (start <= text.size()) {
        auto end = text.find('/', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

void AppendComponent(std::string& path, std::string_view part)
{
    if (!path.empty() && path.back() != '/') path += '/';
    path += part;
}

CFileIdentity IdentityOfStatus(const struct stat& status)
{
    constexpr std::int64_t kNanoseconds = 1000000000;
    CFileIdentity identity;
    identity.device = static_cast<std::uint64_t>(status.st_dev);
    identity.inode = static_cast<std::uint64_t>(status.st_ino);
    identity.size = static_cast<std::uint64_t>(status.st_size);
    identity.modified = static_cast<std::int64_t>(status.st_mtim.tv_sec) * kNanoseconds + status.st_mtim.tv_nsec;
    identity.changed = static_cast<std::int64_t>(status.st_ctim.tv_sec) * kNanoseconds + status.st_ctim.tv_nsec;
    return identity;
}

} // namespace

std::size_t CountPathComponents(const std::string& path)
{
    std::size_t count = 0;
    bool inside = false;
    for (const char c : path) {
        if (c == '/') {
            inside = false;
        } else if (!inside) {
            inside = true;
            ++count;
        }
    }
    return count;
}

bool FindPathIgnoringCase(const std::string& path, std::string& found)
{
    if (path.empty() || path.find('\0') != std::string::npos) return true;
    const std::vector<std::string_view> parts = SplitComponents(path);
    if (parts.size() > kMaxPathComponents) return true;
    const bool absolute = path.front() == '/';
    auto join = [&](std::size_t count) {
        std::string text = absolute ? "/" : "";
        text.reserve(path.size());
        for (std::size_t i = 0; i < count; ++i) AppendComponent(text, parts[i]);
        return text;
    };
    // Only folders below the deepest one that exists as written need listing (usually just the
    // last component's folder), so a miss never lists large folders higher up. The status of
    // that folder serves its listing too.
    struct stat folderInfo {};
    bool haveFolderInfo = false;
    std::size_t exact = parts.empty() ? 0 : parts.size() - 1;
    std::string result;
    for (; exact > 0; --exact) {
        result = join(exact);
        if (stat(result.c_str(), &folderInfo) == 0 && S_ISDIR(folderInfo.st_mode)) {
            haveFolderInfo = true;
            break;
        }
    }
    if (exact == 0) result = absolute ? "/" : "";
    std::string lower;
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    for (std::size_t i = exact; i < parts.size(); ++i) {
        const std::string_view part = parts[i];
        std::string_view name = part;
        if (part != "." && part != "..") {
            const CListing* listing = GetListing(result.empty() ? "." : result, haveFolderInfo ? &folderInfo : nullptr);
            haveFolderInfo = false;
            if (!listing) return true;
            lower.assign(part);
            LowerAsciiInPlace(lower);
            auto it = listing->byLowerName.find(lower);
            if (it == listing->byLowerName.end()) return true;
            const auto& names = it->second;
            name = std::find(names.begin(), names.end(), part) != names.end() ? part : std::string_view(names.front());
        } else {
            haveFolderInfo = false;
        }
        AppendComponent(result, name);
    }
    if (result.empty()) return true;
    found = std::move(result);
    return false;
}

bool GetDescriptorRealPath(int descriptor, std::string& realPath)
{
    if (descriptor < 0) return true;
    // The descriptor's own name cannot be swapped for a link between opening and checking.
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    std::string buffer(PATH_MAX, '\0');
    const ssize_t length = readlink(link.c_str(), buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size() || buffer[0] != '/') return true;
    buffer.resize(static_cast<std::size_t>(length));
    realPath = std::move(buffer);
    return false;
}

bool GetOpenFileRealPath(std::FILE* file, const std::string& openedPath, std::string& realPath)
{
    if (!file) return true;
    if (!GetDescriptorRealPath(fileno(file), realPath)) return false;
    char* resolved = realpath(openedPath.c_str(), nullptr);
    if (!resolved) return true;
    realPath = resolved;
    std::free(resolved);
    return false;
}

bool GetFileIdentity(int descriptor, CFileIdentity& identity)
{
    struct stat status {};
    if (descriptor < 0 || fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return true;
    identity = IdentityOfStatus(status);
    return false;
}

bool OpenFolder(const std::string& path, CDescriptor& folder)
{
    folder.Reset(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return folder.Get() < 0;
}

bool GetFileIdentityAt(int folder, const std::string& path, CFileIdentity& identity)
{
    identity = CFileIdentity();
    struct stat status {};
    if (folder < 0 || path.empty() || path[0] == '/') return true;
    if (fstatat(folder, path.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return errno != ENOENT && errno != ENOTDIR;
    if (S_ISREG(status.st_mode)) identity = IdentityOfStatus(status);
    return false;
}

void ClearDirectoryCache()
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    g_listings.clear();
}

bool IsEnterableFolder(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

namespace {

[[maybe_unused]] const bool kFileSystemRegistered =
    RegisterProcessReset(EProcessHolder::LISTING_CACHE, &ClearDirectoryCache);

FileHandle OpenRegular(const std::string& path, int& error)
{
    // open before fdopen: a miss (the usual case for names that live in packs) then costs no
    // stdio bookkeeping, and the descriptor never leaks into started processes. Without
    // O_NONBLOCK a FIFO would hold the calling thread in open until a writer came.
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) {
        error = errno;
        return {};
    }
    struct stat info {};
    if (fstat(descriptor, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(descriptor);
        error = EISDIR;
        return {};
    }
    const int flags = fcntl(descriptor, F_GETFL);
    if (flags < 0 || fcntl(descriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        error = errno;
        close(descriptor);
        return {};
    }
    FileHandle file(fdopen(descriptor, "rb"));
    if (!file) {
        error = errno;
        close(descriptor);
    }
    return file;
}

} // namespace

FileHandle OpenFileForReading(const std::string& path, std::string* openedPath)
{
    if (path.empty() || path.find('\0') != std::string::npos) return {};
    if (CountPathComponents(path) > kMaxPathComponents) return {};
    int error = 0;
    FileHandle file = OpenRegular(path, error);
    if (file) {
        if (openedPath) *openedPath = path;
        return file;
    }
    if (error != ENOENT && error != ENOTDIR) return {};
    std::string found;
    if (FindPathIgnoringCase(path, found) || found == path) return {};
    file = OpenRegular(found, error);
    if (file && openedPath) *openedPath = found;
    return file;
}

CPositionalFile::~CPositionalFile()
{
    if (m_descriptor >= 0) close(m_descriptor);
}

std::size_t CPositionalFile::ReadAt(void* buffer, std::size_t n, std::uint64_t offset) const
{
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        const ssize_t got = pread(m_descriptor, bytes + done, n - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::shared_ptr<const CPositionalFile> SharePositionalFile(std::FILE* file)
{
    if (!file) return nullptr;
    // A duplicate shares the open file, never a name that may since point elsewhere.
    const int descriptor = fcntl(fileno(file), F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) return nullptr;
    return std::make_shared<const CPositionalFile>(descriptor);
}

} // namespace velisto::platform
