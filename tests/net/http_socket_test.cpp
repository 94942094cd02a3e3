// The HTTP client against a Python server on 127.0.0.1, started once for the suite.
#include "net/http_poll.h"
#include "net/http_socket.h"

#include "platform/tcp_socket.h"
#include "support/patience.h"
#include "support/python_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

namespace velisto {
namespace {

// Each path answers one way; /echo returns the request it got, head and body.
const std::string kServer = std::string(test::kPythonHttpHandler) + R"PY(
    def answer(self):
        body = self.request_body()
        p = self.path
        if p.startswith('/echo'):
            self.echo(body)
        elif p == '/chunked':
            self.raw(b'HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n1A\r\n' + b'z' * 26 + b'\r\n0\r\nT: 1\r\n\r\n')
        elif p.startswith('/hop/'):
            n = int(p[5:])
            to = '/echo' if n == 0 else 'http://127.0.0.1:%d/hop/%d' % (self.server.server_address[1], n - 1)
            self.raw(b'HTTP/1.1 302 Found\r\nLocation: %s\r\nContent-Length: 0\r\n\r\n' % to.encode())
        elif p == '/relative/a':
            self.raw(b'HTTP/1.1 301 Moved\r\nLocation: b?q=1\r\nContent-Length: 0\r\n\r\n')
        elif p == '/relative/b?q=1':
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok')
        elif p == '/other-scheme':
            self.raw(b'HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\n\r\n')
        elif p.startswith('/to-port/'):
            # A port text the request URL would refuse: junk after the port, or one past 65535.
            port = self.server.server_address[1]
            to = {'junk': '%dx' % port, 'wrap': '%d' % (port + 65536), 'zero': '0'}[p[9:]]
            self.raw(b'HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:%s/echo\r\nContent-Length: 0\r\n\r\n' % to.encode())
        elif p == '/no-host':
            self.raw(b'HTTP/1.1 302 Found\r\nLocation: http:///echo\r\nContent-Length: 0\r\n\r\n')
        elif p == '/post-redirect':
            self.raw(b'HTTP/1.1 302 Found\r\nLocation: /echo\r\nContent-Length: 0\r\n\r\n')
        elif p == '/short':
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc'); self.close_connection = True
        elif p == '/big':
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Length: 200000\r\nConnection: close\r\n\r\n' + b'b' * 200000)
            self.close_connection = True
        elif p == '/stall':
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Length: 200000\r\n\r\n' + b's' * 100000)
            time.sleep(30)
        elif p.startswith('/endless'):
            # A body that claims or needs more than it ever ends: a bounded run of blocks (more than one poll
            # reads), then a close.
            chunked = p == '/endless-chunked'
            self.raw(b'HTTP/1.1 200 OK\r\n' + (b'Transfer-Encoding: chunked\r\n\r\n' if chunked else b'Content-Length: 1000000000000\r\n\r\n'))
            block = b'e' * 65536
            try:
                for _ in range(256):
                    self.raw(b'10000\r\n' + block + b'\r\n' if chunked else block)
            except OSError:
                pass
            self.close_connection = True
        elif p == '/empty':
            self.raw(b'HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n')
        else:
            self.raw(b'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n')
    do_GET = answer
    do_POST = answer
)PY" +
    test::kPythonHttpServe;

// How many temporaries of unfinished downloads lie in folder.
int HttpSocketTemporaries(const std::filesystem::path& folder)
{
    int count = 0;
    // directory_iterator lists only the folder's own entries, so temporaries in subfolders are not
    // counted. It throws if the folder does not exist.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += platform::IsAtomicTemporaryName(entry.path().filename().string()) ? 1 : 0;
    return count;
}

class HttpSocketTest : public ::testing::Test {
protected:
    // One server process serves every test in the suite, each test connecting to its port.
    static void SetUpTestSuite() { s_server = new test::CPythonServer(kServer); }
    static void TearDownTestSuite() { delete s_server; }

