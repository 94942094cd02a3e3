// Pack files: every pack version, patches, folder packs, aliases, caches, loose files, clones, and reads
// of large entries in any mix of sizes.
#include "framework/pack_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>

#include "framework/dynamic_variables.h"
#include "framework/file.h"
#include "framework/installed_files.h"
#include "framework/pack_format.h"
#include "framework/save_folder.h"
#include "framework/setting_keys.h"
#include "framework/text_encoding.h"
#include "pack_fixture.h"
#include "support/test_env.h"

namespace velisto {
namespace {

using pack_test::PackEntry;
using pack_test::PatternBytes;
using pack_test::ReadFileBytes;
using pack_test::ReadRest;
using pack_test::WriteFileBytes;

// Opens path with a fresh file object; the whole content, or "<fail>".
std::string OpenAndRead(const std::string& path)
{
    CVelistoPackFile file;
    // Open returns nonzero on failure. "<fail>" stands out because no entry in these tests holds
    // that text.
    if (file.Open(path)) return "<fail>";
    return ReadRest(file);
}

std::string Backslashed(std::string path)
{
    // Turns a host path into the backslashed form that entry names take in these packs, such as
    // "dir\b.bin".
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

class PackFileTest : public pack_test::PackFixture {};

// ---- every version ----

class PackVersionTest : public pack_test::PackFixture, public ::testing::WithParamInterface<int> {
protected:
    // Long enough for whole 40-byte rounds of the content XOR plus a ragged tail.
    const std::string m_text = PatternBytes(123, 1);
    // 1000 bytes are exactly 25 whole 40-byte rounds, while the 123-byte text is 3 rounds plus a
    // 3-byte tail.
    const std::string m_binary = PatternBytes(1000, 2);

    // The backslashed name checks separator handling, and the empty entry checks a zero-length
    // window.
    std::vector<PackEntry> Entries() const { return {{"a.txt", m_text}, {"dir\\b.bin", m_binary}, {"empty", ""}}; }
};

TEST_P(PackVersionTest, ReadsEntriesWholeAndInPieces)
{
    const std::string root = Path("root.pfs");
    MakePack(root, GetParam(), Entries());
    SetRootPackName(root);

    EXPECT_EQ(OpenAndRead("a.txt"), m_text);
    EXPECT_EQ(OpenAndRead("dir\\b.bin"), m_binary);
    // A forward-slash lookup reaches the entry stored with a backslash.
    EXPECT_EQ(OpenAndRead("dir/b.bin"), m_binary);
    EXPECT_EQ(OpenAndRead("empty"), "");
    EXPECT_EQ(OpenAndRead("missing"), "<fail>");

    CVelistoPackFile file;
    char byte;
    // A failed Open returns nonzero and leaves the object closed, with no position and nothing to
    // read.
    EXPECT_TRUE(file.Open("dir/missing"));
    EXPECT_EQ(file.Tell(), -1);
    EXPECT_EQ(file.Read(&byte, 1), 0u);
    // The same object still opens successfully after a failure.
    ASSERT_FALSE(file.Open("dir/b.bin"));
    EXPECT_EQ(file.GetSize(), 1000);
    EXPECT_EQ(file.GetPackName(), root);
    // The path is the stored name with its backslash, not the slash form passed to Open.
    EXPECT_EQ(file.GetPath(), "dir\\b.bin");
    // 39, 40 and 41 straddle one 40-byte content round; 1 and 333 read far below and above it.
    for (std::size_t chunk : {1u, 7u, 39u, 40u, 41u, 333u}) {
        SCOPED_TRACE(chunk);
        ASSERT_EQ(file.Seek(0, SEEK_SET), 0);
        EXPECT_EQ(ReadRest(file, chunk), m_binary);
    }
    std::string piece(30, '\0');
    ASSERT_EQ(file.Seek(7, SEEK_SET), 0);
    ASSERT_EQ(file.Read(piece.data(), piece.size()), 30u);
    EXPECT_EQ(piece, m_binary.substr(7, 30));
    // Reading 30 bytes from position 7 leaves the position at 37.
    EXPECT_EQ(file.Tell(), 37);

    // SEEK_END counts from the entry's end, so 1000 - 5 gives 995. After the rest is read, -10
    // from 1000 gives 990.
    ASSERT_EQ(file.Seek(-5, SEEK_END), 0);
    EXPECT_EQ(ReadRest(file), m_binary.substr(995));
    ASSERT_EQ(file.Seek(-10, SEEK_CUR), 0);
    EXPECT_EQ(file.Tell(), 990);
}

TEST_P(PackVersionTest, RawModeReturnsStoredBytes)
{
    const std::string root = Path("root.pfs");
    MakePack(root, GetParam(), Entries());
    SetRootPackName(root);
    const std::string container = ReadFileBytes(root);

    CVelistoPackFile file;
    ASSERT_FALSE(file.Open("a.txt"));
    // The file info names the container, not the entry, and gives the entry's offset and size
    // inside that file.
    const auto& info = file.GetFileInfo();
    EXPECT_EQ(info.path, root);
    ASSERT_LE(info.offset + info.size, container.size());
    const std::string stored = container.substr(info.offset, info.size);

    file.SetRawMode(true);
    EXPECT_EQ(ReadRest(file), stored);
    // Raw bytes equal the plain text exactly when the version has no content key.
    EXPECT_EQ(stored == m_text, !pack_format::HasContentKey(GetParam()));
    file.SetRawMode(false);
    // Raw reading left the position at the end, so it is reset before the decoded content is read.
    ASSERT_EQ(file.Seek(0, SEEK_SET), 0);
    EXPECT_EQ(ReadRest(file), m_text);
}

TEST_P(PackVersionTest, DuplicateNamesServeLaterRecordOfVersionZeroElseFirst)
{
    const std::string root = Path("root.pfs");
    MakePack(root, GetParam(), {{"dup", "first"}, {"other", "x"}, {"dup", "second"}});
    SetRootPackName(root);
    // Version 0 serves the last record of a duplicated name, every other version the first.
    // Listing reports each name once either way.
    EXPECT_EQ(OpenAndRead("dup"), GetParam() == 0 ? "second" : "first");
    std::vector<std::string> names;
    CPackFile lister;
    ASSERT_FALSE(lister.ListPackEntries(root, names));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dup", "other"}));
}

TEST_P(PackVersionTest, PacksAppendedToAnExecutable)
{
    MakePacks({{Path("game_header.exe"), GetParam(), Entries(), "header"},
               {Path("game_tail.exe"), GetParam(), Entries(), "tail"}});
    for (const std::string form : {"header", "tail"}) {
        SCOPED_TRACE(form);
        // Caches are cleared so each form is loaded from its own executable.
        ClearPackCaches();
        SetRootPackName(Path("game_" + form + ".exe"));
        EXPECT_EQ(OpenAndRead("a.txt"), m_text);
        EXPECT_EQ(OpenAndRead("dir/b.bin"), m_binary);
    }
}

INSTANTIATE_TEST_SUITE_P(Versions, PackVersionTest, ::testing::Range(0, 10),
                         [](const ::testing::TestParamInfo<int>& info) { return "v" + std::to_string(info.param); });

// ---- patches, folder packs, aliases ----

TEST_F(PackFileTest, HigherPatchNumberWins)
{
    const std::string root = Path("R.pfs");
    // Different versions give every patch a content key of its own.
    MakePacks({{root, 9, {{"a", "a from R"}, {"b", "b from R"}, {"c", "c from R"}}},
               {root + ".002", 4, {{"b", "b from 002"}, {"c", "c from 002"}}},
               {root + ".010", 8, {{"c", "c from 010"}, {"d", "d from 010"}}}});
    SetRootPackName(root);

    // Each name comes from the highest-numbered file that holds it. c is in all three and comes
    // from .010, b comes from .002, a is only in the root pack, and d is only in .010.
    EXPECT_EQ(OpenAndRead("a"), "a from R");
    EXPECT_EQ(OpenAndRead("b"), "b from 002");
    EXPECT_EQ(OpenAndRead("c"), "c from 010");
    EXPECT_EQ(OpenAndRead("d"), "d from 010");
    CVelistoPackFile file;
    ASSERT_FALSE(file.Open("c"));
    // GetPackName reports the patch file that served the entry.
    EXPECT_EQ(file.GetPackName(), root + ".010");
    ASSERT_FALSE(file.Open("a"));
    EXPECT_EQ(file.GetPackName(), root);
}

TEST_F(PackFileTest, FolderPacksShortestPrefixFirstAndCachedBeforeLoaded)
{
    const std::string base = m_dir.string();
    MakePacks({{Path("voice/ch1.pfs"), 9, {{"a.ogg", "ch1.pfs a"}, {"c.ogg", "ch1.pfs c"}}},
               {Path("voice/ch1/d.ogg.pfs"), 1, {{"", "d.ogg.pfs whole"}}},
               {Path("bare"), 6, {{"x", "bare x"}}},
               {Path("bare.pfs"), 6, {{"x", "bare.pfs x"}}}});

    // The folder voice/ch1 maps to voice/ch1.pfs, whose entry names are relative to that folder.
    EXPECT_EQ(OpenAndRead(base + "/voice/ch1/a.ogg"), "ch1.pfs a");
    // A pack named after the file itself, holding one entry with an empty name, serves the whole
    // file.
    EXPECT_EQ(OpenAndRead(base + "/voice/ch1/d.ogg"), "d.ogg.pfs whole");
    // With both "bare" and "bare.pfs" present, the file without an extension is the one used.
    EXPECT_EQ(OpenAndRead(base + "/bare/x"), "bare x");

    // A shorter prefix appearing later loses to the pack already in memory ...
    MakePack(Path("voice.pfs"), 2, {{"ch1\\a.ogg", "voice.pfs a"}});
    EXPECT_EQ(OpenAndRead(base + "/voice/ch1/a.ogg"), "ch1.pfs a");
    // ... and wins once the packs are loaded afresh.
    ClearPackCaches();
    // The backslashed form of the same absolute path resolves the same way.
    EXPECT_EQ(OpenAndRead(base + "\\voice\\ch1\\a.ogg"), "voice.pfs a");
    // c.ogg is absent from voice.pfs, so the lookup falls through to the longer prefix, ch1.pfs.
    EXPECT_EQ(OpenAndRead(base + "/voice/ch1/c.ogg"), "ch1.pfs c");
}

TEST_F(PackFileTest, RootPackComesBeforeFolderPacks)
{
    const std::string root = Path("root.pfs");
    // The root pack holds an entry named by the full backslashed path, and it wins over voice.pfs.
    // b.ogg, absent from the root pack, comes from the folder pack.
    MakePacks({{root, 7, {{Backslashed(Path("voice/a.ogg")), "root a"}}},
               {Path("voice.pfs"), 7, {{"a.ogg", "voice a"}, {"b.ogg", "voice b"}}}});
    SetRootPackName(root);
    EXPECT_EQ(OpenAndRead(Path("voice/a.ogg")), "root a");
    EXPECT_EQ(OpenAndRead(Path("voice/b.ogg")), "voice b");
}

TEST_F(PackFileTest, AliasPaths)
{
    WriteFileBytes(m_dir / "snd" / "a.ogg", "loose a");
    SetPackAlias("voice", Path("snd"));
    struct Case {
        const char* name;
        const char* path;
        const char* expected;
    };
    // The alias is the text between the leading colon and the first slash or backslash. An empty
    // or unknown alias fails, and so does a missing file behind a known one.
    const Case cases[] = {
        {"slash", ":voice/a.ogg", "loose a"},
        {"backslash", ":voice\\a.ogg", "loose a"},
        {"unknown alias", ":nope/a.ogg", "<fail>"},
        {"empty alias", ":/a.ogg", "<fail>"},
        {"empty alias backslash", ":\\a.ogg", "<fail>"},
        {"lone colon", ":", "<fail>"},
        {"missing file", ":voice/b.ogg", "<fail>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OpenAndRead(c.path), c.expected);
    }

    CPackFile plain;
    // A plain CPackFile fails to open the same alias path that CVelistoPackFile reads.
    EXPECT_TRUE(plain.Open(":voice/a.ogg"));
    std::string folder;
    // GetPackAlias returns zero when the alias exists and fills in its folder.
    EXPECT_FALSE(GetPackAlias("voice", folder));
    EXPECT_EQ(folder, Path("snd"));
    // Setting an empty folder removes the alias; after that the lookup and opens through it fail.
    SetPackAlias("voice", "");
    EXPECT_TRUE(GetPackAlias("voice", folder));
    EXPECT_EQ(OpenAndRead(":voice/a.ogg"), "<fail>");
}

// The game and save folders a test sets, cleared when it ends.
struct CFoldersReset {
    CFoldersReset() = default;
    // Declared first in a test, its destructor still runs when an ASSERT returns early, so later
    // tests start with both settings and folders empty.
    ~CFoldersReset()
    {
        CDynamicVariables::GetInstance().SetString(settings::kGameDataPath, "");
        CDynamicVariables::GetInstance().SetString(settings::kSaveDataPath, "");
        SetGameFolder("");
        SetSaveFolderAlias("", "");
    }
};

// Players share save folders, so a folder pack there could hand the game files it never shipped (Lua
// trusts every pack entry with precompiled code): whether the save folder lies in the game folder or
// elsewhere under the game's own name for it, no pack there opens; its loose files still read.
TEST_F(PackFileTest, FolderPacksNeverOpenFromASaveFolder)
{
    const CFoldersReset reset;
    CDynamicVariables& settings = CDynamicVariables::GetInstance();
    settings.SetString(settings::kGameDataPath, m_dir.string());
    SetGameFolder(m_dir.string());
    MakePacks({{Path("voice.pfs"), 6, {{"a.ogg", "game pack a"}}}});
    struct Case {
        const char* name;
        const char* path;
        const char* expected;
    };
    // Paths are relative to the game folder. The failing cases cover a pack named after the file,
    // one named after its folder with or without an extension, and a game-folder pack that is a
    // link into the save folder.
    const Case cases[] = {
        {"a pack of one entry named after the file", "save/x.lua", "<fail>"},
        {"a pack named after its folder", "save/sub/x.lua", "<fail>"},
        {"a pack without extension named after its folder", "save/bare/x.lua", "<fail>"},
        {"a pack in the game folder linked into the save folder", "linked/x.lua", "<fail>"},
        {"a loose file", "save/loose.txt", "loose"},
        {"a pack of the game folder", "voice/a.ogg", "game pack a"},
    };
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "save folder elsewhere" : "save folder in the game folder");
        ClearPackCaches();
        const std::filesystem::path saves = elsewhere ? m_dir / "elsewhere" : m_dir / "save";
        settings.SetString(settings::kSaveDataPath, saves.string());
        // Only the outside layout needs the "save" alias; inside, "save/..." already lies in the
        // game folder.
        SetSaveFolderAlias(elsewhere ? "save" : "", elsewhere ? saves.string() : "");
        MakePacks({{(saves / "x.lua.pfs").string(), 6, {{"", "shared x"}}},
                   {(saves / "sub.pfs").string(), 6, {{"x.lua", "shared sub x"}}},
                   {(saves / "bare").string(), 6, {{"x.lua", "shared bare x"}}},
                   {(saves / "real.pfs").string(), 6, {{"x.lua", "shared linked x"}}}});
        WriteFileBytes(saves / "loose.txt", "loose");
        // create_symlink fails when the link already exists, so the previous round's link is
        // removed first; remove does nothing when there is none.
        std::filesystem::remove(m_dir / "linked.pfs");
        // linked.pfs sits in the game folder but points at a pack in the save folder. Its refusal
        // shows that the check goes by the link's target, not by where the link sits.
        std::filesystem::create_symlink(saves / "real.pfs", m_dir / "linked.pfs");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            EXPECT_EQ(OpenAndRead(c.path), c.expected);
        }
    }
}

// Opens path with a fresh file object: the whole content, or why nothing opened.
std::string OpenOrRefusal(const std::string& path)
{
    CVelistoPackFile file;
    // A refused open is reported with the text from GetRefusal, so a test can tell which check
    // stopped it.
    if (file.Open(path)) return "<refused: " + file.GetRefusal() + ">";
    return ReadRest(file);
}

// A pack the game copies into its save folder, as [file] copy does, is its own while the file is the one it
// wrote; the record of that lies in the installation's own folder, which a shared save folder does not bring.
TEST_F(PackFileTest, PacksTheGameInstalledInASaveFolderOpenWhileTheyAreTheFilesItWrote)
{
    const CFoldersReset reset;
    test::CTempDir home;
    test::CTempDir otherHome;
    test::CTempDir dataFolder;
    // The install record is kept under the configuration home. Pointing XDG_CONFIG_HOME at a
    // temporary folder, and later at another one, gives separate records per home.
    test::CScopedEnv config("XDG_CONFIG_HOME", home.Path().string());
    CDynamicVariables& settings = CDynamicVariables::GetInstance();
    settings.SetString(settings::kGameDataPath, m_dir.string());
    SetGameFolder(m_dir.string());
    MakePack(Path("inst.pfs"), 6, {{"x.lua", "installed x"}});
    const std::string packBytes = ReadFileBytes(m_dir / "inst.pfs");
    constexpr const char* kEntry = "save/inst/x.lua";
    constexpr const char* kChanged = "changed since the game installed it there";
    constexpr const char* kNotInstalled = "the game did not install it there";
    // Matches a refusal whose text contains the given reason.
    const auto refused = [](const char* reason) {
        return ::testing::AllOf(::testing::StartsWith("<refused: "), ::testing::HasSubstr(reason));
    };
    for (const bool elsewhere : {false, true}) {
        SCOPED_TRACE(elsewhere ? "save folder elsewhere" : "save folder in the game folder");
        const std::filesystem::path saves = elsewhere ? dataFolder.Path() / "save" : m_dir / "save";
        std::filesystem::create_directories(saves);
        settings.SetString(settings::kSaveDataPath, saves.string());
        SetSaveFolderAlias(elsewhere ? "save" : "", elsewhere ? saves.string() : "");
        std::string installed;
        // Resolves where "inst.pfs" lies in the save folder; zero means success.
        ASSERT_FALSE(CSaveFolder::Saves().Resolve("inst.pfs", ENCODING_UTF8, installed));
        // InstallCopy copies the game's own pack to that place and records it. An empty
        // recordError means the record was written.
        const auto install = [&] {
            CFile source;
            ASSERT_FALSE(source.Open(Path("inst.pfs")));
            std::string error;
            bool installs = false;
            std::string recordError;
            ASSERT_FALSE(CSaveFolder::Saves().InstallCopy(source, installed, error, installs, recordError)) << error;
            ASSERT_EQ("", recordError);
        };
        // Each afresh open drops the caches first, so the pack is loaded and checked again.
        const auto afresh = [](const char* path) {
            ClearPackCaches();
            return OpenOrRefusal(path);
        };

        // The same bytes planted by someone else, and the game's own copy.
        WriteFileBytes(saves / "planted.pfs", packBytes);
        // Identical bytes are not enough; only a copy the game recorded opens.
        EXPECT_THAT(afresh("save/planted/x.lua"), refused(kNotInstalled));
        install();
        EXPECT_EQ("installed x", afresh(kEntry));

        // Written into since, while the pack is loaded and after: appended to.
        std::ofstream(installed, std::ios::binary | std::ios::app) << '!';
        EXPECT_THAT(OpenOrRefusal(kEntry), refused(kChanged)) << "the loaded pack checks its file at each entry";
        EXPECT_THAT(afresh(kEntry), refused(kChanged));

        // Replaced by an identical file renamed over it.
        install();
        EXPECT_EQ("installed x", afresh(kEntry));
        WriteFileBytes(saves / "inst.pfs.new", packBytes);
        // The bytes are the same, but the renamed file replaces the recorded one, so it counts as
        // changed. Content alone does not satisfy the record.
        std::filesystem::rename(saves / "inst.pfs.new", installed);
        EXPECT_THAT(afresh(kEntry), refused(kChanged));

        // A refused pack stays refused, with its reason, until the caches are emptied, even once the game
        // installed it.
        install();
        // The cached refusal covers every entry of that pack, as other.lua shows, until the caches
        // are cleared.
        EXPECT_THAT(OpenOrRefusal(kEntry), ::testing::StartsWith("<refused: "));
        EXPECT_THAT(OpenOrRefusal("save/inst/other.lua"), refused(kChanged));
        EXPECT_EQ("installed x", afresh(kEntry));

        // The save folder carried to another home, where nothing was installed; back home it is the game's.
        {
            test::CScopedEnv otherConfig("XDG_CONFIG_HOME", otherHome.Path().string());
            // Under the other home no record exists, so the same file is reported as not
            // installed.
            EXPECT_THAT(afresh(kEntry), refused(kNotInstalled));
        }
        EXPECT_EQ("installed x", afresh(kEntry));

        // The game's deletion ends the record, and the same bytes put there again are anyone's.
        std::filesystem::remove(installed);
        std::string error;
        EXPECT_FALSE(ForgetInstalledFile(installed, error)) << error;
        WriteFileBytes(installed, packBytes);
        EXPECT_THAT(afresh(kEntry), refused(kNotInstalled));
    }
}

// ---- caches and loose files ----

TEST_F(PackFileTest, MissCacheHoldsBackFolderPacksUntilCleared)
{
    const std::string missing = Path("a/b.txt");
    EXPECT_EQ(OpenAndRead(missing), "<fail>");
    // Loose files are always looked up afresh.
    WriteFileBytes(m_dir / "a" / "b.txt", "loose b");
    EXPECT_EQ(OpenAndRead(missing), "loose b");

    EXPECT_EQ(OpenAndRead(Path("a/c.txt")), "<fail>");
    MakePack(Path("a.pfs"), 6, {{"c.txt", "packed c"}});
    // The new pack stays unseen because the earlier miss for a/c.txt is cached; it opens only
    // after the caches are cleared.
    EXPECT_EQ(OpenAndRead(Path("a/c.txt")), "<fail>");
    ClearPackCaches();
    EXPECT_EQ(OpenAndRead(Path("a/c.txt")), "packed c");

    // So is the root pack, which a failed load never caches.
    EXPECT_EQ(OpenAndRead("x\\y.txt"), "<fail>");
    const std::string root = Path("late_root.pfs");
    MakePack(root, 3, {{"x\\y.txt", "root y"}});
    SetRootPackName(root);
    // The root pack set after the failure is found without clearing, and a slash lookup reaches
    // its backslashed entry.
    EXPECT_EQ(OpenAndRead("x/y.txt"), "root y");
}

TEST_F(PackFileTest, OpenFilesOutliveClearedCaches)
{
    const std::string root = Path("root.pfs");
    const std::string data = PatternBytes(300, 3);
    MakePack(root, 9, {{"a", data}});
    SetRootPackName(root);
    CVelistoPackFile file;
    ASSERT_FALSE(file.Open("a"));
    ClearPackCaches();
    // The open file keeps reading after the caches drop its pack, so it holds what it needs to
    // read on its own.
    EXPECT_EQ(ReadRest(file), data);
}

TEST_F(PackFileTest, LooseFileWinsOverPacks)
{
    const std::string root = Path("root.pfs");
    const std::string path = Path("dir/a.txt");
    MakePack(root, 5, {{Backslashed(path), "packed"}});
    SetRootPackName(root);
    EXPECT_EQ(OpenAndRead(path), "packed");
    EXPECT_EQ(OpenAndRead(Backslashed(path)), "packed");

    WriteFileBytes(path, "loose");
    // Once a loose file exists at the entry's path, both separator forms open it. It reports no
    // pack name and the loose file's own 5-byte size.
    for (const std::string& form : {path, Backslashed(path)}) {
        CVelistoPackFile file;
        ASSERT_FALSE(file.Open(form));
        EXPECT_EQ(file.GetPackName(), "");
        EXPECT_EQ(file.GetSize(), 5);
        EXPECT_EQ(ReadRest(file), "loose");
    }
}

TEST_F(PackFileTest, LooseFilesMatchCaseInsensitively)
{
    WriteFileBytes(m_dir / "Data" / "Image.PNG", "image");
    WriteFileBytes(m_dir / "Data" / "x.txt", "lower");
    WriteFileBytes(m_dir / "Data" / "X.txt", "upper");
    // Folder and file names match regardless of case.
    EXPECT_EQ(OpenAndRead(Path("data\\IMAGE.png")), "image");
    // Where x.txt and X.txt both exist, the exact-case name is chosen, so each form reaches its
    // own file.
    EXPECT_EQ(OpenAndRead(Path("DATA/x.txt")), "lower");
    EXPECT_EQ(OpenAndRead(Path("Data/X.txt")), "upper");
    // A folder never opens as a file.
    EXPECT_EQ(OpenAndRead(Path("Data")), "<fail>");
}

// Each prefix of a path is a folder pack to try, so a name with thousands of components (from a
// script or a save slot) held the main thread for minutes; past the limit nothing opens.
TEST_F(PackFileTest, PathsWithTooManyComponentsNeverOpen)
{
    const std::string pack = Backslashed(Path("a"));
    // base counts the separators in the pack's path.
    const auto base = static_cast<std::size_t>(std::count(pack.begin(), pack.end(), '\\'));
    // This keeps kMaxPathComponents - base above 2, so the at-limit entry has at least two "e"
    // folders.
    ASSERT_LT(base + 2, platform::kMaxPathComponents);
    auto entry = [](std::size_t components, const std::string& last) {
        std::string name;
        // Builds components - 1 folders named "e", then the last name; for example, entry(3, "at")
        // gives "e\e\at".
        for (std::size_t i = 1; i < components; ++i) name += "e\\";
        return name + last;
    };
    // With one more separator before the entry, the at-limit path holds base + 1 +
    // (kMaxPathComponents - base - 1) = kMaxPathComponents separators, and the past-limit path
    // holds one more.
    const std::string atLimit = entry(platform::kMaxPathComponents - base, "at");
    const std::string pastLimit = entry(platform::kMaxPathComponents - base + 1, "past");
    MakePack(Path("a.pfs"), 6, {{atLimit, "packed at limit"}, {pastLimit, "packed past limit"}});
    WriteFileBytes(m_dir / "a" / "loose.txt", "loose");

    struct Case {
        const char* name;
        std::string path;
        std::string content;
    };
    const Case cases[] = {
        {"folder pack entry at the limit", pack + "\\" + atLimit, "packed at limit"},
        {"folder pack entry past the limit", pack + "\\" + pastLimit, "<fail>"},
        {"thousands of components, nothing there", pack + "\\" + entry(2000, "x"), "<fail>"},
        {"a short path still opens", pack + "\\loose.txt", "loose"},
    };
    for (const Case& c : cases) EXPECT_EQ(OpenAndRead(c.path), c.content) << c.name;
}

// ---- windows, clones, keys ----

TEST_F(PackFileTest, ReadsOutsideTheWindowReturnNothing)
{
    const std::string root = Path("root.pfs");
    MakePack(root, 0, {{"a", std::string(20, 'a')}, {"b", std::string(30, 'b')}});
    SetRootPackName(root);
    CVelistoPackFile file;
    ASSERT_FALSE(file.Open("b"));
    char buffer[64];

    // A seek before the start succeeds but leaves no valid position, and reads return nothing.
    ASSERT_EQ(file.Seek(-5, SEEK_SET), 0);
    EXPECT_EQ(file.Tell(), -1);
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    ASSERT_EQ(file.Seek(0, 3), 0); // a container position, before the window
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    // A position one past the end reads nothing either.
    ASSERT_EQ(file.Seek(1, SEEK_END), 0);
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);

