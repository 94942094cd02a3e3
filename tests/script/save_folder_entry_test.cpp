// Every way the engine reaches the save and game folders: names that would lead out are refused, and a
// folder start-up stored in Shift-JIS is the same UTF-8 folder on disk for each of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "script/save_fixture.h"

namespace velisto::test {
namespace {

namespace fs = std::filesystem;

// "表" ends in the byte 0x5C, which must not become a separator; "セーブ" and "ゲーム" are plain.
constexpr const char* kSjisSave = "\x95\x5C\x83\x5A\x81\x5B\x83\x75";
constexpr const char* kUtf8Save = "表セーブ";
constexpr const char* kSjisGame = "\x95\x5C\x83\x51\x81\x5B\x83\x80";
constexpr const char* kUtf8Game = "表ゲーム";

// Each case boots its own engine in one temporary folder. The settings name both folders by their
// Shift-JIS bytes, while InSave and InGame name the UTF-8 folders that are actually created, so a
// file only lands there if the engine converts the stored name.
class SaveFolderEntryTest : public SaveTest {
protected:
    void SetUp() override
    {
        SaveTest::SetUp();
        // Start-up stores both folders in the game's encoding type.
        CDynamicVariables& settings = CDynamicVariables::GetInstance();
        // The raw Shift-JIS bytes are appended to the UTF-8 temp path, which is how start-up
        // leaves the setting for a Shift-JIS game.
        settings.SetString(settings::kSaveDataPath, m_dir.Path().string() + "/" + kSjisSave);
        settings.SetString(settings::kGameDataPath, m_dir.Path().string() + "/" + kSjisGame);
        // Only the UTF-8 spellings are created, so any write that goes through the raw bytes would
        // make a second folder, which the loop below checks for.
        fs::create_directories(InSave(""));
        fs::create_directories(InGame(""));
    }
    void TearDown() override
    {
        SaveTest::TearDown();
        // BootSjis switches the process to Shift-JIS; switching back after the base teardown keeps
        // the next test from inheriting it.
        SetProcessEncoding(ENCODING_UTF8);
    }

    std::string InSave(const std::string& name) const { return (m_dir.Path() / kUtf8Save / name).string(); }
    std::string InGame(const std::string& name) const { return (m_dir.Path() / kUtf8Game / name).string(); }
    // Beside names a file directly in the test directory, next to both folders, which is exactly
    // where a "../" name from either folder would reach.
    std::string Beside(const std::string& name) const { return m_dir / name; }

