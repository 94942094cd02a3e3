// The save folder and the game folder as start-up stored them: every file the engine names in them is
// found, written, read, timed and kept aside through here.
#include "framework/save_folder.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "framework/contained_path.h"
#include "framework/dynamic_variables.h"
#include "framework/file.h"
#include "framework/file_util.h"
#include "framework/installed_files.h"
#include "framework/setting_keys.h"
#include "framework/text_encoding.h"
#include "platform/file_system.h"
#include "platform/system.h"

namespace velisto {

namespace {

constexpr const char* kOutside = "the path is outside the folder";
constexpr const char* kScriptWriteOutside = "the name lies outside the save folder";
constexpr const char* kControlCharacter = "the name holds a control character";
constexpr const char* kTemporaryForm = "the name has the form of a temporary file, which start-up removes";

// Where a name the game gives (relative to the game folder, in the encoding type) leads in the save folder:
// under the game's own name for a save folder kept elsewhere (file.h), into that folder; else through the
// game folder, judged by real paths, so that a save folder the game names through a link of its folder
// holds what lies in it, wherever that is. True when it leads anywhere else or out; aliased tells which
// way the name went.
bool ResolveSavesName(const std::string& name, int encoding, std::string& path, bool& aliased)
{
    const std::string system = ToSystemPath(name, encoding);
    std::string rest;
    std::string folder;
    aliased = !system.empty() && system[0] != '/' && SplitSaveFolderAlias(system, rest, folder);
    if (aliased) return CSaveFolder::FromSystemPath(folder).Resolve(rest, ENCODING_UTF8, path);
    return ResolvePathWithin(CSaveFolder::GameFiles().GetSystemPath(), name, encoding,
                             CSaveFolder::Saves().GetSystemPath(), path);
}

// True when path lies at or below folder, both real paths.
bool IsAtOrBelow(const std::filesystem::path& folder, const std::filesystem::path& path)
{
    const std::filesystem::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// The save folder and the game folder by their real paths, read once for a verdict.
class CRealFolders {
public:
    CRealFolders()
    {
        const std::string stored = CSaveFolder::Saves().GetSystemPath();
        std::error_code error;
        if (!stored.empty()) m_saves = std::filesystem::weakly_canonical(stored, error);
        if (error) m_saves.clear();
        m_game = std::filesystem::weakly_canonical(CSaveFolder::GameFiles().GetSystemPath(), error);
        if (error) m_game.clear();
        m_gameAmongSaves = !m_saves.empty() && !m_game.empty() && IsAtOrBelow(m_saves, m_game);
    }

    // An entry (a real folder and a name in it, or a real path) of the save folder; a game folder among the
    // saves keeps its own entries and those on its way.
    bool IsShared(const std::filesystem::path& entry) const
    {
        if (m_saves.empty() || entry == m_saves || !IsAtOrBelow(m_saves, entry)) return false;
        return !m_gameAmongSaves || !(IsAtOrBelow(m_game, entry) || IsAtOrBelow(entry, m_game));
    }
    bool IsGames(const std::filesystem::path& real) const
    {
        return !m_game.empty() && real != m_game && IsAtOrBelow(m_game, real);
    }

    // True when the name, as the file system walks it, enters the save folder: an entry of it is the save
    // folder's wherever a link there leads. The walk resolves links one step at a time, as the kernel does,
    // and ends at the first entry in the save folder, so the links the save folder holds decide nothing. A
    // walk that cannot be completed counts as entering.
    bool Enters(const std::string& name) const
    {
        namespace fs = std::filesystem;
        if (m_saves.empty() || name.empty()) return false;
        std::error_code error;
        const fs::path absolute = fs::absolute(name, error);
        if (error) return true;
        const fs::path parts = absolute.relative_path();
        std::vector<fs::path> left(parts.begin(), parts.end());
        std::reverse(left.begin(), left.end());
        fs::path walked = "/";
        // As many as the kernel follows before it gives up.
        int links = 40;
        while (!left.empty()) {
            const fs::path part = std::move(left.back());
            left.pop_back();
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                walked = walked.parent_path();
                continue;
            }
            const fs::path entry = walked / part;
            if (IsShared(entry)) return true;
            // A step that cannot be read (a name past the longest the system takes, a folder that cannot be
            // searched) may hide a link into the save folder.
            const bool link = fs::is_symlink(entry, error);
            if (error && error != std::errc::no_such_file_or_directory) return true;
            if (!link) {
                walked = entry;
                continue;
            }
            const fs::path target = fs::read_symlink(entry, error);
            if (error || --links < 0) return true;
            const fs::path rest = target.relative_path();
            for (auto it = rest.end(); it != rest.begin();) left.push_back(*--it);
            if (target.is_absolute()) walked = "/";
        }
        return false;
    }

private:
    std::filesystem::path m_saves;
    std::filesystem::path m_game;
    bool m_gameAmongSaves = false;
};

} // namespace

CSaveFolder CSaveFolder::Saves()
{
    return CSaveFolder(CDynamicVariables::GetInstance().GetString(settings::kSaveDataPath), GetProcessEncoding());
}

CSaveFolder CSaveFolder::GameData()
{
    return CSaveFolder(CDynamicVariables::GetInstance().GetString(settings::kGameDataPath), GetProcessEncoding());
}

CSaveFolder CSaveFolder::GameFiles()
{
    CSaveFolder game = GameData();
    if (!game.IsSet()) game = FromSystemPath(GetGameFolder());
    if (!game.IsSet()) game = FromSystemPath(".");
    return game;
}

CSaveFolder CSaveFolder::FromSystemPath(const std::string& path) { return CSaveFolder(path, ENCODING_UTF8); }

CSaveFolder::CSaveFolder(const std::string& stored, int storedEncoding) : m_path(ToSystemPath(stored, storedEncoding))
{}

bool CSaveFolder::Resolve(const std::string& name, int encoding, std::string& path) const
{
    return ResolveContainedPath(m_path, name, encoding, path);
}

bool CSaveFolder::IsSharedPath(const std::string& path)
{
    std::error_code error;
    const std::filesystem::path real = std::filesystem::weakly_canonical(path, error);
    return !error && CRealFolders().IsShared(real);
}

CSaveFolder::ORIGIN CSaveFolder::GetCodeOrigin(int descriptor, const std::string& openedName, std::string& reason,
                                               std::string* realPath)
{
    std::string local;
    std::string& real = realPath ? *realPath : local;
    real.clear();
    if (platform::GetDescriptorRealPath(descriptor, real)) {
        reason = "where the file lies cannot be told";
        return ORIGIN_SHARED;
    }
    const CRealFolders folders;
    if (!folders.IsShared(real)) {
        if (folders.Enters(openedName)) {
            reason = "it was opened through a name in the save folder, whose links lend no code";
            return ORIGIN_SHARED;
        }
        return folders.IsGames(real) ? ORIGIN_GAME : ORIGIN_ELSEWHERE;
    }
    platform::CFileIdentity identity;
    if (platform::GetFileIdentity(descriptor, identity)) {
        reason = "it lies in the save folder and is no regular file";
        return ORIGIN_SHARED;
    }
    switch (FindInstalledFile(real, identity)) {
    case EInstalled::UNCHANGED: return ORIGIN_INSTALLED;
    case EInstalled::CHANGED:
        reason = "it lies in the save folder and changed since the game installed it there";
        return ORIGIN_SHARED;
    case EInstalled::NONE: break;
    }
    reason = "it lies in the save folder, which lends no code, and the game did not install it there";
    return ORIGIN_SHARED;
}

bool CSaveFolder::IsSharedName(const std::string& name, int encoding)
{
    // A name under the save folder's own name that leads out is refused early; any other that leads out is
    // not the save folder's.
    std::string path;
    bool aliased = false;
    if (ResolveSavesName(name, encoding, path, aliased)) return aliased;
    if (!aliased && !IsSharedPath(path)) return false;
    std::string opened;
    const platform::FileHandle file = platform::OpenFileForReading(path, &opened);
    std::string reason;
    return !file || GetCodeOrigin(fileno(file.get()), opened, reason) != ORIGIN_INSTALLED;
}

bool CSaveFolder::HasControlCharacter(const std::string& name, int encoding)
{
    // Judged in UTF-8, where a legacy letter with bytes in 0x80-0x9F has become another letter and a C1
    // control is C2 80 to C2 9F (C2 only ever starts a character).
    const std::string system = ToSystemPath(name, encoding);
    for (std::size_t i = 0; i < system.size(); ++i) {
        const auto byte = static_cast<unsigned char>(system[i]);
        if (byte < 0x20 || byte == 0x7F) return true;
        if (byte == 0xC2 && i + 1 < system.size() && (static_cast<unsigned char>(system[i + 1]) & 0xE0) == 0x80)
            return true;
    }
    return false;
}

bool CSaveFolder::ResolveScriptWrite(const std::string& name, int encoding, std::string& path, std::string& reason)
{
    if (HasControlCharacter(name, encoding)) {
        reason = kControlCharacter;
        return true;
    }
    reason = kScriptWriteOutside;
    std::string found;
    bool aliased = false;
    if (!Saves().IsSet() || ResolveSavesName(name, encoding, found, aliased)) return true;
    if (platform::IsAtomicTemporaryPath(found)) {
        reason = kTemporaryForm;
        return true;
    }
    path = found;
    return false;
}

bool CSaveFolder::Write(const std::string& name, int encoding, const std::vector<platform::CByteSpan>& parts,
                        std::string& error) const
{
    std::string path;
    if (Resolve(name, encoding, path)) {
        error = "the name leads out of the folder";
        return true;
    }
    return WriteResolved(path, parts, error);
}

bool CSaveFolder::WriteResolved(const std::string& path, const std::vector<platform::CByteSpan>& parts,
                                std::string& error) const
{
    if (!Holds(path)) {
        error = kOutside;
        return true;
    }
    return platform::WriteFileAtomically(path, parts, error);
}

bool CSaveFolder::BeginWriteResolved(const std::string& path, platform::CAtomicFileWriter& writer,
                                     std::string& error) const
{
    if (!Holds(path)) {
        error = kOutside;
        return true;
    }
    return writer.Begin(path, error);
}

bool CSaveFolder::RecordInstall(const std::string& path, const platform::CFileIdentity& committed, std::string& error)
{
    // A save folder that is the game folder holds nothing shared: its files are the game's already.
    return IsSharedPath(path) && RecordInstalledFile(path, committed, error);
}

bool CSaveFolder::InstallCopy(CFile& source, const std::string& path, std::string& error, bool& installs,
                              std::string& recordError) const
{
    if (!Holds(path)) {
        error = kOutside;
        return true;
    }
    const std::int64_t size = source.GetSize();
    const std::int64_t position = source.Tell();
    std::uint64_t left = size > position && position >= 0 ? static_cast<std::uint64_t>(size - position) : 0;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyChunkSize)));
    const platform::ChunkSource next = [&](platform::CByteSpan& chunk, std::string& reason) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
        chunk = {buffer.data(), wanted};
        if (wanted == 0) return false;
        if (source.Read(buffer.data(), wanted) != wanted) {
            reason = "the source gave fewer bytes than its size";
            return true;
        }
        left -= wanted;
        return false;
    };
    // A copy of save-folder data stays data: only what is the game's already is installed.
    std::string reason;
    const ORIGIN origin = source.GetCodeOrigin(reason);
    platform::CFileIdentity committed;
    if (platform::WriteFileAtomically(path, next, error, &committed)) return true;
    installs = origin == ORIGIN_GAME || origin == ORIGIN_INSTALLED;
    (void)(installs ? RecordInstall(path, committed, recordError) : ForgetInstalledFile(path, recordError));
    return false;
}

