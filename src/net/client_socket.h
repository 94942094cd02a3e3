// A TCP client connection driven by polls: look-up, connect, queued sends and reads never wait.
#pragma once

#include "platform/tcp_socket.h"
#include "platform/tls_session.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velisto {

// Codes of the error pair; the system error beside them is an errno value (a look-up code for 115).
enum : int {
    SOCKET_ERROR_LOOKUP = 115,
    SOCKET_ERROR_LOCAL_ADDRESS = 116,
    SOCKET_ERROR_CREATE = 158,
    SOCKET_ERROR_CONNECT = 209,
    SOCKET_ERROR_POLL = 277,
    SOCKET_ERROR_PENDING_CONNECT = 298,
    SOCKET_ERROR_SEND = 326,
    SOCKET_ERROR_NOT_CONNECTED = 367,
    SOCKET_ERROR_NOTHING_YET = 445,
    SOCKET_ERROR_RECEIVE = 456,
    // TLS; the system error is the certificate's verification result, else errno or the library's reason.
    SOCKET_ERROR_TLS_SETUP = 172,
    SOCKET_ERROR_TLS_UNTRUSTED = 173,
    SOCKET_ERROR_TLS_SELF_SIGNED = 174,
    SOCKET_ERROR_TLS_EXPIRED = 175,
    SOCKET_ERROR_TLS_HOST_NAME = 176,
    SOCKET_ERROR_TLS_VERIFY = 177,
    SOCKET_ERROR_TLS_HANDSHAKE = 178,
};

class CClientSocket {
public:
    enum { STATE_CLOSED = 0, STATE_CONNECTING = 1, STATE_CONNECTED = 2 };

    CClientSocket(const std::string& host, std::uint16_t port);
    virtual ~CClientSocket();
    CClientSocket(const CClientSocket&) = delete;
    CClientSocket& operator=(const CClientSocket&) = delete;

    // Reads grow by doubling up to this; one Receive takes at most the budget, so that a fast
    // transfer still leaves the frame its time. A caller may take the budget in pieces.
    static constexpr std::size_t kMaxReceiveSize = 1024 * 1024;
    static constexpr std::size_t kReceiveBudget = 4 * 1024 * 1024;
    static constexpr std::size_t kReceivePiece = kMaxReceiveSize;

    // Kept for callers written against blocking sockets: ours never block.
    void SetNonBlocking() { m_nonBlocking = true; }
    // TLS for the connections made from now on: the connection counts as made once the handshake has
    // verified the server, and nothing queued is sent before.
    void SetSecure(bool secure) { m_secure = secure; }
    bool IsSecure() const { return m_secure; }
    // The name the server's certificate must carry where the host connected to is another form of it (an
    // IPv4 literal reached through its NAT64 address); the host itself when empty. A new address clears it.
    void SetCertificateName(const std::string& name) { m_certificateName = name; }
    // Connections made from now on refuse addresses the judge finds local (loopback, private networks).
    void SetRefuseLocalAddresses(bool refuse) { m_refuseLocal = refuse; }
    bool RefusesLocalAddresses() const { return m_refuseLocal; }
    // Whether an address is public; platform::IsPublicAddress unless a test puts loopback addresses on
    // either side.
    void SetAddressJudge(std::function<bool(const std::string&)> isPublic) { m_isPublic = std::move(isPublic); }
    bool IsPublicAddress(const std::string& numeric) const { return m_isPublic(numeric); }
    // The numeric address of the connection under way or made last; empty before.
    const std::string& GetAddressText() const { return m_addressText; }
    void QueueBuffer(std::string bytes) { m_sendQueue.push_back(std::move(bytes)); }
    // Moves the connection forward and sends what the network takes now; true on failure.
    bool Flush();
    // Reads what has arrived, until the socket has no more or the budget is taken, into data
    // (emptied first); true on failure. Empty data with the state closed means the peer closed; with
    // the state connected, that nothing has arrived yet.
    bool Receive(std::string* data, std::size_t budget = kReceiveBudget);
    void Close();
    // Every queued byte, the front buffer whole even when partly sent.
    std::size_t GetPendingSendSize() const;

    int GetState() const { return m_state; }
    int GetErrorCode() const { return m_errorCode; }
    int GetSystemError() const { return m_systemError; }
    const std::string& GetHost() const { return m_host; }
    std::uint16_t GetPort() const { return m_port; }
    std::size_t GetReceiveSize() const { return m_receiveSize; }
    // Bytes of the send queue that went out, over every connection of this socket.
    std::uint64_t GetSentBytes() const { return m_sentBytes; }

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
        m_certificateName.clear();
    }

private:
    bool Fail(int code, int systemError, bool close);
    // Moves a connection under way on; true on failure. The state is connected once it is made.
    bool AdvanceConnection();
    bool FailTls();
    long SendBytes(const void* data, std::size_t length, int* error);
    long ReceiveBytes(void* data, std::size_t length, bool* wouldBlock, int* error);

    std::string m_host;
    std::string m_certificateName;
    std::uint16_t m_port;
    int m_errorCode = 0;
    int m_systemError = 0;
    std::unique_ptr<platform::CAddressLookup> m_lookup;
    platform::CTcpSocket m_socket;
    std::unique_ptr<platform::CTlsSession> m_tls;
    std::string m_addressText;
    std::function<bool(const std::string&)> m_isPublic = platform::IsPublicAddress;
    int m_state = STATE_CLOSED;
    bool m_nonBlocking = false;
    bool m_secure = false;
    bool m_refuseLocal = false;
    bool m_peerClosed = false;
    std::uint64_t m_sentBytes = 0;
    std::size_t m_sendOffset = 0;
    std::deque<std::string> m_sendQueue;
    std::size_t m_receiveSize = 4095;
    std::vector<char> m_scratch;
};

// True when text is an IPv4 literal; address gets its four bytes in network order.
bool ParseIPv4Address(const std::string& text, std::uint32_t* address = nullptr);
// The same host under the NAT64 well-known prefix; empty for anything but an IPv4 literal.
std::string MakeNat64Address(const std::string& text);

} // namespace velisto
