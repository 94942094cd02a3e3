// The HTTP client over TLS against a local Python server with certificates of a test authority: requests,
// refused certificates, and the rules redirects follow.
#include "net/http_poll.h"
#include "net/http_socket.h"

#include "support/patience.h"
#include "support/tls_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/tcp_socket.h"
#include "support/requirement.h"

namespace velisto {
namespace {

class TlsSocketTest : public ::testing::Test {
protected:
    // Runs once for the suite and leaves both pointers null when the openssl tool is missing or
    // the certificates were not made; SetUp then stops each test through its requirement check or
    // assertion before s_server is used.
    static void SetUpTestSuite()
    {
        if (!test::CTestCertificates::HasTool() || !test::CTestCertificates::Get().IsMade()) return;
        // Both objects last for the whole suite, so every test talks to one server and searches
        // one shared log; the log checks below rely on targets such as "/echo?refused" that no
        // other test sends.
        s_trust = new test::CTrustTestAuthority();
        s_server = new test::CTlsTestServer();
    }
    // Frees the server before the trust authority, the reverse of creation; when SetUpTestSuite
    // returned early both pointers are null and deleting them does nothing.
    static void TearDownTestSuite()
    {
        delete s_server;
        delete s_trust;
        s_server = nullptr;
        s_trust = nullptr;
    }
    // The checks run in dependency order: the tool, then the certificates (their log is printed on
    // failure), then the "good" listener, whose port 0 would mean the server never came up.
    void SetUp() override
    {
        VELISTO_REQUIRE(test::CTestCertificates::HasTool(), "the openssl program (Debian's openssl package)");
        ASSERT_TRUE(test::CTestCertificates::Get().IsMade()) << test::CTestCertificates::Get().GetLog();
        ASSERT_NE(0, s_server->Port("good"));
    }

    // Builds a client for one named listener of the shared server and switches it to TLS before
    // any request is queued; the default host is an address, so by the first test no SNI goes out
    // for it.
    static std::unique_ptr<CHttpSocket> Secure(const std::string& listener, const std::string& host = "127.0.0.1")
    {
        auto socket = std::make_unique<CHttpSocket>(host, static_cast<std::uint16_t>(s_server->Port(listener)));
        socket->SetSecure(true);
        return socket;
    }

    // Sends one request and polls until the reply settles; a true return from SendRequest counts
    // as failure and no poll is made, and the reported length is thrown away.
    static CHttpSocket::READ Fetch(CHttpSocket& socket, const std::string& target, std::string* body,
                                   const std::string* post = nullptr)
    {
        if (socket.SendRequest(target, post)) return CHttpSocket::READ_FAILED;
        std::uint64_t length = 0;
        return test::PollHttpResponse(socket, body, &length);
    }