    ASSERT_EQ(file.Seek(28, SEEK_SET), 0);
    EXPECT_EQ(file.Seek(5, SEEK_CUR), 0); // would leave the window: stays
    EXPECT_EQ(file.Tell(), 28);
    // From position 28 only 2 of the entry's 30 bytes remain.
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 2u);
    // -30 from 30 lands exactly on 0, the window's start, so this seek is allowed.
    EXPECT_EQ(file.Seek(-30, SEEK_CUR), 0);
    EXPECT_EQ(file.Tell(), 0);

    file.Close();
    EXPECT_EQ(file.Read(buffer, sizeof buffer), 0u);
    EXPECT_EQ(file.Tell(), -1);
    // After Close, SEEK_SET fails with -1 while SEEK_CUR still returns 0, and the size reads as 0.
    EXPECT_EQ(file.Seek(0, SEEK_SET), -1);
    EXPECT_EQ(file.Seek(0, SEEK_CUR), 0);
    EXPECT_EQ(file.GetSize(), 0);
}

TEST_F(PackFileTest, CloneReadsThroughAHandleOfItsOwn)
{
    const std::string root = Path("root.pfs");
    const std::string data = PatternBytes(200, 4);
    MakePack(root, 9, {{"a", data}});
    SetRootPackName(root);
    WriteFileBytes(m_dir / "loose.bin", data);

    for (const std::string& path : {std::string("a"), Path("loose.bin")}) {
        SCOPED_TRACE(path);
        CVelistoPackFile file;
        ASSERT_FALSE(file.Open(path));
        std::string head(10, '\0');
        ASSERT_EQ(file.Read(head.data(), head.size()), 10u);
        // The clone starts at the original's position, after the first 10 bytes. Reading the clone
        // leaves the original where it was.
        std::shared_ptr<CFile> clone = file.Clone(true);
        ASSERT_TRUE(std::dynamic_pointer_cast<CVelistoPackFile>(clone));
        EXPECT_EQ(clone->GetPath(), file.GetPath());
        EXPECT_EQ(clone->GetSize(), 200);
        EXPECT_EQ(ReadRest(*clone), data.substr(10));
        EXPECT_EQ(ReadRest(file), data.substr(10));
        // Dropping the clone leaves the original readable and seekable.
        clone.reset();
        ASSERT_EQ(file.Seek(3, SEEK_SET), 0);
        EXPECT_EQ(ReadRest(file), data.substr(3));
    }
    CVelistoPackFile closed;
    // Cloning a closed object gives a closed clone that can still open entries by itself.
    auto fresh = closed.Clone(true);
    EXPECT_EQ(fresh->Tell(), -1);
    EXPECT_FALSE(fresh->Open("a"));
}

