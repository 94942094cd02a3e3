// Named shared memory and named semaphores that another process made, opened only when they are private to us.
#pragma once

#include <cstddef>
#include <string>

namespace velisto::platform {

// The effective user id: the owner the named objects must have.
unsigned CurrentUserId();

// A named shared-memory object ("/name") mapped for reading and writing; never created here.
class CSharedMemory {
public:
    CSharedMemory() = default;
    ~CSharedMemory() { Close(); }
    CSharedMemory(const CSharedMemory&) = delete;
    CSharedMemory& operator=(const CSharedMemory&) = delete;

    // Opens and maps at most maxSize bytes of the object; true on failure. An object that is missing
    // leaves error empty; one that is not a regular file owned by owner with mode 0600, or is empty, is
    // refused with error set.
    bool Open(const std::string& name, unsigned owner, std::size_t maxSize, std::string* error);
    void Close();
    bool IsOpen() const { return m_data != nullptr; }
    unsigned char* GetData() const { return m_data; }
    std::size_t GetSize() const { return m_size; }
    // Whether the object still holds every mapped byte: touching a page the owner cut away would raise SIGBUS.
    bool IsWhole() const;

private:
    int m_fd = -1;
    unsigned char* m_data = nullptr;
    std::size_t m_size = 0;
};

// A named semaphore ("/name"); never created here.
class CNamedSemaphore {
public:
    CNamedSemaphore() = default;
    ~CNamedSemaphore() { Close(); }
    CNamedSemaphore(const CNamedSemaphore&) = delete;
    CNamedSemaphore& operator=(const CNamedSemaphore&) = delete;

    // true on failure, with error as for CSharedMemory::Open; the owner and mode are those of the file that
    // backs the semaphore.
    bool Open(const std::string& name, unsigned owner, std::string* error);
    void Close();
    bool IsOpen() const { return m_semaphore != nullptr; }
    // Takes one signal when there is one; never waits.
    bool TryTake();
    // true on failure.
    bool Signal();

private:
    void* m_semaphore = nullptr;
};

} // namespace velisto::platform
