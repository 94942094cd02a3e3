// The [file] tag: copies of game files into the save folder, deletes inside it, and the pack caches. Names
// are the game folder's, so a file written is read back by the name it was written under.
#include "script/interpreter_fixture.h"

#include <initializer_list>
#include <random>
#include <sstream>
#include <utility>

#include "framework/file.h"
#include "framework/pack_file.h"
#include "support/golden_image.h"

namespace velisto::test {
namespace {

using Attributes = std::initializer_list<std::pair<const char*, std::string>>;

// The report text the copy table expects when a source cannot be found.
constexpr const char* kSourceMissing = "ファイルが見つかりません。";

// A seeded mt19937 gives the same bytes for a seed on every run; each char takes the low byte of a
// 32-bit draw.
std::string RandomBytes(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Points the save-data setting at save/ inside the temporary game folder, gives make_pack.py a
// src/ folder, and aims the root pack at a root.pfs in the same place; TearDown puts the default
// pack name back and drops the "extra" alias.
class FileTagTest : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        std::filesystem::create_directories(m_dir.Path() / "save");
        std::filesystem::create_directories(m_dir.Path() / "src");
        CDynamicVariables::GetInstance().SetString(settings::kSaveDataPath, (m_dir.Path() / "save").string());
        // Pack indexes outlive a single open, so clearing them here and in TearDown keeps one
        // test's root.pfs from being seen by another.
        ClearPackCaches();
        SetRootPackName(m_dir / "root.pfs");
    }

    void TearDown() override
    {
        ClearPackCaches();
        SetRootPackName("root.pfs");
        RemovePackAlias("extra");
        InterpreterTest::TearDown();
    }

    // Packs the files of src/ under the given names into root.pfs.
    void MakeRootPack(std::initializer_list<const char*> names)
    {
        // Each entry is "name=@path", packing the content of src/name under name in a version 6
        // pack.
        std::string command = VELISTO_PYTHON " " +
            Quote(std::string(VELISTO_SOURCE_DIR) + "/tests/tools/make_pack.py") + " " + Quote(m_dir / "root.pfs") +
            " --version 6";
        for (const char* name : names)
            command += " " + Quote(std::string(name) + "=@" + (m_dir / (std::string("src/") + name)));
        // "echo made" runs only if the generator succeeded, so finding "made" in the output stands
        // for its exit status.
        ASSERT_NE(std::string::npos, RunCommand(command + " && echo made").find("made")) << command;
    }

    // The reports the block logged: its lines but the dispatch trace, which ends with the block's text.
    std::string File(const std::string& command, Attributes attributes = {})
    {
        // Dispatches a [file] block built in code, with no script around it; measuring the log
        // first keeps earlier cases' lines out of the result.
        const std::size_t before = Log().size();
        CScriptBlock block("file", "command", command);
        for (const auto& [key, value] : attributes) block.SetParameter(key, value);
        m_core->DispatchTag(block, false);
        std::istringstream lines(Log().substr(before));
        std::string reports;
        for (std::string line; std::getline(lines, line);)
            if (line.empty() || line.back() != ']') reports += line + "\n";
        return reports;
    }

