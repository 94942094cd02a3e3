// The record of files installed into the save folder, kept in this installation's private folder.
#include "framework/installed_files.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <utility>

#include "framework/contained_path.h"
#include "framework/file.h"
#include "framework/save_folder.h"
#include "platform/private_folder.h"
#include "platform/process_state.h"

namespace velisto {

namespace {

constexpr const char* kRecordHeader = "velisto installed files 1";
constexpr std::size_t kMaxRecordSize = 8u << 20;
constexpr std::size_t kChecksPerWrite = 256;
// How long a change waits for another process's hold of the record to end; the frame loop waits meanwhile.
// Once a wait has run out, changes only try the lock until one takes it: a frame making any number of
// changes under a holder that hangs stalls for one wait, not one each.
constexpr std::uint32_t kLockWaitMilliseconds = 1000;

// By path relative to the save folder's real path.
using CEntries = std::map<std::string, platform::CFileIdentity>;

// What the record in force depends on: the private folder it lies in, and the folders (as stored or entered)
// that the private folder must keep out of.
struct CPlaces {
    std::string folder;
    std::string saves;
    std::string gameData;
    std::string gameEntered;

    bool operator==(const CPlaces& other) const
    {
        return folder == other.folder && saves == other.saves && gameData == other.gameData &&
            gameEntered == other.gameEntered;
    }
};

CPlaces CurrentPlaces()
{
    return {platform::InstallationFolderPath(), CSaveFolder::Saves().GetSystemPath(),
            CSaveFolder::GameData().GetSystemPath(), GetGameFolder()};
}

struct CInstalledRecord {
    std::mutex mutex;
    CPlaces places;
    std::string savesReal; // set once places are checked and the save folder's real path found
    bool loaded = false;   // files tell what the record file of identity holds
    // The record file last read or written, held open: meanwhile its inode cannot pass to another file, and
    // records are only ever renamed into place, so a record file with this identity is this one, unchanged.
    platform::CDescriptor file{-1};
    platform::CFileIdentity identity;
    CEntries files;
    std::string checkedUpTo;    // the entry whose file a write looked at last
    bool lockWaitSpent = false; // the last change could not take the lock
};

CInstalledRecord& Record()
{
    static CInstalledRecord record;
    return record;
}

void Unload(CInstalledRecord& record)
{
    record.loaded = false;
    record.file.Reset(-1);
    record.identity = platform::CFileIdentity();
    record.files.clear();
}

[[maybe_unused]] const bool kInstalledFilesRegistered =
    platform::RegisterProcessReset(platform::EProcessHolder::INSTALLED_FILES, [] {
        CInstalledRecord& record = Record();
        std::lock_guard<std::mutex> lock(record.mutex);
        Unload(record);
        record.places = CPlaces();
        record.savesReal.clear();
        record.checkedUpTo.clear();
        record.lockWaitSpent = false;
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

void ParseRecord(const std::string& text, const std::string& savesReal, CEntries& files)
{
    std::istringstream lines(text);
    std::string line;
    if (!std::getline(lines, line) || line != kRecordHeader) return;
    // Two save folders could share a name's hash: the record names its own.
    if (!std::getline(lines, line) || line != savesReal) return;
    while (std::getline(lines, line)) {
        platform::CFileIdentity identity;
        int taken = 0;
        const int fields =
            std::sscanf(line.c_str(), "%" SCNu64 " %" SCNu64 " %" SCNu64 " %" SCNd64 " %" SCNd64 "%n", &identity.device,
                        &identity.inode, &identity.size, &identity.modified, &identity.changed, &taken);
        // One blank parts the fields from the name: every byte after it is the name's, blanks too.
        const auto name = static_cast<std::size_t>(taken) + 1;
        if (fields != 5 || taken <= 0 || name >= line.size() || line[name - 1] != ' ') continue;
        files[line.substr(name)] = identity;
    }
}

// Writes the number and a blank at at, short of end; where the next field goes.
template <typename Number>
char* PutField(char* at, char* end, Number value)
{
    at = std::to_chars(at, end - 1, value).ptr;
    *at = ' ';
    return at + 1;
}

std::string FormatRecord(const std::string& savesReal, const CEntries& files)
{
    std::string text = std::string(kRecordHeader) + "\n" + savesReal + "\n";
    text.reserve(text.size() + files.size() * 100);
    char fields[128];
    char* const end = fields + sizeof fields;
    for (const auto& [path, identity] : files) {
        char* at = PutField(fields, end, identity.device);
        at = PutField(at, end, identity.inode);
        at = PutField(at, end, identity.size);
        at = PutField(at, end, identity.modified);
        at = PutField(at, end, identity.changed);
        text.append(fields, at);
        text.append(path);
        text += '\n';
    }
    return text;
}

std::string RealPathOf(const std::string& path)
{
    std::error_code code;
    const std::string real = std::filesystem::weakly_canonical(path, code).string();
    return code ? std::string() : real;
}

// The private folder in a folder that players share, or in the game's, would go wherever that goes: whoever
// holds it could then write the record and read the key. Real paths compare; the folder itself counts.
bool RefusePlace(const CPlaces& places, std::string& error)
{
    // With no private folder at all, opening it says why.
    const std::string folder = places.folder.empty() ? std::string() : RealPathOf(places.folder);
    if (folder.empty()) return false;
    constexpr const char* kGame = "the game folder";
    const std::pair<const char*, const std::string*> shared[] = {
        {"the save folder", &places.saves},
        {kGame, &places.gameData},
        {kGame, &places.gameEntered},
    };
    for (const auto& [what, path] : shared) {
        if (path->empty()) continue;
        if (folder != RealPathOf(*path) && !IsInsideFolder(*path, folder)) continue;
        error = places.folder + " lies in " + what + " " + *path +
            ": refused as this installation's own folder (it would go wherever that folder is shared)";
        return true;
    }
    return false;
}

// Settles the folders of the record in force; the entries in memory go when they changed. Called with the
// mutex held; true when there is no record to be had, with the reason.
bool Locate(CInstalledRecord& record, std::string& error)
{
    CPlaces places = CurrentPlaces();
    if (places.saves.empty()) {
        error = "there is no save folder";
        return true;
    }
    if (!record.savesReal.empty() && places == record.places) return false;
    Unload(record);
    record.savesReal.clear();
    if (RefusePlace(places, error)) return true;
    std::string real = RealPathOf(places.saves);
    if (real.empty()) {
        error = "the save folder cannot be found";
        return true;
    }
    record.places = std::move(places);
    record.savesReal = std::move(real);
    return false;
}

// Opens the record file in place, for the entries in memory to belong to from now on.
bool Hold(CInstalledRecord& record, const std::string& name, std::string& error)
{
    Unload(record);
    return platform::OpenPrivateFile(record.places.folder, name, record.file, record.identity, error);
}

// Brings the entries up to the record file in place, read again only when it is another file than the one
// last read or written. Called with the mutex held, once located.
bool Refresh(CInstalledRecord& record, std::string& error)
{
    const std::string name = RecordFileName(record.savesReal);
    platform::CFileIdentity now;
    if (platform::GetPrivateFileIdentity(record.places.folder, name, now, error)) return true;
    if (record.loaded && now == record.identity) return false;
    if (Hold(record, name, error)) return true;
    std::string text;
    // A record past its cap reads as a damaged one: nothing in it counts, and installs go on into a new one.
    if (record.file.Get() >= 0 && record.identity.size <= kMaxRecordSize) {
        text.resize(static_cast<std::size_t>(record.identity.size));
        if (platform::ReadAll(record.file.Get(), text.data(), text.size())) {
            Unload(record);
            error = "the record of installed files cannot be read";
            return true;
        }
    }
    ParseRecord(text, record.savesReal, record.files);
    record.loaded = true;
    return false;
}

// An entry whose file is gone, or is another file now, can never match again: the record keeps only those
// that can. A look costs a system call, so a write looks at up to checks entries from where the last one
// stopped: a large record costs no more to write than before, and every entry still gets its turn.
void DropUnmatchable(CInstalledRecord& record, int saves, std::size_t checks)
{
    CEntries& files = record.files;
    auto entry = files.size() <= checks ? files.begin() : files.upper_bound(record.checkedUpTo);
    for (checks = std::min(files.size(), checks); checks > 0; --checks) {
        if (entry == files.end()) entry = files.begin();
        platform::CFileIdentity now;
        const bool gone = !platform::GetFileIdentityAt(saves, entry->first, now) && now != entry->second;
        record.checkedUpTo = entry->first;
        entry = gone ? files.erase(entry) : std::next(entry);
    }
}

// Brings the entry of relative in line with the file the name holds now, under the lock its writers in every
// process take, and writes the record back before the lock is let go: no process loses another's entries.
// Another process may have written the name since this one did: the file written (when given) is recorded
// only while it still lies there, and an entry goes only when it no longer matches the file there. Called
// with the mutex held, once located.
bool Change(CInstalledRecord& record, const std::string& relative, const platform::CFileIdentity* written,
            std::string& error)
{
    const std::string name = RecordFileName(record.savesReal);
    platform::CDescriptor lock(-1);
    platform::CDescriptor saves(-1);
    const std::uint32_t wait = record.lockWaitSpent ? 0 : kLockWaitMilliseconds;
    record.lockWaitSpent = platform::LockPrivateFile(record.places.folder, name + ".lock", wait, lock, error);
    if (record.lockWaitSpent || Refresh(record, error)) return true;
    platform::CFileIdentity now;
    if (platform::OpenFolder(record.savesReal, saves) || platform::GetFileIdentityAt(saves.Get(), relative, now)) {
        error = "the save folder cannot be searched";
        return true;
    }
    const auto entry = record.files.find(relative);
    if (written && *written == now) {
        if (entry != record.files.end() && entry->second == now) return false;
        record.files[relative] = now;
    } else if (entry != record.files.end() && entry->second != now) {
        record.files.erase(entry);
    } else {
        return false;
    }
    DropUnmatchable(record, saves.Get(), kChecksPerWrite);
    std::string text = FormatRecord(record.savesReal, record.files);
    // The reader refuses a record past its cap, so a write never makes one: whatever can no longer match goes
    // first, and when that is not enough the change is not made.
    if (text.size() > kMaxRecordSize) {
        DropUnmatchable(record, saves.Get(), record.files.size());
        text = FormatRecord(record.savesReal, record.files);
    }
    if (text.size() > kMaxRecordSize) {
        Unload(record);
        error = "the record of installed files is full";
        return true;
    }
    CEntries files = std::move(record.files);
    if (platform::WritePrivateFile(record.places.folder, name, text, error)) {
        Unload(record);
        return true;
    }
    // Nobody else writes while the lock is held: the file in place is the one just written. Without it the
    // next look-up reads the record again.
    std::string ignored;
    if (!Hold(record, name, ignored) && record.file.Get() >= 0) {
        record.files = std::move(files);
        record.loaded = true;
    }
    return false;
}

// The path relative to the save folder's real path; false when it does not lie below it or could not stand
// in one line of the record.
bool RelativeToSaves(const std::string& saves, const std::string& real, std::string& relative)
{
    if (real.size() <= saves.size() + 1 || real.compare(0, saves.size(), saves) != 0 || real[saves.size()] != '/')
        return false;
    relative = real.substr(saves.size() + 1);
    return relative.find('\n') == std::string::npos && relative.find('\r') == std::string::npos;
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
    if (Locate(record, error)) return true;
    std::string relative;
    if (!RelativeToSaves(record.savesReal, RealPathOf(path), relative)) {
        error = "the file does not lie in the save folder";
        return true;
    }
    return Change(record, relative, &identity, error);
}

bool ForgetInstalledFile(const std::string& path, std::string& error)
{
    CInstalledRecord& record = Record();
    std::lock_guard<std::mutex> lock(record.mutex);
    // Without a record in force, or outside the save folder, no entry can match the name.
    std::string relative;
    std::string unrecorded;
    if (Locate(record, unrecorded) || !RelativeToSaves(record.savesReal, RealPathOf(path), relative)) return false;
    // Most names written as data or deleted were never installed: those need no turn at the lock. An entry
    // another process adds meanwhile was judged by what the name held then, so at worst it matches no file.
    if (Refresh(record, error)) return true;
    return record.files.count(relative) != 0 && Change(record, relative, nullptr, error);
}

EInstalled FindInstalledFile(const std::string& realPath, const platform::CFileIdentity& identity)
{
    CInstalledRecord& record = Record();
    std::lock_guard<std::mutex> lock(record.mutex);
    std::string error;
    std::string relative;
    if (Locate(record, error) || Refresh(record, error) || !RelativeToSaves(record.savesReal, realPath, relative))
        return EInstalled::NONE;
    const auto found = record.files.find(relative);
    if (found == record.files.end()) return EInstalled::NONE;
    return found->second == identity ? EInstalled::UNCHANGED : EInstalled::CHANGED;
}

bool CheckPrivateFolderPlace(const std::string& folder, std::string& error)
{
    CPlaces places = CurrentPlaces();
    places.folder = folder;
    return RefusePlace(places, error);
}

} // namespace velisto
