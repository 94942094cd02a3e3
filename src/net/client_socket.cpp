// A TCP client connection driven by polls: look-up, connect, queued sends and reads never wait.
#include "net/client_socket.h"

#include <algorithm>
#include <cstdio>

namespace velisto {

namespace {

struct STlsFailureCode {
    platform::CTlsSession::FAILURE failure;
    int code;
};

const STlsFailureCode kTlsFailureCodes[] = {
    {platform::CTlsSession::FAILURE_SETUP, SOCKET_ERROR_TLS_SETUP},
    {platform::CTlsSession::FAILURE_UNTRUSTED, SOCKET_ERROR_TLS_UNTRUSTED},
    {platform::CTlsSession::FAILURE_SELF_SIGNED, SOCKET_ERROR_TLS_SELF_SIGNED},
    {platform::CTlsSession::FAILURE_EXPIRED, SOCKET_ERROR_TLS_EXPIRED},
    {platform::CTlsSession::FAILURE_HOST_NAME, SOCKET_ERROR_TLS_HOST_NAME},
    {platform::CTlsSession::FAILURE_VERIFY, SOCKET_ERROR_TLS_VERIFY},
    {platform::CTlsSession::FAILURE_HANDSHAKE, SOCKET_ERROR_TLS_HANDSHAKE},
};

} // namespace

CClientSocket::CClientSocket(const std::string& host, std::uint16_t port) : m_host(host), m_port(port) {}

CClientSocket::~CClientSocket() { Close(); }

bool CClientSocket::Fail(int code, int systemError, bool close)
{
    SetError(code, systemError);
    if (close) Close();
    return true;
}

bool CClientSocket::FailTls()
{
    int code = SOCKET_ERROR_TLS_HANDSHAKE;
    for (const STlsFailureCode& entry : kTlsFailureCodes)
        if (entry.failure == m_tls->GetFailure()) code = entry.code;
    return Fail(code, m_tls->GetFailureDetail(), true);
}

bool CClientSocket::Flush()
{
    if (!m_lookup) m_lookup = std::make_unique<platform::CAddressLookup>(m_host, m_port);
    if (!m_socket.IsOpen()) {
        int error = 0;
        switch (m_lookup->Poll(&error)) {
        case platform::CAddressLookup::LOOKUP_PENDING: return false;
        case platform::CAddressLookup::LOOKUP_FAILED: return Fail(SOCKET_ERROR_LOOKUP, error, false);
        case platform::CAddressLookup::LOOKUP_DONE: break;
        }
        // Judged on the address connected to, so a name that changes its answer gains nothing.
        m_addressText = m_lookup->GetAddressText();
        if (m_refuseLocal && !m_isPublic(m_addressText)) return Fail(SOCKET_ERROR_LOCAL_ADDRESS, 0, false);
        if (m_socket.Create(*m_lookup, &error)) return Fail(SOCKET_ERROR_CREATE, error, false);
        m_state = STATE_CLOSED;
    }
    if (m_state == STATE_CLOSED) {
        bool inProgress = false;
        int error = 0;
        if (m_socket.Connect(*m_lookup, &inProgress, &error)) return Fail(SOCKET_ERROR_CONNECT, error, true);
        m_state = STATE_CONNECTING;
        if (inProgress) return false;
    }
    if (m_state == STATE_CONNECTING) {
        if (AdvanceConnection()) return true;
        if (m_state != STATE_CONNECTED) return false;
    }
    while (!m_sendQueue.empty()) {
        int error = 0;
        const std::string& front = m_sendQueue.front();
        const long sent = SendBytes(front.data() + m_sendOffset, front.size() - m_sendOffset, &error);
        if (sent < 0) return Fail(SOCKET_ERROR_SEND, error, true);
        if (sent == 0) return false;
        m_sentBytes += static_cast<std::uint64_t>(sent);
        m_sendOffset += static_cast<std::size_t>(sent);
        if (m_sendOffset == front.size()) {
            m_sendQueue.pop_front();
            m_sendOffset = 0;
        }
    }
    return false;
}

bool CClientSocket::AdvanceConnection()
{
    if (!m_tls) {
        bool writable = false;
        int error = 0;
        if (m_socket.PollWritable(&writable, &error)) return Fail(SOCKET_ERROR_POLL, error, true);
        if (!writable) {
            if (const int pending = m_socket.PendingError()) return Fail(SOCKET_ERROR_PENDING_CONNECT, pending, true);
            return false;
        }
        if (!m_secure) {
            m_state = STATE_CONNECTED;
            return false;
        }
        m_tls = std::make_unique<platform::CTlsSession>();
        if (m_tls->Start(m_socket, m_certificateName.empty() ? m_host : m_certificateName)) return FailTls();
    }
    // The handshake goes as far as the bytes that have arrived allow; later polls take it on.
    switch (m_tls->Handshake()) {
    case platform::CTlsSession::TLS_DONE: m_state = STATE_CONNECTED; return false;
    case platform::CTlsSession::TLS_WANT_IO: return false;
    case platform::CTlsSession::TLS_FAILED: break;
    }
    return FailTls();
}

long CClientSocket::SendBytes(const void* data, std::size_t length, int* error)
{
    return m_tls ? m_tls->Send(data, length, error) : m_socket.Send(data, length, error);
}

long CClientSocket::ReceiveBytes(void* data, std::size_t length, bool* wouldBlock, int* error)
{
    return m_tls ? m_tls->Receive(data, length, wouldBlock, error) : m_socket.Receive(data, length, wouldBlock, error);
}

bool CClientSocket::Receive(std::string* data, std::size_t budget)
{
    data->clear();
    if (m_state != STATE_CONNECTED) return Fail(SOCKET_ERROR_NOT_CONNECTED, 0, false);
    while (!m_peerClosed && data->size() < budget) {
        const std::size_t ask = std::min(m_receiveSize, budget - data->size());
        // Read into a buffer kept between polls: growing the caller's text first would clear up to a MiB on every
        // poll that finds nothing.
        if (m_scratch.size() < ask) {
            // Made once at its largest: growing it step by step would copy and touch twice the pages.
            m_scratch.reserve(kMaxReceiveSize);
            m_scratch.resize(ask);
        }
        bool wouldBlock = false;
        int error = 0;
        const long got = ReceiveBytes(m_scratch.data(), ask, &wouldBlock, &error);
        if (got < 0) {
            if (!wouldBlock) {
                data->clear();
                return Fail(SOCKET_ERROR_RECEIVE, error, true);
            }
            if (data->empty()) SetError(SOCKET_ERROR_NOTHING_YET, error);
            break;
        }
        // The bytes before the peer's close are handed out first; the close shows on the next call.
        if (got == 0) m_peerClosed = true;
        // Grown to the budget at once, not by doubling: every doubling copies and touches fresh pages, and a
        // fast stream's first poll would pay for them all in one frame.
        if (data->size() + static_cast<std::size_t>(got) > data->capacity()) data->reserve(budget);
        data->append(m_scratch.data(), static_cast<std::size_t>(got));
        if (static_cast<std::size_t>(got) == m_receiveSize && m_receiveSize < kMaxReceiveSize)
            m_receiveSize = std::min(kMaxReceiveSize, m_receiveSize * 2);
    }
    if (data->empty() && m_peerClosed) Close();
    return false;
}

void CClientSocket::Close()
{
    m_lookup.reset();
    m_tls.reset();
    m_socket.Close();
    m_state = STATE_CLOSED;
    m_peerClosed = false;
}

std::size_t CClientSocket::GetPendingSendSize() const
{
    std::size_t size = 0;
    for (const auto& buffer : m_sendQueue) size += buffer.size();
    return size;
}

bool ParseIPv4Address(const std::string& text, std::uint32_t* address)
{
    // Dotted quad of decimal numbers 0-255, the form every caller writes.
    unsigned parts[4];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3], &tail) != 4)
        return false;
    for (unsigned part : parts)
        if (part > 255) return false;
    if (text.find_first_not_of("0123456789.") != std::string::npos) return false;
    if (address) {
        auto* bytes = reinterpret_cast<unsigned char*>(address);
        for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(parts[i]);
    }
    return true;
}

std::string MakeNat64Address(const std::string& text)
{
    std::uint32_t address = 0;
    if (!ParseIPv4Address(text, &address)) return std::string();
    const auto* b = reinterpret_cast<const unsigned char*>(&address);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "64:ff9b::%02x%02x:%02x%02x", b[0], b[1], b[2], b[3]);
    return buffer;
}

} // namespace velisto
