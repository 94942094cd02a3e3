// Named shared memory and named semaphores that another process made, opened only when they are private to us.
#include "platform/shared_memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velisto::platform {

namespace {

// Anyone else who could write the object could forge messages or cut the mapping under us.
bool CheckPrivate(const struct stat& st, unsigned owner, const std::string& name, std::string* error)
{
    if (!S_ISREG(st.st_mode)) {
        *error = name + " is not a regular object";
        return true;
    }
    if (st.st_uid != owner) {
        *error = name + " belongs to user " + std::to_string(st.st_uid) + ", not " + std::to_string(owner);
        return true;
    }
    if ((st.st_mode & 07777) != 0600) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        *error = name + " has mode " + mode + " instead of 0600";
        return true;
    }
    return false;
}

// An object that is not there means no tool; one that is there but cannot be opened is worth saying.
bool NotOpened(const std::string& name, std::string* error)
{
    if (errno != ENOENT) *error = name + " cannot be opened (" + std::strerror(errno) + ")";
    return true;
}

// One segment after the leading "/", as both shm_open and sem_open want it.
bool CheckObjectName(const std::string& name, std::string* error)
{
    if (name.size() > 1 && name.size() <= 200 && name[0] == '/' && name.find('/', 1) == std::string::npos &&
        name != "/." && name != "/..")
        return false;
    *error = name + " is no object name";
    return true;
}

// The file that backs a named semaphore ("/name").
std::string SemaphoreFilePath(const std::string& name) { return "/dev/shm/sem." + name.substr(1); }

} // namespace

unsigned CurrentUserId() { return geteuid(); }

bool CSharedMemory::Open(const std::string& name, unsigned owner, std::size_t maxSize, std::string* error)
{
    Close();
    error->clear();
    if (CheckObjectName(name, error)) return true;
    m_fd = shm_open(name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
    if (m_fd < 0) return NotOpened(name, error);
    struct stat st {};
    if (fstat(m_fd, &st) != 0 || CheckPrivate(st, owner, name, error) || st.st_size <= 0) {
        if (error->empty()) *error = name + " is empty";
        Close();
        return true;
    }
    m_size = std::min(static_cast<std::size_t>(st.st_size), maxSize);
    void* data = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
    if (data == MAP_FAILED) {
        *error = name + " cannot be mapped";
        Close();
        return true;
    }
    m_data = static_cast<unsigned char*>(data);
    return false;
}

void CSharedMemory::Close()
{
    if (m_data) munmap(m_data, m_size);
    m_data = nullptr;
    m_size = 0;
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
}

bool CSharedMemory::IsWhole() const
{
    struct stat st {};
    return m_fd >= 0 && fstat(m_fd, &st) == 0 && st.st_size >= 0 && static_cast<std::size_t>(st.st_size) >= m_size;
}

bool CNamedSemaphore::Open(const std::string& name, unsigned owner, std::string* error)
{
    Close();
    error->clear();
    if (CheckObjectName(name, error)) return true;
    const std::string file = SemaphoreFilePath(name);
    struct stat before {};
    if (lstat(file.c_str(), &before) != 0) return true;
    if (CheckPrivate(before, owner, name, error)) return true;
    // The semaphore lives in the file's bytes: a shorter file would fault on the first wait.
    if (before.st_size < static_cast<off_t>(sizeof(sem_t))) {
        *error = name + " is too short for a semaphore";
        return true;
    }
    sem_t* semaphore = sem_open(name.c_str(), 0);
    if (semaphore == SEM_FAILED) return NotOpened(name, error);
    // The check above and the open are two steps: the object opened must be the one checked.
    struct stat after {};
    if (lstat(file.c_str(), &after) != 0 || after.st_ino != before.st_ino || after.st_dev != before.st_dev ||
        CheckPrivate(after, owner, name, error)) {
        if (error->empty()) *error = name + " was replaced while it was opened";
        sem_close(semaphore);
        return true;
    }
    m_semaphore = semaphore;
    return false;
}

void CNamedSemaphore::Close()
{
    if (m_semaphore) sem_close(static_cast<sem_t*>(m_semaphore));
    m_semaphore = nullptr;
}

bool CNamedSemaphore::TryTake()
{
    if (!m_semaphore) return false;
    while (sem_trywait(static_cast<sem_t*>(m_semaphore)) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

bool CNamedSemaphore::Signal() { return !m_semaphore || sem_post(static_cast<sem_t*>(m_semaphore)) != 0; }

} // namespace velisto::platform