    // Both look under save/ in the game folder, not at the configured save path, which the
    // read-back test moves elsewhere.
    bool Saved(const std::string& name) { return std::filesystem::exists(m_dir.Path() / "save" / name); }
    std::string SavedBytes(const std::string& name) { return ReadFileBytes(m_dir / ("save/" + name)); }
};

// Each row names what copy must write, where, and which report it must log; refused rows must
// leave the destination untouched or absent.
TEST_F(FileTagTest, CopyWritesTheWholeSourceIntoTheSaveFolderOrNothing)
{
    // 2u << 20 is 2,097,152 bytes; the second source is three bytes longer, so its last piece is
    // short.
    const std::string twoChunks = RandomBytes(2u << 20, 1);
    const std::string pastTwoChunks = RandomBytes((2u << 20) + 3, 2);
    Write("big.bin", twoChunks);
    Write("odd.bin", pastTwoChunks);
    Write("empty.bin", "");
    Write("save/self.dat", "mine");
    Write("save/blocker", "a file where a folder would go");
    Write("src/packed.txt", "only in the pack");
    MakeRootPack({"packed.txt"});
    std::filesystem::create_directories(m_dir.Path() / "aliased");
    Write("aliased/a.txt", "through an alias");
    SetPackAlias("extra", (m_dir.Path() / "aliased").string());
    Boot("[stop]\n");
    Write("save/kept.dat", "old content");
    struct Case {
        const char* name;
        Attributes attributes;
        const char* savedName; // where the content goes; nullptr: nothing may appear
        std::string content;   // what it holds afterwards
        const char* error;     // nullptr: no line
    };
    // Accepted: plain, packed and aliased sources, new nested folders and replacing a file.
    // Refused: destinations outside save/, through an alias, onto the source itself, or below a
    // plain file.
    const Case cases[] = {
        {"exactly two chunks", {{"src", "big.bin"}, {"dst", "save/big.bin"}}, "big.bin", twoChunks, nullptr},
        {"a short last chunk", {{"src", "odd.bin"}, {"dst", "save/odd.bin"}}, "odd.bin", pastTwoChunks, nullptr},
        {"an empty file", {{"src", "empty.bin"}, {"dst", "save/empty.bin"}}, "empty.bin", "", nullptr},
        {"missing folders are made",
         {{"src", "empty.bin"}, {"dst", "save/deep/er/e.bin"}},
         "deep/er/e.bin",
         "",
         nullptr},
        {"plain content out of a pack",
         {{"src", "packed.txt"}, {"dst", "save/p.txt"}},
         "p.txt",
         "only in the pack",
         nullptr},
        {"an alias path", {{"src", ":extra/a.txt"}, {"dst", "save/a.txt"}}, "a.txt", "through an alias", nullptr},
        {"replaces an old file", {{"src", "empty.bin"}, {"dst", "save/kept.dat"}}, "kept.dat", "", nullptr},
        {"missing source", {{"src", "none.bin"}, {"dst", "save/none.bin"}}, nullptr, "", kSourceMissing},
        {"in the game folder, outside the save folder",
         {{"src", "big.bin"}, {"dst", "out.bin"}},
         nullptr,
         "",
         kCannotWrite},
        {"up out of the game folder", {{"src", "big.bin"}, {"dst", "../out.bin"}}, nullptr, "", kCannotWrite},
        {"absolute destination", {{"src", "big.bin"}, {"dst", m_dir / "abs.bin"}}, nullptr, "", kCannotWrite},
        {"alias destination", {{"src", "big.bin"}, {"dst", ":extra/b.txt"}}, nullptr, "", kCannotWrite},
        {"onto its own source", {{"src", "save/self.dat"}, {"dst", "save/self.dat"}}, "self.dat", "mine", kCannotWrite},
        {"a folder that cannot be made",
         {{"src", "big.bin"}, {"dst", "save/blocker/x.bin"}},
         nullptr,
         "",
         kCannotWrite},
    };
    // An error row must log its message; every other row must log nothing at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string reports = File("copy", c.attributes);
        if (c.error) {
            EXPECT_NE(std::string::npos, reports.find(c.error)) << reports;
        } else {
            EXPECT_EQ("", reports);
        }
        if (c.savedName) {
            EXPECT_EQ(c.content, SavedBytes(c.savedName));
        }
    }
    // The refused rows must not have created anything at their destinations, nor turned blocker
    // into a folder.
    EXPECT_FALSE(Saved("none.bin")) << "a missing source creates no destination";
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "out.bin"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "abs.bin"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "aliased/b.txt"));
    EXPECT_EQ("a file where a folder would go", SavedBytes("blocker"));
    // No entry under save/ may keep "tmp" in its name, whether its copy succeeded or failed.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(m_dir.Path() / "save"))
        EXPECT_EQ(std::string::npos, entry.path().filename().string().find("tmp")) << "no temporary is left behind";

    // Loose files are found under the game folder, not the working folder: so is the source compared.
    const std::filesystem::path working = std::filesystem::current_path();
    std::filesystem::create_directories(m_dir.Path() / "elsewhere");
    std::filesystem::current_path(m_dir.Path() / "elsewhere");
    SetGameFolder(m_dir.Path().string());
    // The working folder is restored straight after the one call that needs it.
    const std::string reports = File("copy", {{"src", "save/self.dat"}, {"dst", "save/self.dat"}});
    std::filesystem::current_path(working);
    EXPECT_NE(std::string::npos, reports.find(kCannotWrite)) << reports;
}

