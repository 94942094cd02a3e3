// The save folder and the game folder as start-up stored them: every file the engine names in them is
// found, written, read, timed and kept aside through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/atomic_file.h"

namespace velisto {

class CFile;

// A folder stored as a text in an encoding type (start-up stores both in the process's), turned once into
// the UTF-8 path the file system takes. Names given to it are in the caller's encoding type and must stay
// inside: see ResolveContainedPath. Operations return true on failure.
class CSaveFolder {
public:
    // The save folder and the game folder as start-up stored them; unset when start-up stored none.
    static CSaveFolder Saves();
    static CSaveFolder GameData();
    // Where relative names open: the stored game folder, else the one start-up entered, else the working folder.
    static CSaveFolder GameFiles();
    // A folder the file system already names (UTF-8, "/" separators).
    static CSaveFolder FromSystemPath(const std::string& path);

    CSaveFolder(const std::string& stored, int storedEncoding);

    bool IsSet() const { return !m_path.empty(); }
    // UTF-8, "/" separators; empty when unset.
    const std::string& GetSystemPath() const { return m_path; }

    // The UTF-8 path of the name inside the folder. Refused: an unset folder, and every name that could
    // lead out of it (absolute, drive letter, ":alias", "." or "..", NUL, a link pointing outside).
    bool Resolve(const std::string& name, int encoding, std::string& path) const;
    // Players share save folders, so what lies in one is outside data wherever the folder is, the game
    // folder included. True when the path (UTF-8, links followed) lies in the save folder; files of a game
    // folder that is the save folder, or lies in it, cannot be told from saves and stay the game's.
    static bool IsSharedPath(const std::string& path);

    // Where a file opened to run as code comes from (a scenario, a pack and its entries, precompiled Lua, a
    // native module), judged from the open descriptor itself, its real path and identity, never from a name
    // checked earlier: names are built by expressions and variables, and links change under them. The save
    // folder lends no code, but what the engine installed there for the game ([file] copy, downloads) and
    // what is unchanged since is the game's (installed_files.h). A file opened through a name that enters
    // the save folder (openedName, the path the open was given) is the save folder's wherever links there
    // lead.
    enum ORIGIN {
        ORIGIN_GAME,      // the game folder, outside the save folder
        ORIGIN_INSTALLED, // the save folder, installed there for the game and unchanged
        ORIGIN_SHARED,    // the save folder, anything else: refused as code, reason says why
        ORIGIN_ELSEWHERE, // neither folder
    };
    // realPath, when given, gets the real path the verdict was made on (empty where none could be read).
    static ORIGIN GetCodeOrigin(int descriptor, const std::string& openedName, std::string& reason,
                                std::string* realPath = nullptr);

    // For a name the game gives (relative to the game folder, in the encoding type), as a read would open
    // it (through the game's own name for a save folder kept elsewhere, file.h, a link, or a path into it):
    // true when it leads into the save folder to anything but a file installed there, a missing one too.
    static bool IsSharedName(const std::string& name, int encoding);
    // Where a file a script names for writing goes: the name is relative to the game folder, as every name
    // a script reads, and must lie inside the save folder as the game sees it (under the game's own name
    // for it when the folder lives elsewhere, file.h). Names holding control characters, and names of the
    // form of the atomic writer's temporaries (the start-up sweep would remove them), are refused too.
    // True when refused, with the reason in reason.
    static bool ResolveScriptWrite(const std::string& name, int encoding, std::string& path, std::string& reason);
    // True when the name (in the encoding type) holds a control character, C0, DEL or C1: a name a script
    // writes would carry it into every listing that shows the name.
    static bool HasControlCharacter(const std::string& name, int encoding);

    // Replaces the named file all at once (a temporary file, checked writes, fsync, rename); missing
    // folders on the way are made. On failure the old file is untouched and error tells why.
    bool Write(const std::string& name, int encoding, const std::vector<platform::CByteSpan>& parts,
               std::string& error) const;
    // The same for a path Resolve gave; any other path outside the folder is refused.
    bool WriteResolved(const std::string& path, const std::vector<platform::CByteSpan>& parts,
                       std::string& error) const;
    // Starts replacing a file Resolve gave with content that arrives piece by piece: nothing changes
    // until the writer commits (see platform::CAtomicFileWriter). Any other path is refused.
    bool BeginWriteResolved(const std::string& path, platform::CAtomicFileWriter& writer, std::string& error) const;
    // Files the game copies from its own or downloads into its save folder are installed: recorded, once
    // written whole, with the identity the writer committed (installed_files.h), so that the game may run
    // what it put there. True when the record failed (the file stays, as outside data), with the reason.
    static bool RecordInstall(const std::string& path, const platform::CFileIdentity& committed, std::string& error);
    // As WriteResolved, with the content of the open file from its position on, as many bytes as its size
    // tells, read in chunks of one buffer of at most kCopyChunkSize bytes. A file that delivers fewer
    // fails the copy: the old file stays, never one with stale bytes. The copy is installed only when its
    // source is the game's (GetCodeOrigin: a game file, an entry of a game pack, a file installed and
    // unchanged); a copy of anything else stays data, and an earlier record of the path ends. True on
    // failure. Once written, installs tells which of the two it is, and recordError why the record could
    // not be changed for it (the copy then opens as data).
    bool InstallCopy(CFile& source, const std::string& path, std::string& error, bool& installs,
                     std::string& recordError) const;
    static constexpr std::size_t kCopyChunkSize = 1u << 20;

    // The whole of a regular file Resolve gave, refused by its size alone (nothing allocated) when it
    // holds more than maxSize bytes.
    bool ReadResolved(const std::string& path, std::uint64_t maxSize, std::vector<std::uint8_t>& bytes) const;

    // The modification time (seconds since the epoch) of the named regular file.
    bool GetModifiedTime(const std::string& name, int encoding, std::int64_t& seconds) const;

    // Renames a file Resolve gave to the first free name of path + suffix, + suffix + ".1", ...
    // without ever replacing one; keptAs gets the name used.
    bool KeepAside(const std::string& path, const std::string& suffix, std::string& keptAs, std::string& error) const;

    // Removes the temporaries killed writers left in the folder itself; how many were removed.
    int RemoveStaleTemporaries() const;

    // Makes the folder and those on its way.
    bool Create() const;

private:
    bool Holds(const std::string& path) const;

    std::string m_path;
};

} // namespace velisto
