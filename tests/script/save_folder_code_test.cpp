// The save folder lends no code, decided where a scenario is opened, whoever names it; what the game itself
// installed there ([file] copy) is the game's while it is unchanged.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>

#include "framework/file.h"
#include "framework/pack_file.h"
#include "framework/pack_fixture.h"
#include "script/save_fixture.h"
#include "support/test_env.h"

namespace velisto::test {
namespace {

constexpr const char* kEvil = "[var name=g.pwned data=1]\n[stop]\n*evilmacro\n[var name=g.pwned data=2]\n[return]\n";
constexpr const char* kNotRun = "the scenario is not run: it lies in the save folder";
constexpr const char* kRefused = "the slot is refused";

class SaveFolderCodeTest : public SaveTest {
protected:
    void TearDown() override
    {
        SaveTest::TearDown();
        SetSaveFolderAlias("", "");
        ClearPackCaches();
    }

    // The settings change only while no interpreter runs.
    void UseSaveFolder(bool elsewhere)
    {
        m_core.reset();
        m_saves = elsewhere ? (m_elsewhere.Path() / "saves").string() : SaveFolder();
        CDynamicVariables::GetInstance().SetString(settings::kSaveDataPath, m_saves);
        SetSaveFolderAlias(elsewhere ? "save" : "", elsewhere ? m_saves : "");
        std::filesystem::remove_all(m_saves);
        ClearPackCaches();
    }

    void Plant(const std::string& name, const std::string& bytes)
    {
        const std::filesystem::path path = m_saves + "/" + name;
        std::filesystem::create_directories(path.parent_path());
        WriteFileBytes(path, bytes);
    }

    // A slot the engine writes from a game that craft changed.
    void CraftSlot(const std::function<void(CVelisto&)>& craft)
    {
        CVelisto& core = Boot("[stop]\n");
        Frame();
        craft(core);
        ASSERT_FALSE(core.GetSaveData().Save(0, false, "crafted.dat"));
    }

    void Frames(int count, std::uint32_t advance = 16)
    {
        for (int i = 0; i < count; ++i) Frame(advance);
    }

    // Packs of the game, made in the game folder.
    void MakePack(const std::string& name, const std::vector<pack_test::PackEntry>& entries)
    {
        struct CPacks : pack_test::PackFixture {
            using PackFixture::m_dir;
            using PackFixture::MakePack;
            void TestBody() override {}
        } packs;
        packs.m_dir = m_dir.Path();
        packs.MakePack(m_dir / name, 6, entries);
    }

    // How many times the log holds text.
    std::size_t CountLogged(const std::string& text)
    {
        const std::string& log = Log();
        std::size_t count = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
        return count;
    }

