// The real executable's start-up: settings, packs, single instance, screen saver, save folder.
#include <gtest/gtest.h>

#include "e2e/game_runner.h"
#include "platform/single_instance.h"
#include "support/test_env.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

// Status stays -1 when popen fails or the process ends without a normal exit.
struct RunResult {
    int status = -1;
    std::string output; // stderr and stdout together
};

using velisto::test::GameExecutable;
using velisto::test::Quote;

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Naming the root by process id and test name keeps parallel runs and separate tests
        // apart. Removing it first clears anything left by an earlier run with the same name.
        root_ = fs::temp_directory_path() /
            ("velisto-startup-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        game_ = root_ / "game";
        data_ = root_ / "xdg-data";
        fs::create_directories(game_);
        fs::create_directories(data_);
        // A boot script that ends at once, so every run closes by itself.
        WriteFile(game_ / "main.iet", "*start\n");
    }
    void TearDown() override { fs::remove_all(root_); }

    // Creates missing parent folders first. Binary mode keeps "\r\n" and the signature bytes
    // exactly as the cases give them.
    void WriteFile(const fs::path& path, const std::string& bytes)
    {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Builds a pack with the project's own generator; entries are name=content pairs.
    void MakePack(const fs::path& pack, int version, const std::string& name, const std::string& content,
                  const std::string& keyHex = "")
    {
        // The pack holds one entry. Its content goes through pack-source.bin, which every call
        // overwrites. An empty keyHex leaves out --key.
        const fs::path source = root_ / "pack-source.bin";
        WriteFile(source, content);
        std::string command = VELISTO_PYTHON " " +
            Quote(std::string(VELISTO_SOURCE_DIR) + "/tests/tools/make_pack.py") + " " + Quote(pack.string()) +
            " --version " + std::to_string(version);
        if (!keyHex.empty()) command += " --key " + keyHex;
        command += " " + Quote(name + "=@" + source.string());
        // A failed ASSERT here leaves only MakePack, so the calling test goes on and then fails on
        // its own checks.
        ASSERT_EQ(0, std::system(command.c_str())) << command;
    }

    RunResult Run(const std::string& arguments, const std::string& environment = "")
    {
        // The run starts in root_, so the working folder is never the game folder. The caller's
        // environment comes after the fixed variables, and env takes the later assignment, so a
        // case can replace one of them, such as SDL_VIDEODRIVER.
        const std::string command = "cd " + Quote(root_.string()) + " && env XDG_DATA_HOME=" + Quote(data_.string()) +
            " SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy VELISTO_TRACE_STARTUP=1 " + environment + " " +
            Quote(GameExecutable()) + " " + arguments + " -fsr 2>&1";
        RunResult result;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return result;
        std::array<char, 4096> buffer{};
        size_t got;
        while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), got);
        const int status = ::pclose(pipe);
        // A process ended by a signal reports -1.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    RunResult RunGame(const std::string& extra = "", const std::string& environment = "")
    {
        return Run(Quote(game_.string()) + " " + extra, environment);
    }

    fs::path root_, game_, data_;
};

// Tells a run that reached the game folder apart from one that ended before it: a second instance,
// a saver preview, the settings screen or a start-up error.
bool Started(const RunResult& r) { return r.output.find("velisto: game folder") != std::string::npos; }

TEST_F(StartupTest, WithoutSystemIniTheDefaultsApply)
{
    const RunResult r = RunGame();
    EXPECT_EQ(0, r.status);
    // With no system.ini the size is 800x600, the boot script main.iet and the charset SHIFT_JIS.
    EXPECT_NE(std::string::npos, r.output.find(", 800x600, boot \"main.iet\", charset SHIFT_JIS")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("game folder \"" + game_.string() + "\"")) << r.output;
}

