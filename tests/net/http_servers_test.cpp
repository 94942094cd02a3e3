// The HTTP client against servers we did not write: nginx and Python's http.server on 127.0.0.1, with
// large bodies checked by sha256sum, gzip, chunks, redirect chains, cut bodies and refused ports.
#include "net/http_poll.h"
#include "net/http_socket.h"

#include "support/nginx_server.h"
#include "support/python_server.h"
#include "support/requirement.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>

namespace velisto {
namespace {

// Above the memory cap of a body, so only a file can take it.
constexpr std::size_t kServersFileBodySize = 24u << 20;
constexpr std::size_t kServersMemoryBodySize = 12u << 20;
constexpr std::size_t kServersChunkedBodySize = 3u << 20;

// /hop/N answers 302 to /hop/N-1 down to /hop/0, which answers 302 to a file: /hop/N takes N + 1 hops.
std::string ServersNginxLocations()
{
    std::string text = "    location /gz/ { gzip_static always; }\n"
                       "    location /text/ { gzip on; gzip_types text/plain; gzip_min_length 1; types { "
                       "text/plain txt; } }\n"
                       "    location /chunked/ { sub_filter_types *; sub_filter NOPE nope; }\n"
                       "    location = /hop/0 { return 302 /files/small.txt; }\n";
    for (int n = 1; n <= 6; ++n)
        text += "    location = /hop/" + std::to_string(n) + " { return 302 http://127.0.0.1:@PORT@/hop/" +
            std::to_string(n - 1) + "; }\n";
    return text;
}

// /cut announces a body and closes half way through it.
const std::string kServersPython = std::string(test::kPythonHttpHandler) + R"PY(
    def do_GET(self):
        if self.path == '/cut':
            self.wfile.write(b'HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n' + b'c' * 50000)
            self.wfile.flush()
            self.close_connection = True
        else:
            self.wfile.write(b'HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nnew')
)PY" +
    test::kPythonHttpServe;

std::string ServersRandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(&bytes[i], &word, 8);
    }
    return bytes;
}

// The digest by coreutils' sha256sum, of a file.
// How many temporaries of unfinished downloads lie in folder.
int ServersTemporaries(const std::filesystem::path& folder)
{
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += platform::IsAtomicTemporaryName(entry.path().filename().string()) ? 1 : 0;
    return count;
}

std::string ServersSha256OfFile(const std::string& path)
{
    return test::RunCommand("sha256sum " + test::Quote(path) + " | cut -c1-64");
}

class HttpServersTest : public ::testing::Test {
public:
protected:
    static void SetUpTestSuite()
    {
        if (!test::CNginxServer::IsInstalled()) return;
        s_nginx = new test::CNginxServer(ServersNginxLocations());
        WriteServedFiles(s_nginx->Root());
    }
    static void TearDownTestSuite()
    {
        delete s_nginx;
        s_nginx = nullptr;
    }

    static void WriteServedFiles(const std::string& root)
    {
        std::filesystem::create_directories(root + "/files");
        std::filesystem::create_directories(root + "/gz");
        std::filesystem::create_directories(root + "/text");
        std::filesystem::create_directories(root + "/chunked");
        test::WriteFileBytes(root + "/files/small.txt", "small file\n");
        test::WriteFileBytes(root + "/files/empty.txt", "");
        test::WriteFileBytes(root + "/files/memory.bin", ServersRandomBytes(kServersMemoryBodySize, 1));
        test::WriteFileBytes(root + "/files/large.bin", ServersRandomBytes(kServersFileBodySize, 2));
        test::WriteFileBytes(root + "/chunked/chunked.bin", ServersRandomBytes(kServersChunkedBodySize, 3));
        std::string text;
        for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + " of a text that compresses well\n";
        test::WriteFileBytes(root + "/text/page.txt", text);
        test::WriteFileBytes(root + "/gz/page.txt", text);
        // Python's gzip writes the only form of the file this folder offers.
        test::RunCommand(std::string(VELISTO_PYTHON) + " -c \"import gzip,sys; sys.stdout.buffer.write(gzip.compress(" +
                         "open(sys.argv[1],'rb').read()))\" " + test::Quote(root + "/gz/page.txt") + " > " +
                         test::Quote(root + "/gz/page.txt.gz"));
        std::filesystem::remove(root + "/gz/page.txt");
    }

