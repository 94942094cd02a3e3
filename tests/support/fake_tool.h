// Plays the development tool of the tool link: makes its shared block and two semaphores under names no other
// test run uses, reads the engine's messages and answers them, by hand or from a thread of its own.
#pragma once

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velisto::test {

class CFakeTool {
public:
    // The objects get mode 0600 whatever the umask; size is the shared block's.
    explicit CFakeTool(std::size_t size = 4096)
        : m_base("Velisto_Debug_test" + std::to_string(getpid()) + "_" + std::to_string(NextNumber())), m_size(size)
    {
        Unlink();
        m_fd = shm_open(MapName().c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
        if (m_fd >= 0 && fchmod(m_fd, 0600) == 0 && ftruncate(m_fd, static_cast<off_t>(size)) == 0) {
            void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
            if (data != MAP_FAILED) m_block = static_cast<unsigned char*>(data);
        }
        m_server = MakeSemaphore(ServerName());
        m_client = MakeSemaphore(ClientName());
    }
    ~CFakeTool()
    {
        StopAnswering();
        if (m_server) sem_close(m_server);
        if (m_client) sem_close(m_client);
        if (m_block) munmap(m_block, m_size);
        if (m_fd >= 0) close(m_fd);
        Unlink();
    }
    CFakeTool(const CFakeTool&) = delete;
    CFakeTool& operator=(const CFakeTool&) = delete;

    bool IsReady() const { return m_block && m_server && m_client; }
    const std::string& Base() const { return m_base; }
    std::string MapName() const { return "/" + m_base + "_map"; }
    std::string ServerName() const { return "/" + m_base + "_server"; }
    std::string ClientName() const { return "/" + m_base + "_client"; }
    // The file behind each object, for changing its mode or owner.
    std::string MapFile() const { return "/dev/shm/" + m_base + "_map"; }
    std::string ServerFile() const { return "/dev/shm/sem." + m_base + "_server"; }
    std::string ClientFile() const { return "/dev/shm/sem." + m_base + "_client"; }
    unsigned char* Block() const { return m_block; }
    std::size_t Size() const { return m_size; }

    // The message the engine signalled, when it signalled one; the length is trusted no further than the block.
    bool TakeMessage(std::string* message)
    {
        if (sem_trywait(m_server) != 0) return false;
        *message = ReadBlock();
        return true;
    }
    // Writes the answer with the given length field (the bytes' own length by default) and signals it.
    void Answer(const std::string& bytes, std::int64_t lengthField = -1)
    {
        const auto length = static_cast<std::uint32_t>(lengthField < 0 ? bytes.size() : lengthField);
        for (int i = 0; i < 4; ++i) m_block[i] = static_cast<unsigned char>(length >> (8 * i));
        std::memcpy(m_block + 4, bytes.data(), std::min(bytes.size(), m_size - 4));
        sem_post(m_client);
    }
    // The message in the block now, whether signalled or not.
    std::string ReadBlock() const
    {
        std::uint32_t length = 0;
        for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(m_block[i]) << (8 * i);
        if (length > m_size - 4) length = static_cast<std::uint32_t>(m_size - 4);
        return std::string(reinterpret_cast<const char*>(m_block) + 4, length);
    }
    void SignalAnswerOnly() { sem_post(m_client); }

    // A thread answers "ok" to each message and keeps what it got.
    void StartAnswering()
    {
        m_stop = false;
        m_thread = std::thread([this] {
            while (!m_stop) {
                timespec until{};
                clock_gettime(CLOCK_REALTIME, &until);
                until.tv_nsec += 20'000'000;
                if (until.tv_nsec >= 1'000'000'000) {
                    ++until.tv_sec;
                    until.tv_nsec -= 1'000'000'000;
                }
                if (sem_timedwait(m_server, &until) != 0) continue;
                const std::string message = ReadBlock();
                {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_received.push_back(message);
                }
                Answer("ok");
            }
        });
    }
    void StopAnswering()
    {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    std::vector<std::string> Received()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

private:
    static int NextNumber()
    {
        static std::atomic<int> number{0};
        return ++number;
    }
    static sem_t* MakeSemaphore(const std::string& name)
    {
        sem_t* semaphore = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 0);
        if (semaphore == SEM_FAILED) return nullptr;
        chmod(("/dev/shm/sem." + name.substr(1)).c_str(), 0600);
        return semaphore;
    }
    void Unlink() const
    {
        shm_unlink(MapName().c_str());
        sem_unlink(ServerName().c_str());
        sem_unlink(ClientName().c_str());
    }

    std::string m_base;
    std::size_t m_size;
    int m_fd = -1;
    unsigned char* m_block = nullptr;
    sem_t* m_server = nullptr;
    sem_t* m_client = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_stop{true};
    std::mutex m_mutex;
    std::vector<std::string> m_received;
};

} // namespace velisto::test