TEST_F(StartupTest, SettingsFromSystemIni)
{
    struct Case {
        const char* name;
        std::string ini;
        const char* expected;
        // Only the cases whose BOOT names a missing file expect 1. The rest boot the main.iet from
        // SetUp, which ends at once.
        int status; // 1: the boot script named is not there
    };
    const Case cases[] = {
        {"values", "[WINDOWS]\r\nWIDTH=1280\r\nHEIGHT=720\r\nBOOT=first.iet\r\n",
         ", 1280x720, boot \"first.iet\", charset SHIFT_JIS", 1},
        {"lower-case utf-8 selects UTF-8", "[WINDOWS]\nCHARSET=utf-8\n", "charset UTF-8", 0},
        {"UTF8 is not UTF-8", "[WINDOWS]\nCHARSET=UTF8\n", "charset UTF8", 0},
        {"empty width keeps the default", "[WINDOWS]\nWIDTH=\nHEIGHT=12ab\n", ", 800x12, boot", 0},
        {"empty boot is taken", "[WINDOWS]\nBOOT=\n", "boot \"\"", 1},
        {"a signature hides the section", "\xEF\xBB\xBF[WINDOWS]\nWIDTH=1024\n", ", 800x600, boot \"main.iet\"", 0},
        {"other sections are ignored", "[OTHER]\nWIDTH=1024\n", ", 800x600,", 0},
    };
    for (const Case& c : cases) {
        // Each case overwrites the same system.ini in the one game folder.
        WriteFile(game_ / "system.ini", c.ini);
        const RunResult r = RunGame();
        EXPECT_EQ(c.status, r.status) << c.name;
        EXPECT_NE(std::string::npos, r.output.find(c.expected)) << c.name << "\n" << r.output;
    }
}

TEST_F(StartupTest, SystemIniFromTheRootPackAndALooseOneWins)
{
    // A version 6 pack without a key supplies system.ini when no loose file exists. The loose one
    // written next takes precedence.
    MakePack(game_ / "root.pfs", 6, "system.ini", "[WINDOWS]\nWIDTH=640\nHEIGHT=480\n");
    RunResult r = RunGame();
    EXPECT_NE(std::string::npos, r.output.find(", 640x480,")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("root pack \"" + (game_ / "root.pfs").string() + "\"")) << r.output;

    WriteFile(game_ / "system.ini", "[WINDOWS]\nWIDTH=320\nHEIGHT=240\n");
    r = RunGame();
    EXPECT_NE(std::string::npos, r.output.find(", 320x240,")) << r.output;
}

TEST_F(StartupTest, PackKeyFromSwitchOrEnvironment)
{
    // Forty hex digits. The pack uses version 9 and this key.
    const std::string key = "00112233445566778899aabbccddeeff01234567";
    MakePack(game_ / "root.pfs", 9, "system.ini", "[WINDOWS]\nWIDTH=1000\n", key);
    // Without the key the pack's settings are not read, yet the game still starts with the
    // defaults.
    EXPECT_NE(std::string::npos, RunGame().output.find(", 800x600,")) << "the default key cannot read it";
    // The pack sets only WIDTH, so the height stays at the default 600.
    EXPECT_NE(std::string::npos, RunGame("-packkey " + key).output.find(", 1000x600,"));
    EXPECT_NE(std::string::npos, RunGame("", "VELISTO_PACK_KEY=" + key).output.find(", 1000x600,"));
    // A four-digit key is reported, and start-up goes on anyway.
    const RunResult bad = RunGame("-packkey 1234");
    EXPECT_NE(std::string::npos, bad.output.find("40 hexadecimal digits")) << bad.output;
    EXPECT_TRUE(Started(bad));
}

TEST_F(StartupTest, SecondInstanceEndsSilently)
{
    // Adding the process id keeps the lock name from clashing with other test processes.
    const std::string name = "velisto-test-" + std::to_string(::getpid());
    WriteFile(game_ / "system.ini", "[WINDOWS]\nPREVENT_MULTIPLE_PROCESS=" + name + "\n");
    EXPECT_TRUE(Started(RunGame())) << "the name is free";

    // Once the test process holds the lock, the game must exit 0 without printing anything.
    ASSERT_EQ(velisto::platform::InstanceLock::ACQUIRED, velisto::platform::AcquireInstanceLock(name));
    const RunResult second = RunGame();
    EXPECT_EQ(0, second.status);
    EXPECT_EQ("", second.output);
}

TEST_F(StartupTest, ScreenSaverSwitches)
{
    WriteFile(game_ / "system.ini", "[WINDOWS]\nSCREEN_SAVER=1\nSCREEN_SAVER_TITLE=Velisto saver\n");
    // With SCREEN_SAVER=1, /p exits at once and silently. No switch shows the settings with the
    // title and does not start the game. /s starts the game.
    const RunResult preview = RunGame("/p 123");
    EXPECT_EQ(0, preview.status);
    EXPECT_EQ("", preview.output);

    const RunResult settings = RunGame();
    EXPECT_NE(std::string::npos, settings.output.find("Velisto saver")) << settings.output;
    EXPECT_FALSE(Started(settings));

    EXPECT_TRUE(Started(RunGame("/s")));

    WriteFile(game_ / "system.ini", "[WINDOWS]\nSCREEN_SAVER=0\n");
    EXPECT_TRUE(Started(RunGame("/p 123"))) << "without the setting /p is only stored";
}