TEST_F(PackFileTest, IndexKeyIsASetting)
{
    // A key different from the fixture's saved one; the index of each packed version is written
    // with it.
    const TPackKey other = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
    const int versions[] = {3, 5, 7, 9};
    std::vector<PackRecipe> recipes;
    for (int version : versions) {
        recipes.push_back(
            {Path("v" + std::to_string(version) + ".pfs"), version, {{"a", "secret"}}, "", pack_test::KeyHex(other)});
    }
    MakePacks(recipes);
    for (int version : versions) {
        SCOPED_TRACE(version);
        SetPackIndexKey(m_savedKey);
        // Caches are cleared after each key change so the pack is loaded again under the new key.
        ClearPackCaches();
        SetRootPackName(Path("v" + std::to_string(version) + ".pfs"));
        // With the saved key the index does not decode, and nothing opens.
        EXPECT_EQ(OpenAndRead("a"), "<fail>");
        SetPackIndexKey(other);
        ClearPackCaches();
        EXPECT_EQ(OpenAndRead("a"), "secret");
    }
}

TEST_F(PackFileTest, ConcurrentOpensAndClears)
{
    const std::string root = Path("root.pfs");
    const std::string a = PatternBytes(5000, 5);
    const std::string b = PatternBytes(3000, 6);
    MakePacks({{root, 9, {{"a", a}}}, {Path("f.pfs"), 5, {{"b", b}}}});
    SetRootPackName(root);
    std::atomic<int> wrong{0};
    // Both threads open root-pack, folder-pack and alias entries. One also clears the caches at i
    // = 0, 40, 80, 120 and 160, and both keep setting the alias while the other reads through it.
    auto worker = [&](bool clears) {
        for (int i = 0; i < 200; ++i) {
            if (OpenAndRead("a") != a) ++wrong;
            if (OpenAndRead(Path("f/b")) != b) ++wrong;
            if (OpenAndRead(":alias/b") != b) ++wrong;
            if (clears && i % 40 == 0) ClearPackCaches();
            SetPackAlias("alias", Path("f"));
        }
    };
    SetPackAlias("alias", Path("f"));
    std::thread other(worker, true);
    worker(false);
    other.join();
    RemovePackAlias("alias");
    // Any wrong or failed read is counted, and none is allowed.
    EXPECT_EQ(wrong.load(), 0);
}