    CTempDir m_elsewhere;
    CTempDir m_config;
    std::optional<CScopedEnv> m_configEnv{std::in_place, "XDG_CONFIG_HOME", m_config.Path().string()};
    std::string m_saves;
};

// A slot's names pass its check when written as expressions or variables, or through a link that is swapped
// later: the scenario is refused where it is opened, and the game goes on as for a missing file.
TEST_F(SaveFolderCodeTest, AScenarioInTheSaveFolderIsRefusedWhereItIsOpenedWhoeverNamesIt)
{
    struct Route {
        const char* name;
        std::function<void(CVelisto&)> craft;
        const char* game; // main.iet when the slot loads; its block 1 follows the crafted [stop]
    };
    const Route routes[] = {
        {"queued [call] with an expression",
         [](CVelisto& core) { core.GetCaret().pendingBlocks = {CScriptBlock("call", "file", "$'save/evil.iet'")}; },
         "[stop]\n[stop]\n"},
        {"queued [macroadd] with an expression, then its macro",
         [](CVelisto& core) {
             core.GetCaret().pendingBlocks = {CScriptBlock("macroadd", "file", "$'save/'+'evil.iet'"),
                                              CScriptBlock("evilmacro")};
         },
         "[stop]\n[stop]\n"},
        {"queued [jump] with a variable of the slot",
         [](CVelisto& core) {
             core.GetVariables().SetText("f.t", "save/evil.iet");
             core.GetCaret().pendingBlocks = {CScriptBlock("jump", "file", "$f.t")};
         },
         "[stop]\n[stop]\n"},
        {"a tween record whose end event names it with an expression",
         [](CVelisto& core) {
             CScriptBlock layer("lyc", "id", "a");
             for (const char* size : {"width", "height"}) layer.SetParameter(size, "4");
             layer.SetParameter("color", "FF0000");
             core.DispatchTag(layer, false);
             CScriptBlock tween("lytween", "id", "a");
             for (const auto& [key, value] : {std::pair<const char*, const char*>{"param", "left"},
                                              {"from", "0"},
                                              {"to", "10"},
                                              {"time", "30"},
                                              {"file", "$'save/evil.iet'"}})
                 tween.SetParameter(key, value);
             core.GetSaveData().AppendLayerRecord("a", tween);
         },
         "[stop]\n[stop]\n"},
        {"the game's own [call] with a variable the slot restored",
         [](CVelisto& core) { core.GetVariables().SetText("f.chapter", "save/evil.iet"); },
         "[stop]\n[call file=$f.chapter]\n[stop]\n"},
    };
    for (const bool elsewhere : {false, true}) {
        UseSaveFolder(elsewhere);
        Plant("evil.iet", kEvil);
        for (const Route& route : routes) {
            SCOPED_TRACE(std::string(elsewhere ? "elsewhere, " : "in the game folder, ") + route.name);
            CraftSlot([&](CVelisto& core) {
                // Running on from its position, as a slot saved between two steps does.
                core.GetCaret().state = CVelisto::STATUS_RUNNING;
                route.craft(core);
            });
            Boot(route.game);
            Frame();
            ASSERT_FALSE(m_core->GetSaveData().Load(false, "crafted.dat")) << Log();
            Frames(4);
            EXPECT_EQ("", Var("g.pwned")) << Log();
            EXPECT_TRUE(Logged(kNotRun)) << Log();
        }
    }
}

// A link in the save folder lends no scenario, even one that leads into the game folder: a slot naming a
// scenario through it is refused at its load, and the game's own [call] through it where the file is opened,
// before and after the link is swapped for a folder of the save folder's own.
TEST_F(SaveFolderCodeTest, ALinkInTheSaveFolderLendsNoScenario)
{
    UseSaveFolder(false);
    std::filesystem::create_directories(m_dir / "scenes");
    Write("scenes/evil.iet", "[var name=g.game data=1]\n[return]\n");
    std::filesystem::create_directories(m_saves);
    std::filesystem::create_directory_symlink(m_dir / "scenes", m_saves + "/gl");
    CraftSlot([](CVelisto& core) {
        core.GetCaret().state = CVelisto::STATUS_RUNNING;
        core.GetCaret().pendingBlocks = {CScriptBlock("call", "file", "save/gl/evil.iet")};
    });
    Boot("[stop]\n[stop]\n");
    Frame();
    EXPECT_TRUE(m_core->GetSaveData().Load(false, "crafted.dat")) << Log();
    EXPECT_TRUE(Logged(kRefused)) << Log();

    Boot("[call file=save/gl/evil.iet]\n[wait time=8000]\n[call file=save/gl/evil.iet]\n[stop]\n");
    Frame();
    std::filesystem::remove(m_saves + "/gl");
    Plant("gl/evil.iet", kEvil);
    Frames(3, 4000);
    EXPECT_EQ("", Var("g.pwned")) << Log();
    EXPECT_EQ("", Var("g.game")) << Log();
    EXPECT_EQ(1u, CountLogged("the scenario is not run: it was opened through a name in the save folder")) << Log();
    EXPECT_EQ(1u, CountLogged("the scenario is not run: it lies in the save folder")) << Log();
}

// What the game copies into its save folder it may run, even from a slot in a new session; a file someone
// else put there, changed or replaced since, or carried to another home is refused.
TEST_F(SaveFolderCodeTest, WhatTheGameInstalledStaysItsOwnWhileUnchanged)
{
    Write("ep2src.txt", "[var name=g.ep2 data=1]\n[stop]\n");
    const std::string install = "[file command=copy src=ep2src.txt dst=save/ep2.iet]\n[call file=save/ep2.iet]\n";
    struct Case {
        const char* name;
        std::function<void()> meddle; // after the slot was saved
        bool loads;
    };
    const Case cases[] = {
        {"unchanged", [] {}, true},
        {"changed in place",
         [this] {
             std::ofstream out(m_saves + "/ep2.iet", std::ios::binary | std::ios::app);
             out << "\n";
         },
         false},
        {"replaced by the same bytes",
         [this] {
             const std::string path = m_saves + "/ep2.iet";
             const std::string bytes = ReadFileBytes(path);
             WriteFileBytes(path + ".new", bytes);
             std::filesystem::rename(path + ".new", path);
         },
         false},
        {"carried to another home", [this] { m_configEnv.emplace("XDG_CONFIG_HOME", m_elsewhere / "home"); }, false},
    };
    for (const bool elsewhere : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(elsewhere ? "elsewhere, " : "in the game folder, ") + c.name);
            m_configEnv.emplace("XDG_CONFIG_HOME", m_config.Path().string());
            UseSaveFolder(elsewhere);
            Boot(install + "[stop]\n");
            Frames(2);
            ASSERT_EQ("1", Var("g.ep2")) << Log();
            ASSERT_FALSE(m_core->GetSaveData().Save(0, false, "inside.dat"));
            c.meddle();
            // The game starts anew and loads the slot saved inside the installed scenario.
            Boot("[stop]\n");
            Frame();
            EXPECT_EQ(!c.loads, m_core->GetSaveData().Load(false, "inside.dat")) << Log();
            EXPECT_EQ(!c.loads, Logged(kRefused)) << Log();
            EXPECT_EQ(c.loads ? "save/ep2.iet" : "main.iet", m_core->GetCaret().file) << Log();
        }
    }
}

