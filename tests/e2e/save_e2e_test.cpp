// The real executable saves a slot while music plays and loads it in a new run where none plays, and
// finds the files its script wrote by the names it wrote them under, with the save folder in the game
// folder, in the XDG data folder, and elsewhere through a link in the game folder. A slot saved in a
// scenario the game installed into its save folder loads in a new run; once that scenario is another file,
// or the save folder is carried to another home, it does not: a shared save folder could hold any script.
// A copy made while another process holds the record of installed files waits for it a bounded time only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "audio/sound_fixtures.h"
#include "e2e/game_runner.h"

namespace velisto::test {
namespace {

const char* const kFirst = "[splay file=tone.ogg]\n"
                           "[var name=x data=slot-value]\n"
                           "[save file=slot1]\n"
                           "[debugprint data=$x]\n"
                           "[file command=copy src=a.txt dst=save/b.txt]\n"
                           "[file command=copy src=sub.iet dst=save/sub.iet]\n"
                           "[var name=f system=file_exists file=save/b.txt]\n"
                           "[if estimate=$f==1]\n[debugprint data=found-by-its-name]\n[/if]\n"
                           "[call file=save/sub.iet]\n";

TEST(SaveE2eTest, ASlotSavedDuringMusicLoadsInANewRunAndWrittenFilesAreFoundByTheirNames)
{
    struct Case {
        const char* name;
        const char* settings;
        const char* saves; // below the run's folder
        bool linked;       // the game folder's "save" is a link to it
    };
    const Case cases[] = {
        {"save folder in the game folder", "SAVEPATH=save\n", "game/save", false},
        {"save folder in the XDG data folder", "SAVEPATH=save\nSAVEPATH_CSIDL=26\n", "xdg/save", false},
        {"save folder moved elsewhere, reached through a link in the game folder", "SAVEPATH=save\n", "moved", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        const std::filesystem::path game = dir / "game";
        WriteTestGameSettings(game, 320, 240);
        if (c.linked) {
            std::filesystem::create_directories(dir / c.saves);
            std::filesystem::create_directory_symlink(dir / c.saves, game / "save");
        }
        WriteFileBytes(game / "system.ini", ReadFileBytes(game / "system.ini") + c.settings);
        MakeTone(game / "tone.ogg", "libvorbis", 22050, 2, 2.0);
        WriteFileBytes(game / "a.txt", "text");
        WriteFileBytes(game / "sub.iet",
                       "[debugprint data=called-from-save]\n[save file=slot2]\n[debugprint data=in-sub]\n"
                       "[debugprint data=$x]\n[return]\n");
        WriteFileBytes(game / "first.iet", kFirst);
        WriteFileBytes(game / "main.iet", "[jump file=first.iet]\n");

        const SGameResult saving = PlayGame({game, dir / "xdg", {}, "", 60});
        ASSERT_EQ(0, saving.status) << saving.log;
        for (const char* line : {"slot-value", "found-by-its-name", "called-from-save"})
            EXPECT_NE(std::string::npos, saving.log.find(Printed(line))) << line << "\n" << saving.log;
        const std::filesystem::path saves = dir / c.saves;
        EXPECT_EQ("text", ReadFileBytes(saves / "b.txt"));
        EXPECT_TRUE(std::filesystem::exists(saves / "slot1"));
        if (std::string(c.saves) == "xdg/save") {
            EXPECT_FALSE(std::filesystem::exists(game / "save/b.txt")) << "nothing written into the game folder";
        }

        // The next run loads the slot saved in the scenario the game installed, and goes on in it.
        WriteFileBytes(game / "main.iet", "[var name=x data=quiet]\n[load file=slot2]\n[debugprint data=not-loaded]\n");
        const SGameResult installed = PlayGame({game, dir / "xdg", {}, "", 60});
        ASSERT_EQ(0, installed.status) << installed.log;
        EXPECT_NE(std::string::npos, installed.log.find(Printed("in-sub"))) << installed.log;
        EXPECT_NE(std::string::npos, installed.log.find(Printed("slot-value"))) << installed.log;
        EXPECT_EQ(std::string::npos, installed.log.find("refused")) << installed.log;
        EXPECT_EQ(std::string::npos, installed.log.find(Printed("not-loaded"))) << installed.log;

        // Refused where the scenario is not the one installed: the save folder in another home, where nothing
        // was installed, and a scenario planted in place of the game's. The other slot loads, and its scenario
        // installs and calls the game's again.
        WriteFileBytes(game / "main.iet",
                       "[var name=x data=quiet]\n[load file=slot2]\n[debugprint data=went-on]\n"
                       "[call file=save/sub.iet]\n[load file=slot1]\n[debugprint data=not-loaded]\n");
        struct Refusal {
            const char* name;
            std::string environment;
        };
        const Refusal refusals[] = {
            {"another home", "XDG_CONFIG_HOME=" + Quote(dir / "other-config")},
            {"a planted scenario", ""},
        };
        for (const Refusal& r : refusals) {
            SCOPED_TRACE(r.name);
            if (r.environment.empty()) {
                WriteFileBytes(saves / "sub.iet", "[debugprint data=planted-ran]\n[return]\n");
            }
            const SGameResult loading = PlayGame({game, dir / "xdg", {}, r.environment, 60});
            ASSERT_EQ(0, loading.status) << loading.log;
            EXPECT_NE(std::string::npos, loading.log.find("slot2: the slot is refused")) << loading.log;
            EXPECT_NE(std::string::npos, loading.log.find("save/sub.iet: the scenario is not run")) << loading.log;
            EXPECT_EQ(std::string::npos, loading.log.find(Printed("planted-ran"))) << loading.log;
            const std::string beforeSlot1 = loading.log.substr(0, loading.log.find("[load file=\"slot1\"]"));
            for (const char* line : {"called-from-save", "in-sub"})
                EXPECT_EQ(std::string::npos, beforeSlot1.find(Printed(line))) << line << "\n" << loading.log;
            EXPECT_NE(std::string::npos, loading.log.find(Printed("went-on"))) << loading.log;
            EXPECT_EQ(std::string::npos, loading.log.find("slot1: the slot is refused")) << loading.log;
            EXPECT_EQ(std::string::npos, loading.log.find(Printed("not-loaded"))) << loading.log;
            EXPECT_NE(std::string::npos, loading.log.find(Printed("slot-value"))) << loading.log;
        }
    }
}

// Another copy of the game stopped in the middle of an install holds the record's lock: a copy into the save
// folder waits for it a bounded time, then leaves the file as data and says why, and a close request that
// came meanwhile ends the game as usual. Eight changes in one frame wait about one bound in all, each
// logged; once the lock is let go, copies are installed again.
TEST(SaveE2eTest, CopiesDoNotWaitLongOnAnotherProcessHoldingTheRecord)
{
    CTempDir dir;
    const std::filesystem::path game = dir / "game";
    WriteTestGameSettings(game, 320, 240);
    WriteFileBytes(game / "system.ini", ReadFileBytes(game / "system.ini") + "SAVEPATH=save\n");
    WriteFileBytes(game / "a.iet", "[debugprint data=called]\n[return]\n");
    WriteFileBytes(game / "main.iet",
                   "[file command=copy src=a.iet dst=save/first.iet]\n"
                   "[file command=copy src=a.iet dst=save/gone.iet]\n");
    const SGameResult first = PlayGame({game, dir / "xdg", {}, "", 60});
    ASSERT_EQ(0, first.status) << first.log;
    std::string lockPath;
    for (const auto& entry : std::filesystem::directory_iterator(dir / "xdg/config/velisto")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("installed-", 0) == 0 && entry.path().extension() == ".lock") lockPath = entry.path().string();
    }
    ASSERT_NE("", lockPath);
    const int lock = open(lockPath.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(0, flock(lock, LOCK_EX));

    WriteFileBytes(game / "main.iet",
                   "[debugprint data=copying]\n[file command=copy src=a.iet dst=save/held.iet]\n"
                   "[wait time=600000]\n");
    const SGameResult held = PlayGame({game, dir / "xdg", {}, "", 60}, Printed("copying"));
    EXPECT_EQ(0, held.status) << held.log;
    EXPECT_NE(std::string::npos, held.log.find(".lock is held by another process")) << held.log;
    EXPECT_EQ("[debugprint data=called]\n[return]\n", ReadFileBytes(game / "save/held.iet"));

    // Seven copies and a delete in one frame; the clock is read in seconds.
    std::string changes = "[var name=t0 system=unixtime]\n";
    for (int i = 0; i < 7; ++i) changes += "[file command=copy src=a.iet dst=save/many" + std::to_string(i) + ".iet]\n";
    changes += "[file command=delete target=save/gone.iet]\n"
               "[var name=t1 system=unixtime]\n"
               "[if estimate=$t1-t0<5]\n[debugprint data=within-a-bound]\n[/if]\n"
               "[debugprint data=changed]\n[wait time=600000]\n";
    WriteFileBytes(game / "main.iet", changes);
    const SGameResult many = PlayGame({game, dir / "xdg", {}, "", 60}, Printed("changed"));
    close(lock);
    EXPECT_EQ(0, many.status) << many.log;
    EXPECT_NE(std::string::npos, many.log.find(Printed("within-a-bound"))) << "eight bounds would be 8 s\n" << many.log;
    EXPECT_EQ(8, Count(many.log, ".lock is held by another process")) << many.log;
    EXPECT_EQ(7, Count(many.log, "is written but cannot be recorded as the game's")) << many.log;
    EXPECT_NE(std::string::npos, many.log.find("save/gone.iet no longer holds the file the game installed"))
        << many.log;
    EXPECT_FALSE(std::filesystem::exists(game / "save/gone.iet"));

    // The copies stayed data; what was installed before runs, and so does a copy made now.
    WriteFileBytes(game / "main.iet",
                   "[call file=save/held.iet]\n[call file=save/many0.iet]\n"
                   "[call file=save/first.iet]\n"
                   "[file command=copy src=a.iet dst=save/many0.iet]\n[call file=save/many0.iet]\n");
    const SGameResult later = PlayGame({game, dir / "xdg", {}, "", 60});
    ASSERT_EQ(0, later.status) << later.log;
    EXPECT_NE(std::string::npos, later.log.find("save/held.iet: the scenario is not run")) << later.log;
    EXPECT_NE(std::string::npos, later.log.find("save/many0.iet: the scenario is not run")) << later.log;
    EXPECT_EQ(2, Count(later.log, Printed("called"))) << later.log;
}

} // namespace
} // namespace velisto::test
