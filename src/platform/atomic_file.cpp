// Replacing a file all at once: the old content or the new, never a mix, whatever stops the process.
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace velisto::platform {

namespace {

class CDescriptor {
public:
    explicit CDescriptor(int descriptor) : m_descriptor(descriptor) {}
    ~CDescriptor() { if (m_descriptor >= 0) ::close(m_descriptor); }
    CDescriptor(const CDescriptor&) = delete;
    CDescriptor& operator=(const CDescriptor&) = delete;
    int Get() const { return m_descriptor; }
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

bool WriteAll(int descriptor, const void* data, std::size_t size)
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

bool Fail(std::string& error, const std::string& what)
{
    error = what + ": " + std::strerror(errno);
    return true;
}

} // namespace

bool WriteFileAtomically(const std::string& path, const std::vector<CByteSpan>& parts, std::string& error)
{
    const std::filesystem::path target(path);
    const std::filesystem::path folder = target.parent_path();
    std::error_code code;
    if (!folder.empty()) std::filesystem::create_directories(folder, code);
    if (code) {
        error = "cannot create " + folder.string() + ": " + code.message();
        return true;
    }
    std::string temporary = path + ".XXXXXX";
    CDescriptor file(::mkstemp(temporary.data()));
    if (file.Get() < 0) return Fail(error, "cannot create " + temporary);
    bool failed = false;
    for (const CByteSpan& part : parts) {
        if (!failed && WriteAll(file.Get(), part.data, part.size)) failed = Fail(error, "cannot write " + temporary);
    }
    if (!failed && ::fchmod(file.Get(), 0644) != 0) failed = Fail(error, "cannot set the mode of " + temporary);
    if (!failed && ::fsync(file.Get()) != 0) failed = Fail(error, "cannot flush " + temporary);
    if (file.Close() && !failed) failed = Fail(error, "cannot close " + temporary);
    if (!failed && ::rename(temporary.c_str(), path.c_str()) != 0) failed = Fail(error, "cannot rename to " + path);
    if (failed) {
        ::unlink(temporary.c_str());
        return true;
    }
    // The rename itself lives in the folder; without this a power cut may still show the old name.
    CDescriptor directory(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.Get() >= 0) ::fsync(directory.Get());
    return false;
}

} // namespace velisto::platform