// A pack the game copies into its save folder is found after the caches are emptied; one planted there is not.
TEST_F(SaveFolderCodeTest, APackTheGameInstalledIsFoundAfterTheCachesAreEmptied)
{
    MakePack("dlc.pak", {{"ep.iet", "[var name=g.dlc data=1]\n[return]\n"}});
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "elsewhere" : "in the game folder");
        UseSaveFolder(elsewhere);
        Plant("planted.pfs", ReadFileBytes(m_dir / "dlc.pak"));
        Boot("[file command=copy src=dlc.pak dst=save/dlc.pfs]\n[file command=clear_cache]\n"
             "[call file=save/dlc/ep.iet]\n[var name=g.back data=1]\n[call file=save/planted/ep.iet]\n"
             "[call file=save/planted/ep.iet]\n[stop]\n");
        Frames(3);
        EXPECT_EQ("1", Var("g.dlc")) << Log();
        EXPECT_EQ("1", Var("g.back")) << Log();
        // Each time, though the second open finds the path among the misses.
        EXPECT_EQ(2u, CountLogged("the scenario is not run: save\\planted.pfs: it lies in the save folder")) << Log();
    }
}

// A copy into the save folder is installed only when its source is the game's: a game file, an entry of a game
// pack, a file the game installed. A copy of anything else is written all the same and stays data, and takes
// the place of an earlier record of its name.
TEST_F(SaveFolderCodeTest, ACopyOfSaveFolderDataStaysData)
{
    constexpr const char* kCopied = "[var name=g.ran data=1]\n[return]\n";
    Write("ep.txt", kCopied);
    MakePack("bonus.pfs", {{"ep.txt", kCopied}});
    MakePack("dlc.pak", {{"ep.iet", kCopied}});
    struct Case {
        const char* name;
        std::string game;
        bool runs;
        const char* slotSource = nullptr; // f.src, from a slot loaded before the game's steps run
    };
    const std::string call = "[call file=save/inst.iet]\n[stop]\n";
    const std::string callPack = "[file command=clear_cache]\n[call file=save/dlc/ep.iet]\n[stop]\n";
    const Case cases[] = {
        {"a game file", "[file command=copy src=ep.txt dst=save/inst.iet]\n" + call, true},
        {"an entry of a game pack", "[file command=copy src=bonus/ep.txt dst=save/inst.iet]\n" + call, true},
        {"a file the game installed",
         "[file command=copy src=ep.txt dst=save/first.txt]\n[file command=copy src=save/first.txt "
         "dst=save/inst.iet]\n" +
             call,
         true},
        {"a game pack", "[file command=copy src=dlc.pak dst=save/dlc.pfs]\n" + callPack, true},
        {"a planted file", "[file command=copy src=save/planted.txt dst=save/inst.iet]\n" + call, false},
        {"a planted file over one the game installed",
         "[file command=copy src=ep.txt dst=save/inst.iet]\n[file command=copy src=save/planted.txt "
         "dst=save/inst.iet]\n" +
             call,
         false},
        {"a planted pack", "[file command=copy src=save/planted.pfs dst=save/dlc.pfs]\n" + callPack, false},
        {"a name from a slot's variable", "[stop]\n[file command=copy src=$f.src dst=save/inst.iet]\n" + call, false,
         "save/planted.txt"},
    };
    for (const bool elsewhere : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(elsewhere ? "elsewhere, " : "in the game folder, ") + c.name);
            UseSaveFolder(elsewhere);
            Plant("planted.txt", kCopied);
            Plant("planted.pfs", ReadFileBytes(m_dir / "dlc.pak"));
            if (c.slotSource) {
                CraftSlot([&](CVelisto& core) {
                    core.GetCaret().state = CVelisto::STATUS_RUNNING;
                    core.GetVariables().SetText("f.src", c.slotSource);
                });
            }
            Boot(c.game);
            Frame();
            if (c.slotSource) {
                ASSERT_FALSE(m_core->GetSaveData().Load(false, "crafted.dat")) << Log();
            }
            Frames(3);
            const bool pack = c.game.find("dlc.pfs") != std::string::npos;
            EXPECT_EQ(ReadFileBytes(pack ? m_dir / "dlc.pak" : m_dir / "ep.txt"),
                      ReadFileBytes(m_saves + (pack ? "/dlc.pfs" : "/inst.iet")));
            EXPECT_EQ(c.runs ? "1" : "", Var("g.ran")) << Log();
            EXPECT_EQ(!c.runs, Logged("the game did not install it there")) << Log();
        }
    }
}

