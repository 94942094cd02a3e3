// The plain read-only file over buffered stdio, the base of every file object the engine reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace velisto {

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

    // Opens path (bytes in the object's encoding, "\" or "/" separators) read-only.
    // Returns true on failure and leaves the object closed.
    virtual bool Open(const std::string& path);
    virtual std::size_t Read(void* buffer, std::size_t n);
    // Stdio origins: 0 from the start, 1 from the current position, 2 from the end.
    virtual int Seek(std::int64_t offset, int origin);
    virtual std::int64_t Tell();
    virtual std::int64_t GetSize();
    virtual int Close();
    virtual const std::string& GetPath() const { return m_path; }

    bool IsOpen() const { return m_handle != nullptr; }

protected:
    // The file system path of the open handle (after conversion and case matching).
    const std::string& GetSystemPath() const { return m_systemPath; }
    // Opens the same file system path again; used by clones.
    bool ReopenSystemPath(const std::string& systemPath, const std::string& path);
    void SetStoredPath(const std::string& path) { m_path = path; }
    std::FILE* Handle() const { return m_handle.get(); }

private:
    int m_encoding;
    platform::FileHandle m_handle;
    std::string m_path;
    std::string m_systemPath;
};

} // namespace velisto
