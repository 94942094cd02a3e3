// The plain read-only file over buffered stdio, the base of every file object the engine reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/save_folder.h"
#include "platform/file_system.h"

namespace velisto {

// The folders (UTF-8 paths) that reads named by the game stay inside: the game folder and the
// save folder. Refused then: NUL, drive letters, ":alias" names,
// "." and ".." segments, absolute paths outside every folder, and a file whose real path (links
// followed) lies outside them. With no folders (the default, for tools and tests) reads are not
// confined. Thread-safe.
void SetReadRoots(const std::vector<std::string>& folders);

// The game folder (an absolute UTF-8 path) that relative names are looked up under: nothing
// changes the process's working folder, since loader and movie threads open files meanwhile.
// Empty (the default, for tools and tests) leaves relative names to the working folder. Thread-safe.
void SetGameFolder(const std::string& folder);
std::string GetGameFolder();
// When the save folder lives outside the game folder (a special folder), a relative name under the game's
// own name for it (its SAVEPATH, UTF-8) is found in the save folder, so a file is read by the name it was
// written under. Empty texts clear the mapping. Thread-safe.
void SetSaveFolderAlias(const std::string& name, const std::string& folder);
// The rest of a relative UTF-8 path below the alias name (matched without regard to ASCII case), and the
// save folder it maps to; false when the path is not below it or no alias is set.
bool SplitSaveFolderAlias(const std::string& systemPath, std::string& rest, std::string& folder);
// A file system path as it is opened: a relative one joined to the game folder, or to the save folder
// through the alias.
std::string InGameFolder(const std::string& systemPath);

class CFile {
public:
    CFile();
    virtual ~CFile();
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // A new file object; with copyState it is open on the same file at the same position,
    // through a handle of its own (a shared stdio handle would move under both owners).
    virtual std::shared_ptr<CFile> Clone(bool copyState) const;

    virtual int GetEncoding() const { return m_encoding; }
    virtual void SetEncoding(int encoding) { m_encoding = encoding; }

    // Opens path (bytes in the object's encoding, "\" or "/" separators) read-only, inside the
    // read roots when there are any. Returns true on failure and leaves the object closed.
    [[nodiscard]] virtual bool Open(const std::string& path);
    // As CFile::Open, for a file the engine chose itself (its packs): never confined.
    [[nodiscard]] bool OpenUnconfined(const std::string& path);
    virtual std::size_t Read(void* buffer, std::size_t n);
    // Stdio origins: 0 from the start, 1 from the current position, 2 from the end.
    [[nodiscard]] virtual int Seek(std::int64_t offset, int origin);
    virtual std::int64_t Tell();
    virtual std::int64_t GetSize();
    virtual int Close();
    virtual const std::string& GetPath() const { return m_path; }

    bool IsOpen() const { return m_handle != nullptr; }
    // Where the open file comes from, judged from the file itself and the name it opened by
    // (CSaveFolder::GetCodeOrigin).
    virtual CSaveFolder::ORIGIN GetCodeOrigin(std::string& reason) const;

protected:
    // The file system path of the open handle (after conversion and case matching).
    const std::string& GetSystemPath() const { return m_systemPath; }
    // Opens a file system path already converted; clones open their original's again, confined as it was.
    [[nodiscard]] bool OpenSystemPath(const std::string& systemPath, const std::string& path, bool confined);
    bool IsConfined() const { return m_confined; }
    void SetStoredPath(const std::string& path) { m_path = path; }
    std::FILE* Handle() const { return m_handle.get(); }

private:
    int m_encoding;
    platform::FileHandle m_handle;
    std::string m_path;
    std::string m_systemPath;
    bool m_confined = true;
};

} // namespace velisto
