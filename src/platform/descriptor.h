// A file descriptor owned by one object, and a write that goes on until every byte is out.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace velisto::platform {

class CDescriptor {
public:
    explicit CDescriptor(int descriptor) : m_descriptor(descriptor) {}
    ~CDescriptor()
    {
        if (m_descriptor >= 0) ::close(m_descriptor);
    }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    int Get() const { return m_descriptor; }
    int Release()
    {
        const int descriptor = m_descriptor;
        m_descriptor = -1;
        return descriptor;
    }
    void Reset(int descriptor)
    {
        if (m_descriptor >= 0) ::close(m_descriptor);
        m_descriptor = descriptor;
    }
    // Closing can report a failed delayed write, so its result counts.
    bool Close()
    {
        const int descriptor = m_descriptor;
        m_descriptor = -1;
        return ::close(descriptor) != 0;
    }

private:
    int m_descriptor;
};

// True on failure, errno saying why.
inline bool WriteAll(int descriptor, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(descriptor, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return true;
        }
        bytes += written;
        size -= static_cast<std::size_t>(written);
    }
    return false;
}

// Reads exactly size bytes; true on failure (errno says why, 0 where the file ended first).
inline bool ReadAll(int descriptor, void* data, std::size_t size)
{
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t got = ::read(descriptor, bytes, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            if (got == 0) errno = 0;
            return true;
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
    return false;
}

// Flushes the folder holding path: a name just made or renamed there lives in the folder, and without this a
// power cut may still show the old state of the name.
inline void SyncFolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const CDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() >= 0) ::fsync(directory.Get());
}

} // namespace velisto::platform
