// Files named by scripts are read only inside the game and save folders, whichever tag names them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/file.h"
#include "script/interpreter_fixture.h"
#include "support/golden_image.h"

namespace velisto::test {
namespace {

// The game folder is the fixture's; another temporary folder beside it stands for the rest of the system.
class ReadRootsTagsTest : public InterpreterTest {
protected:
    // The fixture's game folder and its save folder are the only read roots, and m_outside is left
    // out. The same image and the same two-line script are placed inside and outside them, so in
    // each case only the file's location can change the result.
    void SetUp() override
    {
        InterpreterTest::SetUp();
        std::filesystem::create_directories(m_dir / "save");
        CDynamicVariables::GetInstance().SetString(settings::kSaveDataPath, m_dir / "save");
        SetReadRoots({m_dir.Path().string(), m_dir / "save"});
        // The three images have the same size and pixels, so whether a case loads can depend only
        // on the folder its file lies in.
        for (const std::string& path : {m_dir / "in.png", m_dir / "save/saved.png", m_outside / "x.png"}) {
            WritePngImage(path, 8, 8, ISurface::PIXEL_BITS_BGRX32, [](int, int) { return 0xFF00FF00u; });
        }
        // The two scripts differ only in the value they give ran, so the test can tell which one
        // ran, or that neither did.
        Write("sub.iet", "[var name=ran data=inside]\n[return]\n");
        WriteFileBytes(m_outside / "sub.iet", "[var name=ran data=outside]\n[return]\n");
    }
    void TearDown() override
    {
        // Clears the roots SetUp set before the base fixture's own teardown runs.
        SetReadRoots({});
        InterpreterTest::TearDown();
    }

    // The outside folder as a path relative to the game folder.
    std::string Up(const std::string& name) const { return "../" + m_outside.Path().filename().string() + "/" + name; }

    // Not among the read roots, so any file under it, whether named by an absolute path or by a
    // "../" path, must be refused.
    CTempDir m_outside;
};

TEST_F(ReadRootsTagsTest, ImagesLoadOnlyFromTheGameAndSaveFolders)
{
    struct Case {
        const char* name;
        std::string file;
        bool loads;
    };
    // The cases cover a relative name, an absolute name inside the save root, a relative name that
    // climbs out with "..", and an absolute name outside every root.
    const Case cases[] = {
        {"in the game folder", "in.png", true},
        {"absolute, in the save folder", m_dir / "save/saved.png", true},
        {"up and out of the game folder", Up("x.png"), false},
        {"absolute, outside", m_outside / "x.png", false},
    };
    for (const Case& c : cases) {
        Boot("[lyc id=a file=\"" + c.file + "\"]\n[stop]\n");
        Frame();
        // A refused file leaves no layer a on the stage and logs kLoadFailed, and a loaded one
        // does the reverse, so both checks must agree with c.loads.
        EXPECT_EQ(m_core->GetStage().FindByPath("a") != nullptr, c.loads) << c.name;
        EXPECT_EQ(Logged(kLoadFailed), !c.loads) << c.name << "\n" << Log();
    }
}

TEST_F(ReadRootsTagsTest, ScriptsRunOnlyFromTheGameFolder)
{
    struct Case {
        const char* name;
        std::string file;
        const char* ran;
    };
    // The save folder is a read root, but no case calls a script from it; the absolute path
    // /etc/passwd stands for any file elsewhere on the system.
    const Case cases[] = {
        {"in the game folder", "sub.iet", "inside"},
        {"absolute, in the game folder", m_dir / "sub.iet", "inside"},
        {"up and out of the game folder", Up("sub.iet"), ""},
        {"absolute, outside", m_outside / "sub.iet", ""},
        {"a system file", "/etc/passwd", ""},
    };
    for (const Case& c : cases) {
        // The [var name=next] after the call shows that the script goes on past a refused call
        // instead of stopping there.
        Boot("[call file=\"" + c.file + "\"]\n[var name=next data=1]\n[stop]\n");
        Frame();
        EXPECT_EQ(Var("ran"), c.ran) << c.name;
        EXPECT_EQ(Var("next"), "1") << c.name;
        // A refused call is logged as kPlaceNotFound, the same as a missing place, and an empty
        // ran marks exactly the refused cases.
        EXPECT_EQ(Logged(kPlaceNotFound), std::string(c.ran).empty()) << c.name << "\n" << Log();
    }
}

} // namespace
} // namespace velisto::test
