// A TCP client connection driven by polls: look-up, connect, queued sends and reads never wait.
#include "net/client_socket.h"

#include <algorithm>
#include <cstdio>

namespace velisto {

namespace {

// Reads grow by doubling up to this, which bounds the memory one read may take.
const std::size_t kMaxReceiveSize = 64 * 1024;

} // namespace

CClientSocket::CClientSocket(const std::string& host, std::uint16_t port) : m_host(host), m_port(port) {}

CClientSocket::~CClientSocket() { Close(); }

bool CClientSocket::Fail(int code, int systemError, bool close)
{
    SetError(code, systemError);
    if (close) Close();
    return true;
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
    while (!m_sendQueue.empty()) {
        bool writable = false;
        int error = 0;
        if (m_socket.PollWritable(&writable, &error)) return Fail(SOCKET_ERROR_POLL, error, true);
        if (!writable) {
            if (m_state == STATE_CONNECTING) {
                const int pending = m_socket.PendingError();
                if (pending) return Fail(SOCKET_ERROR_PENDING_CONNECT, pending, true);
            }
            return false;
        }
        m_state = STATE_CONNECTED;
        const std::string& front = m_sendQueue.front();
        const long sent = m_socket.Send(front.data() + m_sendOffset, front.size() - m_sendOffset, &error);
        if (sent < 0) return Fail(SOCKET_ERROR_SEND, error, true);
        if (sent == 0) return false;
        m_sendOffset += static_cast<std::size_t>(sent);
        if (m_sendOffset == front.size()) {
            m_sendQueue.pop_front();
            m_sendOffset = 0;
        }
    }
    // Nothing to send: a connection under way is still seen through to the connected state.
    if (m_state == STATE_CONNECTING) {
        bool writable = false;
        int error = 0;
        if (m_socket.PollWritable(&writable, &error)) return Fail(SOCKET_ERROR_POLL, error, true);
        if (writable)
            m_state = STATE_CONNECTED;
        else if (const int pending = m_socket.PendingError())
            return Fail(SOCKET_ERROR_PENDING_CONNECT, pending, true);
    }
    return false;
}

bool CClientSocket::Receive(std::string* data)
{
    data->clear();
    if (m_state != STATE_CONNECTED) return Fail(SOCKET_ERROR_NOT_CONNECTED, 0, false);
    data->resize(m_receiveSize);
    bool wouldBlock = false;
    int error = 0;
    const long got = m_socket.Receive(data->data(), m_receiveSize, &wouldBlock, &error);
    if (got < 0) {
        data->clear();
        if (wouldBlock) {
            SetError(SOCKET_ERROR_NOTHING_YET, error);
            return false;
        }
        return Fail(SOCKET_ERROR_RECEIVE, error, true);
    }
    data->resize(static_cast<std::size_t>(got));
    if (got == 0) {
        Close();
        return false;
    }
    if (static_cast<std::size_t>(got) == m_receiveSize && m_receiveSize < kMaxReceiveSize)
        m_receiveSize = std::min(kMaxReceiveSize, m_receiveSize * 2);
    return false;
}

void CClientSocket::Close()
{
    m_lookup.reset();
    m_socket.Close();
    m_state = STATE_CLOSED;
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