// A loose file refused as code counts as absent: the entry of a pack of its name runs, the pack the game
// installed in its save folder or the game's own; the refusal is logged once.
TEST_F(SaveFolderCodeTest, ARefusedLooseFileLeavesThePackEntryOfItsName)
{
    MakePack("dlc.pak", {{"ep.iet", "[var name=g.dlc data=1]\n[return]\n"}});
    MakePack("root.pfs", {{"save\\root.iet", "[var name=g.root data=1]\n[return]\n"}});
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "elsewhere" : "in the game folder");
        UseSaveFolder(elsewhere);
        Plant("dlc/ep.iet", kEvil);
        Plant("root.iet", kEvil);
        Boot("[file command=copy src=dlc.pak dst=save/dlc.pfs]\n[file command=clear_cache]\n"
             "[call file=save/dlc/ep.iet]\n[call file=save/root.iet]\n[stop]\n");
        Frames(3);
        EXPECT_EQ("1", Var("g.dlc")) << Log();
        EXPECT_EQ("1", Var("g.root")) << Log();
        EXPECT_EQ("", Var("g.pwned")) << Log();
        EXPECT_EQ(1u, CountLogged("save/dlc/ep.iet: the scenario is not run: it lies in the save folder")) << Log();
        EXPECT_EQ(1u, CountLogged("save/root.iet: the scenario is not run: it lies in the save folder")) << Log();
    }
}

// A slot saved inside a scenario of a pack the game installed loads in a new session, whether or not a loose
// file was planted under the scenario's name since; what runs is the pack's.
TEST_F(SaveFolderCodeTest, ASlotSavedInAScenarioOfAnInstalledPackLoads)
{
    MakePack("dlc.pak", {{"stay.iet", "[var name=g.dlc data=1]\n[stop]\n[var name=g.after data=1]\n[stop]\n"}});
    for (const bool elsewhere : {false, true}) {
        for (const bool planted : {false, true}) {
            SCOPED_TRACE(std::string(elsewhere ? "elsewhere" : "in the game folder") + (planted ? ", planted" : ""));
            UseSaveFolder(elsewhere);
            Boot("[file command=copy src=dlc.pak dst=save/dlc.pfs]\n[file command=clear_cache]\n"
                 "[jump file=save/dlc/stay.iet]\n");
            Frames(3);
            ASSERT_EQ("1", Var("g.dlc")) << Log();
            ASSERT_FALSE(m_core->GetSaveData().Save(0, false, "inside.dat"));
            if (planted) Plant("dlc/stay.iet", kEvil);
            Boot("[stop]\n");
            Frame();
            EXPECT_FALSE(m_core->GetSaveData().Load(false, "inside.dat")) << Log();
            EXPECT_EQ("save/dlc/stay.iet", m_core->GetCaret().file) << Log();
            m_core->GetCaret().state = CVelisto::STATUS_RUNNING;
            Frames(2);
            EXPECT_EQ("1", Var("g.after")) << Log();
            EXPECT_EQ("", Var("g.pwned")) << Log();
        }
    }
}

} // namespace
} // namespace velisto::test
