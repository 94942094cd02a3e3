// A TCP server polled once a tick from one thread at a time: it accepts connections on loopback and
// hands each to an actor that a factory makes.
#pragma once

#include "platform/tcp_socket.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace velisto {

// Codes of the error pair; the system error beside them is an errno value.
enum : int {
    SERVER_ERROR_BIND = 238,
    SERVER_ERROR_POLL = 282,
    SERVER_ERROR_ACCEPT = 299,
    ACTOR_ERROR_RECEIVE = 72,
    ACTOR_ERROR_SEND = 100,
};

// One connection. The base actor sends back what it receives.
class CActor {
public:
    static constexpr std::size_t kReceiveSize = 4096;
    // Past this many unsent bytes nothing more is read or answered, so a client that never reads cannot
    // grow the queue.
    static constexpr std::size_t kMaxQueuedBytes = 16 * 1024 * 1024;

    CActor(std::unique_ptr<platform::CTcpSocket> socket, std::string peer);
    virtual ~CActor();
    CActor(const CActor&) = delete;
    CActor& operator=(const CActor&) = delete;

    // True when the connection is to be closed.
    virtual bool OnReceive(const char* data, std::size_t length);
    // True once an answer that ends the connection has been sent whole.
    virtual bool IsFinished() { return m_closeAfterSend && m_sendQueue.empty(); }

    // Reads what has arrived; true when the connection is over.
    bool Receive();
    // Sends what the network takes now; true when the connection failed.
    bool Send();
    void Close();

    bool HasPendingSend() const { return !m_sendQueue.empty(); }
    // Whether the connection ends once what is queued has been sent.
    bool IsClosing() const { return m_closeAfterSend; }
    // Received bytes wait that were held back while the send queue was full.
    bool HasHeldInput() const { return !m_heldInput.empty(); }
    // The peer closed or reset the connection, and nothing it sent is left to read.
    bool IsPeerGone() const;
    // The bytes of the buffers queued, the part of the first already sent included.
    std::size_t GetQueuedBytes() const { return m_queuedBytes; }
    // The bytes queued and not yet sent, for tests.
    std::string GetPendingSend() const;
    const std::string& GetPeer() const { return m_peer; }
    const platform::CTcpSocket* GetSocket() const { return m_socket.get(); }
    int GetErrorCode() const { return m_errorCode; }
    int GetSystemError() const { return m_systemError; }

protected:
    void QueueSend(std::string bytes);
    // No more requests are read; the connection ends once what is queued has been sent.
    void CloseAfterSending() { m_closeAfterSend = true; }
    bool IsSendQueueFull() const { return m_queuedBytes > kMaxQueuedBytes; }
    // Keeps the rest of a received piece, to be given to OnReceive again once the send queue has room.
    void HoldBack(const char* data, std::size_t length) { m_heldInput.assign(data, length); }

private:
    bool Deliver(const char* data, std::size_t length);

    std::unique_ptr<platform::CTcpSocket> m_socket;
    std::string m_peer;
    int m_errorCode = 0;
    int m_systemError = 0;
    std::size_t m_sendOffset = 0;
    std::deque<std::string> m_sendQueue;
    std::size_t m_queuedBytes = 0;
    std::string m_heldInput;
    bool m_closeAfterSend = false;
};

class CActorFactory {
public:
    virtual ~CActorFactory() = default;
    virtual std::unique_ptr<CActor> CreateActor(std::unique_ptr<platform::CTcpSocket> socket, const std::string& peer);
};

class CServerSocket {
public:
    // Open connections at most; a new one beyond that displaces those whose peers left, else the one quiet
    // for longest.
    static constexpr std::size_t kMaxConnections = 64;
    // Connections taken per tick, so that a burst is spread over a few frames.
    static constexpr int kAcceptsPerTick = 16;

    // log gets one line when the server fails in a way it did not fail the tick before.
    CServerSocket(std::uint16_t port, std::shared_ptr<CActorFactory> factory,
                  std::function<void(const std::string&)> log = nullptr);
    virtual ~CServerSocket();
    CServerSocket(const CServerSocket&) = delete;
    CServerSocket& operator=(const CServerSocket&) = delete;

    // One tick: listens if not yet, accepts, then reads and writes the ready connections. Never waits.
    // True after a failure; the next tick starts again. A call from inside a request's handler does nothing.
    bool Update();
    void Close();

    std::uint16_t GetPort() const { return m_port; }
    // The port listened on (the one chosen by the system for port 0); 0 while not listening.
    std::uint16_t GetListeningPort() const { return m_listener.GetPort(); }
    bool IsListening() const { return m_listener.IsOpen(); }
    std::size_t GetConnectionCount() const { return m_actors.size(); }
    int GetErrorCode() const { return m_errorCode; }
    int GetSystemError() const { return m_systemError; }

private:
    struct SConnection {
        std::unique_ptr<CActor> actor;
        std::uint64_t lastActive = 0;
    };

    bool Tick();
    bool Fail(int code, int systemError);
    void AcceptWaiting();
    void MakeRoom();

    std::shared_ptr<CActorFactory> m_factory;
    std::uint16_t m_port;
    std::function<void(const std::string&)> m_log;
    platform::CTcpListener m_listener;
    int m_errorCode = 0;
    int m_systemError = 0;
    std::uint64_t m_tick = 0;
    bool m_updating = false;
    std::map<int, SConnection> m_actors;
};

} // namespace velisto
