// Opening files for reading by UTF-8 path, with a case-insensitive fallback for data authored on Windows.
#include "platform/file_system.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <mutex>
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

std::string LowerAscii(std::string text)
{
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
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
        listing.byLowerName[LowerAscii(name)].push_back(std::move(name));
    }
    closedir(dir);
    for (auto& [lower, names] : listing.byLowerName) std::sort(names.begin(), names.end());
    return false;
}

// The cached listing of folder, refreshed when the folder changed. Caller holds g_cacheMutex.
const CListing* GetListing(const std::string& folder)
{
    struct stat info {};
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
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

std::vector<std::string> SplitComponents(const std::string& path)
{
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

bool FindPathIgnoringCase(const std::string& path, std::string& found)
{
    if (path.empty() || path.find('\0') != std::string::npos) return true;
    const std::vector<std::string> parts = SplitComponents(path);
    const std::string root = path.front() == '/' ? "/" : "";
    auto join = [&](std::size_t count) {
        std::string text = root;
        for (std::size_t i = 0; i < count; ++i) {
            if (!text.empty() && text.back() != '/') text += '/';
            text += parts[i];
        }
        return text;
    };
    // Only folders below the deepest one that exists as written need listing (usually just the
    // last component's folder), so a miss never lists large folders higher up.
    std::size_t exact = parts.empty() ? 0 : parts.size() - 1;
    for (; exact > 0; --exact) {
        struct stat info {};
        if (stat(join(exact).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) break;
    }
    std::string result = join(exact);
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    for (std::size_t i = exact; i < parts.size(); ++i) {
        const std::string& part = parts[i];
        std::string name = part;
        if (part != "." && part != "..") {
            const CListing* listing = GetListing(result.empty() ? "." : result);
            if (!listing) return true;
            auto it = listing->byLowerName.find(LowerAscii(part));
            if (it == listing->byLowerName.end()) return true;
            const auto& names = it->second;
            name = std::find(names.begin(), names.end(), part) != names.end() ? part : names.front();
        }
        if (!result.empty() && result.back() != '/') result += '/';
        result += name;
    }
    if (result.empty()) return true;
    found = std::move(result);
    return false;
}

void ClearDirectoryCache()
{
    std::lock_guard<std::mutex> lock(g_cacheMutex);
    g_listings.clear();
}

namespace {

FileHandle OpenRegular(const std::string& path, int& error)
{
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = errno;
        return file;
    }
    struct stat info {};
    if (fstat(fileno(file.get()), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = EISDIR;
        file.reset();
    }
    return file;
}

} // namespace

FileHandle OpenFileForReading(const std::string& path, std::string* openedPath)
{
    if (path.empty() || path.find('\0') != std::string::npos) return {};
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

} // namespace velisto::platform
