// Non-blocking TCP client sockets and host look-ups on POSIX; no call here waits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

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
    void Close();

private:
    int m_fd = -1;
};

// The dotted text of the first IPv4 address of an interface that is up and not loopback; empty when none.
std::string GetLocalIPv4Address();

} // namespace velisto::platform
