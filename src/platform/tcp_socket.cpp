// Non-blocking TCP sockets, a loopback listener and host look-ups on POSIX; no call here waits.
#include "platform/tcp_socket.h"

#include <cerrno>
#include <cstring>
#include <mutex>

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

#include "platform/thread_start.h"

namespace velisto::platform {

// Shared by a look-up and its resolver thread, each holding a reference, so whichever lets go last
// frees the address list; mutex guards done, error and list while the thread may still write them.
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

// Asks for stream addresses of any family; flags chooses between parsing a literal only
// (AI_NUMERICHOST) and a full resolve. Returns getaddrinfo's code, 0 on success, and leaves the
// list for the caller to free.
int LookUp(const std::string& host, const std::string& port, int flags, addrinfo** list)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    return getaddrinfo(host.c_str(), port.c_str(), &hints, list);
}

// Once done is set, list is never written again, so the pointer read under the lock stays valid
// after the lock is released, for as long as the look-up owns the shared state. Null while pending
// or when the look-up found no list.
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
    // An empty host never goes to the thread: it finishes here with whatever the literal attempt
    // returned, and Poll reports that. A literal finishes with code 0 and its list.
    if (literal == 0 || host.empty()) {
        m_shared->done = true;
        m_shared->error = literal;
        m_shared->list = list;
        return;
    }
    // The thread captures its own reference to the shared state and copies of both strings, so it
    // can outlive this object; it publishes list, error and done together under the lock.
    if (StartDetachedThread([shared = m_shared, host, service] {
            addrinfo* found = nullptr;
            const int error = LookUp(host, service, 0, &found);
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->list = found;
            shared->error = error;
            shared->done = true;
        })) {
        // StartDetachedThread returns true when no thread could be made; the look-up then ends at
        // once as a failure with EAI_MEMORY.
        m_shared->done = true;
        m_shared->error = EAI_MEMORY;
    }
}

CAddressLookup::~CAddressLookup() = default;

// Example: a finished look-up whose error is 0 but whose list is null reports LOOKUP_FAILED with
// EAI_NONAME, so error is nonzero on every failure. error is written only on failure.
CAddressLookup::STATUS CAddressLookup::Poll(int* error)
{
    std::lock_guard<std::mutex> lock(m_shared->mutex);
    if (!m_shared->done) return LOOKUP_PENDING;
    if (m_shared->error == 0 && m_shared->list) return LOOKUP_DONE;
    *error = m_shared->error ? m_shared->error : EAI_NONAME;
    return LOOKUP_FAILED;
}

// Formats the first address only, the one Create and Connect use; empty while pending, after a
// failure, or when getnameinfo fails.
std::string CAddressLookup::GetAddressText() const
{
    const addrinfo* address = FirstAddress(m_shared);
    char text[NI_MAXHOST] = {};
    if (!address ||
        getnameinfo(address->ai_addr, address->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0)
        return std::string();
    return text;
}

// Any open socket is closed first, so a failed Create leaves the object closed. The socket takes
// the family, type and protocol of the first address; EINVAL when the look-up has not finished
// with one.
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
    // l_linger is left 0 by the braces; l_onoff 1 with a zero time is what makes close discard the
    // queue.
    noLinger.l_onoff = 1;
    setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
    int one = 1;
    // Turns off Nagle's algorithm so that small writes go out without waiting to be merged.
    // Failures of either option are ignored.
    setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return false;
}

// Follows Create with the same look-up. A non-blocking connect usually gives EINPROGRESS; the
// caller then waits on PollWritable and reads PendingError for the outcome. An interrupted connect
// also goes on in the background, so EINTR is handled the same way.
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
    // EINTR is not a failure: ready is -1 then, so writable comes out false and the caller asks
    // again.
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
    // Reading SO_ERROR also clears it, so a second call after a failed connect returns 0.
    if (getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &value, &size) != 0) return errno;
    return value;
}