bool CSaveFolder::ReadResolved(const std::string& path, std::uint64_t maxSize, std::vector<std::uint8_t>& bytes) const
{
    if (!Holds(path)) return true;
    // Regular files only: a FIFO named as a save would hold the main thread in open.
    const platform::FileHandle in = platform::OpenFileForReading(path);
    if (!in || std::fseek(in.get(), 0, SEEK_END) != 0) return true;
    const long size = std::ftell(in.get());
    if (size < 0 || static_cast<std::uint64_t>(size) > maxSize || std::fseek(in.get(), 0, SEEK_SET) != 0) return true;
    bytes.resize(static_cast<std::size_t>(size));
    return std::fread(bytes.data(), 1, bytes.size(), in.get()) != bytes.size();
}

bool CSaveFolder::GetModifiedTime(const std::string& name, int encoding, std::int64_t& seconds) const
{
    std::string path;
    if (Resolve(name, encoding, path)) return true;
    // Folders, FIFOs and devices do not open: only regular files have a time here.
    if (!platform::OpenFileForReading(path)) return true;
    return platform::FileModifiedTime(path, seconds);
}

bool CSaveFolder::KeepAside(const std::string& path, const std::string& suffix, std::string& keptAs,
                            std::string& error) const
{
    if (!Holds(path)) {
        error = kOutside;
        return true;
    }
    return platform::KeepFileAside(path, suffix, keptAs, error);
}

int CSaveFolder::RemoveStaleTemporaries() const { return IsSet() ? platform::RemoveStaleTemporaries(m_path) : 0; }

bool CSaveFolder::Create() const
{
    if (!IsSet()) return true;
    std::error_code error;
    std::filesystem::create_directories(m_path, error);
    return static_cast<bool>(error);
}

bool CSaveFolder::Holds(const std::string& path) const { return IsSet() && IsInsideFolder(m_path, path); }

} // namespace velisto
