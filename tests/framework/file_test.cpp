// The plain file: opening, reading, seeking, sizes, closing and clones.
#include "framework/file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "framework/pack_file.h"
#include "pack_fixture.h"

namespace velisto {
namespace {

using pack_test::PackEntry;
using pack_test::ReadRest;
using pack_test::WriteFileBytes;

class FileTest : public pack_test::PackFixture {};

TEST_F(FileTest, OpensReadsSeeksAndCloses)
{
    WriteFileBytes(m_dir / "dir" / "a.bin", "0123456789");
    CFile file;
    ASSERT_FALSE(file.Open(Path("dir\\a.bin")));
    EXPECT_EQ(file.GetPath(), Path("dir\\a.bin"));
    EXPECT_EQ(file.GetSize(), 10);
    ASSERT_EQ(file.Seek(3, SEEK_SET), 0);
    EXPECT_EQ(file.GetSize(), 10);
    EXPECT_EQ(file.Tell(), 3);
    EXPECT_EQ(ReadRest(file), "3456789");
    ASSERT_EQ(file.Seek(-2, SEEK_END), 0);
    EXPECT_EQ(ReadRest(file), "89");

    // A failed open leaves the object closed, also when it was open before.
    EXPECT_TRUE(file.Open(Path("dir/missing")));
    EXPECT_EQ(file.GetPath(), "");
    char byte;
    EXPECT_EQ(file.Read(&byte, 1), 0u);
    EXPECT_EQ(file.Seek(0, SEEK_SET), -1);
    EXPECT_EQ(file.Tell(), -1);
    EXPECT_EQ(file.GetSize(), -1);
    EXPECT_EQ(file.Close(), -1);

    EXPECT_TRUE(file.Open(Path("dir")));
    ASSERT_FALSE(file.Open(Path("dir/a.bin")));
    EXPECT_EQ(file.Close(), 0);
    EXPECT_EQ(file.GetPath(), "");
}

TEST_F(FileTest, CloneHasItsOwnPosition)
{
    WriteFileBytes(m_dir / "a.bin", "abcdefghij");
    CFile file;
    ASSERT_FALSE(file.Open(Path("a.bin")));
    ASSERT_EQ(file.Seek(4, SEEK_SET), 0);
    std::shared_ptr<CFile> copy = file.Clone(true);
    EXPECT_EQ(copy->Tell(), 4);
    EXPECT_EQ(ReadRest(*copy), "efghij");
    EXPECT_EQ(ReadRest(file), "efghij");
    EXPECT_EQ(copy->GetPath(), file.GetPath());

    std::shared_ptr<CFile> blank = file.Clone(false);
    EXPECT_EQ(blank->Tell(), -1);
    EXPECT_EQ(blank->GetPath(), "");
}

// A game folder and a save folder, with real files and links around them. The working folder is
// another one, holding decoys of the game's names: relative names must not be looked up there.
// The read roots, the game folder and the working folder are restored afterwards.
class ReadRootsTest : public FileTest {
protected:
    void SetUp() override
    {
        FileTest::SetUp();
        m_oldFolder = std::filesystem::current_path();
        WriteFileBytes(m_dir / "game" / "in.txt", "in");
        WriteFileBytes(m_dir / "game" / "sub" / "deep.txt", "deep");
        WriteFileBytes(m_dir / "save" / "saved.txt", "saved");
        WriteFileBytes(m_dir / "outside.txt", "outside");
        WriteFileBytes(m_dir / "other" / "x.txt", "other");
        WriteFileBytes(m_dir / "game" / ":game" / "in.txt", "alias-like folder");
        std::filesystem::create_symlink(m_dir / "outside.txt", m_dir / "game" / "link.txt");
        std::filesystem::create_directory_symlink(m_dir / "other", m_dir / "game" / "linked");
        WriteFileBytes(m_dir / "work" / "in.txt", "decoy");
        WriteFileBytes(m_dir / "work" / "sub" / "deep.txt", "decoy");
        std::filesystem::current_path(m_dir / "work");
        SetGameFolder(Path("game"));
        SetReadRoots({Path("game"), Path("save")});
    }
    void TearDown() override
    {
        std::filesystem::current_path(m_oldFolder);
        FileTest::TearDown();
    }