// A missing target and a folder give no report and the folder stays; targets outside save/ are
// reported and left alone.
TEST_F(FileTagTest, DeleteRemovesOnlyFilesInsideTheSaveFolder)
{
    Boot("[stop]\n");
    Write("save/old.dat", "x");
    Write("game.dat", "x");
    std::filesystem::create_directories(m_dir.Path() / "save/folder");
    struct Case {
        const char* name;
        const char* target;
        bool logged;
    };
    const Case cases[] = {
        {"a saved file", "save/old.dat", false},
        {"a file that is not there", "save/never.dat", false},
        {"a folder stays", "save/folder", false},
        {"in the game folder, outside the save folder", "game.dat", true},
        {"up out of the save folder", "save/../game.dat", true},
        {"absolute", "/etc/hostname", true},
    };
    for (const Case& c : cases) {
        const std::string reports = File("delete", {{"target", c.target}});
        EXPECT_EQ(c.logged, !reports.empty()) << c.name << "\n" << reports;
    }
    EXPECT_FALSE(Saved("old.dat"));
    EXPECT_TRUE(Saved("folder"));
    EXPECT_TRUE(std::filesystem::exists(m_dir.Path() / "game.dat"));
}

// A file a script writes under the game's name for its save folder is found by that name: through
// file_exists, [call], an image and isFileExists; with the save folder in the game folder, with it in the
// data folder, where the game's SAVEPATH name leads, and with it elsewhere through a link of that name.
TEST_F(FileTagTest, FilesWrittenAreReadBackByTheNameTheyWereWrittenUnder)
{
    // The same script writes three files into the save folder and reads each back by its save/
    // name, through file_exists with and without save=1, [call], an image layer and the Lua
    // isFileExists call.
    Write("a.txt", "text");
    Write("sub.iet", "[var name=called data=1]\n[return]\n");
    WritePngImage(m_dir / "pic.png", 4, 4, ISurface::PIXEL_BITS_BGRX32, [](int, int) { return 0xFF00FF00u; });
    const std::string script = "[lua]\nfunction check(obj) luaFound = obj:isFileExists('save/b.txt') end\n[/lua]\n"
                               "[file command=copy src=a.txt dst=save/b.txt]\n"
                               "[file command=copy src=sub.iet dst=save/sub.iet]\n"
                               "[file command=copy src=pic.png dst=save/pic.png]\n"
                               "[var name=found system=file_exists file=save/b.txt]\n"
                               "[var name=foundInSaves system=file_exists file=b.txt save=1]\n"
                               "[call file=save/sub.iet]\n[lyc id=p file=save/pic.png]\n[calllua function=check]\n"
                               "[stop]\n";
    CTempDir data;
    struct Case {
        const char* name;
        std::filesystem::path saves;
        bool aliased;
        bool linked; // the game folder's "save" is a link to it, its name for the save folder
    };
    const Case cases[] = {
        {"save folder in the game folder", m_dir.Path() / "save", false, false},
        {"save folder in the data folder", data.Path() / "game" / "save", true, false},
        {"save folder moved elsewhere, linked from the game folder", data.Path() / "moved", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(m_dir.Path() / "save");
        std::filesystem::create_directories(c.saves);
        if (c.linked) std::filesystem::create_directory_symlink(c.saves, m_dir.Path() / "save");
        // The path given as the save setting: the link's own path in the game folder when linked,
        // otherwise the real folder.
        const std::string stored = c.linked ? (m_dir.Path() / "save").string() : c.saves.string();
        CDynamicVariables::GetInstance().SetString(settings::kSaveDataPath, stored);
        // Only the data-folder case maps the name "save" onto the real folder; the others clear
        // the alias.
        SetSaveFolderAlias(c.aliased ? "save" : "", c.aliased ? c.saves.string() : "");
        SetReadRoots({m_dir.Path().string(), stored});
        // Booted after the settings, so each case's interpreter starts with its own folders.
        Boot(script);
        Frame();
        EXPECT_EQ("text", ReadFileBytes(c.saves / "b.txt")) << Log();
        // In the aliased case save/ in the game folder was removed above and must not come back;
        // in the others the file is there directly or through the link.
        EXPECT_EQ(c.aliased, !std::filesystem::exists(m_dir.Path() / "save/b.txt")) << "nothing in the game folder";
        EXPECT_EQ("1", Var("found"));
        EXPECT_EQ("1", Var("foundInSaves"));
        EXPECT_EQ("1", Var("called"));
        const auto picture = m_core->GetStage().FindByPath("p");
        EXPECT_TRUE(picture && picture->GetSurface()) << Log();
        // DoString returns false when the chunk runs, so the Lua assert passed.
        EXPECT_FALSE(LuaOf(*m_core).DoString("assert(luaFound == true)")) << LuaOf(*m_core).GetLastError();
    }
    // Cleared so that later tests read from the default roots.
    SetReadRoots({});
}

// Names that lead out of the save folder are refused for writing, whichever way they go.
TEST_F(FileTagTest, WritesLeadingOutOfTheSaveFolderAreRefused)
{
    // save/link leads into a folder outside, so a write through it would leave the save folder.
    CTempDir outside;
    std::filesystem::create_directory_symlink(outside.Path(), m_dir.Path() / "save/link");
    Write("a.txt", "text");
    Boot("[stop]\n");
    // A parent step, the link, an absolute path even though it lies in save/, a name outside
    // save/, and backslash separators; copy and delete must both report each.
    for (const std::string& dst :
         {std::string("save/../a2.txt"), std::string("save/link/x.txt"), (m_dir.Path() / "save/abs.txt").string(),
          std::string("a2.txt"), std::string("save\\..\\a2.txt")}) {
        SCOPED_TRACE(dst);
        EXPECT_NE(std::string::npos, File("copy", {{"src", "a.txt"}, {"dst", dst}}).find(kCannotWrite));
        EXPECT_NE("", File("delete", {{"target", dst}}));
    }
    // Nothing went through the link, and neither the parent-step nor the absolute target was
    // written.
    EXPECT_TRUE(std::filesystem::is_empty(outside.Path()));
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "a2.txt"));
    EXPECT_FALSE(std::filesystem::exists(m_dir.Path() / "save/abs.txt"));
}