// ---- large entries, read in any mix of sizes ----

// Entries longer than the object's read buffer and than one direct read, in a pack with and one
// without content key.
class PackReadTest : public pack_test::PackFixture {
protected:
    void SetUp() override
    {
        PackFixture::SetUp();
        const std::vector<PackEntry> entries = {{"mid", m_mid}, {"big", m_big}};
        MakePacks({{Path("keyed.pfs"), 9, entries}, {Path("plain.pfs"), 6, entries}});
    }

    // Member initializers run at construction, before SetUp builds both packs from these contents.
    const std::string m_mid = PatternBytes(100000, 11);
    const std::string m_big = PatternBytes(2 * 1024 * 1024 + 123, 12);
};

TEST_F(PackReadTest, AnyMixOfReadsAndSeeksYieldsTheEntryBytes)
{
    // A step seeks to at (when not negative), then reads n bytes.
    struct Step {
        std::int64_t at;
        std::size_t n;
    };
    struct Case {
        const char* name;
        const char* entry;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"whole big entry at once", "big", {{0, 3 * 1024 * 1024}}},
        {"big entry from an odd offset", "big", {{7, 2 * 1024 * 1024}}},
        {"small reads across buffer refills", "mid", {{0, 1000}, {-1, 1000}, {32760, 16}, {-1, 40000}, {-1, 5}}},
        {"small and large reads alternate", "mid", {{3, 7}, {-1, 40000}, {-1, 13}, {-1, 32767}, {-1, 32768}, {-1, 1}}},
        {"back into what was just read", "mid", {{50000, 100}, {50010, 50}, {49990, 30}, {50099, 2}}},
        {"a large read starting inside the buffer", "mid", {{0, 10}, {-1, 90000}}},
        {"the last bytes", "big", {{static_cast<std::int64_t>(2 * 1024 * 1024 + 100), 100}}},
    };
    for (const std::string pack : {"keyed", "plain"}) {
        // The caches are cleared so the switch of root pack loads the other file.
        ClearPackCaches();
        SetRootPackName(Path(pack + ".pfs"));
        for (const Case& c : cases) {
            SCOPED_TRACE(pack + ": " + c.name);
            const std::string& data = std::string(c.entry) == "big" ? m_big : m_mid;
            CVelistoPackFile file;
            ASSERT_FALSE(file.Open(c.entry));
            std::int64_t position = 0;
            for (const Step& step : c.steps) {
                // A negative at reads on from where the previous step ended.
                if (step.at >= 0) {
                    ASSERT_EQ(file.Seek(step.at, SEEK_SET), 0);
                    position = step.at;
                }
                std::string out(step.n, '\0');
                const std::size_t got = file.Read(out.data(), out.size());
                // substr stops at the entry's end, so a request past it expects a short count. For
                // example, 100 bytes at 2 MiB + 100 leave only 23, and 3 MiB from 0 yields the
                // entry's 2 MiB + 123.
                const std::string expected = data.substr(static_cast<std::size_t>(position), step.n);
                ASSERT_EQ(got, expected.size()) << "at " << position;
                // Only the bytes actually returned are compared.
                ASSERT_TRUE(out.compare(0, got, expected) == 0) << "at " << position;
                position += static_cast<std::int64_t>(got);
                ASSERT_EQ(file.Tell(), position);
            }
        }
    }
}