    static std::string Read(const std::string& path)
    {
        CVelistoPackFile file;
        if (file.Open(path)) return "<fail>";
        return ReadRest(file);
    }

    std::filesystem::path m_oldFolder;
};

TEST_F(ReadRootsTest, ReadsStayInsideTheGameAndSaveFolders)
{
    struct Case {
        const char* name;
        std::string path;
        std::string content;
    };
    const Case cases[] = {
        {"relative, in the game folder", "in.txt", "in"},
        {"relative with a backslash", "sub\\deep.txt", "deep"},
        {"relative, case differs", "SUB/Deep.TXT", "deep"},
        {"absolute in the game folder", Path("game/in.txt"), "in"},
        {"absolute in the save folder", Path("save/saved.txt"), "saved"},
        {"absolute in the save folder, backslashes", Path("save") + "\\saved.txt", "saved"},
        {"parent segment", "../outside.txt", "<fail>"},
        {"parent segment that comes back in", "sub/../in.txt", "<fail>"},
        {"current-folder segment", "./in.txt", "<fail>"},
        {"absolute outside", Path("outside.txt"), "<fail>"},
        {"absolute with a parent segment below a root", Path("game/../outside.txt"), "<fail>"},
        {"absolute, a sibling that shares the root's prefix", Path("game2/in.txt"), "<fail>"},
        {"drive letter", "C:/in.txt", "<fail>"},
        {"alias form", ":game/in.txt", "<fail>"},
        {"link to a file outside", "link.txt", "<fail>"},
        {"link to a folder outside", "linked/x.txt", "<fail>"},
        {"system file", "/etc/passwd", "<fail>"},
    };
    WriteFileBytes(m_dir / "game2" / "in.txt", "game2");
    for (const Case& c : cases) {
        EXPECT_EQ(Read(c.path), c.content) << c.name;
        CFile plain;
        EXPECT_EQ(plain.Open(c.path), c.content == "<fail>") << c.name;
    }

    // A save folder named through the game folder, as a game's settings may name it.
    SetReadRoots({Path("game"), Path("game") + "/../save"});
    EXPECT_EQ(Read(Path("game") + "/../save/saved.txt"), "saved");
    EXPECT_EQ(Read(Path("game") + "/../outside.txt"), "<fail>");

    // Without roots (tools, tests) nothing is confined.
    SetReadRoots({});
    EXPECT_EQ(Read("../outside.txt"), "outside");
    EXPECT_EQ(std::filesystem::current_path(), m_dir / "work") << "no read moves the working folder";

    // Without a game folder relative names are the working folder's.
    SetGameFolder(std::string());
    EXPECT_EQ(Read("in.txt"), "decoy");
}

TEST_F(ReadRootsTest, PacksTheEngineChoseOpenWhereverTheyAre)
{
    // The root pack may be the executable, outside the game folder; a folder pack is the game's.
    MakePacks({{Path("engine/root.pfs"), 6, {{"packed.txt", "root entry"}}},
               {Path("engine/root.pfs.000"), 6, {{"patched.txt", "patch entry"}}},
               {Path("outside_pack.pfs"), 6, {{"x.txt", "outside pack"}}},
               {Path("game/inside.pfs"), 6, {{"x.txt", "inside pack"}}}});
    SetRootPackName(Path("engine/root.pfs"));
    EXPECT_EQ(Read("packed.txt"), "root entry");
    EXPECT_EQ(Read("patched.txt"), "patch entry");
    EXPECT_EQ(Read("inside/x.txt"), "inside pack");
    EXPECT_EQ(Read("../outside_pack/x.txt"), "<fail>");
    EXPECT_EQ(Read(Path("outside_pack") + "/x.txt"), "<fail>");

    // A clone opens its file again, inside the roots.
    CVelistoPackFile file;
    ASSERT_FALSE(file.Open("in.txt"));
    EXPECT_EQ(ReadRest(*file.Clone(true)), "in");
}

} // namespace
} // namespace velisto