// A name a script writes may be the longest a file system takes, but it may not hold control characters
// nor take the form of the writer's temporaries, which the next start-up's sweep removes.
TEST_F(FileTagTest, WrittenNamesAreAnyFileSystemNameButControlCharactersAndTemporaries)
{
    const auto Repeated = [](const std::string& letter, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += letter;
        return text;
    };
    Write("a.txt", "text");
    struct Case {
        const char* name;
        std::string file; // in the script's encoding type
        bool written;
        int encoding = ENCODING_UTF8;
        std::string savedAs = {}; // the file system's name, where it differs
    };
    // 251 'n' plus ".bin" is 255 bytes, 233 plus 4 is 237, and 83 three-byte letters plus ".bin"
    // is 253; rows with savedAs are looked for on disk under that other name.
    const Case cases[] = {
        {"the longest name", std::string(251, 'n') + ".bin", true},
        {"one byte past the temporary's old room", std::string(233, 'm') + ".bin", true},
        // The temporary's name is cut where it would pass the limit, here inside a three-byte letter.
        {"a long name of three-byte letters", Repeated("\xE3\x81\x82", 83) + ".bin", true},
        {"a start-of-heading byte", "a\x01.bin", false},
        {"an escape byte", "a\x1B[31m.bin", false},
        {"a delete byte", "a\x7F.bin", false},
        {"a control character in a folder's name", "d\x02/a.bin", false},
        {"the first C1 control", "a\xC2\x80.bin", false},
        {"a next-line control", "e\xC2\x85.bin", false},
        {"a control sequence introducer", "f\xC2\x9B[2J.bin", false},
        {"the last C1 control", "a\xC2\x9F.bin", false},
        {"a C1 control in a folder's name", "d\xC2\x90/a.bin", false},
        {"letters beside the C1 controls", "a\xC2\xA0\xC3\x85.bin", true},
        {"letters with a byte 0x80-0x9F after the first", "\xC5\x9B\xE3\x82\x85\xE2\x80\x94.bin", true},
        {"Shift-JIS letters with lead or trail bytes 0x80-0x9F", "\x81\x85\x9B\x80.bin", true, ENCODING_SHIFT_JIS,
         "\xE2\x89\xA6\xE5\xAE\x83.bin"},
        {"a temporary's form", "a.bin.velisto-tmp-Ab12Cd", false},
        {"a temporary's form in a folder", "sub/a.bin.velisto-tmp-000000", false},
        {"a temporary's form as a folder", "a.bin.velisto-tmp-Ab12Cd/", false},
    };
    // -1 matches no row, so the first row always boots; later rows boot again only after the
    // process encoding changes.
    int encoding = -1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.encoding != encoding) {
            encoding = c.encoding;
            SetProcessEncoding(encoding);
            Boot("[stop]\n");
        }
        // The name to look for on disk: savedAs where the file system's name differs, otherwise
        // the script's own.
        const std::string saved = c.savedAs.empty() ? c.file : c.savedAs;
        const std::string copied = File("copy", {{"src", "a.txt"}, {"dst", "save/" + c.file}});
        // An accepted name must copy and delete silently; a refused one must report both and leave
        // nothing.
        if (c.written) {
            EXPECT_EQ("", copied);
            EXPECT_EQ("text", SavedBytes(saved));
            EXPECT_EQ("", File("delete", {{"target", "save/" + c.file}}));
            EXPECT_FALSE(Saved(saved));
        } else {
            EXPECT_NE(std::string::npos, copied.find(kCannotWrite)) << copied;
            EXPECT_FALSE(Saved(saved));
            EXPECT_NE("", File("delete", {{"target", "save/" + c.file}}));
        }
    }
    // Accepted files were deleted again and refused names created nothing, not even the folders
    // their paths would have needed.
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.Path() / "save")) << "a refused name leaves not even a folder";
    // A temporary a killed writer left is still the sweep's, never a script's to take or replace.
    Write("save/b.bin.velisto-tmp-Zz99Zz", "left");
    // Both delete and copy are refused on the leftover temporary, and its content stays "left".
    EXPECT_NE("", File("delete", {{"target", "save/b.bin.velisto-tmp-Zz99Zz"}}));
    EXPECT_NE(std::string::npos,
              File("copy", {{"src", "a.txt"}, {"dst", "save/b.bin.velisto-tmp-Zz99Zz"}}).find(kCannotWrite));
    EXPECT_EQ("left", SavedBytes("b.bin.velisto-tmp-Zz99Zz"));
}

