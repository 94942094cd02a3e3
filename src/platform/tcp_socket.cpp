// Non-blocking TCP client sockets and host look-ups on POSIX; no call here waits.
#include "platform/tcp_socket.h"

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velisto::platform {

struct CAddressLookup::SShared {
    std::mutex mutex;
    bool done = false;
    int error = 0;
    addrinfo* list = nullptr;
    ~SShared()
    {
        if (list) freeaddrinfo(list);
    }
};

namespace {

int LookUp(const std::string& host, const std::string& port, int flags, addrinfo** list)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    return getaddrinfo(host.c_str(), port.c_str(), &hints, list);
}

const addrinfo* FirstAddress(const std::shared_ptr<CAddressLookup::SShared>& shared)
{
    std::lock_guard<std::mutex> lock(shared->mutex);
    return shared->done ? shared->list : nullptr;
}

} // namespace

CAddressLookup::CAddressLookup(const std::string& host, std::uint16_t port) : m_shared(std::make_shared<SShared>())
{
    const std::string service = std::to_string(port);
    addrinfo* list = nullptr;
    // An address literal needs no resolver; only names go to the thread.
    const int literal = LookUp(host, service, AI_NUMERICHOST, &list);
    if (literal == 0 || host.empty()) {
        m_shared->done = true;
        m_shared->error = literal;
        m_shared->list = list;
        return;
    }
    std::thread([shared = m_shared, host, service] {
        addrinfo* found = nullptr;
        const int error = LookUp(host, service, 0, &found);
        std::lock_guard<std::mutex> lock(shared->mutex);
        shared->list = found;
        shared->error = error;
        shared->done = true;
    }).detach();
}

CAddressLookup::~CAddressLookup() = default;

CAddressLookup::STATUS CAddressLookup::Poll(int* error)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (!m_shared->done) return LOOKUP_PENDING;
    if (m_shared->error == 0 && m_shared->list) return LOOKUP_DONE;
    *error = m_shared->error ? m_shared->error : EAI_NONAME;
    return LOOKUP_FAILED;
}

bool CTcpSocket::Create(const CAddressLookup& lookup, int* error)
{
    Close();
    const addrinfo* address = FirstAddress(lookup.m_shared);
    if (!address) {
        *error = EINVAL;
        return true;
    }
    m_fd = socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address->ai_protocol);
    if (m_fd < 0) {
        *error = errno;
        return true;
    }
    // Closing drops what is unsent at once, as the connection is abandoned then.
    linger noLinger{};
    noLinger.l_onoff = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
    int one = 1;
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return false;
}

bool CTcpSocket::Connect(const CAddressLookup& lookup, bool* inProgress, int* error)
{
    const addrinfo* address = FirstAddress(lookup.m_shared);
    *inProgress = false;
    if (!address || m_fd < 0) {
        *error = EINVAL;
        return true;
    }
    if (connect(m_fd, address->ai_addr, address->ai_addrlen) == 0) return false;
    if (errno == EINPROGRESS || errno == EINTR) {
        *inProgress = true;
        return false;
    }
    *error = errno;
    return true;
}

bool CTcpSocket::PollWritable(bool* writable, int* error)
{
    pollfd entry{m_fd, POLLOUT, 0};
    const int ready = poll(&entry, 1, 0);
    if (ready < 0 && errno != EINTR) {
        *error = errno;
        return true;
    }
    // A refused connection reports POLLERR or POLLHUP: the caller then reads PendingError.
    *writable = ready > 0 && (entry.revents & POLLOUT) && !(entry.revents & (POLLERR | POLLHUP));
    return false;
}

int CTcpSocket::PendingError()
{
    int value = 0;
    socklen_t size = sizeof value;
    if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &value, &size) != 0) return errno;
    return value;
}

long CTcpSocket::Send(const void* data, std::size_t length, int* error)
{
    const ssize_t sent = send(m_fd, data, length, MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<long>(sent);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    *error = errno;
    return -1;
}

long CTcpSocket::Receive(void* data, std::size_t length, bool* wouldBlock, int* error)
{
    *wouldBlock = false;
    const ssize_t got = recv(m_fd, data, length, 0);
    if (got >= 0) return static_cast<long>(got);
    *error = errno;
    *wouldBlock = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    return -1;
}

void CTcpSocket::Close()
{
    if (m_fd < 0) return;
    shutdown(m_fd, SHUT_RDWR);
    close(m_fd);
    m_fd = -1;
}

std::string GetLocalIPv4Address()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return std::string();
    std::string found;
    for (const ifaddrs* entry = list; entry && found.empty(); entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text))) found = text;
    }
    freeifaddrs(list);
    return found;
}

} // namespace velisto::platform
