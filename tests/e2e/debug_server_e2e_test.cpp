// The real executable serves its debug pages to curl and to many parallel clients on loopback, and
// keeps the server closed when the game's settings leave debug mode off.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include "e2e/game_runner.h"

namespace velisto::test {
namespace {

// A port in the debug server's range that nothing on loopback uses now.
int DebugServerFreePort()
{
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port = std::uniform_int_distribution<int>(20000, 32000)(pick);
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (free) return port;
    }
    return 0;
}

// Writes a game into GAME: settings carrying the given DEBUG_MODE, an index page and a stylesheet
// under web for the server to serve, and a script that asks for the server on PORT and then waits.
void DebugServerWriteGame(const std::filesystem::path& game, int debugMode, int port)
{
    std::filesystem::create_directories(game / "web" / "css");
    WriteFileBytes(game / "system.ini",
                   "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=" + std::to_string(debugMode) +
                       "\nDEBUG_LEVEL=1\n");
    WriteFileBytes(game / "web/index.html", "<p>debug home</p>");
    WriteFileBytes(game / "web/css/site.css", "p{color:red}");
    // The Lua part hooks count to every frame through onEnterFrame, so each frame calls into Lua;
    // [var] sets greeting to hello, the value several expected answers contain.
    WriteFileBytes(game / "main.iet",
                   "[lua]\n"
                   "counted = 0\n"
                   "function count(obj) counted = counted + 1 end\n"
                   "function boot(obj, t) engine = obj; obj:setEventHandler{onEnterFrame = t.hook} end\n"
                   "[/lua]\n"
                   "[calllua function=boot hook=count]\n"
                   "[var name=greeting data=hello]\n"
                   "[debug server=" +
                       std::to_string(port) +
                       " server_root=web]\n"
                       "[debugprint data=serving]\n"
                       "[wait time=" +
                       (debugMode ? "600000" : "2500") + "]\n[debugprint data=after]\n");
}

// Collects lines of the form "RESULT name=value" into a map and ignores all other lines; "RESULT
// css=200 p{color:red}" gives css mapped to "200 p{color:red}". The split is at the first '=', so
// a value may hold '=' but a name may not.
std::map<std::string, std::string> DebugServerResults(const std::string& output)
{
    std::map<std::string, std::string> results;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // rfind starting at position 0 can only match at the start, so this works as a prefix
        // test.
        if (line.rfind("RESULT ", 0) != 0) continue;
        const std::size_t equals = line.find('=');
        results[line.substr(7, equals - 7)] = line.substr(equals + 1);
    }
    return results;
}

TEST(DebugServerE2eTest, PagesRefusalsAndLoadAgainstTheRunningGame)
{
    const int port = DebugServerFreePort();
    ASSERT_NE(0, port);
    CTempDir dir;
    DebugServerWriteGame(dir / "game", 1, port);
    std::string output;
    // The Python client runs in its own thread under a 150 s timeout while PlayGame drives the
    // game on this one; output is written only by that thread and read only after the join.
    std::thread driver([&] {
        output = RunCommand("timeout 150 " + Quote(VELISTO_PYTHON) + " " +
                            Quote(std::string(VELISTO_SOURCE_DIR) + "/tests/tools/debug_server_client.py") + " " +
                            std::to_string(port) + " 2>&1");
    });
    const SGameResult r = PlayGame({dir / "game", dir / "xdg", {}, "", 150}, "driver finished");
    driver.join();
    EXPECT_EQ(0, r.status) << r.log;
    std::map<std::string, std::string> got = DebugServerResults(output);
    const std::map<std::string, std::string> expected = {
        {"var_one", "200 hello"},
        {"index", "200 <p>debug home</p>"},
        {"css", "200 p{color:red}"},
        {"missing", "404 404 Not Found"},
        {"font_cache", "200 "},
        {"origin", "403"},
        {"host", "403"},
        {"cross_site", "403"},
        {"foreign_referer", "403"},
        {"same_origin", "200 hello"},
        {"dotdot_as_is", "400"},
        {"dotdot_encoded", "400"},
        {"slash_encoded", "400"},
        {"absolute", "400"},
        {"lua", "pong hello"},
        {"lua_unnamed", "400"},
        {"load_answered", "1000"},
        {"stalled", "HTTP/1.1 200"},
    };
    // Each expected name must be present, and the ASSERT stops at the first missing one with the
    // full output, then the value must match exactly; names not listed here are checked separately
    // below.
    for (const auto& [name, value] : expected) {
        const auto found = got.find(name);
        ASSERT_NE(got.end(), found) << name << "\n" << output << "\n" << r.log;
        EXPECT_EQ(value, found->second) << name;
    }
    EXPECT_NE(std::string::npos, got["var_all"].find("\"greeting\": \"hello\"")) << got["var_all"];
    // A find result of 0 means the trace text begins with status 200 and a position in main.iet.
    EXPECT_EQ(0u, got["trace"].find("200 main.iet(11): ")) << got["trace"];
    EXPECT_EQ(0u, got["memory"].find("200 ")) << got["memory"];
    // Loopback only: 127.0.0.1, and [::1] where the system has IPv6.
    const std::string listening = got["listening"];
    const std::string v4 = "127.0.0.1:" + std::to_string(port);
    const std::string v6 = "[::1]:" + std::to_string(port);
    // The IPv4 listener alone passes, and so do IPv4 and IPv6 together in either order; any other
    // address, such as a wildcard one, fails.
    EXPECT_TRUE(listening == v4 || listening == v6 + " " + v4 || listening == v4 + " " + v6) << listening;
    if (listening.find(v6) != std::string::npos) {
        EXPECT_EQ("200 hello", got["ipv6"]);
    }
    // Frames per second idle and under load; a loose floor, the figure itself goes to the output.
    double idle = 0;
    double loaded = 0;
    // frame_rate holds two numbers, idle first and loaded second; a missing entry leaves both at 0
    // and fails the idle check.
    std::istringstream(got["frame_rate"]) >> idle >> loaded;
    std::printf("debug server: %.1f frames a second idle, %.1f under load\n", idle, loaded);
    EXPECT_GT(idle, 0.0);
    // Under load the rate has to stay above half the idle rate: 60 frames idle needs more than 30
    // under load.
    EXPECT_GT(loaded, idle * 0.5) << got["frame_rate"];
}

TEST(DebugServerE2eTest, NoServerWithDebugModeOffInTheSettings)
{
    const int port = DebugServerFreePort();
    ASSERT_NE(0, port);
    CTempDir dir;
    // DEBUG_MODE=0, although the script still asks for a server on this port.
    DebugServerWriteGame(dir / "game", 0, port);
    std::atomic<bool> done{false};
    std::atomic<int> connected{0};
    // Tries a loopback connection to the port every 50 ms for as long as the game runs; every
    // success is counted, and the test needs zero.
    std::thread prober([&] {
        while (!done) {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) ++connected;
            close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const SGameResult r = PlayGame({dir / "game", dir / "xdg", {}, "", 60});
    // done is set only after PlayGame returns, so probing covers the whole run, and the join comes
    // before connected is read.
    done = true;
    prober.join();
    EXPECT_EQ(0, r.status) << r.log;
    EXPECT_EQ(0, connected.load());
}

} // namespace
} // namespace velisto::test