    // Boots a Shift-JIS game on an ASCII script.
    CVelisto& BootSjis(const std::string& script)
    {
        // The encoding must be set before Boot so that start-up reads the stored folder names as
        // Shift-JIS.
        SetProcessEncoding(ENCODING_SHIFT_JIS);
        return Boot(script);
    }
    std::string Query(const std::string& system, const std::string& file)
    {
        // Builds [var name=r system=... file=... noexist=none]; r is preset to "stale" so that a
        // tag that wrote nothing would show.
        CScriptBlock block("var", "name", "r");
        block.SetParameter("system", system);
        block.SetParameter("file", file);
        block.SetParameter("noexist", "none");
        m_core->GetVariables().SetText("r", "stale");
        m_core->DispatchTag(block, false);
        return Var("r");
    }
};

TEST_F(SaveFolderEntryTest, EachEntryPointStaysInsideAndFindsTheShiftJisFolder)
{
    struct Case {
        const char* name;
        // Uses the entry point with a name inside, then with one leading out; checks both.
        std::function<void()> run;
    };
    const Case cases[] = {
        {"slot write",
         [&] {
             CSaveData& data = BootSjis("[stop]\n").GetSaveData();
             // Save returns false on success and true on refusal, so the inside name must pass
             // while the relative "../" name and the absolute path beside the folders must both be
             // refused.
             EXPECT_FALSE(data.Save(0, false, "slot1.dat"));
             EXPECT_TRUE(fs::is_regular_file(InSave("slot1.dat")));
             EXPECT_TRUE(data.Save(0, false, "../slot2.dat"));
             EXPECT_TRUE(data.Save(0, false, Beside("slot3.dat")));
             // Neither refused name may have left a file beside the folders.
             EXPECT_FALSE(fs::exists(Beside("slot2.dat")) || fs::exists(Beside("slot3.dat")));
         }},
        {"global and system files",
         [&] {
             // [save] writes the global and system files, and Frame runs the script up to [stop].
             BootSjis("[save]\n[stop]\n");
             Frame();
             EXPECT_TRUE(fs::is_regular_file(InSave("saveg.dat")));
             EXPECT_TRUE(fs::is_regular_file(InSave("system.dat")));
         }},
        {"slot read",
         [&] {
             CSaveData& data = BootSjis("[stop]\n").GetSaveData();
             ASSERT_FALSE(data.Save(0, false, "slot1.dat"));
             // A valid slot is copied beside the folders, so the refused loads below fail because
             // of the path and not because the file is missing.
             fs::copy_file(InSave("slot1.dat"), Beside("slot1.dat"));
             EXPECT_FALSE(data.Load(false, "slot1.dat"));
             EXPECT_TRUE(data.Load(false, "../slot1.dat"));
             EXPECT_TRUE(data.Load(false, Beside("slot1.dat")));
         }},
        {"damaged file kept aside",
         [&] {
             CSaveData& data = BootSjis("[stop]\n").GetSaveData();
             // Both files get the same damaged content; only the one inside the save folder may be
             // renamed aside with the ".damaged" suffix.
             WriteFileBytes(InSave("saveg.dat"), "BOWG damaged");
             WriteFileBytes(Beside("outside.dat"), "BOWG damaged");
             data.LoadKeepingDamaged("saveg.dat");
             EXPECT_TRUE(fs::exists(InSave("saveg.dat.damaged")));
             data.LoadKeepingDamaged("../outside.dat");
             // The outside file must stay where it is, and no renamed copy may appear beside it.
             EXPECT_TRUE(fs::exists(Beside("outside.dat")));
             EXPECT_FALSE(fs::exists(Beside("outside.dat.damaged")));
         }},
        {"stale temporaries swept",
         [&] {
             // The leftover temporary files are written before Boot because the sweep runs at
             // start-up; the identically named file beside the folder must survive it.
             WriteFileBytes(InSave("slot1.dat.velisto-tmp-Ab12Cd"), "half");
             WriteFileBytes(Beside("slot1.dat.velisto-tmp-Ab12Cd"), "not ours to sweep");
             BootSjis("[stop]\n");
             EXPECT_FALSE(fs::exists(InSave("slot1.dat.velisto-tmp-Ab12Cd")));
             EXPECT_TRUE(fs::exists(Beside("slot1.dat.velisto-tmp-Ab12Cd")));
         }},
        {"layer image",
         [&] {
             // [lysave] appends ".png" to the file name; the "../outside" save is refused, so only
             // layer.png appears.
             BootSjis("[lyc id=bg width=8 height=8 color=3060C0]\n[lysave id=bg file=layer]\n"
                      "[lysave id=bg file=../outside]\n[stop]\n");
             Frame();
             EXPECT_TRUE(fs::is_regular_file(InSave("layer.png")));
             EXPECT_FALSE(fs::exists(Beside("outside.png")));
         }},
        {"file time query",
         [&] {
             BootSjis("[stop]\n");
             WriteFileBytes(InSave("stamp.dat"), "x");
             WriteFileBytes(Beside("stamp.dat"), "x");
             // A file in the save folder yields its time, while the "../" name yields the noexist
             // value "none" even though a file exists there.
             EXPECT_NE("none", Query("file_update_time", "stamp.dat"));
             EXPECT_EQ("none", Query("file_update_time", "../stamp.dat"));
         }},
        {"file CRC query in the game folder",
         [&] {
             BootSjis("[stop]\n");
             WriteFileBytes(InGame("check.txt"), "123456789");
             WriteFileBytes(Beside("check.txt"), "123456789");
             // file_crc reads from the game folder, not the save folder; "cbf43926" is the
             // standard CRC-32 check value of "123456789" in lower-case hex. A refused name gives
             // an empty result rather than the noexist value.
             EXPECT_EQ("cbf43926", Query("file_crc", "check.txt"));
             EXPECT_EQ("", Query("file_crc", "../check.txt"));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.run();
        // Between cases the engine is destroyed, the encoding restored, both folders emptied by
        // recreating them, and every loose file in the test directory removed except main.iet, so
        // one case cannot satisfy or spoil the next.
        m_core.reset();
        SetProcessEncoding(ENCODING_UTF8);
        for (const char* folder : {kUtf8Save, kUtf8Game}) {
            fs::remove_all(m_dir / folder);
            fs::create_directories(m_dir / folder);
        }
        for (const auto& entry : fs::directory_iterator(m_dir.Path())) {
            if (entry.is_regular_file() && entry.path().filename() != "main.iet") fs::remove(entry.path());
        }
        // Nothing may have gone to a folder named by the raw Shift-JIS bytes.
        EXPECT_FALSE(fs::exists(m_dir / kSjisSave)) << "raw bytes as a folder name";
    }
}

} // namespace
} // namespace velisto::test
