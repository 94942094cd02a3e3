// The plain read-only file over buffered stdio, the base of every file object the engine reads.
#include "framework/file.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <system_error>

#include "framework/contained_path.h"
#include "framework/file_util.h"
#include "framework/text_encoding.h"
#include "platform/process_state.h"

namespace velisto {

namespace {

// One allowed folder in two spellings: a name is checked against either before anything opens,
// while the opened file's real path is checked against real alone.
struct CReadRoot {
    std::string given; // as the game names it (a script builds paths from it)
    std::string real;  // links followed
};
using TReadRoots = std::vector<CReadRoot>;

// Guards g_roots and the four folder strings below; readers copy what they need under it and work
// on the copy afterwards.
std::mutex g_rootsMutex;
// An immutable snapshot: SetReadRoots builds a new vector and swaps the pointer, so an open in
// progress keeps the list it started with. Null means reads are not confined; a non-null empty
// list refuses every absolute name and every file whose real path lies under no root.
std::shared_ptr<const TReadRoots> g_roots;
std::string g_gameFolder;
std::string g_saveAliasName;
std::string g_saveAliasFolder;

std::shared_ptr<const TReadRoots> GetReadRoots()
{
    std::lock_guard<std::mutex> lock(g_rootsMutex);
    return g_roots;
}

// A lone "/" is kept so the root folder stays a usable prefix: "/game//" becomes "/game", "/"
// stays "/".
void TrimTrailingSeparators(std::string& folder)
{
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
}

// The length of folder when path lies below it; 0 otherwise.
std::size_t PrefixBelow(std::string_view path, const std::string& folder)
{
    // A path equal to the folder gives 0: a folder does not lie below itself.
    if (folder.empty() || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return 0;
    if (folder == "/") return 1;
    // The byte after the prefix must be a separator, so "/gamex/a" is not below "/game", while
    // "/game/a" gives 6, the index of "a".
    return path[folder.size()] == '/' ? folder.size() + 1 : 0;
}

// Checks of the name alone, before anything is opened (so nothing outside is even touched). An
// absolute path must start with a root, as given or real; the save folder may be named through
// the game folder ("game/../save").
bool IsRefusedName(const std::string& path, const TReadRoots& roots)
{
    if (IsAliasOrDriveName(path)) return true;
    // A relative name is refused only for a "." or ".." segment; it is joined to the save or game
    // folder when opened.
    if (path[0] != '/') return HasDotSegment(path);
    for (const CReadRoot& root : roots) {
        for (const std::string* folder : {&root.given, &root.real}) {
            const std::size_t prefix = PrefixBelow(path, *folder);
            // Accepted as soon as one spelling of one root prefixes the path and the part below it
            // has no dot segment.
            if (prefix > 0 && !HasDotSegment(std::string_view(path).substr(prefix))) return false;
        }
    }
    return true;
}

// The file itself, wherever its name led (links), must lie inside.
bool IsOutside(std::FILE* file, const std::string& openedPath, const TReadRoots& roots)
{
    std::string real;
    // A true result from the real-path lookup refuses the file outright.
    if (platform::GetOpenFileRealPath(file, openedPath, real)) return true;
    // Compared with each root's real spelling only, since the file's path here is real too.
    return std::none_of(roots.begin(), roots.end(),
                        [&](const CReadRoot& root) { return PrefixBelow(real, root.real) > 0; });
}

} // namespace

void SetReadRoots(const std::vector<std::string>& folders)
{
    std::shared_ptr<TReadRoots> roots;
    // An empty list leaves roots null (unconfined); empty entries are skipped, so a list of only
    // empty entries yields a non-null, empty set.
    if (!folders.empty()) {
        roots = std::make_shared<TReadRoots>();
        for (const std::string& folder : folders) {
            if (folder.empty()) continue;
            CReadRoot root;
            root.given = folder;
            // Backslashes become "/" so prefix checks match names already passed through
            // ToSystemPath.
            std::replace(root.given.begin(), root.given.end(), '\\', '/');
            TrimTrailingSeparators(root.given);
            std::error_code error;
            // weakly_canonical follows links in the part of the folder that exists; on error the
            // given spelling is used as the real one.
            root.real = std::filesystem::weakly_canonical(root.given, error).string();
            if (error) root.real = root.given;
            TrimTrailingSeparators(root.real);
            roots->push_back(std::move(root));
        }
    }
    // Only the pointer swap is under the lock; the vector is built before it.
    std::lock_guard<std::mutex> lock(g_rootsMutex);
    g_roots = std::move(roots);
}

void SetGameFolder(const std::string& folder)
{
    std::string trimmed = folder;
    TrimTrailingSeparators(trimmed);
    std::lock_guard<std::mutex> lock(g_rootsMutex);
    g_gameFolder = std::move(trimmed);
}

std::string GetGameFolder()
{
    std::lock_guard<std::mutex> lock(g_rootsMutex);
    return g_gameFolder;
}

void SetSaveFolderAlias(const std::string& name, const std::string& folder)
{
    std::string trimmedName = name;
    std::replace(trimmedName.begin(), trimmedName.end(), '\\', '/');
    while (trimmedName.compare(0, 2, "./") == 0) trimmedName.erase(0, 2);
    TrimTrailingSeparators(trimmedName);
    std::string trimmedFolder = folder;
    TrimTrailingSeparators(trimmedFolder);
    // Both are cleared unless the name is neither empty nor "." and the folder is not empty, so a
    // half mapping is never stored.
    const bool set = !trimmedName.empty() && trimmedName != "." && !trimmedFolder.empty();
    std::lock_guard<std::mutex> lock(g_rootsMutex);
    g_saveAliasName = set ? trimmedName : std::string();
    g_saveAliasFolder = set ? trimmedFolder : std::string();
}

bool SplitSaveFolderAlias(const std::string& systemPath, std::string& rest, std::string& folder)
{
    std::string name;
    {
        std::lock_guard<std::mutex> lock(g_rootsMutex);
        name = g_saveAliasName;
        folder = g_saveAliasFolder;
    }
    // At least one byte must follow "name/": with name "save", "save/" is refused and "Save/a.dat"
    // gives rest "a.dat"; folder is filled even when this returns false.
    if (name.empty() || systemPath.size() <= name.size() + 1 || systemPath[name.size()] != '/') return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (lower(systemPath[i]) != lower(name[i])) return false;
    }
    rest = systemPath.substr(name.size() + 1);
    return true;
}

std::string InGameFolder(const std::string& systemPath)
{
    // Empty and absolute paths are returned as they are.
    if (systemPath.empty() || systemPath[0] == '/') return systemPath;
    std::string rest;
    std::string saves;
    // The save alias is tried before the game folder: with "save" mapped to "/saves", "save/a.dat"
    // opens "/saves/a.dat".
    if (SplitSaveFolderAlias(systemPath, rest, saves)) return saves + "/" + rest;
    std::string folder = GetGameFolder();
    if (folder.empty()) return systemPath;
    // After trimming, only the folder "/" ends in "/"; others get one here, so "/g" and "a.txt"
    // give "/g/a.txt".
    if (folder.back() != '/') folder += '/';
    return folder + systemPath;
}

namespace {
// A process reset clears all three settings: unconfined reads, no game folder, no alias.
[[maybe_unused]] const bool kFileRegistered = platform::RegisterProcessReset(platform::EProcessHolder::READ_ROOTS, [] {
    SetReadRoots({});
    SetGameFolder(std::string());
    SetSaveFolderAlias(std::string(), std::string());
});
}

// The process encoding is copied at construction; later changes to it do not reach this object.
CFile::CFile() : m_encoding(GetProcessEncoding()) {}

CFile::~CFile() = default;

std::shared_ptr<CFile> CFile::Clone(bool copyState) const
{
    auto copy = std::make_shared<CFile>();
    // Without copyState the copy is closed and carries the process encoding, not this one's.
    if (!copyState) return copy;
    copy->m_encoding = m_encoding;
    // The copy opens the stored system path again with the same confinement, so both checks run
    // again; the position is copied only when that open succeeds (false), and a failed reopen
    // leaves the copy closed.
    if (m_handle && !copy->OpenSystemPath(m_systemPath, m_path, m_confined)) {
        const auto position = std::ftell(m_handle.get());
        if (position >= 0) std::fseek(copy->m_handle.get(), position, SEEK_SET);
    }
    return copy;
}

bool CFile::Open(const std::string& path) { return OpenSystemPath(ToSystemPath(path, m_encoding), path, true); }

bool CFile::OpenUnconfined(const std::string& path)
{
    return OpenSystemPath(ToSystemPath(path, m_encoding), path, false);
}

bool CFile::OpenSystemPath(const std::string& systemPath, const std::string& path, bool confined)
{
    // Closing first means any failure below leaves the object closed rather than on its old file.
    if (m_handle) Close();
    // One snapshot serves both checks, even if SetReadRoots runs meanwhile.
    const std::shared_ptr<const TReadRoots> roots = confined ? GetReadRoots() : nullptr;
    if (roots && IsRefusedName(systemPath, *roots)) return true;
    std::string opened;
    platform::FileHandle handle = platform::OpenFileForReading(InGameFolder(systemPath), &opened);
    // The name check ran before opening; this one, on the handle, catches links. On refusal
    // nothing is stored, so the object stays closed.
    if (!handle || (roots && IsOutside(handle.get(), opened, *roots))) return true;
    m_handle = std::move(handle);
    m_path = path;
    // The path OpenFileForReading reports is kept, and Clone opens it again.
    m_systemPath = std::move(opened);
    m_confined = confined;
    return false;
}

CSaveFolder::ORIGIN CFile::GetCodeOrigin(std::string& reason) const
{
    // A closed file passes descriptor -1.
    return CSaveFolder::GetCodeOrigin(m_handle ? fileno(m_handle.get()) : -1, m_systemPath, reason);
}

std::size_t CFile::Read(void* buffer, std::size_t n)
{
    if (!m_handle || n == 0) return 0;
    return std::fread(buffer, 1, n, m_handle.get());
}

int CFile::Seek(std::int64_t offset, int origin)
{
    if (!m_handle) return -1;
    return std::fseek(m_handle.get(), static_cast<long>(offset), origin);
}

std::int64_t CFile::Tell()
{
    if (!m_handle) return -1;
    return std::ftell(m_handle.get());
}

std::int64_t CFile::GetSize()
{
    if (!m_handle) return -1;
    // The position is saved and restored around the seek to the end so measuring does not move
    // reads; -1 when the position cannot be read or the end cannot be reached.
    const long position = std::ftell(m_handle.get());
    if (position < 0) return -1;
    if (std::fseek(m_handle.get(), 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(m_handle.get());
    std::fseek(m_handle.get(), position, SEEK_SET);
    return size;
}

int CFile::Close()
{
    if (!m_handle) return -1;
    // release hands the stream to fclose alone so the handle does not close it again; encoding and
    // m_confined are kept.
    const int result = std::fclose(m_handle.release());
    m_path.clear();
    m_systemPath.clear();
    return result;
}

} // namespace velisto