TEST_F(StartupTest, SaveFolder)
{
    // A relative SAVEPATH is created under the game folder.
    WriteFile(game_ / "system.ini", "[WINDOWS]\nSAVEPATH=save\n");
    RunResult r = RunGame();
    EXPECT_TRUE(fs::is_directory(game_ / "save")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("save folder \"" + (game_ / "save").string() + "\"")) << r.output;

    // The backslash separates folders, and SAVEPATH_CSIDL=26 bases the path on XDG_DATA_HOME,
    // giving data_/maker/title.
    WriteFile(game_ / "system.ini", "[WINDOWS]\nSAVEPATH=maker\\title\nSAVEPATH_CSIDL=26\n");
    r = RunGame();
    EXPECT_TRUE(fs::is_directory(data_ / "maker" / "title")) << r.output;

    // NO_SAVE=1 creates no folder.
    WriteFile(game_ / "system.ini", "[WINDOWS]\nSAVEPATH=nosave\nNO_SAVE=1\n");
    r = RunGame();
    EXPECT_FALSE(fs::exists(game_ / "nosave")) << r.output;

    // Without a SAVEPATH, the game folder itself is the save folder.
    WriteFile(game_ / "system.ini", "[WINDOWS]\n");
    r = RunGame();
    EXPECT_NE(std::string::npos, r.output.find("save folder \"" + game_.string() + "\"")) << r.output;
}

TEST_F(StartupTest, SavePathLeadingOutIsAStartupError)
{
    struct Case {
        const char* name;
        const char* ini;
    };
    // Each path ends one level above its base. From game_, "../escaped" lands at root_/escaped,
    // and from data_ (root_/xdg-data) "..\escaped" lands there too. That is why one check at
    // root_/escaped covers every case.
    const Case cases[] = {
        {"up from the game folder", "SAVEPATH=../escaped\n"},
        {"down and further up", "SAVEPATH=save/../../escaped\n"},
        {"backslashes", "SAVEPATH=save\\..\\..\\escaped\n"},
        {"up from the data folder", "SAVEPATH=..\\escaped\nSAVEPATH_CSIDL=26\n"},
        {"a bare parent", "SAVEPATH=..\n"},
    };
    for (const Case& c : cases) {
        WriteFile(game_ / "system.ini", std::string("[WINDOWS]\n") + c.ini);
        const RunResult r = RunGame();
        EXPECT_EQ(1, r.status) << c.name;
        EXPECT_FALSE(Started(r)) << c.name;
        EXPECT_NE(std::string::npos, r.output.find("起動エラー: SAVEPATH")) << c.name << "\n" << r.output;
        EXPECT_FALSE(fs::exists(root_ / "escaped")) << c.name;
    }
    // "save..old" contains two dots but no ".." path component, so the folder is accepted and
    // created.
    WriteFile(game_ / "system.ini", "[WINDOWS]\nSAVEPATH=save..old\n");
    const RunResult dots = RunGame();
    EXPECT_EQ(0, dots.status) << dots.output;
    EXPECT_TRUE(fs::is_directory(game_ / "save..old")) << "two dots inside a name are no parent";
}

TEST_F(StartupTest, FailedStartsExitNonZero)
{
    // With no display a box cannot wait for a click that never comes.
    const velisto::test::CScopedEnv noX("DISPLAY", std::nullopt);
    // popen's children inherit the test process's environment, so the games started here see these
    // variables as this scope sets them.
    const velisto::test::CScopedEnv noWayland("WAYLAND_DISPLAY", std::nullopt);
    struct Case {
        const char* name;
        const char* ini;
        const char* environment;
        const char* shown;
    };
    // The second case overrides the fixture's offscreen driver through the environment argument,
    // which comes later on the env line.
    const Case cases[] = {
        {"missing boot script", "[WINDOWS]\nBOOT=missing.iet\n", "", "起動スクリプトの読み込みに失敗しました"},
        {"no window", "[WINDOWS]\n", "SDL_VIDEODRIVER=no-such-driver", "ウィンドウの生成に失敗しました"},
    };
    for (const Case& c : cases) {
        WriteFile(game_ / "system.ini", c.ini);
        const RunResult r = RunGame("", c.environment);
        EXPECT_EQ(1, r.status) << c.name << "\n" << r.output;
        EXPECT_NE(std::string::npos, r.output.find(c.shown)) << c.name << "\n" << r.output;
    }
    // A valid ini exiting 0 shows that the exit status 1 above came from the failures.
    WriteFile(game_ / "system.ini", "[WINDOWS]\n");
    EXPECT_EQ(0, RunGame().status) << "a game that ends by itself";
}