    void SetUp() override
    {
        VELISTO_REQUIRE(s_nginx, "nginx (Debian's nginx-light provides /usr/sbin/nginx)");
        ASSERT_NE(0, s_nginx->GetPort()) << s_nginx->ErrorLog();
    }

    // A GET on a new socket, kept in m_socket for the checks after it.
    CHttpSocket::READ Get(const std::string& target, std::string* body, std::uint64_t* length)
    {
        m_socket = std::make_unique<CHttpSocket>("127.0.0.1", s_nginx->GetPort());
        if (m_socket->SendRequest(target, nullptr)) return CHttpSocket::READ_FAILED;
        return test::PollHttpResponse(*m_socket, body, length);
    }

    std::string Root() const { return s_nginx->Root(); }

    std::unique_ptr<CHttpSocket> m_socket;
    static inline test::CNginxServer* s_nginx = nullptr;
};

TEST_F(HttpServersTest, NginxBodiesInMemory)
{
    struct Row {
        const char* target;
        CHttpSocket::READ read;
        int status;       // when finished
        int error;        // when failed
        const char* file; // served file the body must equal, under the root
        const char* transferEncoding;
    };
    const Row rows[] = {
        {"/files/small.txt", CHttpSocket::READ_FINISHED, 200, 0, "files/small.txt", nullptr},
        {"/files/empty.txt", CHttpSocket::READ_FINISHED, 200, 0, "files/empty.txt", nullptr},
        {"/files/memory.bin", CHttpSocket::READ_FINISHED, 200, 0, "files/memory.bin", nullptr},
        {"/chunked/chunked.bin", CHttpSocket::READ_FINISHED, 200, 0, "chunked/chunked.bin", "chunked"},
        {"/files/none.txt", CHttpSocket::READ_FINISHED, 404, 0, nullptr, nullptr},
        {"/files/large.bin", CHttpSocket::READ_FAILED, 0, HTTP_ERROR_BODY_TOO_LARGE, nullptr, nullptr},
    };
    const test::CTempDir dir;
    for (const Row& row : rows) {
        std::string body;
        std::uint64_t length = 0;
        ASSERT_EQ(row.read, Get(row.target, &body, &length)) << row.target << " " << m_socket->GetErrorCode();
        const CHttpSocket* socket = m_socket.get();
        if (row.read == CHttpSocket::READ_FAILED) {
            EXPECT_EQ(row.error, socket->GetErrorCode()) << row.target;
            continue;
        }
        EXPECT_EQ(row.status, socket->GetStatus()) << row.target;
        EXPECT_EQ(body.size(), length) << row.target;
        const auto& headers = socket->GetResponseHeaders();
        const auto encoding = headers.find("transfer-encoding");
        EXPECT_EQ(row.transferEncoding != nullptr, encoding != headers.end()) << row.target;
        if (!row.file) continue;
        test::WriteFileBytes(dir / "got", body);
        EXPECT_EQ(ServersSha256OfFile(Root() + "/" + row.file), ServersSha256OfFile(dir / "got")) << row.target;
    }
}

TEST_F(HttpServersTest, NginxBodiesIntoAFile)
{
    const test::CTempDir dir;
    const std::string file = dir / "download.bin";
    for (const char* target : {"/files/large.bin", "/chunked/chunked.bin"}) {
        CHttpSocket socket("127.0.0.1", s_nginx->GetPort());
        socket.SetSaveFileName(file);
        ASSERT_FALSE(socket.SendRequest(target, nullptr));
        std::string body;
        std::uint64_t length = 0;
        ASSERT_EQ(CHttpSocket::READ_FINISHED, test::PollHttpResponse(socket, &body, &length)) << socket.GetErrorCode();
        const std::string served = Root() + target;
        EXPECT_EQ(std::filesystem::file_size(served), length) << target;
        EXPECT_EQ(ServersSha256OfFile(served), ServersSha256OfFile(file)) << target;
        EXPECT_TRUE(body.empty());
        EXPECT_EQ(0, ServersTemporaries(dir.Path()));
    }
}

