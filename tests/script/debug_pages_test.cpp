// The debug server's pages through a debug actor bound to a running interpreter: variables, trace,
// memory, the glyph cache, files kept inside their root, and Lua code.
#include "script/interpreter_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "net/server_socket.h"
#include "script/debug_pages.h"
#include "script/lua_fixture.h"
#include "support/patience.h"

namespace velisto::test {
namespace {

// Builds raw HTTP requests, feeds each to a new CDebugActor bound to the fixture's interpreter,
// and returns what the actor queued for sending; Body and Status split that reply, so no socket is
// involved.
class DebugActorTest : public InterpreterTest {
protected:
    // Every byte the actor queued in answer to the request.
    std::string Ask(const std::string& request, const std::string& root = "web")
    {
        // A fresh actor per request, so no connection state carries over from one request to the
        // next.
        CDebugActor actor(nullptr, "127.0.0.1", m_core.get(), root);
        actor.OnReceive(request.data(), request.size());
        return actor.GetPendingSend();
    }
    std::string Get(const std::string& target, const std::string& root = "web")
    {
        return Ask("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:9000\r\n\r\n", root);
    }
    std::string Post(const std::string& target, const std::string& body)
    {
        // Content-Length tells the actor where the Lua body ends.
        return Ask("POST " + target + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                   body);
    }
    // Everything after the first blank line; a reply without one gives an empty body rather than
    // its headers.
    static std::string Body(const std::string& reply)
    {
        const std::size_t at = reply.find("\r\n\r\n");
        return at == std::string::npos ? std::string() : reply.substr(at + 4);
    }
    // With no CRLF, find gives npos and substr returns the whole reply.
    static std::string Status(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
};

// The value is set again directly with real newline, quote and backslash characters, so the page's
// escaping is checked on a known string.
TEST_F(DebugActorTest, VariablePagesListAndLookUp)
{
    Boot("[var name=b data=\"two\\nlines \\\"q\\\" back\\\\slash\"]\n[var name=a data=1]\n[stop]\n");
    Frame();
    m_core->GetVariables().SetText("b", "two\nlines \"q\" back\\slash");
    const std::string all = Get("/var");
    EXPECT_EQ("HTTP/1.1 200", Status(all));
    EXPECT_NE(std::string::npos, all.find("Connection: close\r\n")) << all;
    // Entries come tab-indented in name order; the expectation leaves the inner quotes as they are
    // while the newline and backslash are escaped.
    EXPECT_NE(std::string::npos, Body(all).find("\n\t\"a\": \"1\",\n\t\"b\": \"two\\nlines \"q\" back\\\\slash\""))
        << Body(all);
    EXPECT_EQ("\n}\n", Body(all).substr(Body(all).size() - 3));
    EXPECT_EQ('{', Body(all)[0]);
    // Only the segment after /var/ up to the next slash names the variable; an empty or unknown
    // name answers "undefined".
    EXPECT_EQ("1", Body(Get("/var/a/ignored")));
    EXPECT_EQ("undefined", Body(Get("/var/")));
    EXPECT_EQ("undefined", Body(Get("/var/missing")));
}

// Innermost position first: the called file, then its caller.
TEST_F(DebugActorTest, TraceListsThePositionAndCallersAndMarksAPositionPastTheEnd)
{
    Write("sub.iet", "*entry\n[var name=x data=1]\n[stop]\n[var name=y data=2]\n");
    CVelisto& core = Boot("[var name=a data=1]\n[call file=sub label=entry]\n[stop]\n");
    Frame();
    const std::string trace = Body(Get("/trace"));
    // Each position is the block to run next: after [stop] in sub.iet, after [call] in main.iet.
    EXPECT_EQ("sub.iet(4): \nmain.iet(3): \n", trace);
    // A caret index far past the last block must print "(end)" for that position instead of
    // reading a block.
    core.GetCaret().index = 1000;
    EXPECT_EQ(0u, Body(Get("/trace")).find("sub.iet(end): \n")) << "no crash past the last block";
}

// The memory page has three lines and its last is the glyph atlas size; rfind from size - 2 skips
// the final newline and lands on the one before the last line.
TEST_F(DebugActorTest, MemoryAndGlyphCachePagesAnswer)
{
    Boot("[stop]\n");
    const std::string memory = Body(Get("/memory_layer"));
    EXPECT_EQ(3, Count(memory, "\n")) << memory;
    EXPECT_EQ(std::to_string(CFontRenderer::AtlasMemory()) + "\n",
              memory.substr(memory.rfind('\n', memory.size() - 2) + 1));
    const std::string cache = Get("/font_cache");
    EXPECT_EQ("HTTP/1.1 200", Status(cache));
    EXPECT_EQ("", Body(cache));
    // The font cache page answers with an empty body and writes its index into _font_cache in the
    // game folder.
    EXPECT_TRUE(std::filesystem::exists(m_dir.Path() / "_font_cache" / "index.dat"));
}

// Files come only from inside the web root: four rows are served, one is 404, and every plain or
// encoded way out, a dot segment, a drive or alias prefix, a NUL byte, the link "up" and a target
// without a leading slash get 400.
TEST_F(DebugActorTest, FilesAreServedFromInsideTheRootOnly)
{
    Boot("[stop]\n");
    std::filesystem::create_directories(m_dir.Path() / "web" / "css");
    Write("web/index.html", "<p>home</p>");
    Write("web/css/site.css", "p{}");
    Write("web/a b.png", "PNG");
    Write("secret.txt", "secret");
    // A link inside the root that leads back to the game folder, where secret.txt lies outside the
    // root.
    std::filesystem::create_symlink(m_dir.Path(), m_dir.Path() / "web" / "up");

    struct SDebugFileCase {
        const char* target;
        const char* status;
        const char* body;
        const char* type;
    };
    // "%20" and "+" both decode to a space, and an upper-case extension still finds "a b.png" and
    // its image type.
    const SDebugFileCase cases[] = {
        {"/", "HTTP/1.1 200", "<p>home</p>", "text/html"},
        {"/css/site.css", "HTTP/1.1 200", "p{}", "text/css"},
        {"/a%20b.PNG", "HTTP/1.1 200", "PNG", "image/png"},
        {"/a+b.png", "HTTP/1.1 200", "PNG", "image/png"},
        {"/missing.html", "HTTP/1.1 404", "404 Not Found", "text/html"},
        {"/../secret.txt", "HTTP/1.1 400 Bad Request", nullptr, nullptr},
        {"/%2e%2e/secret.txt", "HTTP/1.1 400 Bad Request", nullptr, nullptr},
        {"/..%2fsecret.txt", "HTTP/1.1 400 Bad Request", nullptr, nullptr},
        {"/css%2F..%2F..%2Fsecret.txt", "HTTP/1.1 400 Bad Request", nullptr, nullptr},
        {"/..\\secret.txt", "HTTP/1.1 400 Bad Request", nullptr, nullptr},
        {"/./index.html", "HTTP/1.1 400 Bad Request", nullptr, nullptr},
        {"//etc/passwd", "HTTP/1.1 400 Bad Request", nullptr, nullptr},
        {"/%2Fetc%2Fpasswd", "HTTP/1.1 400 Bad Request", nullptr, nullptr},
        {"/C:/secret.txt", "HTTP/1.1 400 Bad Request", nullptr, nullptr},
        {"/:alias/secret.txt", "HTTP/1.1 400 Bad Request", nullptr, nullptr},
        {"/index.html%00.png", "HTTP/1.1 400 Bad Request", nullptr, nullptr},
        {"/up/secret.txt", "HTTP/1.1 400 Bad Request", nullptr, nullptr},
        {"index.html", "HTTP/1.1 400 Bad Request", nullptr, nullptr},
    };
    for (const SDebugFileCase& row : cases) {
        const std::string reply = Get(row.target);
        EXPECT_EQ(row.status, Status(reply)) << row.target;
        if (row.body) {
            EXPECT_EQ(row.body, Body(reply)) << row.target;
        }
        if (row.type) {
            EXPECT_NE(std::string::npos, reply.find(std::string("Content-Type: ") + row.type)) << row.target;
        }
        EXPECT_EQ(std::string::npos, reply.find("secret\n")) << row.target;
    }
    // An empty root refuses every target, and a root given with a trailing separator serves the
    // same file as one without.
    EXPECT_EQ("HTTP/1.1 400 Bad Request", Status(Get("/index.html", ""))) << "an empty root serves nothing";
    EXPECT_EQ("<p>home</p>", Body(Get("/index.html", "web/"))) << "a root with its separator";
}

// A POST to /lua/name runs the body as a chunk and then calls name, a dotted name reaching into a
// table; the reply body is whatever setHttpResponse set, empty when nothing set it.
TEST_F(DebugActorTest, LuaRequestsRunTheBodyThenTheNamedFunction)
{
    Boot(std::string(kLuaHelpers) + "[stop]\n");
    Frame();
    EXPECT_EQ("pong", Body(Post("/lua/f", "function f() engine:setHttpResponse('pong') end")));
    EXPECT_EQ("", Body(Post("/lua/g", "function g() called = 1 end")));
    EXPECT_EQ("deep", Body(Post("/lua/t.u", "t = {u = function() engine:setHttpResponse('deep') end}")));
    // The chunk does not compile, so none of it runs and called keeps g's value; the reply carries
    // the compile error.
    const std::string broken = Body(Post("/lua/f", "called = 2 this is not Lua"));
    EXPECT_NE(std::string::npos, broken.find("'='")) << broken;
    EXPECT_NE(std::string::npos, Body(Post("/lua/e", "function e() error('boom') end")).find("boom"))
        << "a call error is the reply";
    const std::string unnamed = Post("/lua", "called = 3");
    EXPECT_EQ("HTTP/1.1 400 Bad Request", Status(unnamed));
    EXPECT_EQ("HTTP/1.1 400 Bad Request", Status(Post("/lua/", "called = 3")));
    EXPECT_EQ("", Body(Post("/other", "called = 4")));
    // DoString returns false on success; the text set inside it is read back through GetLastError,
    // and "1" shows that only g's call set called, while the broken, unnamed and non-Lua requests
    // ran nothing.
    ASSERT_FALSE(LuaOf(*m_core).DoString("engine:setHttpResponse(tostring(called))"));
    EXPECT_EQ("1", LuaOf(*m_core).GetLastError()) << "only the first two bodies ran";
}

// Lua sent to the server may replace that very server while it is being served.
TEST_F(DebugActorTest, LuaThatReplacesTheServerLeavesItWhole)
{
    // Two free ports in the debug range, below the ones the system hands out itself.
    std::mt19937 pick(std::random_device{}());
    // Each port is a random candidate that a probe socket could take, distinct from the first; the
    // probe is destroyed at the end of each attempt, releasing the port before the interpreter
    // binds it.
    int ports[2] = {0, 0};
    for (int& port : ports) {
        for (int attempt = 0; attempt < 100 && !port; ++attempt) {
            const int candidate = std::uniform_int_distribution<int>(20000, 32000)(pick);
            // Update returning false is what the test takes as a free port.
            CServerSocket probe(static_cast<std::uint16_t>(candidate), nullptr);
            if (!probe.Update() && candidate != ports[0]) port = candidate;
        }
        ASSERT_NE(0, port);
    }
    // The interpreter's own debug server takes the first port.
    CVelisto& core = Boot(std::string(kLuaHelpers) + "[debug server=" + std::to_string(ports[0]) + "]\n[stop]\n");
    Frame();
    ASSERT_NE(nullptr, core.GetDebugTags().GetDebugServer());
    // The server listens from its first update on: a client that came sooner would be refused and never retry.
    for (test::CPatience patience; patience.Lasts() && !core.GetDebugTags().GetDebugServer()->IsListening();) Frame();
    ASSERT_TRUE(core.GetDebugTags().GetDebugServer()->IsListening());
    // move retags the debug server onto the second port from inside a request that the first
    // server is serving.
    const std::string code = "function move() engine:tag{'debug', server = '" + std::to_string(ports[1]) + "'} end";
    const std::string request =
        "POST /lua/move HTTP/1.1\r\nContent-Length: " + std::to_string(code.size()) + "\r\n\r\n" + code;
    // Set once the request is out, so the frame loop sleeps between frames only from then on and
    // spins freely before.
    std::atomic<bool> sent{false};
    std::thread client([&] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(ports[0]));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            (void)send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        sent = true;
        char reply[256];
        // A five-second receive limit lets the client thread end even if no reply comes, so the
        // join below cannot hang.
        timeval limit{5, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        (void)recv(fd, reply, sizeof reply, 0);
        close(fd);
    });
    // Kept only for comparison: the loop runs frames until the server object changes or patience
    // runs out.
    const CServerSocket* first = core.GetDebugTags().GetDebugServer();
    for (test::CPatience patience; patience.Lasts() && core.GetDebugTags().GetDebugServer() == first;) {
        Frame();
        if (sent) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    client.join();
    ASSERT_NE(first, core.GetDebugTags().GetDebugServer()) << Log();
    // The replacement is bound to the second port and, after one more frame, is listening.
    EXPECT_EQ(ports[1], core.GetDebugTags().GetDebugServer()->GetPort());
    Frame();
    EXPECT_TRUE(core.GetDebugTags().GetDebugServer()->IsListening());
}

} // namespace
} // namespace velisto::test