long CTcpSocket::Send(const void* data, std::size_t length, int* error)
{
    // MSG_NOSIGNAL turns a reset peer into EPIPE. The count may be shorter than length; the caller
    // sends the rest later.
    const ssize_t sent = send(m_fd, data, length, MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<long>(sent);
    // Would-block and interrupt both mean try later: 0 bytes, with error left untouched.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    *error = errno;
    return -1;
}

long CTcpSocket::Receive(void* data, std::size_t length, bool* wouldBlock, int* error)
{
    *wouldBlock = false;
    // error is set on every negative result, would-block included, where it holds EAGAIN,
    // EWOULDBLOCK or EINTR.
    const ssize_t got = recv(m_fd, data, length, 0);
    if (got >= 0) return static_cast<long>(got);
    *error = errno;
    *wouldBlock = errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    return -1;
}

bool CTcpSocket::IsPeerGone() const
{
    char byte = 0;
    // MSG_PEEK leaves any byte for the next Receive, and MSG_DONTWAIT keeps the call from waiting
    // whatever the socket's mode. Example: one unread byte gives 1 and false; an orderly close
    // gives 0 and true; ECONNRESET gives true; EAGAIN gives false.
    const ssize_t got = recv(m_fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (got >= 0) return got == 0;
    return errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

void CTcpSocket::Close()
{
    if (m_fd < 0) return;
    // shutdown ends the connection itself, even if another descriptor still refers to the socket.
    shutdown(m_fd, SHUT_RDWR);
    close(m_fd);
    m_fd = -1;
}

namespace {

// Resets fd to -1 so that a repeated Close or the destructor does nothing.
void CloseDescriptor(int& fd)
{
    if (fd < 0) return;
    close(fd);
    fd = -1;
}

// A non-blocking listening socket bound to the address; -1 with error on failure.
int ListenOn(const sockaddr* address, socklen_t size, int* error)
{
    const int fd = socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    int one = 1;
    // SO_REUSEADDR lets the port be bound again while old connections on it are still in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // V6ONLY keeps this socket to IPv6 peers; IPv4 ones go to the separate IPv4 socket.
    if (address->sa_family == AF_INET6) setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    // The backlog of 128 bounds connections queued before Accept. On a failed bind, such as a port
    // in use, the descriptor is closed so that nothing leaks.
    if (bind(fd, address, size) != 0 || listen(fd, 128) != 0) {
        *error = errno;
        close(fd);
        return -1;
    }
    return fd;
}

// Errors after which the listener is still usable: nothing waiting, a connection gone before it
// was taken, a passing shortage of resources, or a network error the new connection already had.
// Accept then tries the next listener instead of failing.
bool IsPassingAcceptError(int error)
{
    switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH: return true;
    default: return false;
    }
}

} // namespace

bool CTcpListener::Listen(std::uint16_t port, int* error)
{
    // Both listeners are closed first; if the IPv4 bind fails, the object is left closed and error
    // holds errno.
    Close();
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    m_fd4 = ListenOn(reinterpret_cast<const sockaddr*>(&v4), sizeof v4, error);
    if (m_fd4 < 0) return true;
    // Port 0 picks a port for IPv4; the IPv6 socket then takes the same one.
    const std::uint16_t bound = GetPort();
    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(bound);
    v6.sin6_addr = in6addr_loopback;
    int ignored = 0;
    // A system without IPv6 still serves 127.0.0.1.
    m_fd6 = ListenOn(reinterpret_cast<const sockaddr*>(&v6), sizeof v6, &ignored);
    return false;
}

bool CTcpListener::PollAcceptable(bool* acceptable, int* error)
{
    // A closed listener's -1 descriptor makes poll ignore that entry and report nothing for it.
    pollfd entries[2] = {{m_fd4, POLLIN, 0}, {m_fd6, POLLIN, 0}};
    const int ready = poll(entries, 2, 0);
    *acceptable = false;
    if (ready < 0) {
        if (errno == EINTR) return false;
        *error = errno;
        return true;
    }
    *acceptable = ready > 0 && ((entries[0].revents | entries[1].revents) & POLLIN);
    return false;
}

CTcpListener::ACCEPT CTcpListener::Accept(CTcpSocket& socket, std::string* peer, int* error)
{
    // IPv4 is tried first, then IPv6, and the call returns after the first connection taken, so it
    // accepts at most one; ACCEPT_NONE means neither had one.
    for (const int listener : {m_fd4, m_fd6}) {
        if (listener < 0) continue;
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        const int fd = accept4(listener, reinterpret_cast<sockaddr*>(&address), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (IsPassingAcceptError(errno)) continue;
            *error = errno;
            return ACCEPT_FAILED;
        }
        // The socket's old connection, if any, is closed only once a new descriptor is in hand.
        socket.Close();
        socket.m_fd = fd;
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char host[NI_MAXHOST] = {};
        // size as accept4 set it covers that family's address; on failure peer is emptied rather
        // than left holding an earlier value.
        if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), size, host, sizeof host, nullptr, 0,
                        NI_NUMERICHOST) == 0)
            *peer = host;
        else
            peer->clear();
        return ACCEPT_DONE;
    }
    return ACCEPT_NONE;
}

