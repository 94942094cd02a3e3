// Non-blocking TCP sockets, a loopback listener and host look-ups on POSIX; no call here waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velisto::platform {

// Looks a host up beside the caller: a literal address at once, a name on a thread of its own that
// is left to finish by itself when the look-up is dropped, so neither Poll nor the destructor waits.
class CAddressLookup {
public:
    enum STATUS { LOOKUP_PENDING, LOOKUP_DONE, LOOKUP_FAILED };

    CAddressLookup(const std::string& host, std::uint16_t port);
    ~CAddressLookup();
    CAddressLookup(const CAddressLookup&) = delete;
    CAddressLookup& operator=(const CAddressLookup&) = delete;

    // On failure error gets the look-up's error code.
    STATUS Poll(int* error);
    // The numeric text of the address a socket connects to; empty until the look-up is done.
    std::string GetAddressText() const;

    struct SShared;

private:
    friend class CTcpSocket;
    std::shared_ptr<SShared> m_shared;
};

// One stream socket, closed with its owner. Errors are errno values.
class CTcpSocket {
public:
    CTcpSocket() = default;
    ~CTcpSocket() { Close(); }
    CTcpSocket(const CTcpSocket&) = delete;
    CTcpSocket& operator=(const CTcpSocket&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    // Creates a non-blocking socket for the first address of a finished look-up; true on failure.
    bool Create(const CAddressLookup& lookup, int* error);
    // Starts connecting; true on failure. inProgress tells a connection still under way.
    bool Connect(const CAddressLookup& lookup, bool* inProgress, int* error);
    // Whether the socket can be written to now; true on failure.
    bool PollWritable(bool* writable, int* error);
    // The error of a connection that failed in the background, 0 while none.
    int PendingError();
    // Bytes sent, 0 when none could be sent now; -1 on failure. Never raises SIGPIPE.
    long Send(const void* data, std::size_t length, int* error);
    // Bytes read; 0 when the peer closed; -1 with wouldBlock when nothing has arrived, else failure.
    long Receive(void* data, std::size_t length, bool* wouldBlock, int* error);
    // Whether the peer closed or reset the connection and nothing it sent is left unread; reads nothing.
    bool IsPeerGone() const;
    void Close();
    // A small number naming the open socket, unique among the process's open sockets; -1 when closed.
    int GetHandle() const { return m_fd; }

private:
    friend class CTcpListener;
    int m_fd = -1;
};

// Listens on the loopback addresses only (127.0.0.1, and ::1 where the system has IPv6), so that
// nothing outside this machine can connect.
class CTcpListener {
public:
    enum ACCEPT { ACCEPT_NONE, ACCEPT_DONE, ACCEPT_FAILED };

    CTcpListener() = default;
    ~CTcpListener() { Close(); }
    CTcpListener(const CTcpListener&) = delete;
    CTcpListener& operator=(const CTcpListener&) = delete;

    bool IsOpen() const { return m_fd4 >= 0 || m_fd6 >= 0; }
    // Non-blocking listening sockets on the port; true on failure (127.0.0.1 could not be bound).
    bool Listen(std::uint16_t port, int* error);
    // Whether a connection waits to be accepted; true on failure.
    bool PollAcceptable(bool* acceptable, int* error);
    // Takes one waiting connection into a non-blocking socket with the peer's numeric address. Errors
    // that pass by themselves (nothing waiting, a peer that gave up, no descriptor free now) give
    // ACCEPT_NONE.
    ACCEPT Accept(CTcpSocket& socket, std::string* peer, int* error);
    void Close();
    // The port bound, useful after listening on port 0; 0 when closed.
    std::uint16_t GetPort() const;

private:
    int m_fd4 = -1;
    int m_fd6 = -1;
};

// One socket to watch in PollSockets; the results are set by the call.
struct SSocketPoll {
    const CTcpSocket* socket = nullptr;
    bool wantWrite = false;
    bool readable = false; // readable, closed by the peer or failed: a read tells which
    bool writable = false;
};

// Asks without waiting which sockets are ready; true on failure.
bool PollSockets(std::vector<SSocketPoll>& sockets, int* error);

// Whether a numeric address lies outside loopback, private, link-local, shared (carrier NAT) and
// unspecified ranges, IPv4-mapped IPv6 addresses judged by their IPv4 part; false for any other text.
bool IsPublicAddress(const std::string& numeric);

// The dotted text of the first IPv4 address of an interface that is up and not loopback; empty when none.
std::string GetLocalIPv4Address();

} // namespace velisto::platform