// The game folder is a root of its own: started from another working folder, which holds decoys of
// the game's names, the game finds its loose files, its pack and its save folder, and the working
// folder stays where it was (the system says where, in /proc).
TEST_F(StartupTest, GameFilesAreFoundUnderTheGameFolderAndTheWorkingFolderStays)
{
    // The working folder holds decoys: a system.ini with WIDTH=111 and a decoy save path, plus a
    // main.iet that prints "decoy".
    const fs::path elsewhere = root_ / "elsewhere";
    WriteFile(elsewhere / "system.ini", "[WINDOWS]\nWIDTH=111\nSAVEPATH=decoy-save\n");
    WriteFile(elsewhere / "main.iet", "[debugprint data=decoy]\n");
    WriteFile(game_ / "system.ini", "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nSAVEPATH=save\n");
    // After the save the script waits 60 seconds, so the process is still alive when the driver
    // reads its working folder.
    WriteFile(game_ / "main.iet",
              "[call file=packed label=entry]\n[save file=slot.dat]\n[debugprint data=saved]\n"
              "[wait time=60000]\n");
    MakePack(game_ / "root.pfs", 6, "packed.iet", "*entry\n[debugprint data=in-pack]\n[return]\n");

    const fs::path log = root_ / "log.txt";
    // Starts the game in the background from the decoy folder and polls its log for "saved", for
    // up to 600 tries of 0.1 s, stopping early if the process dies. It then prints the process's
    // working folder from /proc, sends TERM, waits up to the same bound, kills if needed, and
    // prints the exit status.
    const std::string script = "cd " + Quote(elsewhere.string()) + "\n" + "env XDG_DATA_HOME=" + Quote(data_.string()) +
        " SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy "
        "VELISTO_TRACE_STARTUP=1 " +
        Quote(GameExecutable()) + " " + Quote(game_.string()) + " -fsr 2>" + Quote(log.string()) +
        " >/dev/null &\n"
        "pid=$!\n"
        "for i in $(seq 600); do grep -q saved " +
        Quote(log.string()) +
        " && break; kill -0 $pid 2>/dev/null || break; "
        "sleep 0.1; done\n"
        "readlink /proc/$pid/cwd\n"
        "kill -TERM $pid 2>/dev/null\n"
        "for i in $(seq 600); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done\n"
        "kill -KILL $pid 2>/dev/null; wait $pid; echo \"status $?\"\n";
    // The script is written to a file and run with sh.
    const fs::path driver = root_ / "run.sh";
    WriteFile(driver, script);
    const std::string out = velisto::test::RunCommand("sh " + Quote(driver.string()));
    const std::string output = velisto::test::ReadFileBytes(log.string());

    // stdout holds only the readlink line and the status, because the game's own stdout goes to
    // /dev/null. A status of 0 means the game ended cleanly on TERM.
    EXPECT_EQ(elsewhere.string() + "\nstatus 0\n", out) << output;
    EXPECT_NE(std::string::npos, output.find(", 320x240,")) << "the game's system.ini\n" << output;
    EXPECT_NE(std::string::npos, output.find("in-pack")) << output;
    EXPECT_EQ(std::string::npos, output.find("decoy")) << output;
    EXPECT_NE(std::string::npos, output.find("save folder \"" + (game_ / "save").string() + "\"")) << output;
    EXPECT_TRUE(fs::is_regular_file(game_ / "save" / "slot.dat")) << output;
    // No decoy save folder was made, and the save was not written to the working folder.
    EXPECT_FALSE(fs::exists(elsewhere / "decoy-save"));
    EXPECT_FALSE(fs::exists(elsewhere / "slot.dat"));
}

} // namespace
