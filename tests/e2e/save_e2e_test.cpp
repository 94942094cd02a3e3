// The real executable saves a slot while music plays and loads it in a new run where none plays, and
// finds the files its script wrote by the names it wrote them under, with the save folder in the game
// folder and in the XDG data folder. A slot saved in a scenario the game installed into its save folder
// loads in a new run; once that scenario is another file, or the save folder is carried to another home,
// it does not: a shared save folder could hold any script.
#include <gtest/gtest.h>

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
    };
    const Case cases[] = {
        {"save folder in the game folder", "SAVEPATH=save\n", "game/save"},
        {"save folder in the XDG data folder", "SAVEPATH=save\nSAVEPATH_CSIDL=26\n", "xdg/save"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTempDir dir;
        const std::filesystem::path game = dir / "game";
        WriteTestGameSettings(game, 320, 240);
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
        if (std::string(c.saves) != "game/save") {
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

} // namespace
} // namespace velisto::test