// A pack's index is read once and kept: a file added to root.pfs after its first open stays unseen
// until clear_cache.
TEST_F(FileTagTest, ClearCacheFindsFilesAsIfNoPackWasOpened)
{
    Write("src/first.txt", "1");
    Write("src/second.txt", "2");
    MakeRootPack({"first.txt"});
    Boot("[stop]\n");
    // Asks file_exists through a [var name=r] block and returns r, 1 when the file is found.
    const auto exists = [&](const char* file) {
        CScriptBlock block("var", "name", "r");
        block.SetParameter("system", "file_exists");
        block.SetParameter("file", file);
        m_core->DispatchTag(block, false);
        return m_core->GetVariables().GetInt("r");
    };
    EXPECT_EQ(1, exists("first.txt"));
    MakeRootPack({"first.txt", "second.txt"});
    EXPECT_EQ(0, exists("second.txt")) << "the pack's index was kept from its first open";
    // Another command, an empty one and the same word in another case all leave the cached index
    // as it is.
    for (const char* command : {"move", "", "Clear_Cache"}) {
        EXPECT_EQ("", File(command)) << command;
        EXPECT_EQ(0, exists("second.txt")) << command << " does nothing";
    }
    // A [file] block with no command attribute at all.
    CScriptBlock bare("file");
    m_core->DispatchTag(bare, false);
    EXPECT_EQ(0, exists("second.txt")) << "no command does nothing";
    // Only the lower-case command drops the cached index, after which second.txt is found.
    EXPECT_EQ("", File("clear_cache"));
    EXPECT_EQ(1, exists("second.txt"));
}

} // namespace
} // namespace velisto::test