TEST_F(HttpServersTest, NginxGzipIsNeverAskedForAndPassedOnAsSent)
{
    // The client asks for no encoding, so a server that may compress sends the text plain.
    std::string body;
    std::uint64_t length = 0;
    ASSERT_EQ(CHttpSocket::READ_FINISHED, Get("/text/page.txt", &body, &length));
    const CHttpSocket* socket = m_socket.get();
    EXPECT_EQ(0u, socket->GetResponseHeaders().count("content-encoding"));
    EXPECT_EQ(test::ReadFileBytes(Root() + "/text/page.txt"), body);

    // A server that has only the compressed form sends it anyway: the body is handed on byte for byte,
    // with its encoding readable in the headers.
    ASSERT_EQ(CHttpSocket::READ_FINISHED, Get("/gz/page.txt", &body, &length));
    socket = m_socket.get();
    EXPECT_EQ(200, socket->GetStatus());
    ASSERT_EQ(1u, socket->GetResponseHeaders().count("content-encoding"));
    EXPECT_EQ("gzip", socket->GetResponseHeaders().at("content-encoding"));
    const std::string gz = test::ReadFileBytes(Root() + "/gz/page.txt.gz");
    ASSERT_GT(gz.size(), 20u);
    EXPECT_EQ(gz, body);
}

TEST_F(HttpServersTest, NginxRedirectChainsUpToFive)
{
    std::string body;
    std::uint64_t length = 0;
    // Five hops: followed to the file.
    ASSERT_EQ(CHttpSocket::READ_FINISHED, Get("/hop/4", &body, &length)) << m_socket->GetErrorCode();
    EXPECT_EQ(200, m_socket->GetStatus());
    EXPECT_EQ("small file\n", body);
    // The sixth is refused.
    EXPECT_EQ(CHttpSocket::READ_FAILED, Get("/hop/5", &body, &length));
    EXPECT_EQ(HTTP_ERROR_TOO_MANY_REDIRECTS, m_socket->GetErrorCode());
}

TEST(HttpServersCutTest, CutBodyAndRefusedPort)
{
    const test::CPythonServer server(kServersPython);
    ASSERT_NE(0, server.GetPort());
    const test::CTempDir dir;
    const std::string file = dir / "save.dat";
    test::WriteFileBytes(file, "old");
    struct Row {
        const char* name;
        std::uint16_t port;
        bool toFile;
        CHttpSocket::READ read;
        int error;
        int systemError;
    };
    const Row rows[] = {
        // Into a file: a failure, and the file that was there stays as it was.
        {"cut into a file", server.GetPort(), true, CHttpSocket::READ_FAILED, HTTP_ERROR_CLOSED_EARLY, 0},
        // In memory too: part of a text must not pass for all of it.
        {"cut in memory", server.GetPort(), false, CHttpSocket::READ_FAILED, HTTP_ERROR_CLOSED_EARLY, 0},
        {"refused port", test::FreeLocalPort(), true, CHttpSocket::READ_FAILED, SOCKET_ERROR_PENDING_CONNECT,
         ECONNREFUSED},
    };
    for (const Row& row : rows) {
        ASSERT_NE(0, row.port) << row.name;
        CHttpSocket socket("127.0.0.1", row.port);
        if (row.toFile) socket.SetSaveFileName(file);
        ASSERT_FALSE(socket.SendRequest("/cut", nullptr)) << row.name;
        std::string body;
        std::uint64_t length = 0;
        EXPECT_EQ(row.read, test::PollHttpResponse(socket, &body, &length)) << row.name;
        EXPECT_EQ(row.error, socket.GetErrorCode()) << row.name;
        EXPECT_EQ(row.systemError, socket.GetSystemError()) << row.name;
        EXPECT_TRUE(test::ReadFileBytes(file) == "old") << row.name;
        EXPECT_EQ(0, ServersTemporaries(dir.Path())) << row.name;
        EXPECT_TRUE(body.empty()) << row.name << " " << body.size();
    }
}

} // namespace
} // namespace velisto