    static inline test::CPythonServer* s_server = nullptr;
};

// /echo returns the request it received, so the expected body is the exact request text. The
// missing leading slash is added, Host carries no port, Content-Length comes from the post text,
// and extra headers follow in the map's order (X-A before X-B, though given the other way round).
TEST_F(HttpSocketTest, RequestBytesOnTheWire)
{
    ASSERT_NE(s_server->GetPort(), 0);
    CHttpSocket socket("127.0.0.1", s_server->GetPort());
    socket.SetRequestHeaders({{"X-B", "2"}, {"X-A", "1"}});
    const std::string post = "k=v";
    // A non-null body pointer makes the request a POST; nullptr makes it a GET, as the "GET /echo"
    // in the redirect rows shows. Here, as with SendRequest elsewhere, false means success.
    ASSERT_FALSE(socket.SendRequest("echo?x", &post));
    std::string body;
    std::uint64_t length = 0;
    ASSERT_EQ(test::PollHttpResponse(socket, &body, &length), CHttpSocket::READ_FINISHED) << socket.GetErrorCode();
    EXPECT_EQ(body,
              "POST /echo?x HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: CHttpSocket/1.0 (Windows) Velisto "
              "Framework\r\nConnection: Keep-Alive\r\nCache-Control: no-cache\r\nContent-Length: 3\r\n"
              "X-A: 1\r\nX-B: 2\r\n\r\nk=v");
    EXPECT_EQ(length, body.size());
    // The same connection carries a second request.
    ASSERT_FALSE(socket.SendRequest("/chunked", nullptr));
    ASSERT_EQ(test::PollHttpResponse(socket, &body, &length), CHttpSocket::READ_FINISHED) << socket.GetErrorCode();
    EXPECT_EQ(body, "abc" + std::string(26, 'z'));
}

// /hop/N redirects to /hop/N-1, and /hop/0 redirects to /echo, so /hop/N takes N + 1 redirects.
// /hop/4 takes five and ends in a GET of /echo; /hop/5 takes six and fails. The relative Location
// "b?q=1" resolves against /relative/a to /relative/b?q=1.
TEST_F(HttpSocketTest, RedirectsFollowedUpToTheLimit)
{
    struct Row {
        const char* target;
        CHttpSocket::READ read;
        int error;
        std::string bodyStart;
    };
    // The wrap row uses the server's port plus 65536, which a 16-bit cut would turn back into the
    // server's own working port, so only a whole reading of the port fails it. /no-host gives an
    // empty host, which fails as a lookup error.
    const Row rows[] = {
        {"/hop/4", CHttpSocket::READ_FINISHED, 0, "GET /echo HTTP/1.1"},
        {"/hop/5", CHttpSocket::READ_FAILED, HTTP_ERROR_TOO_MANY_REDIRECTS, ""},
        {"/relative/a", CHttpSocket::READ_FINISHED, 0, "ok"},
        {"/other-scheme", CHttpSocket::READ_FAILED, HTTP_ERROR_SCHEME, ""},
        // A redirect's URL is held to the script's rules: its port is read whole and never wrapped.
        {"/to-port/junk", CHttpSocket::READ_FAILED, HTTP_ERROR_PORT, ""},
        {"/to-port/wrap", CHttpSocket::READ_FAILED, HTTP_ERROR_PORT, ""},
        {"/to-port/zero", CHttpSocket::READ_FAILED, HTTP_ERROR_PORT, ""},
        {"/no-host", CHttpSocket::READ_FAILED, SOCKET_ERROR_LOOKUP, ""},
    };
    for (const Row& row : rows) {
        CHttpSocket socket("127.0.0.1", s_server->GetPort());
        ASSERT_FALSE(socket.SendRequest(row.target, nullptr));
        std::string body;
        std::uint64_t length = 0;
        EXPECT_EQ(test::PollHttpResponse(socket, &body, &length), row.read)
            << row.target << " " << socket.GetErrorCode();
        if (row.read == CHttpSocket::READ_FAILED) {
            EXPECT_EQ(socket.GetErrorCode(), row.error) << row.target;
        }
        // Failing rows have an empty bodyStart, so their body is not checked.
        EXPECT_EQ(body.substr(0, row.bodyStart.size()), row.bodyStart)
            << row.target << " " << socket.GetStatus() << " " << length;
    }
    // A POST is not redirected: the 302 is its answer.
    CHttpSocket socket("127.0.0.1", s_server->GetPort());
    const std::string empty;
    // Even an empty body makes the request a POST, so the redirect is not followed.
    ASSERT_FALSE(socket.SendRequest("/post-redirect", &empty));
    std::string body;
    std::uint64_t length = 0;
    EXPECT_EQ(test::PollHttpResponse(socket, &body, &length), CHttpSocket::READ_FINISHED);
    EXPECT_EQ(socket.GetStatus(), 302);
}

TEST_F(HttpSocketTest, ControlBytesInRequestRefusedBeforeSending)
{
    // Each map breaks the request text a different way: CR LF inside a value, LF in a name, NUL in
    // a value, or an empty name.
    const std::map<std::string, std::string> bad[] = {
        {{"X-A", "1\r\nX-Evil: 1"}}, {{"X-A\n", "1"}}, {{"X-A", std::string("a\0b", 3)}}, {{"", "v"}}};
    for (const auto& headers : bad) {
        CHttpSocket socket("127.0.0.1", s_server->GetPort());
        socket.SetRequestHeaders(headers);
        EXPECT_TRUE(socket.SendRequest("/echo", nullptr));
        EXPECT_EQ(socket.GetErrorCode(), HTTP_ERROR_REQUEST_TEXT);
        // Nothing is queued, so no part of the refused request reaches the wire.
        EXPECT_EQ(socket.GetPendingSendSize(), 0u);
    }
    CHttpSocket socket("127.0.0.1", s_server->GetPort());
    // A CR LF in the target is refused too; only the return value is checked here.
    EXPECT_TRUE(socket.SendRequest("/a\r\nHost: x", nullptr));
}

// /short announces 10 bytes, sends 3 and closes, which fails with HTTP_ERROR_CLOSED_EARLY.
TEST_F(HttpSocketTest, EarlyCloseBigBodyAndFiles)
{
    std::string body;
    std::uint64_t length = 0;
    {
        CHttpSocket socket("127.0.0.1", s_server->GetPort());
        ASSERT_FALSE(socket.SendRequest("/short", nullptr));
        EXPECT_EQ(test::PollHttpResponse(socket, &body, &length), CHttpSocket::READ_FAILED);
        EXPECT_EQ(socket.GetErrorCode(), HTTP_ERROR_CLOSED_EARLY);
    }
    {
        CHttpSocket socket("127.0.0.1", s_server->GetPort());
        ASSERT_FALSE(socket.SendRequest("/big", nullptr));
        EXPECT_EQ(test::PollHttpResponse(socket, &body, &length), CHttpSocket::READ_FINISHED);
        EXPECT_EQ(body, std::string(200000, 'b'));
        // /big sends Connection: close, so the socket ends closed after a finished read.
        EXPECT_EQ(socket.GetState(), CClientSocket::STATE_CLOSED);
        // The receive size grows past its starting 4095 bytes on a large body, but never beyond
        // kMaxReceiveSize.
        EXPECT_LE(socket.GetReceiveSize(), CClientSocket::kMaxReceiveSize);
        EXPECT_GT(socket.GetReceiveSize(), 4095u);
    }
    const test::CTempDir dir;
    const std::string file = dir / "save.dat";
    // Each block below checks whether this "old" content was replaced.
    test::WriteFileBytes(file, "old");
    {
        CHttpSocket socket("127.0.0.1", s_server->GetPort());
        socket.SetSaveFileName(file);
        ASSERT_FALSE(socket.SendRequest("/empty", nullptr));
        EXPECT_EQ(test::PollHttpResponse(socket, &body, &length), CHttpSocket::READ_FAILED);
        // An empty body is a failure when saving to a file, and the file keeps its old content.
        EXPECT_EQ(socket.GetErrorCode(), HTTP_ERROR_EMPTY_FILE);
        EXPECT_EQ(test::ReadFileBytes(file), "old");
    }
    {
        CHttpSocket socket("127.0.0.1", s_server->GetPort());
        socket.SetSaveFileName(file);
        ASSERT_FALSE(socket.SendRequest("/chunked", nullptr));
        EXPECT_EQ(test::PollHttpResponse(socket, &body, &length), CHttpSocket::READ_FINISHED);
        // 29 = 3 + 26 bytes of the decoded chunks.
        EXPECT_EQ(length, 29u);
        EXPECT_EQ(test::ReadFileBytes(file), "abc" + std::string(26, 'z'));
    }
    {
        // A download dropped half way leaves the old file and no partial one.
        CHttpSocket socket("127.0.0.1", s_server->GetPort());
        socket.SetSaveFileName(file);
        // /stall sends half of its announced body and then sleeps. The loop polls until a
        // temporary shows that writing has begun; the socket then leaves scope mid-download.
        ASSERT_FALSE(socket.SendRequest("/stall", nullptr));
        for (test::CPatience patience; patience.Lasts() && HttpSocketTemporaries(dir.Path()) == 0;) {
            // The server is holding back the rest, so every read is still pending.
            ASSERT_EQ(socket.ReadResponse(&body, &length), CHttpSocket::READ_PENDING);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_EQ(1, HttpSocketTemporaries(dir.Path()));
    }
    // After the socket is destroyed, no temporary remains.
    EXPECT_EQ(0, HttpSocketTemporaries(dir.Path()));
    // The file still holds what the /chunked block saved.
    EXPECT_EQ(test::ReadFileBytes(file), "abc" + std::string(26, 'z'));
}

// The first limit bounds the size of a download. On the 200000-byte /big, 199999 fails and 200000
// finishes. A keepFree of 2^62 bytes cannot be met on any disk, so the download fails with
// HTTP_ERROR_DISK_NEARLY_FULL.
TEST_F(HttpSocketTest, DownloadsStopAtTheirBoundAndLeaveTheOldFile)
{
    const test::CTempDir dir;
    const std::string file = dir / "dl.bin";
    // 2^62, far above any body or disk size used here.
    const std::uint64_t unbounded = std::uint64_t(1) << 62;
    struct Row {
        const char* name;
        const char* target;
        CHttpSocket::SDownloadLimits limits;
        CHttpSocket::READ read;
        int error;
    };
    const Row rows[] = {
        {"a length never reached",
         "/endless",
         {100000, 0, 1 << 20},
         CHttpSocket::READ_FAILED,
         HTTP_ERROR_DOWNLOAD_TOO_LARGE},
        {"chunks never ended",
         "/endless-chunked",
         {100000, 0, 1 << 20},
         CHttpSocket::READ_FAILED,
         HTTP_ERROR_DOWNLOAD_TOO_LARGE},
        {"one byte past the bound",
         "/big",
         {199999, 0, 1 << 20},
         CHttpSocket::READ_FAILED,
         HTTP_ERROR_DOWNLOAD_TOO_LARGE},
        {"exactly the bound", "/big", {200000, 0, 1 << 20}, CHttpSocket::READ_FINISHED, 0},
        {"the disk would be left nearly full",
         "/big",
         {unbounded, unbounded, 1 << 20},
         CHttpSocket::READ_FAILED,
         HTTP_ERROR_DISK_NEARLY_FULL},
        {"the disk filling up during the download",
         "/endless",
         {unbounded, 0, 65536},
         CHttpSocket::READ_FAILED,
         HTTP_ERROR_DISK_NEARLY_FULL},
    };
    // The row is copied by value because the filling row changes its limits part way through.
    for (Row row : rows) {
        SCOPED_TRACE(row.name);
        // Rewritten for each row so that each row checks the file survives on its own.
        test::WriteFileBytes(file, "old");
        CHttpSocket socket("127.0.0.1", s_server->GetPort());
        socket.SetSaveFileName(file);
        socket.SetDownloadLimits(row.limits);
        ASSERT_FALSE(socket.SendRequest(row.target, nullptr));
        std::string body;
        std::uint64_t length = 0;
        if (std::string(row.name).find("filling") != std::string::npos) {
            // Once the download has begun the disk is taken to fill up: a later look finds it full.
            for (test::CPatience patience; patience.Lasts() && HttpSocketTemporaries(dir.Path()) == 0;) {
                ASSERT_EQ(CHttpSocket::READ_PENDING, socket.ReadResponse(&body, &length));
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            ASSERT_EQ(1, HttpSocketTemporaries(dir.Path()));
            // Raised only once writing has begun, so the failure comes from a check made during
            // the download rather than before it.
            row.limits.keepFree = unbounded;
            socket.SetDownloadLimits(row.limits);
        }
        EXPECT_EQ(row.read, test::PollHttpResponse(socket, &body, &length));
        // The error is compared only for failures; finished rows expect 0.
        EXPECT_EQ(row.error, row.read == CHttpSocket::READ_FAILED ? socket.GetErrorCode() : 0);
        // Only "exactly the bound" finishes, and it fetches /big, so the file holds its 200000
        // bytes.
        EXPECT_EQ(row.read == CHttpSocket::READ_FINISHED ? std::string(200000, 'b') : "old", test::ReadFileBytes(file));
        EXPECT_EQ(0, HttpSocketTemporaries(dir.Path()));
    }
}

TEST_F(HttpSocketTest, DownloadsNeverWriteThroughWhatIsPlantedBesideTheFile)
{
    const test::CTempDir dir;
    std::filesystem::create_directories(dir / "save");
    const std::string file = dir / "save/dl.bin";
    test::WriteFileBytes(dir / "outside", "outside");
    // A symlink to a file outside, planted at the save name plus .part.
    std::filesystem::create_symlink(dir / "outside", file + ".part");
    const std::string fifo = dir / "save/fifo.bin.part";
    // A FIFO planted at the same kind of name for the second target; mkfifo returns 0 on success.
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    for (const std::string& target : {file, std::string(dir / "save/fifo.bin")}) {
        CHttpSocket socket("127.0.0.1", s_server->GetPort());
        socket.SetSaveFileName(target);
        ASSERT_FALSE(socket.SendRequest("/chunked", nullptr));
        std::string body;
        std::uint64_t length = 0;
        ASSERT_EQ(CHttpSocket::READ_FINISHED, test::PollHttpResponse(socket, &body, &length)) << target;
        EXPECT_EQ("abc" + std::string(26, 'z'), test::ReadFileBytes(target));
    }
    // The download never wrote through the symlink: the outside file, the symlink and the FIFO are
    // all left as they were.
    EXPECT_EQ("outside", test::ReadFileBytes(dir / "outside"));
    EXPECT_TRUE(std::filesystem::is_symlink(file + ".part"));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
    EXPECT_EQ(0, HttpSocketTemporaries(dir / "save"));
}

TEST_F(HttpSocketTest, ConnectionFailures)
{
    // A port nobody listens on: the connect fails in the background, seen by a later poll.
    CHttpSocket refused("127.0.0.1", 1);
    // The connect runs without blocking, so SendRequest still reports success here.
    ASSERT_FALSE(refused.SendRequest("/", nullptr));
    std::string body;
    std::uint64_t length = 0;
    EXPECT_EQ(test::PollHttpResponse(refused, &body, &length), CHttpSocket::READ_FAILED);
    EXPECT_EQ(refused.GetErrorCode(), SOCKET_ERROR_PENDING_CONNECT);
    // The operating system's error from the failed connect is kept alongside the socket's own
    // code.
    EXPECT_NE(refused.GetSystemError(), 0);

    CHttpSocket noHost("", 80);
    // An empty host fails at once with a lookup error, before any poll.
    EXPECT_TRUE(noHost.SendRequest("/", nullptr));
    EXPECT_EQ(noHost.GetErrorCode(), SOCKET_ERROR_LOOKUP);

    CClientSocket notConnected("127.0.0.1", s_server->GetPort());
    std::string data;
    // Receive on a socket that never connected returns true, meaning failure, with
    // SOCKET_ERROR_NOT_CONNECTED.
    EXPECT_TRUE(notConnected.Receive(&data));
    EXPECT_EQ(notConnected.GetErrorCode(), SOCKET_ERROR_NOT_CONNECTED);
}

TEST(ClientSocketReadTest, OneReceiveTakesWhatHasArrivedWithinItsBudget)
{
    platform::CTcpListener listener;
    int error = 0;
    ASSERT_FALSE(listener.Listen(0, &error)) << error;
    CClientSocket client("127.0.0.1", listener.GetPort());
    platform::CTcpSocket server;
    std::string peer;
    // Flush drives the client's connect while the listener accepts. The loop ends when both sides
    // are open, or when patience runs out.
    for (test::CPatience patience;
         patience.Lasts() && (client.GetState() != CClientSocket::STATE_CONNECTED || !server.IsOpen());) {
        ASSERT_FALSE(client.Flush()) << client.GetErrorCode();
        if (!server.IsOpen()) listener.Accept(server, &peer, &error);
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_TRUE(server.IsOpen());
    // Sent whole before the first read: on loopback the bytes wait in the client's queue when send returns.
    const std::string sent(20000, 'r');
    // Send returns the number of bytes sent as a long; all 20000 are expected in one call.
    ASSERT_EQ(static_cast<long>(sent.size()), server.Send(sent.data(), sent.size(), &error)) << error;

    // The budget caps one call; the next takes the rest, over reads that grow from 4095 bytes.
    std::string first;
    // A budget of 8192 caps this call at exactly 8192 bytes.
    ASSERT_FALSE(client.Receive(&first, 8192));
    EXPECT_EQ(8192u, first.size());
    std::string rest;
    // With no budget, the call takes the other 11808 bytes (20000 - 8192).
    ASSERT_FALSE(client.Receive(&rest));
    EXPECT_EQ(sent.size() - 8192, rest.size());
    EXPECT_EQ(sent, first + rest);
    EXPECT_GT(client.GetReceiveSize(), 4095u);
    // Nothing more has come: an empty read, still connected.
    ASSERT_FALSE(client.Receive(&rest));
    EXPECT_TRUE(rest.empty());
    EXPECT_EQ(CClientSocket::STATE_CONNECTED, client.GetState());
    // The peer's close shows once the bytes before it are taken.
    ASSERT_EQ(3, server.Send("end", 3, &error));
    server.Close();
    std::string last;
    // The close is not seen until the bytes sent before it ("end") have been received.
    for (test::CPatience patience; patience.Lasts() && last.empty();) {
        ASSERT_FALSE(client.Receive(&last));
        std::this_thread::yield();
    }
    EXPECT_EQ("end", last);
    // A later receive returns nothing and moves the state to closed.
    for (test::CPatience patience; patience.Lasts() && client.GetState() == CClientSocket::STATE_CONNECTED;) {
        ASSERT_FALSE(client.Receive(&last));
        std::this_thread::yield();
    }
    EXPECT_TRUE(last.empty());
    EXPECT_EQ(CClientSocket::STATE_CLOSED, client.GetState());
}

TEST(AddressTest, Ipv4LiteralsAndNat64)
{
    std::uint32_t address = 0;
    // Unlike SendRequest, true here means the text parsed.
    EXPECT_TRUE(ParseIPv4Address("255.255.255.255", &address));
    EXPECT_EQ(address, 0xFFFFFFFFu);
    // Each octet becomes two hex digits after the fixed prefix, so 192 becomes c0 and 2 becomes
    // 02.
    EXPECT_EQ(MakeNat64Address("192.0.2.1"), "64:ff9b::c000:0201");
    EXPECT_EQ(MakeNat64Address("255.255.255.255"), "64:ff9b::ffff:ffff");
    // A name that is not an IPv4 literal gives an empty result.
    EXPECT_EQ(MakeNat64Address("example.org"), "");
    // An octet above 255, or text after the last octet, is refused.
    EXPECT_FALSE(ParseIPv4Address("1.2.3.256"));
    EXPECT_FALSE(ParseIPv4Address("1.2.3.4x"));
}

} // namespace
} // namespace velisto
