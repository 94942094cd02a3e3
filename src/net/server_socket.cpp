// A TCP server polled once a tick from one thread at a time: it accepts connections on loopback and
// hands each to an actor that a factory makes.
#include "net/server_socket.h"

#include <cstring>
#include <utility>
#include <vector>

namespace velisto {

// A null socket is replaced by a fresh, unopened one, so later calls through m_socket never meet a
// null pointer.
CActor::CActor(std::unique_ptr<platform::CTcpSocket> socket, std::string peer)
    : m_socket(socket ? std::move(socket) : std::make_unique<platform::CTcpSocket>()), m_peer(std::move(peer))
{}

CActor::~CActor() { Close(); }

bool CActor::OnReceive(const char* data, std::size_t length)
{
    // The base actor echoes each piece back and returns false, so the connection stays open.
    QueueSend(std::string(data, length));
    return false;
}

bool CActor::Receive()
{
    // Over the queue limit the socket is not read at all, so unread bytes stay with the socket
    // until Send drains the queue.
    if (IsSendQueueFull()) return false;
    if (!m_heldInput.empty()) {
        std::string held;
        // Swapped out before delivery, so a HoldBack inside OnReceive stores a fresh remainder
        // instead of adding to the old one.
        held.swap(m_heldInput);
        return Deliver(held.data(), held.size());
    }
    char buffer[kReceiveSize];
    bool wouldBlock = false;
    int error = 0;
    // One byte short of the buffer, leaving room for the 0 written after the received bytes.
    const long got = m_socket->Receive(buffer, kReceiveSize - 1, &wouldBlock, &error);
    // A read of 0 is taken as the peer's close.
    if (got == 0) {
        Close();
        return true;
    }
    if (got < 0) {
        // Nothing to read yet is no failure; the next readable poll tries again.
        if (wouldBlock) return false;
        m_errorCode = ACTOR_ERROR_RECEIVE;
        m_systemError = error;
        Close();
        return true;
    }
    // A request already answered for good reads nothing more.
    if (m_closeAfterSend) return false;
    buffer[got] = '\0';
    return Deliver(buffer, static_cast<std::size_t>(got));
}

bool CActor::Deliver(const char* data, std::size_t length)
{
    if (!OnReceive(data, length)) return false;
    Close();
    return true;
}

// Held input still counts as live, so MakeRoom never drops a connection with unprocessed bytes.
bool CActor::IsPeerGone() const { return m_heldInput.empty() && m_socket->IsPeerGone(); }

bool CActor::Send()
{
    while (!m_sendQueue.empty()) {
        const std::string& front = m_sendQueue.front();
        int error = 0;
        // m_sendOffset resumes a buffer the network took only part of.
        const long sent = m_socket->Send(front.data() + m_sendOffset, front.size() - m_sendOffset, &error);
        if (sent < 0) {
            m_errorCode = ACTOR_ERROR_SEND;
            m_systemError = error;
            Close();
            return true;
        }
        // The network takes nothing now; the rest waits for a writable poll.
        if (sent == 0) return false;
        m_sendOffset += static_cast<std::size_t>(sent);
        if (m_sendOffset < front.size()) return false;
        // m_queuedBytes falls only when a whole buffer is gone, which is why it counts the sent
        // part of the front buffer.
        m_queuedBytes -= front.size();
        m_sendQueue.pop_front();
        m_sendOffset = 0;
    }
    return false;
}

void CActor::Close() { m_socket->Close(); }

std::string CActor::GetPendingSend() const
{
    std::string all;
    for (const std::string& buffer : m_sendQueue) all += buffer;
    // With "abc" and "de" queued and 2 bytes sent, this gives "cde".
    return all.substr(m_sendOffset);
}

void CActor::QueueSend(std::string bytes)
{
    // An empty buffer would leave HasPendingSend true with nothing to write.
    if (bytes.empty()) return;
    m_queuedBytes += bytes.size();
    m_sendQueue.push_back(std::move(bytes));
}

std::unique_ptr<CActor> CActorFactory::CreateActor(std::unique_ptr<platform::CTcpSocket> socket,
                                                   const std::string& peer)
{
    return std::make_unique<CActor>(std::move(socket), peer);
}

CServerSocket::CServerSocket(std::uint16_t port, std::shared_ptr<CActorFactory> factory,
                             std::function<void(const std::string&)> log)
    : m_factory(std::move(factory)), m_port(port), m_log(std::move(log))
{}

CServerSocket::~CServerSocket() { Close(); }

void CServerSocket::Close()
{
    m_listener.Close();
    // Destroying each actor closes its socket.
    m_actors.clear();
}

bool CServerSocket::Fail(int code, int systemError)
{
    // Logs only when the code or system error differs from the stored pair, so a bind failing
    // every tick gives one line.
    if (m_log && (code != m_errorCode || systemError != m_systemError)) {
        m_log("debug server on port " + std::to_string(m_port) + ": error " + std::to_string(code) + " (" +
              std::strerror(systemError) + ")");
    }
    m_errorCode = code;
    m_systemError = systemError;
    // Closing the listener makes the next Tick listen again.
    Close();
    return true;
}

void CServerSocket::MakeRoom()
{
    // The accepts of a tick come before its reads, which would find these gone; a live client is not
    // dropped for them.
    for (auto it = m_actors.begin(); it != m_actors.end();)
        it = it->second.actor->IsPeerGone() ? m_actors.erase(it) : std::next(it);
    // The sweep may already have made room.
    if (m_actors.size() < kMaxConnections) return;
    auto quietest = m_actors.begin();
    for (auto it = m_actors.begin(); it != m_actors.end(); ++it) {
        // Strict comparison: among equally quiet connections the lowest handle goes.
        if (it->second.lastActive < quietest->second.lastActive) quietest = it;
    }
    if (quietest != m_actors.end()) m_actors.erase(quietest);
}

void CServerSocket::AcceptWaiting()
{
    for (int i = 0; i < kAcceptsPerTick; ++i) {
        auto socket = std::make_unique<platform::CTcpSocket>();
        std::string peer;
        int error = 0;
        const platform::CTcpListener::ACCEPT result = m_listener.Accept(*socket, &peer, &error);
        if (result == platform::CTcpListener::ACCEPT_NONE) return;
        if (result == platform::CTcpListener::ACCEPT_FAILED) {
            Fail(SERVER_ERROR_ACCEPT, error);
            return;
        }
        // A client that stalls halfway cannot keep the others out for long.
        if (m_actors.size() >= kMaxConnections) MakeRoom();
        // Taken before the socket is moved into the factory.
        const int handle = socket->GetHandle();
        std::unique_ptr<CActor> actor = m_factory ? m_factory->CreateActor(std::move(socket), peer) : nullptr;
        // Without a factory, or when it returns null, the socket is destroyed and the connection
        // dropped.
        if (actor) m_actors[handle] = SConnection{std::move(actor), m_tick};
    }
}

bool CServerSocket::Update()
{
    // A handler that calls Update would otherwise erase entries of the map the loop below is
    // walking.
    if (m_updating) return false;
    m_updating = true;
    const bool failed = Tick();
    m_updating = false;
    return failed;
}

bool CServerSocket::Tick()
{
    // Advanced first, so both new connections and activity are stamped with this tick's number.
    ++m_tick;
    if (!m_listener.IsOpen()) {
        int error = 0;
        if (m_listener.Listen(m_port, &error)) return Fail(SERVER_ERROR_BIND, error);
    }
    for (auto it = m_actors.begin(); it != m_actors.end();) {
        // Finished actors go before the poll, so none is polled or counted against the limit.
        it = it->second.actor->IsFinished() ? m_actors.erase(it) : std::next(it);
    }

    bool acceptable = false;
    int error = 0;
    if (m_listener.PollAcceptable(&acceptable, &error)) return Fail(SERVER_ERROR_POLL, error);
    if (acceptable) {
        AcceptWaiting();
        // A failed accept closed the listener and dropped every connection.
        if (!m_listener.IsOpen()) return true;
    }
    if (m_actors.empty()) return false;

    std::vector<platform::SSocketPoll> polls;
    std::vector<int> handles;
    polls.reserve(m_actors.size());
    handles.reserve(m_actors.size());
    for (const auto& [handle, connection] : m_actors) {
        platform::SSocketPoll entry;
        entry.socket = connection.actor->GetSocket();
        entry.wantWrite = connection.actor->HasPendingSend();
        polls.push_back(entry);
        handles.push_back(handle);
    }
    if (platform::PollSockets(polls, &error)) return Fail(SERVER_ERROR_POLL, error);
    for (std::size_t i = 0; i < polls.size(); ++i) {
        // Looked up by handle; a handle no longer in the map is skipped.
        auto it = m_actors.find(handles[i]);
        if (it == m_actors.end()) continue;
        CActor& actor = *it->second.actor;
        if (polls[i].readable || polls[i].writable)
            it->second.lastActive = m_tick;
        else if (!actor.HasHeldInput())
            continue;
        // Input held back goes on once the queue has room; what a read queues is sent at once when the
        // network takes it.
        const bool read = polls[i].readable || actor.HasHeldInput();
        // Receive's reply is sent in the same tick; when Receive ends the connection, Send is not
        // tried.
        if ((read && actor.Receive()) || (actor.HasPendingSend() && actor.Send())) m_actors.erase(it);
    }
    return false;
}

} // namespace velisto
