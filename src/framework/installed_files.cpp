// The record of files installed into the save folder, kept in this installation's private folder.
#include "framework/installed_files.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include "framework/save_folder.h"
#include "platform/private_folder.h"
#include "platform/process_state.h"

namespace velisto {

namespace {

constexpr const char* kRecordHeader = "velisto installed files 1";
constexpr std::size_t kMaxRecordSize = 8u << 20;

struct CInstalledRecord {
    std::mutex mutex;
    // What the record in memory belongs to: the save folder as stored, its real path, the private folder.
    std::string savesStored;
    std::string savesReal;
    std::string folder;
    bool loaded = false;
    std::map<std::string, platform::CFileIdentity> files; // by path relative to savesReal
};

CInstalledRecord& Record()
{
    static CInstalledRecord record;
    return record;
}

[[maybe_unused]] const bool kInstalledFilesRegistered =
    platform::RegisterProcessReset(platform::EProcessHolder::INSTALLED_FILES, [] {
        CInstalledRecord& record = Record();
        std::lock_guard<std::mutex> lock(record.mutex);
        record.savesStored.clear();
        record.savesReal.clear();
        record.folder.clear();
        record.loaded = false;
        record.files.clear();
    });

// One record file per save folder, named from its real path.
std::string RecordFileName(const std::string& savesReal)
{
    std::uint64_t hash = 14695981039346656037ull;
    for (const char c : savesReal) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char name[40];
    std::snprintf(name, sizeof name, "installed-%016" PRIx64, hash);
    return name;
}

void ParseRecord(const std::string& text, const std::string& savesReal,
                 std::map<std::string, platform::CFileIdentity>& files)
{
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kRecordHeader) return;
    // Two save folders could share a name's hash: the record names its own.
    if (!std::getline(lines, line) || line != savesReal) return;
    while (std::getline(lines, line)) {
        platform::CFileIdentity identity;
        int taken = 0;
        const int fields = std::sscanf(line.c_str(), "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNd64 " %" SCNd64 " %n",
                                       &identity.device, &identity.inode, &identity.size, &identity.modified,
                                       &identity.changed, &taken);
        if (fields != 5 || taken <= 0 || static_cast<std::size_t>(taken) >= line.size()) continue;
        files[line.substr(static_cast<std::size_t>(taken))] = identity;
    }
}

std::string FormatRecord(const std::string& savesReal, const std::map<std::string, platform::CFileIdentity>& files)
{
    std::string text = std::string(kRecordHeader) + "\n" + savesReal + "\n";
    char fields[128];
    for (const auto& [path, identity] : files) {
        std::snprintf(fields, sizeof fields, "%" PRIu64 " %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " ",
                      identity.device, identity.inode, identity.size, identity.modified, identity.changed);
        text += fields + path + "\n";
    }
    return text;
}

// The record of the save folder in force, read when it changed; true when there is none to be had (no save
// folder, no private folder, or an unreadable record), with the reason. Called with the mutex held.
bool Current(CInstalledRecord& record, std::string& error)
{
    const std::string stored = CSaveFolder::Saves().GetSystemPath();
    const std::string folder = platform::InstallationFolderPath();
    if (stored.empty()) {
        error = "there is no save folder";
        return true;
    }
    if (record.loaded && stored == record.savesStored && folder == record.folder) return false;
    std::error_code code;
    const std::string real = std::filesystem::weakly_canonical(stored, code).string();
    if (code || real.empty()) {
        error = "the save folder cannot be found";
        return true;
    }
    std::string text;
    if (platform::ReadPrivateFile(folder, RecordFileName(real), kMaxRecordSize, text, error)) return true;
    record.files.clear();
    ParseRecord(text, real, record.files);
    record.savesStored = stored;
    record.savesReal = real;
    record.folder = folder;
    record.loaded = true;
    return false;
}

// The path relative to the save folder's real path; false when it does not lie below it or could not stand
// in one line of the record.
bool RelativeToSaves(const CInstalledRecord& record, const std::string& real, std::string& relative)
{
    const std::string& saves = record.savesReal;
    if (real.size() <= saves.size() + 1 || real.compare(0, saves.size(), saves) != 0 || real[saves.size()] != '/')
        return false;
    relative = real.substr(saves.size() + 1);
    return relative.find('\n') == std::string::npos && relative.find('\r') == std::string::npos;
}

std::string RealPathOf(const std::string& path)
{
    std::error_code code;
    const std::string real = std::filesystem::weakly_canonical(path, code).string();
    return code ? std::string() : real;
}

bool Store(CInstalledRecord& record, std::string& error)
{
    return platform::WritePrivateFile(record.folder, RecordFileName(record.savesReal),
                                      FormatRecord(record.savesReal, record.files), error);
}

} // namespace

bool RecordInstalledFile(const std::string& path, const platform::CFileIdentity& identity, std::string& error)
{
    if (identity == platform::CFileIdentity()) {
        error = "the written file cannot be told apart";
        return true;
    }
    CInstalledRecord& record = Record();
    std::lock_guard<std::mutex> lock(record.mutex);
    if (Current(record, error)) return true;
    std::string relative;
    if (!RelativeToSaves(record, RealPathOf(path), relative)) {
        error = "the file does not lie in the save folder";
        return true;
    }
    const auto previous = record.files.find(relative);
    const bool had = previous != record.files.end();
    const platform::CFileIdentity before = had ? previous->second : platform::CFileIdentity();
    record.files[relative] = identity;
    if (!Store(record, error)) return false;
    // Memory and disk tell the same.
    if (had) {
        record.files[relative] = before;
    } else {
        record.files.erase(relative);
    }
    return true;
}

void ForgetInstalledFile(const std::string& path)
{
    CInstalledRecord& record = Record();
    std::lock_guard<std::mutex> lock(record.mutex);
    std::string error;
    std::string relative;
    if (Current(record, error) || !RelativeToSaves(record, RealPathOf(path), relative)) return;
    if (record.files.erase(relative) == 0) return;
    // A record left on disk matches nothing once the file is gone: its identity cannot come back.
    (void)Store(record, error);
}

EInstalled FindInstalledFile(const std::string& realPath, const platform::CFileIdentity& identity)
{
    CInstalledRecord& record = Record();
    std::lock_guard<std::mutex> lock(record.mutex);
    std::string error;
    std::string relative;
    if (Current(record, error) || !RelativeToSaves(record, realPath, relative)) return EInstalled::NONE;
    const auto found = record.files.find(relative);
    if (found == record.files.end()) return EInstalled::NONE;
    return found->second == identity ? EInstalled::UNCHANGED : EInstalled::CHANGED;
}

} // namespace velisto