TEST_F(PackReadTest, OneObjectMovingBetweenPacksNeverServesOldBytes)
{
    // Both packs hold "mid" at nearly the same offset, so the bytes read ahead from one would
    // cover the other's window.
    SetRootPackName(Path("keyed.pfs"));
    CVelistoPackFile file;
    std::string out(100, '\0');
    // The one object alternates between keyed.pfs as the root pack and plain.pfs as a folder pack,
    // reopening each time without being destroyed.
    for (const std::string& path : {std::string("mid"), Path("plain/mid"), std::string("mid"), Path("plain/mid")}) {
        SCOPED_TRACE(path);
        ASSERT_FALSE(file.Open(path));
        ASSERT_EQ(file.Read(out.data(), out.size()), out.size());
        EXPECT_EQ(out, m_mid.substr(0, out.size()));
    }
}

TEST_F(PackReadTest, PackCutShortAfterLoadingReadsWhatRemains)
{
    const std::string pack = Path("keyed.pfs");
    SetRootPackName(pack);
    CVelistoPackFile file;
    ASSERT_FALSE(file.Open("mid"));
    // The container is cut 40000 bytes into mid's window while the entry is open.
    const std::uint64_t cut = file.GetFileInfo().offset + 40000;
    std::filesystem::resize_file(pack, cut);

    std::string out(m_mid.size(), '\0');
    const std::size_t got = file.Read(out.data(), out.size());
    // The read returns what remains, 40000 bytes, and the next read returns nothing.
    EXPECT_EQ(got, 40000u);
    EXPECT_TRUE(out.compare(0, got, m_mid, 0, got) == 0);
    EXPECT_EQ(file.Read(out.data(), 10), 0u);
    ASSERT_EQ(file.Seek(39990, SEEK_SET), 0);
    // From 39990, only 10 bytes remain before the cut.
    EXPECT_EQ(file.Read(out.data(), 100), 10u);
    EXPECT_EQ(out.substr(0, 10), m_mid.substr(39990, 10));
}

