// A game written in Shift-JIS plays headless and draws exactly what the same game written in UTF-8 draws.
// The Shift-JIS copy is made by the iconv command, not by our own converter.
#include <gtest/gtest.h>

#include <string>

#include "e2e/game_runner.h"
#include "support/requirement.h"

namespace velisto::test {
namespace {

// 表, ソ and 能 end in the byte 0x5C, the classic trap of Shift-JIS scanning.
const char* const kScript = "[fontdefault left=8 top=8 width=304 height=144 size=20 rubysize=10 color=0xFFFFFF]\n"
                            "[fontinit]\n"
                            "[var name=word data=\"表示\"]\n"
                            "[if estimate=\"$word == '表示'\"]\n[debugprint level=1 data=matched]\n[/if]\n"
                            "ソフトの[ruby text=ひょうじ]表示[/ruby]機能を試します。\n"
                            "[wait scenario=1][takess]\n[savess file=shot width=320 height=160]\n"
                            "[debugprint level=1 data=finished]\n";

// Holds one run's exit status, its log, and the raw bytes of the PNG saved by [savess].
struct GameRun {
    int status = -1;
    std::string log;
    std::string shot;
};

// Builds a game in a fresh temporary folder with the given CHARSET in system.ini, plays it, and
// reads back the shot while that folder is still in scope.
GameRun Play(const std::string& charset)
{
    CTempDir dir;
    std::filesystem::create_directories(dir / "game");
    WriteFileBytes(dir / "game/system.ini",
                   "[WINDOWS]\nWIDTH=320\nHEIGHT=160\nCHARSET=" + charset +
                       "\nDEBUG_MODE=1\nDEBUG_LEVEL=1\nSAVEPATH=shots\n");
    // The UTF-8 copy stays outside the game folder, where it serves only as iconv's input and the
    // game never sees it.
    WriteFileBytes(dir / "main.utf8", kScript);
    if (charset == "UTF-8")
        WriteFileBytes(dir / "game/main.iet", kScript);
    else
        RunCommand("iconv -f UTF-8 -t CP932 " + Quote(dir / "main.utf8") + " > " + Quote(dir / "game/main.iet"));
    GameRun run;
    const SGameResult played = PlayGame({dir / "game", dir / "xdg", {}, "", 60});
    run.status = played.status;
    run.log = played.log;
    // SAVEPATH=shots puts [savess file=shot] at game/shots/shot.png.
    run.shot = ReadFileBytes(dir / "game/shots/shot.png");
    return run;
}

TEST(SjisE2eTest, ShiftJisGameDrawsWhatItsUtf8TwinDraws)
{
    // Skips the test when fc-list reports no font for Japanese.
    VELISTO_REQUIRE(!RunCommand("fc-list :lang=ja | head -n 1").empty(), "a Japanese font");
    const GameRun sjis = Play("SHIFT_JIS");
    const GameRun utf8 = Play("UTF-8");
    // Both runs must print "matched", so the comparison with '表示' must hold in each encoding,
    // trailing 0x5C bytes included.
    for (const GameRun* run : {&sjis, &utf8}) {
        EXPECT_EQ(0, run->status) << run->log;
        EXPECT_NE(std::string::npos, run->log.find("matched")) << run->log;
        EXPECT_NE(std::string::npos, run->log.find("finished")) << run->log;
    }
    CSurface a, b;
    TPngTextMap texts;
    CMemoryFile fileA{sjis.shot}, fileB{utf8.shot};
    // Decode reports failure as true, so false means each shot decoded.
    ASSERT_FALSE(CPng().Decode(&a, fileA, texts)) << sjis.log;
    ASSERT_FALSE(CPng().Decode(&b, fileB, texts)) << utf8.log;
    ASSERT_EQ(a.GetWidth(), b.GetWidth());
    ASSERT_EQ(a.GetHeight(), b.GetHeight());
    int differing = 0, lit = 0;
    for (int y = 0; y < a.GetHeight(); ++y)
        for (int x = 0; x < a.GetWidth(); ++x) {
            // Alpha is masked off, so only colour is compared.
            const int pa = a.GetPixel({x, y}) & 0xFFFFFF;
            differing += pa != (b.GetPixel({x, y}) & 0xFFFFFF);
            // lit counts non-black pixels of the Shift-JIS shot. Two blank shots would match
            // exactly, and this count is what makes them fail.
            lit += pa != 0;
        }
    EXPECT_EQ(0, differing);
    EXPECT_GT(lit, 200) << "the text was drawn";
}

// Start-up keeps the folders in the game's encoding; every file query and write must turn them back into
// the names on disk, not make or search a sibling folder under the Shift-JIS bytes.
TEST(SjisE2eTest, ShiftJisGameInAJapaneseFolderUsesItsOwnFolders)
{
    CTempDir dir;
    // On disk the folder name is in UTF-8, while the game reads its own settings in Shift-JIS.
    const std::string game = dir / "ゲーム";
    std::filesystem::create_directories(game + "/shots");
    WriteFileBytes(game + "/system.ini",
                   "[WINDOWS]\nWIDTH=64\nHEIGHT=32\nCHARSET=SHIFT_JIS\nDEBUG_MODE=1\n"
                   "DEBUG_LEVEL=1\nSAVEPATH=shots\n");
    // file_crc must find this file under the real folder name for its CRC to reach the log.
    WriteFileBytes(game + "/check.txt", "123456789");
    // The file is placed before the run, so a "no-stamp" line in the log means the query looked in
    // another folder.
    WriteFileBytes(game + "/shots/stamp.dat", "placed by the test");
    WriteFileBytes(game + "/main.iet",
                   "[takess]\n[savess file=shot width=32 height=16]\n"
                   "[var name=t.crc system=file_crc file=check.txt]\n"
                   "[var name=t.stamp system=file_update_time file=stamp.dat format=yyyy noexist=no-stamp]\n"
                   "[debugprint level=1 data=$t.crc]\n[debugprint level=1 data=$t.stamp]\n"
                   "[debugprint level=1 data=finished]\n");
    const SGameResult played = PlayGame({game, dir / "xdg", {}, "", 60});
    EXPECT_EQ(0, played.status) << played.log;
    EXPECT_NE(std::string::npos, played.log.find("finished")) << played.log;
    EXPECT_NE(std::string::npos, played.log.find("cbf43926")) << "the CRC of check.txt\n" << played.log;
    EXPECT_EQ(std::string::npos, played.log.find("no-stamp")) << played.log;
    CSurface shot;
    ReadScreenShot(game + "/shots/shot.png", shot);
    // Every entry of the temporary folder must be the game folder, so a second folder created
    // under other bytes fails here.
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        EXPECT_EQ("ゲーム", entry.path().filename().string()) << "no sibling folder";
}

} // namespace
} // namespace velisto::test
