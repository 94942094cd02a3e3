// The real executable runs a small game's boot script to its end, from loose files and from a pack.
#include <gtest/gtest.h>

#include <string>

#include "e2e/game_runner.h"

namespace velisto::test {
namespace {

// Debug level 3 makes the log trace each tag with its expanded arguments, which CheckRun matches,
// for example the line "[debugprint data=\"$n\"(3)]"; level 1 in the last test leaves that trace
// out.
const char* const kScriptSystemIni = "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\nDEBUG_LEVEL=3\n";
const char* const kMain = "[var name=n data=0]\n"
                          "*top\n"
                          "[var name=n data=$n+1]\n"
                          "[if estimate=$n<3]\n"
                          "[jump label=top]\n"
                          "[/if]\n"
                          "[debugprint data=$n]\n"
                          "[call file=sub label=entry]\n"
                          "[wait time=100]\n"
                          "[greet who=world]\n"
                          "[debugprint data=finished]\n";
const char* const kSub = "*entry\n[debugprint data=in-sub]\n[return]\n";
const char* const kMacro = "*greet\n[debugprint data=$who]\n[return]\n";

// Each test fills m_dir/game with the same four files in a different form and calls CheckRun. The
// two forms must therefore give exactly the same log lines.
class ScriptE2eTest : public ::testing::Test {
protected:
    void CheckRun(const char* how)
    {
        const SGameResult r = PlayGame({m_dir / "game", m_dir / "xdg", {}, "", 60});
        EXPECT_EQ(0, r.status) << how << "\n" << r.log;
        for (const char* line :
             {"main.iet(7): [debugprint data=\"$n\"(3)]\n", "main.iet(7): 3\n", "  sub.iet(2): in-sub\n",
              "  macro.iet(2): world\n", "main.iet(11): finished\n", "main.iet(9): [wait time=\"100\"]\n"}) {
            EXPECT_NE(std::string::npos, r.log.find(line)) << how << ": " << line << "\n" << r.log;
        }
        // Each search starts one past the last match, so every occurrence of the jump trace is
        // counted once. With the loop traced above, that gives two.
        std::size_t jumps = 0;
        for (std::size_t at = r.log.find("[jump label=\"top\"]"); at != std::string::npos;
             at = r.log.find("[jump label=\"top\"]", at + 1)) {
            ++jumps;
        }
        EXPECT_EQ(2u, jumps) << how << ": the loop jumps back while n is 1 and 2";
    }

    // Every path the tests build lives under this folder, so runs never share files.
    CTempDir m_dir;
};

TEST_F(ScriptE2eTest, LooseFilesRunToTheEnd)
{
    std::filesystem::create_directories(m_dir / "game");
    WriteFileBytes(m_dir / "game/system.ini", kScriptSystemIni);
    WriteFileBytes(m_dir / "game/main.iet", kMain);
    WriteFileBytes(m_dir / "game/sub.iet", kSub);
    WriteFileBytes(m_dir / "game/macro.iet", kMacro);
    CheckRun("loose files");
}

TEST_F(ScriptE2eTest, RootPackRunsToTheEnd)
{
    std::filesystem::create_directories(m_dir / "game");
    std::filesystem::create_directories(m_dir / "src");
    std::string entries;
    const std::pair<const char*, const char*> files[] = {
        {"system.ini", kScriptSystemIni}, {"main.iet", kMain}, {"sub.iet", kSub}, {"macro.iet", kMacro}};
    // Each source file is written to src/ and passed to the generator as a quoted name=@path
    // entry, so the name inside the pack is the bare file name.
    for (const auto& [name, text] : files) {
        WriteFileBytes(m_dir / (std::string("src/") + name), text);
        entries += " " + Quote(std::string(name) + "=@" + (m_dir / (std::string("src/") + name)));
    }
    // "&& echo made" prints only when the generator succeeds. Checking for "made" therefore stops
    // the test before it runs a game without a pack.
    const std::string make = VELISTO_PYTHON " " + Quote(std::string(VELISTO_SOURCE_DIR) + "/tests/tools/make_pack.py") +
        " " + Quote(m_dir / "game/root.pfs") + " --version 6" + entries + " && echo made";
    ASSERT_NE(std::string::npos, RunCommand(make).find("made")) << make;
    CheckRun("root pack");
}

// The script neither waits nor ends, and the test still requires status 0 and the line printed
// before the loop.
TEST_F(ScriptE2eTest, ScriptThatNeverWaitsStillEndsOnACloseRequest)
{
    std::filesystem::create_directories(m_dir / "game");
    // Level 1: a trace of every block would fill the log while the label jumps to itself.
    WriteFileBytes(m_dir / "game/system.ini",
                   "[WINDOWS]\nWIDTH=320\nHEIGHT=240\nCHARSET=UTF-8\nDEBUG_MODE=1\n"
                   "DEBUG_LEVEL=1\n");
    WriteFileBytes(m_dir / "game/main.iet", "[debugprint data=spinning]\n*top\n[jump label=top]\n");
    const std::string spinning = "main.iet(1): spinning";
    const SGameResult r = PlayGame({m_dir / "game", m_dir / "xdg", {}, "", 30}, spinning);
    EXPECT_EQ(0, r.status) << r.log;
    EXPECT_NE(std::string::npos, r.log.find(spinning)) << r.log;
}

} // namespace
} // namespace velisto::test
