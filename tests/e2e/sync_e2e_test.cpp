// Two game folders share a slot through the save server of tests/data: one saves and uploads it, the other
// downloads it with [unison] and loads it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/game_runner.h"
#include "support/python_server.h"
#include "support/requirement.h"
#include "support/tls_server.h"

namespace velisto::test {
namespace {

const char* const kSyncSystemIni = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nSAVEPATH=save\n";

// Both games play this script. The first finds nothing to load, sets hero, saves and uploads; the second
// downloads the slot and its load resumes after [save] with hero as the first game left it.
std::string SyncGameScript(const std::string& server)
{
    const std::string unison = "[unison file=slot1.dat server=\"" + server +
        "\" appname=e2e id=player pass=\"p&ss w%rd\"]\n[debugprint data=$s.result]\n";
    return "[var name=s.result data=none]\n" + unison +
        "[load file=slot1.dat]\n"
        "[debugprint data=fresh]\n"
        "[var name=hero data=alice]\n"
        "[save file=slot1.dat]\n"
        "[debugprint data=$hero]\n" +
        unison;
}

// Plays both games against the server, over TLS when secure.
void PlayBothGames(bool secure)
{
    CTempDir dir;
    std::filesystem::create_directories(dir / "store");
    setenv("VELISTO_SYNC_STORE", (dir / "store").c_str(), 1);
    std::vector<std::string> certificate;
    if (secure)
        certificate = {CTestCertificates::Get().Folder() + "/good.crt",
                       CTestCertificates::Get().Folder() + "/good.key"};
    CPythonServer server(ReadFileBytes(std::string(VELISTO_TEST_DATA) + "/save_sync_server.py"), certificate);
    ASSERT_NE(0, server.GetPort());
    const std::string url =
        std::string(secure ? "https" : "http") + "://127.0.0.1:" + std::to_string(server.GetPort()) + "/sync.cgi";
    for (const char* game : {"first", "second"}) {
        std::filesystem::create_directories(dir / game);
        WriteFileBytes(dir.Path() / game / "system.ini", kSyncSystemIni);
        WriteFileBytes(dir.Path() / game / "main.iet", SyncGameScript(url));
    }

    const SGameResult first = PlayGame({dir / "first", dir / "xdg", {}, "", 60});
    EXPECT_EQ(0, first.status) << first.log;
    EXPECT_NE(std::string::npos, first.log.find(Printed("fresh"))) << first.log;
    EXPECT_EQ(2, Count(first.log, Printed("none"))) << first.log;
    const std::string slot = ReadFileBytes(dir / "first/save/slot1.dat");
    ASSERT_FALSE(slot.empty());
    EXPECT_EQ(slot, ReadFileBytes(dir / "store/e2e/player/slot1.dat")) << "uploaded";

    const SGameResult second = PlayGame({dir / "second", dir / "xdg", {}, "", 60});
    EXPECT_EQ(0, second.status) << second.log;
    EXPECT_EQ(slot, ReadFileBytes(dir / "second/save/slot1.dat")) << second.log;
    EXPECT_EQ(std::string::npos, second.log.find(Printed("fresh"))) << "the load goes on after [save]\n" << second.log;
    EXPECT_NE(std::string::npos, second.log.find(Printed("alice"))) << second.log;
    // The second sync finds the copy and the server at the same time and transfers nothing.
    EXPECT_EQ(2, Count(second.log, Printed("none"))) << second.log;
    EXPECT_EQ(1, Count(ReadFileBytes(dir / "store/requests.log"), "mode=down"));
}

TEST(SyncE2eTest, ASlotSavedAndSyncedInOneGameLoadsInAnother) { PlayBothGames(false); }

TEST(SyncE2eTest, TheSameOverHttps)
{
    VELISTO_REQUIRE(CTestCertificates::HasTool(), "the openssl program (Debian's openssl package)");
    ASSERT_TRUE(CTestCertificates::Get().IsMade()) << CTestCertificates::Get().GetLog();
    const CTrustTestAuthority trust;
    PlayBothGames(true);
}

// A server that takes the time query and never answers: the game goes on drawing frames, the script waits at
// [unison], and a close request ends the game long before the sync's deadline would.
TEST(SyncE2eTest, ASilentServerHoldsNeitherFramesNorTheCloseRequest)
{
    CTempDir dir;
    std::filesystem::create_directories(dir / "store");
    setenv("VELISTO_SYNC_STORE", (dir / "store").c_str(), 1);
    CPythonServer server(ReadFileBytes(std::string(VELISTO_TEST_DATA) + "/save_sync_server.py"));
    ASSERT_NE(0, server.GetPort());
    const std::string url = "http://127.0.0.1:" + std::to_string(server.GetPort()) + "/hanginfo/sync.cgi";
    std::filesystem::create_directories(dir / "game");
    WriteFileBytes(dir.Path() / "game/system.ini", kSyncSystemIni);
    // The per-frame hook counts the frames drawn while the script is at [unison].
    WriteFileBytes(dir.Path() / "game/main.iet",
                   "[lua]\n"
                   "frames = 0\n"
                   "function tick(obj)\n"
                   "  if obj:var('syncing') ~= '1' then return end\n"
                   "  frames = frames + 1\n"
                   "  if frames == 20 then obj:debug('frames drawn while syncing: 20') end\n"
                   "end\n"
                   "function boot(obj, t) obj:setEventHandler{onEnterFrame = t.hook} end\n"
                   "[/lua]\n"
                   "[calllua function=boot hook=tick]\n"
                   "[var name=syncing data=1]\n"
                   "[debugprint data=syncing]\n"
                   "[unison file=slot1.dat server=\"" +
                       url +
                       "\" appname=e2e id=player pass=x]\n"
                       "[var name=syncing data=0]\n"
                       "[debugprint data=synced]\n");
    for (const std::string& closeAfter : {std::string("): syncing"), std::string("frames drawn while syncing: 20")}) {
        SCOPED_TRACE(closeAfter);
        const SGameResult run = PlayGame({dir / "game", dir / "xdg", {}, "", 60}, closeAfter);
        EXPECT_EQ(0, run.status) << run.log;
        EXPECT_NE(std::string::npos, run.log.find(closeAfter)) << run.log;
        // The close was served while the sync ran: the script never went past it, and the sync never
        // reached its deadline.
        EXPECT_EQ(std::string::npos, run.log.find(Printed("synced"))) << run.log;
        EXPECT_EQ(std::string::npos, run.log.find("did not finish")) << run.log;
    }
    EXPECT_NE(std::string::npos, ReadFileBytes(dir / "store/requests.log").find("mode=info"));
}

} // namespace
} // namespace velisto::test