void CTcpListener::Close()
{
    CloseDescriptor(m_fd4);
    CloseDescriptor(m_fd6);
}

std::uint16_t CTcpListener::GetPort() const
{
    // Reads the IPv4 socket only; Listen binds IPv6 to the same port, so one number stands for
    // both.
    if (m_fd4 < 0) return 0;
    sockaddr_in address{};
    socklen_t size = sizeof address;
    if (getsockname(m_fd4, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(address.sin_port);
}

// entries keeps the order of sockets, which the second loop relies on to map results back by
// index.
bool PollSockets(std::vector<SSocketPoll>& sockets, int* error)
{
    std::vector<pollfd> entries;
    entries.reserve(sockets.size());
    for (const SSocketPoll& entry : sockets) {
        const short events = static_cast<short>(POLLIN | (entry.wantWrite ? POLLOUT : 0));
        // An entry with no socket, or with a closed one, gets -1, which poll skips; its results
        // come out false.
        entries.push_back({entry.socket ? entry.socket->GetHandle() : -1, events, 0});
    }
    const int ready = poll(entries.data(), entries.size(), 0);
    if (ready < 0 && errno != EINTR) {
        *error = errno;
        return true;
    }
    for (std::size_t i = 0; i < sockets.size(); ++i) {
        // When poll found nothing or was interrupted, revents are not read and every result is
        // cleared to false.
        const short got = ready > 0 ? entries[i].revents : 0;
        // POLLHUP and POLLERR count as readable even without POLLIN, so the caller reads and
        // learns from Receive whether the peer closed or the socket failed.
        sockets[i].readable = (got & (POLLIN | POLLHUP | POLLERR)) != 0;
        sockets[i].writable = (got & POLLOUT) != 0;
    }
    return false;
}

namespace {

// A prefix: bits is its length, base the network address in host byte order.
struct SAddressRange {
    std::uint32_t base;
    int bits;
};

// Addresses a request must not be led to from outside: this machine and the local networks.
const SAddressRange kLocalIPv4Ranges[] = {
    {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},
    {0xA9FE0000, 16}, {0xAC100000, 12}, {0xC0A80000, 16}, {0xE0000000, 3},
};

bool IsPublicIPv4(std::uint32_t address)
{
    for (const SAddressRange& range : kLocalIPv4Ranges)
        if ((address >> (32 - range.bits)) == (range.base >> (32 - range.bits))) return false;
    return true;
}

} // namespace

bool IsPublicAddress(const std::string& numeric)
{
    in_addr v4{};
    // ntohl gives the host-order value the range table is written in.
    if (inet_pton(AF_INET, numeric.c_str(), &v4) == 1) return IsPublicIPv4(ntohl(v4.s_addr));
    in6_addr v6{};
    if (inet_pton(AF_INET6, numeric.c_str(), &v6) != 1) return false;
    const unsigned char* b = v6.s6_addr;
    if (IN6_IS_ADDR_UNSPECIFIED(&v6) || IN6_IS_ADDR_LOOPBACK(&v6) || IN6_IS_ADDR_LINKLOCAL(&v6) ||
        IN6_IS_ADDR_SITELOCAL(&v6) || IN6_IS_ADDR_MULTICAST(&v6))
        return false;
    // Mapped, compatible and NAT64 (64:ff9b::/96) addresses carry an IPv4 address in their last four bytes.
    static const unsigned char kNat64[12] = {0x00, 0x64, 0xff, 0x9b};
    if (IN6_IS_ADDR_V4MAPPED(&v6) || IN6_IS_ADDR_V4COMPAT(&v6) || std::memcmp(b, kNat64, sizeof kNat64) == 0)
        return IsPublicIPv4(std::uint32_t(b[12]) << 24 | std::uint32_t(b[13]) << 16 | std::uint32_t(b[14]) << 8 |
                            b[15]);
    // Unique local addresses (fc00::/7) are the private networks of IPv6.
    return (b[0] & 0xFE) != 0xFC;
}

// Stops at the first match, skipping entries without an address, non-IPv4 ones, interfaces that
// are down and loopback. The list is freed on every path after a successful getifaddrs.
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
        // INET_ADDRSTRLEN holds the longest dotted form; if inet_ntop fails, found stays empty and
        // the walk goes on.
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text))) found = text;
    }
    freeifaddrs(list);
    return found;
}

} // namespace velisto::platform