    // Inline statics need no definition outside the class; the suite owns these raw pointers and
    // TearDownTestSuite frees them.
    static inline test::CTrustTestAuthority* s_trust = nullptr;
    static inline test::CTlsTestServer* s_server = nullptr;
};

TEST_F(TlsSocketTest, GetPostAndChunkedRepliesOverTls)
{
    auto socket = Secure("good");
    std::string body;
    // The echo target returns the request as the server received it, so the body starts with the
    // request line and the Host header carrying the address given.
    ASSERT_EQ(Fetch(*socket, "/echo?q=1", &body), CHttpSocket::READ_FINISHED) << socket->GetErrorCode();
    EXPECT_EQ(0u, body.find("GET /echo?q=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n")) << body;
    // The same connection carries a POST, then a chunked reply, then a body of many TLS records.
    const std::string form = std::string("a=1&b=") + std::string(70000, 'x');
    // The form is 6 + 70000 = 70006 bytes; the echo ends with the request body, so its last 70006
    // bytes must equal the form.
    ASSERT_EQ(Fetch(*socket, "/echo", &body, &form), CHttpSocket::READ_FINISHED) << socket->GetErrorCode();
    EXPECT_EQ(0u, body.find("POST /echo HTTP/1.1\r\n")) << body.substr(0, 200);
    EXPECT_EQ(form, body.substr(body.size() - form.size()));
    ASSERT_EQ(Fetch(*socket, "/chunked", &body), CHttpSocket::READ_FINISHED) << socket->GetErrorCode();
    // The chunked reply joins its pieces into 3 + 26 = 29 bytes.
    EXPECT_EQ("abc" + std::string(26, 'z'), body);
    // At the TLS limit of 16384 plaintext bytes per record, 3000000 bytes take at least 184
    // records, all read on the same connection.
    ASSERT_EQ(Fetch(*socket, "/bytes/3000000", &body), CHttpSocket::READ_FINISHED) << socket->GetErrorCode();
    EXPECT_EQ(std::string(3000000, 'd'), body);

    // A host name goes out as SNI and is what the certificate is checked against; an address does not.
    auto named = Secure("good", "localhost");
    ASSERT_EQ(Fetch(*named, "/echo", &body), CHttpSocket::READ_FINISHED) << named->GetErrorCode();
    // The server logs each handshake as "<listener> sni <name>", so finding the name proves it was
    // sent; the next check proves the address never was.
    EXPECT_NE(std::string::npos, s_server->Log().find("good sni localhost\n")) << s_server->Log();
    EXPECT_EQ(std::string::npos, s_server->Log().find("sni 127.0.0.1")) << s_server->Log();
}

TEST_F(TlsSocketTest, RefusedCertificatesEndTheRequestBeforeAnythingIsSent)
{
    struct Row {
        const char* listener;
        const char* host;
        int error;
    };
    // Each row names a listener, the host the client uses and the error it must report;
    // "wronghost" appears with both an address and a name, so the host check fails either way.
    const Row rows[] = {
        {"untrusted", "127.0.0.1", SOCKET_ERROR_TLS_UNTRUSTED}, {"self", "localhost", SOCKET_ERROR_TLS_SELF_SIGNED},
        {"wronghost", "127.0.0.1", SOCKET_ERROR_TLS_HOST_NAME}, {"wronghost", "localhost", SOCKET_ERROR_TLS_HOST_NAME},
        {"plain", "127.0.0.1", SOCKET_ERROR_TLS_HANDSHAKE}, // a server that speaks no TLS
    };
    for (const Row& row : rows) {
        auto socket = Secure(row.listener, row.host);
        std::string body;
        const std::string trace = std::string(row.listener) + " " + row.host;
        // The failure must come from the handshake, before any echo could answer.
        EXPECT_EQ(Fetch(*socket, "/echo?refused", &body), CHttpSocket::READ_FAILED) << trace;
        EXPECT_EQ(socket->GetErrorCode(), row.error) << trace << " " << socket->GetSystemError();
        // Every refusal code has a description to show the user.
        EXPECT_NE(nullptr, DescribeRequestError(row.error)) << trace;
        // A sent-byte count of zero shows the request line never left the client, not even in
        // encrypted form.
        EXPECT_EQ(0u, socket->GetSentBytes()) << trace;
        EXPECT_EQ(CClientSocket::STATE_CLOSED, socket->GetState()) << trace;
    }
    // Not one request line reached a server: the client never fell back to sending.
    EXPECT_EQ(std::string::npos, s_server->Log().find("/echo?refused")) << s_server->Log();
}

TEST_F(TlsSocketTest, AnAddressReachedInAnotherFormIsCheckedUnderTheNameGiven)
{
    // As an IPv4 literal reached through its NAT64 address: the certificate names 127.0.0.1, not the form
    // the connection used.
    std::string body;
    // Only the mapped form is given, so the certificate is checked against it and fails.
    auto mapped = Secure("good", "::ffff:127.0.0.1");
    EXPECT_EQ(Fetch(*mapped, "/echo", &body), CHttpSocket::READ_FAILED);
    EXPECT_EQ(SOCKET_ERROR_TLS_HOST_NAME, mapped->GetErrorCode());
    auto named = Secure("good", "::ffff:127.0.0.1");
    // SetCertificateName changes only the name checked; the connection still goes to the mapped
    // address.
    named->SetCertificateName("127.0.0.1");
    ASSERT_EQ(Fetch(*named, "/echo", &body), CHttpSocket::READ_FINISHED) << named->GetErrorCode();
    EXPECT_EQ(0u, body.find("GET /echo HTTP/1.1\r\n")) << body;
    auto wrong = Secure("good", "::ffff:127.0.0.1");
    // A name the certificate does not carry still fails, so the override does not turn the check
    // off.
    wrong->SetCertificateName("elsewhere.test");
    EXPECT_EQ(Fetch(*wrong, "/echo", &body), CHttpSocket::READ_FAILED);
    EXPECT_EQ(SOCKET_ERROR_TLS_HOST_NAME, wrong->GetErrorCode());
}

TEST_F(TlsSocketTest, RedirectsKeepTheProtectionAndTheCredentialsToTheirOrigin)
{
    // Three credential headers, one of them in lower case, stand beside an ordinary header that
    // every followed redirect must keep.
    const std::map<std::string, std::string> credentials = {{"Authorization", "Bearer t0ken"},
                                                            {"cookie", "session=c00kie"},
                                                            {"Proxy-Authorization", "Basic cHJveHk="},
                                                            {"X-Game", "kept"}};
    struct Row {
        const char* listener;
        const char* target;
        CHttpSocket::READ read;
        int error;
        bool credentialsKept;
    };
    // A TLS origin may not redirect to plain HTTP; a new path on the same origin keeps the
    // credentials, while a new host, or a change from http to https, drops them.
    const Row rows[] = {
        {"good", "/to-plain", CHttpSocket::READ_FAILED, HTTP_ERROR_REDIRECT_TO_PLAIN, false},
        {"good", "/to-path", CHttpSocket::READ_FINISHED, 0, true},
        {"good", "/to-host", CHttpSocket::READ_FINISHED, 0, false},  // 127.0.0.1 to localhost
        {"plain", "/to-host", CHttpSocket::READ_FINISHED, 0, false}, // http to https: followed, another origin
    };
    for (const Row& row : rows) {
        CHttpSocket socket("127.0.0.1", static_cast<std::uint16_t>(s_server->Port(row.listener)));
        // Only the "plain" listener is spoken to without TLS.
        socket.SetSecure(std::string(row.listener) != "plain");
        socket.SetRequestHeaders(credentials);
        std::string body;
        const std::string trace = std::string(row.listener) + row.target;
        ASSERT_EQ(Fetch(socket, row.target, &body), row.read) << trace << " " << socket.GetErrorCode();
        // A refused redirect reports its own error code; there is no body to inspect.
        if (row.read == CHttpSocket::READ_FAILED) {
            EXPECT_EQ(socket.GetErrorCode(), row.error) << trace;
            continue;
        }
        // Every followed redirect ends at GET /echo, whose echo shows which headers went with it.
        EXPECT_EQ(0u, body.find("GET /echo HTTP/1.1\r\n")) << trace << body;
        EXPECT_NE(std::string::npos, body.find("X-Game: kept\r\n")) << trace << body;
        EXPECT_EQ(row.credentialsKept, body.find("Authorization: Bearer t0ken\r\n") != std::string::npos) << trace;
        EXPECT_EQ(row.credentialsKept, body.find("cookie: session=c00kie\r\n") != std::string::npos) << trace;
        EXPECT_EQ(row.credentialsKept, body.find("Proxy-Authorization: Basic cHJveHk=\r\n") != std::string::npos)
            << trace;
    }
    // The plain listener's log never shows GET /echo, so the refused redirect to plain HTTP was
    // never followed.
    EXPECT_EQ(std::string::npos, s_server->Log().find("plain GET /echo")) << s_server->Log();
}

TEST_F(TlsSocketTest, APublicOriginCannotRedirectIntoLocalAddresses)
{
    // Loopback stands in for both sides: the judge takes 127.0.0.1 for a public address and leaves every
    // other address to the real rule, under which 127.0.0.2 is local.
    const auto judge = [](const std::string& address) {
        return address == "127.0.0.1" || platform::IsPublicAddress(address);
    };
    struct Row {
        const char* target;
        bool publicOrigin;
        int error;
    };
    // The same redirect fails both ways: refused as a local address under the judge, or followed
    // without it and stopped while connecting to 127.0.0.2.
    const Row rows[] = {
        {"/to-local", true, SOCKET_ERROR_LOCAL_ADDRESS},
        // From a local origin the redirect is followed (and finds nothing listening on 127.0.0.2).
        {"/to-local", false, SOCKET_ERROR_PENDING_CONNECT},
    };
    for (const Row& row : rows) {
        CHttpSocket socket("127.0.0.1", static_cast<std::uint16_t>(s_server->Port("plain")));
        // Without a judge the socket does not refuse local targets, which the second row relies
        // on.
        if (row.publicOrigin) socket.SetAddressJudge(judge);
        std::string body;
        EXPECT_EQ(Fetch(socket, row.target, &body), CHttpSocket::READ_FAILED) << row.publicOrigin;
        EXPECT_EQ(socket.GetErrorCode(), row.error) << row.publicOrigin;
    }
    // A public origin still follows a redirect to a public address (itself, here).
    CHttpSocket socket("127.0.0.1", static_cast<std::uint16_t>(s_server->Port("plain")));
    socket.SetAddressJudge(judge);
    std::string body;
    EXPECT_EQ(Fetch(socket, "/to-path", &body), CHttpSocket::READ_FINISHED) << socket.GetErrorCode();
    // Setting a judge turns the local-address refusal on, as this query reports.
    EXPECT_TRUE(socket.RefusesLocalAddresses());
}

TEST(TlsHandshakeTest, APollNeverWaitsForTheServersAnswer)
{
    platform::CTcpListener listener;
    int error = 0;
    // Port 0 lets the system pick a free port; a false return means the listener is up.
    ASSERT_FALSE(listener.Listen(0, &error)) << error;
    CHttpSocket socket("127.0.0.1", listener.GetPort());
    socket.SetSecure(true);
    // A false return means the request was queued; TLS must finish before it can be sent.
    ASSERT_FALSE(socket.SendRequest("/secret?token=1", nullptr)) << socket.GetErrorCode();
    // The server takes the connection and the client's greeting, and answers nothing: every poll returns
    // at once, the request still unsent.
    platform::CTcpSocket server;
    std::string peer;
    std::string greeting;
    std::string body;
    std::uint64_t length = 0;
    // Each pass polls the client, accepts the connection once and reads raw bytes, and stops once
    // the 5-byte TLS record header has arrived or the patience runs out.
    for (test::CPatience patience; patience.Lasts() && greeting.size() < 5;) {
        ASSERT_EQ(CHttpSocket::READ_PENDING, socket.ReadResponse(&body, &length)) << socket.GetErrorCode();
        if (!server.IsOpen()) listener.Accept(server, &peer, &error);
        char bytes[4096];
        bool wouldBlock = false;
        // Before the connection is accepted, -1 stands for no bytes, so nothing is appended.
        const long got = server.IsOpen() ? server.Receive(bytes, sizeof bytes, &wouldBlock, &error) : -1;
        if (got > 0) greeting.append(bytes, static_cast<std::size_t>(got));
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    ASSERT_GE(greeting.size(), 5u);
    // 0x16 is the TLS content type of a handshake record, so the first bytes are a ClientHello and
    // not the request.
    EXPECT_EQ(0x16, greeting[0]) << "a TLS handshake record";
    // The plaintext target must not appear in the greeting.
    EXPECT_EQ(std::string::npos, greeting.find("secret"));
    // A hundred more polls all return at once as pending, so no poll blocks on the silent server.
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(CHttpSocket::READ_PENDING, socket.ReadResponse(&body, &length)) << socket.GetErrorCode();
    EXPECT_EQ(CClientSocket::STATE_CONNECTING, socket.GetState());
    EXPECT_EQ(0u, socket.GetSentBytes());
    // The request is still held in the send queue, so nothing was sent before the handshake.
    EXPECT_NE(0u, socket.GetPendingSendSize());
    // The server gives up: the handshake fails, nothing having been sent.
    server.Close();
    // Once the server closes, polling ends the handshake as failed, and the queued request is
    // thrown away unsent.
    EXPECT_EQ(CHttpSocket::READ_FAILED, test::PollHttpResponse(socket, &body, &length));
    EXPECT_EQ(SOCKET_ERROR_TLS_HANDSHAKE, socket.GetErrorCode());
    EXPECT_EQ(0u, socket.GetSentBytes());
}

} // namespace
} // namespace velisto
