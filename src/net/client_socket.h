// A TCP client connection driven by polls: look-up, connect, queued sends and reads never wait.
#pragma once

#include "platform/tcp_socket.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace velisto {

// Codes of the error pair; the system error beside them is an errno value (a look-up code for 115).
enum : int {
    SOCKET_ERROR_LOOKUP = 115,
    SOCKET_ERROR_CREATE = 158,
    SOCKET_ERROR_CONNECT = 209,
    SOCKET_ERROR_POLL = 277,
    SOCKET_ERROR_PENDING_CONNECT = 298,
    SOCKET_ERROR_SEND = 326,
    SOCKET_ERROR_NOT_CONNECTED = 367,
    SOCKET_ERROR_NOTHING_YET = 445,
    SOCKET_ERROR_RECEIVE = 456,
};

class CClientSocket {
public:
    enum { STATE_CLOSED = 0, STATE_CONNECTING = 1, STATE_CONNECTED = 2 };

    CClientSocket(const std::string& host, std::uint16_t port);
    virtual ~CClientSocket();
    CClientSocket(const CClientSocket&) = delete;
    CClientSocket& operator=(const CClientSocket&) = delete;

    // Kept for callers written against blocking sockets: ours never block.
    void SetNonBlocking() { m_nonBlocking = true; }
    void QueueBuffer(std::string bytes) { m_sendQueue.push_back(std::move(bytes)); }
    // Moves the connection forward and sends what the network takes now; true on failure.
    bool Flush();
    // Reads what has arrived into data (emptied first); true on failure. Empty data with the state
    // closed means the peer closed; with the state connected, that nothing has arrived yet.
    bool Receive(std::string* data);
    void Close();
    // Every queued byte, the front buffer whole even when partly sent.
    std::size_t GetPendingSendSize() const;

    int GetState() const { return m_state; }
    int GetErrorCode() const { return m_errorCode; }
    int GetSystemError() const { return m_systemError; }
    const std::string& GetHost() const { return m_host; }
    std::uint16_t GetPort() const { return m_port; }
    std::size_t GetReceiveSize() const { return m_receiveSize; }

protected:
    void SetError(int code, int systemError)
    {
        m_errorCode = code;
        m_systemError = systemError;
    }
    void SetAddress(const std::string& host, std::uint16_t port)
    {
        m_host = host;
        m_port = port;
    }

private:
    bool Fail(int code, int systemError, bool close);

    std::string m_host;
    std::uint16_t m_port;
    int m_errorCode = 0;
    int m_systemError = 0;
    std::unique_ptr<platform::CAddressLookup> m_lookup;
    platform::CTcpSocket m_socket;
    int m_state = STATE_CLOSED;
    bool m_nonBlocking = false;
    std::size_t m_sendOffset = 0;
    std::deque<std::string> m_sendQueue;
    std::size_t m_receiveSize = 4095;
};

// True when text is an IPv4 literal; address gets its four bytes in network order.
bool ParseIPv4Address(const std::string& text, std::uint32_t* address = nullptr);
// The same host under the NAT64 well-known prefix; empty for anything but an IPv4 literal.
std::string MakeNat64Address(const std::string& text);

} // namespace velisto
