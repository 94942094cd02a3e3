// Tests of the system queries: executable path, special folders, kernel version, fonts, process start.
#include "platform/system.h"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>

#include "support/test_env.h"

namespace velisto::platform {
namespace {

namespace fs = std::filesystem;

// The path must be absolute, end in the test binary's name, and denote the same file as
// /proc/self/exe; fs::equivalent compares the files, not the spelling.
TEST(SystemTest, ExecutablePathNamesThisProgram)
{
    const std::string path = ExecutablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    EXPECT_EQ(fs::path(path).filename(), "platform_tests");
    EXPECT_TRUE(fs::equivalent(path, "/proc/self/exe"));
}

// Each test gets a temporary HOME with both XDG variables cleared; members are built in order, so
// m_home exists before m_homeEnv reads its path, and they are destroyed in reverse, restoring the
// environment before the folder goes.
class SpecialFolderTest : public ::testing::Test {
protected:
    test::CTempDir m_home;
    test::CScopedEnv m_homeEnv{"HOME", m_home.Path().string()};
    test::CScopedEnv m_config{"XDG_CONFIG_HOME", std::nullopt};
    test::CScopedEnv m_data{"XDG_DATA_HOME", std::nullopt};
};

TEST_F(SpecialFolderTest, FollowsXdgSettings)
{
    const std::string home = m_home.Path().string();
    fs::create_directories(m_home / "cfg");
    // $HOME inside an entry expands to the home folder, and a quoted absolute path is taken as
    // written without its trailing slash.
    test::WriteFileBytes(m_home / "cfg/user-dirs.dirs",
                         "# written by xdg-user-dirs-update\n"
                         "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                         "XDG_DOCUMENTS_DIR=\"/data/my docs/\"\n"
                         "XDG_MUSIC_DIR=\"$HOME/Musik\"\n");
    // These inner settings override the fixture's cleared values for this test only.
    test::CScopedEnv config("XDG_CONFIG_HOME", home + "/cfg");
    test::CScopedEnv data("XDG_DATA_HOME", "/var/tmp/data/");

    struct Case {
        int id;
        std::string expected;
    };
    // Ids 0 and 16 both give the desktop entry, 5 the documents entry, and 26, 28 and 35 give
    // XDG_DATA_HOME without its slash; 36 and 37 are fixed paths, and 2, -1 and 999 give an empty
    // string.
    const Case cases[] = {
        {0, home + "/Schreibtisch"},
        {16, home + "/Schreibtisch"},
        {5, "/data/my docs"},
        {26, "/var/tmp/data"},
        {28, "/var/tmp/data"},
        {35, "/var/tmp/data"},
        {36, "/"},
        {37, "/usr/lib"},
        {2, ""},
        {-1, ""},
        {999, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(SpecialFolderPath(c.id), c.expected) << c.id;
}

TEST_F(SpecialFolderTest, FallsBackToHomeFolders)
{
    const std::string home = m_home.Path().string();
    // A relative XDG_DATA_HOME is invalid and ignored.
    test::CScopedEnv data("XDG_DATA_HOME", "relative/data");
    // With no user-dirs file, each folder falls back to a default below home.
    EXPECT_EQ(SpecialFolderPath(0), home + "/Desktop");
    EXPECT_EQ(SpecialFolderPath(5), home + "/Documents");
    EXPECT_EQ(SpecialFolderPath(26), home + "/.local/share");
    EXPECT_EQ(SpecialFolderPath(36), "/");
}

TEST(SystemTest, KernelVersionMatchesUname)
{
    // False means success; the two sides start at different values, so an output left unset cannot
    // match.
    int major = -1, minor = -1;
    ASSERT_FALSE(KernelVersion(major, minor));
    std::istringstream release(test::RunCommand("uname -r"));
    int expectedMajor = -2, expectedMinor = -2;
    char dot = 0;
    // Reads the major number, the dot and the minor number; whatever follows in the release text
    // is ignored.
    release >> expectedMajor >> dot >> expectedMinor;
    EXPECT_EQ(major, expectedMajor);
    EXPECT_EQ(minor, expectedMinor);
}

TEST(SystemTest, FileModifiedTimeOnlyForRegularFiles)
{
    test::CTempDir dir;
    test::WriteFileBytes(dir / "f", "x");
    // Sets the modification time to 1234567890 seconds; "ok" is printed only if touch succeeded.
    ASSERT_EQ(test::RunCommand("touch -m -d @1234567890 '" + (dir / "f") + "' && echo ok"), "ok\n");
    std::int64_t seconds = -1;
    EXPECT_FALSE(FileModifiedTime(dir / "f", seconds));
    EXPECT_EQ(seconds, 1234567890);
    // A folder and a missing path both fail, so only regular files report a time.
    EXPECT_TRUE(FileModifiedTime(dir.Path().string(), seconds));
    EXPECT_TRUE(FileModifiedTime(dir / "missing", seconds));
}

// Family names fc-list prints for a pattern, one font per line, names separated by commas.
std::set<std::string> FcListFamilies(const std::string& pattern)
{
    // A line can list several names for one font; each is added, and the set merges repeats across
    // fonts.
    std::set<std::string> families;
    std::istringstream lines(test::RunCommand("fc-list '" + pattern + "' family"));
    std::string line, name;
    while (std::getline(lines, line)) {
        std::istringstream names(line);
        while (std::getline(names, name, ',')) families.insert(name);
    }
    return families;
}

TEST(SystemTest, InstalledFontFamiliesMatchFcList)
{
    // Bit 1 asks for outline fonts, bit 2 for fixed pitch and bit 4 for Japanese, covering all
    // eight combinations.
    for (int mask = 0; mask < 8; ++mask) {
        const bool outline = mask & 1, fixed = mask & 2, japanese = mask & 4;
        SCOPED_TRACE(testing::Message() << "outline " << outline << " fixed " << fixed << " japanese " << japanese);
        // ":" alone matches every font; mask 5, for example, builds "::outline=true:lang=ja".
        std::string pattern = ":";
        if (outline) pattern += ":outline=true";
        if (japanese) pattern += ":lang=ja";
        std::set<std::string> expected;
        if (fixed) {
            // Dual-width (CJK), monospace and charcell all count as fixed pitch.
            for (const char* spacing : {":spacing=90", ":spacing=100", ":spacing=110"})
                for (const std::string& family : FcListFamilies(pattern + spacing)) expected.insert(family);
        } else {
            expected = FcListFamilies(pattern);
        }
        // The "kept" entry checks that InstalledFontFamilies adds to the set instead of replacing
        // it.
        std::set<std::string> families{"kept"};
        InstalledFontFamilies(families, outline, fixed, japanese);
        expected.insert("kept");
        EXPECT_EQ(families, expected);
    }
    // The fonts this project installs: a Japanese fixed-pitch face must be found.
    std::set<std::string> japaneseFixed;
    // Outline, fixed pitch and Japanese all requested at once.
    InstalledFontFamilies(japaneseFixed, true, true, true);
    EXPECT_EQ(japaneseFixed.count("IPAGothic"), 1u);
    EXPECT_EQ(japaneseFixed.count("DejaVu Sans Mono"), 0u);
}

TEST(SystemTest, SpawnProcessReportsHowTheChildEnded)
{
    struct Case {
        const char* name;
        std::vector<std::string> argv;
        bool failed;
    };
    // True means failure: a nonzero exit, a kill by signal, a missing program and an empty argv
    // all fail, and "a b" must reach the child as one argument.
    const Case cases[] = {
        {"exit_zero", {"true"}, false},
        {"exit_nonzero", {"false"}, true},
        {"arguments_reach_child", {"sh", "-c", "test \"$1\" = 'a b'", "sh", "a b"}, false},
        {"killed_by_signal", {"sh", "-c", "kill -9 $$"}, true},
        {"not_found", {"velisto-no-such-program"}, true},
        {"empty_argv", {}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(SpawnProcess(c.argv, true), c.failed) << c.name;
}

} // namespace
} // namespace velisto::platform
