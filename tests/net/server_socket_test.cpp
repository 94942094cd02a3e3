// The polled server on real loopback sockets: loopback only, busy ports, many clients at once and
// clients that stall halfway.
#include "net/http_actor.h"
#include "net/server_socket.h"
#include "support/patience.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace velisto {
namespace {

// A client socket connected to the address, or -1.
int ServerTestConnect(int family, const char* address, std::uint16_t port)
{
    const int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_storage storage{};
    socklen_t size = 0;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        inet_pton(AF_INET, address, &v4->sin_addr);
        size = sizeof *v4;
    } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        inet_pton(AF_INET6, address, &v6->sin6_addr);
        size = sizeof *v6;
    }
    // Only so a fault ends the test: a loaded machine may keep the polled server from answering for seconds.
    timeval limit{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<sockaddr*>(&storage), size) == 0) return fd;
    close(fd);
    return -1;
}

void ServerTestSend(int fd, const std::string& bytes) { (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

// Reads until count bytes came, the peer closed, or the read timed out.
std::string ServerTestRead(int fd, std::size_t count)
{
    std::string got;
    char buffer[4096];
    while (got.size() < count) {
        const ssize_t n = recv(fd, buffer, std::min(sizeof buffer, count - got.size()), 0);
        if (n <= 0) break;
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

// One response, read by its Content-Length; what came before a time-out or close otherwise.
std::string ServerTestReadResponse(int fd)
{
    std::string got;
    char c = 0;
    while (got.find("\r\n\r\n") == std::string::npos && recv(fd, &c, 1, 0) == 1) got += c;
    const std::size_t at = got.find("Content-Length: ");
    if (at == std::string::npos) return got;
    return got + ServerTestRead(fd, std::strtoul(got.c_str() + at + 16, nullptr, 10));
}

// Ticks the server as the frame loop would until done says so, or (a fault) patience runs out.
template <typename Done>
void ServerTestPump(CServerSocket& server, Done done)
{
    for (test::CPatience patience; patience.Lasts() && !done();) {
        server.Update();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

// Runs read on a thread of its own while the server ticks, until read returns.
template <typename Read>
void ServerTestPumpWhile(CServerSocket& server, Read read)
{
    std::atomic<bool> done{false};
    std::thread reader([&] {
        read();
        done = true;
    });
    ServerTestPump(server, [&] { return done.load(); });
    reader.join();
}

std::uint16_t ServerTestListen(CServerSocket& server)
{
    ServerTestPump(server, [&] { return server.IsListening(); });
    return server.GetListeningPort();
}

// Answers every GET with "ok".
class CServerTestActor : public CHttpActor {
public:
    using CHttpActor::CHttpActor;
    void OnGet(const std::string&) override { SendResponse("200", "ok", 2, false); }
    void OnPost(const std::string&, const char*, std::size_t) override {}
};

class CServerTestFactory : public CActorFactory {
public:
    std::unique_ptr<CActor> CreateActor(std::unique_ptr<platform::CTcpSocket> socket, const std::string& peer) override
    {
        return std::make_unique<CServerTestActor>(std::move(socket), peer);
    }
};

const std::string kServerTestRequest = "GET /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

bool ServerTestAnswered(const std::string& reply)
{
    return reply.rfind("HTTP/1.1 200\r\n", 0) == 0 && reply.size() > 2 && reply.substr(reply.size() - 2) == "ok";
}

TEST(ServerSocketTest, ServesLoopbackOnlyAndRetriesABusyPort)
{
    std::vector<std::string> logged;
    CServerSocket server(0, std::make_shared<CActorFactory>());
    const std::uint16_t port = ServerTestListen(server);
    ASSERT_NE(0, port);

    std::atomic<int> echoed{0};
    std::thread clients([&] {
        const std::pair<int, const char*> addresses[] = {{AF_INET, "127.0.0.1"}, {AF_INET6, "::1"}};
        for (const auto& [family, address] : addresses) {
            const int fd = ServerTestConnect(family, address, port);
            if (fd < 0) continue; // a system without IPv6
            ServerTestSend(fd, std::string("hello ") + address);
            if (ServerTestRead(fd, 6 + std::strlen(address)) == std::string("hello ") + address) ++echoed;
            close(fd);
        }
        echoed += 100;
    });
    ServerTestPump(server, [&] { return echoed >= 100; });
    clients.join();
    EXPECT_GE(echoed.load(), 101) << "the base actor sends back what it gets";

    // Nothing listens on the machine's other addresses.
    const std::string outside = platform::GetLocalIPv4Address();
    if (!outside.empty()) {
        const int fd = ServerTestConnect(AF_INET, outside.c_str(), port);
        EXPECT_LT(fd, 0) << outside;
        if (fd >= 0) close(fd);
    }

    CServerSocket second(port, std::make_shared<CActorFactory>(),
                         [&](const std::string& line) { logged.push_back(line); });
    EXPECT_TRUE(second.Update());
    EXPECT_TRUE(second.Update());
    EXPECT_EQ(SERVER_ERROR_BIND, second.GetErrorCode());
    EXPECT_EQ(EADDRINUSE, second.GetSystemError());
    EXPECT_EQ(1u, logged.size()) << "a failure that repeats each frame is logged once";
    server.Close();
    EXPECT_FALSE(second.Update()) << "the port is tried again on the next tick";
    EXPECT_EQ(port, second.GetListeningPort());
}

TEST(ServerSocketTest, ManyClientsAreAllAnsweredWhileOthersStall)
{
    CServerSocket server(0, std::make_shared<CServerTestFactory>());
    const std::uint16_t port = ServerTestListen(server);
    ASSERT_NE(0, port);

    // More stalled clients than the server keeps open: the quietest make room for new ones.
    std::vector<int> stalled;
    for (std::size_t i = 0; i < CServerSocket::kMaxConnections + 6; ++i) {
        const int fd = ServerTestConnect(AF_INET, "127.0.0.1", port);
        ASSERT_GE(fd, 0);
        ServerTestSend(fd, "GET /half HTT");
        stalled.push_back(fd);
    }
    constexpr int kClients = 50;
    constexpr int kRequestsEach = 20;
    std::atomic<int> answered{0};
    std::atomic<int> finished{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            for (int r = 0; r < kRequestsEach; ++r) {
                const int fd = ServerTestConnect(AF_INET, "127.0.0.1", port);
                if (fd < 0) continue;
                ServerTestSend(fd, kServerTestRequest);
                if (ServerTestAnswered(ServerTestReadResponse(fd))) ++answered;
                close(fd);
            }
            ++finished;
        });
    }
    ServerTestPump(server, [&] { return finished == kClients; });
    for (std::thread& client : clients) client.join();
    EXPECT_EQ(kClients * kRequestsEach, answered.load());
    EXPECT_LE(server.GetConnectionCount(), CServerSocket::kMaxConnections);

    // The first stalled client was the quietest, so it made room long ago: the server closed it.
    char byte = 0;
    EXPECT_EQ(0, recv(stalled.front(), &byte, 1, 0));

    // With the server full of stalled clients, one that stalls later displaces a quieter one, not itself,
    // and is answered once it finishes.
    const auto stall = [&] {
        const int fd = ServerTestConnect(AF_INET, "127.0.0.1", port);
        ServerTestSend(fd, "GET /half HTT");
        for (int tick = 0; tick < 20; ++tick) {
            server.Update();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return fd;
    };
    for (std::size_t i = 0;
         i < CServerSocket::kMaxConnections && server.GetConnectionCount() < CServerSocket::kMaxConnections; ++i)
        stalled.push_back(stall());
    ASSERT_EQ(CServerSocket::kMaxConnections, server.GetConnectionCount());
    const int late = stall();
    ASSERT_GE(late, 0);
    ServerTestSend(late, "P/1.1\r\n\r\n");
    std::string reply;
    ServerTestPumpWhile(server, [&] { reply = ServerTestReadResponse(late); });
    EXPECT_TRUE(ServerTestAnswered(reply)) << reply;
    EXPECT_LE(server.GetConnectionCount(), CServerSocket::kMaxConnections);
    close(late);
    for (const int fd : stalled) close(fd);
}

constexpr std::size_t kServerTestBulkBytes = 256 << 10;

// Answers every GET with 256 KiB, keeping the connection open for "/keep"; the factory keeps the most bytes
// an actor held queued.
class CServerTestBulkActor : public CHttpActor {
public:
    CServerTestBulkActor(std::unique_ptr<platform::CTcpSocket> socket, const std::string& peer, std::size_t* peak)
        : CHttpActor(std::move(socket), peer), m_peak(peak)
    {}
    void OnGet(const std::string& target) override
    {
        const std::string body(kServerTestBulkBytes, 'b');
        SendResponse("200", body.data(), body.size(), target == "/keep");
        *m_peak = std::max(*m_peak, GetQueuedBytes());
    }
    void OnPost(const std::string&, const char*, std::size_t) override {}

private:
    std::size_t* m_peak;
};

class CServerTestBulkFactory : public CActorFactory {
public:
    std::unique_ptr<CActor> CreateActor(std::unique_ptr<platform::CTcpSocket> socket, const std::string& peer) override
    {
        return std::make_unique<CServerTestBulkActor>(std::move(socket), peer, &peak);
    }
    std::size_t peak = 0;
};

TEST(ServerSocketTest, AClientThatNeverReadsCannotGrowTheQueueWithoutEnd)
{
    auto factory = std::make_shared<CServerTestBulkFactory>();
    CServerSocket server(0, factory);
    const std::uint16_t port = ServerTestListen(server);
    ASSERT_NE(0, port);
    const int client = ServerTestConnect(AF_INET, "127.0.0.1", port);
    ASSERT_GE(client, 0);
    std::string requests;
    for (int i = 0; i < 2000; ++i) requests += "GET / HTTP/1.1\r\n\r\n";
    ServerTestSend(client, requests);
    for (int tick = 0; tick < 200; ++tick) server.Update();
    // At most the cap and one answer; all 2,000 would be 500 MiB.
    EXPECT_LT(factory->peak, std::size_t{40} << 20);
    close(client);
}

TEST(ServerSocketTest, PipelinedRequestsQueueNoMoreThanTheCapAndEndWithAReplyThatSaysClose)
{
    struct SCase {
        const char* target;
        int replies;
        bool closed; // the server ends the connection after the replies
    };
    for (const SCase& row : {SCase{"/keep", 95, false}, SCase{"/close", 1, true}}) {
        auto factory = std::make_shared<CServerTestBulkFactory>();
        CServerSocket server(0, factory);
        const std::uint16_t port = ServerTestListen(server);
        ASSERT_NE(0, port);
        const int client = ServerTestConnect(AF_INET, "127.0.0.1", port);
        ASSERT_GE(client, 0);
        std::string requests;
        for (int i = 0; i < 95; ++i) requests += std::string("GET ") + row.target + " HTTP/1.1\r\n\r\n";
        ServerTestSend(client, requests);
        for (int tick = 0; tick < 200; ++tick) server.Update();
        EXPECT_LE(factory->peak, CActor::kMaxQueuedBytes + kServerTestBulkBytes + 1024) << row.target;

        // Once the client reads, what was held back is answered in order.
        int replies = 0;
        bool ended = false;
        ServerTestPumpWhile(server, [&] {
            for (; replies < row.replies; ++replies) {
                const std::string reply = ServerTestReadResponse(client);
                if (reply.rfind("HTTP/1.1 200\r\n", 0) != 0 || reply.size() < kServerTestBulkBytes ||
                    reply.compare(reply.size() - kServerTestBulkBytes, kServerTestBulkBytes,
                                  std::string(kServerTestBulkBytes, 'b')) != 0)
                    break;
            }
            char byte = 0;
            ended = row.closed && recv(client, &byte, 1, 0) == 0;
        });
        EXPECT_EQ(row.replies, replies) << row.target;
        EXPECT_EQ(row.closed, ended) << row.target;
        close(client);
    }
}

// A peer that went away leaves room before a live client that is only quiet is dropped.
TEST(ServerSocketTest, ConnectionsWhosePeersLeftAreReapedBeforeAQuietOneIsDropped)
{
    CServerSocket server(0, std::make_shared<CServerTestFactory>());
    const std::uint16_t port = ServerTestListen(server);
    ASSERT_NE(0, port);
    const int quiet = ServerTestConnect(AF_INET, "127.0.0.1", port);
    ASSERT_GE(quiet, 0);
    ServerTestSend(quiet, "GET /half HTT");
    ServerTestPump(server, [&] { return server.GetConnectionCount() == 1; });
    std::vector<int> gone;
    for (std::size_t i = 1; i < CServerSocket::kMaxConnections; ++i) {
        const int fd = ServerTestConnect(AF_INET, "127.0.0.1", port);
        ASSERT_GE(fd, 0);
        gone.push_back(fd);
    }
    ServerTestPump(server, [&] { return server.GetConnectionCount() == CServerSocket::kMaxConnections; });
    ASSERT_EQ(CServerSocket::kMaxConnections, server.GetConnectionCount());
    // They leave between two ticks, and a new client comes before the server has read from them.
    for (const int fd : gone) close(fd);
    const int fresh = ServerTestConnect(AF_INET, "127.0.0.1", port);
    ASSERT_GE(fresh, 0);
    server.Update();

    ServerTestSend(quiet, "P/1.1\r\n\r\n");
    std::string reply;
    ServerTestPumpWhile(server, [&] { reply = ServerTestReadResponse(quiet); });
    EXPECT_TRUE(ServerTestAnswered(reply)) << reply;
    close(quiet);
    close(fresh);
}

// Out of descriptors, a waiting connection stays in the queue and the server keeps listening.
TEST(ServerSocketTest, AcceptWithoutAFreeDescriptorIsTriedAgainLater)
{
    CServerSocket server(0, std::make_shared<CActorFactory>());
    const std::uint16_t port = ServerTestListen(server);
    ASSERT_NE(0, port);
    const int client = ServerTestConnect(AF_INET, "127.0.0.1", port);
    ASSERT_GE(client, 0);
    rlimit old{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &old));
    const int lowestFree = dup(0);
    close(lowestFree);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
    const bool failed = server.Update();
    const std::size_t connections = server.GetConnectionCount();
    ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &old));
    EXPECT_FALSE(failed);
    EXPECT_TRUE(server.IsListening());
    EXPECT_EQ(0u, connections);
    EXPECT_FALSE(server.Update());
    EXPECT_EQ(1u, server.GetConnectionCount());
    close(client);
}

} // namespace
} // namespace velisto