TEST_F(PackReadTest, ReplacedPackServesTheLoadedIndexUntilCachesClear)
{
    const std::string pack = Path("keyed.pfs");
    SetRootPackName(pack);
    CVelistoPackFile before;
    ASSERT_FALSE(before.Open("mid"));
    // Another maker's pack over the same name: other offsets, other content key.
    MakePack(Path("next.pfs"), 5, {{"pad", PatternBytes(777, 13)}, {"mid", "replaced"}});
    // The rename puts a different file under the pack's name while the old pack stays loaded.
    std::filesystem::rename(Path("next.pfs"), pack);

    // Index and bytes stay those of the pack that was loaded, never a mix of the two files.
    EXPECT_EQ(ReadRest(before), m_mid);
    // A new open also goes through the cached index and gets the old content.
    EXPECT_EQ(OpenAndRead("mid"), m_mid);
    ClearPackCaches();
    // Only once the caches are cleared is the new file loaded.
    EXPECT_EQ(OpenAndRead("mid"), "replaced");
}

std::size_t OpenDescriptorCount()
{
    // Counts the entries of /proc/self/fd, which lists this process's open descriptors on Linux.
    // The iterator's own descriptor appears in both counts alike.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator()));
}

TEST_F(PackFileTest, PacksReleaseTheirFilesWithTheCaches)
{
    const std::string root = Path("R.pfs");
    MakePacks({{root, 9, {{"a", "a from R"}}},
               {root + ".001", 4, {{"b", "b from 001"}}},
               {Path("voice.pfs"), 8, {{"c", "c from voice"}}}});
    // Measured before anything has opened the packs.
    const std::size_t before = OpenDescriptorCount();
    SetRootPackName(root);
    {
        CVelistoPackFile a, b, c;
        ASSERT_FALSE(a.Open("a"));
        ASSERT_FALSE(b.Open("b"));
        ASSERT_FALSE(c.Open(Path("voice/c")));
        std::shared_ptr<CFile> clone = c.Clone(true);
        // The caches are dropped while files and a clone are still open, and these keep reading.
        ClearPackCaches();
        EXPECT_EQ(ReadRest(*clone), "c from voice");
        EXPECT_EQ(ReadRest(b), "b from 001");
    }
    // Once every file and clone is gone, every descriptor the packs opened is closed again.
    EXPECT_EQ(OpenDescriptorCount(), before);
}

} // namespace
} // namespace velisto
