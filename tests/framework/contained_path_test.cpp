// Paths named by scripts stay inside their root: refused forms, case-insensitive names and escaping links.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "framework/contained_path.h"
#include "framework/text_encoding.h"
#include "support/test_env.h"

namespace velisto::test {
namespace {

// Thousands of components, each a step of every lookup, would hold the thread that resolves them.
std::string DeepName(std::size_t components)
{
    // Each pass adds one folder component and the file name adds the last, so DeepName(3) gives
    // "d/d/x.txt", which has three components. DeepName(64) is accepted below and DeepName(65) is
    // refused.
    std::string path;
    for (std::size_t i = 1; i < components; ++i) path += "d/";
    return path + "x.txt";
}

// Builds a root holding a.txt, sub/b.txt and a file with a multibyte name, plus three links:
// link.txt points to a file beside the root, up points to the temporary folder above the root, and
// self points back to the root.
class ContainedPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_dir / "root/sub");
        WriteFileBytes(m_dir / "root/a.txt", "a");
        WriteFileBytes(m_dir / "root/sub/b.txt", "b");
        WriteFileBytes(m_dir / "root/\xE8\xA1\xA8.txt", "sjis trail 0x5C");
        WriteFileBytes(m_dir / "outside.txt", "secret");
        std::filesystem::create_symlink(m_dir / "outside.txt", m_dir / "root/link.txt");
        std::filesystem::create_directory_symlink(m_dir.Path(), m_dir / "root/up");
        std::filesystem::create_directory_symlink(m_dir / "root", m_dir / "root/self");
        // The root is made canonical so that the expected strings, built by joining m_root with a
        // relative name, match the resolved result even when the temporary folder is reached
        // through a link.
        m_root = std::filesystem::canonical(m_dir / "root").string();
    }

    CTempDir m_dir;
    std::string m_root;
};

TEST_F(ContainedPathTest, AcceptsNamesInsideTheRoot)
{
    struct Case {
        const char* name;
        std::string path;
        int encoding;
        // Null means the input path itself is the expected relative result.
        const char* expected;
    };
    const Case cases[] = {
        {"plain name", "a.txt", ENCODING_UTF8, "a.txt"},
        {"backslash separator", "sub\\b.txt", ENCODING_UTF8, "sub/b.txt"},
        {"other letter case", "SUB/B.TXT", ENCODING_UTF8, "sub/b.txt"},
        {"shift-jis trail byte 0x5C", "\x95\x5C.txt", ENCODING_SHIFT_JIS, "\xE8\xA1\xA8.txt"},
        {"missing file still resolves", "sub/none.txt", ENCODING_UTF8, "sub/none.txt"},
        {"as many components as a lookup takes", DeepName(64), ENCODING_UTF8, nullptr},
    };
    for (const Case& c : cases) {
        std::string resolved;
        // A false return means the path was accepted. The expected path has the on-disk letter
        // case and forward slashes, and a last component that does not exist still resolves.
        ASSERT_FALSE(ResolveContainedPath(m_root, c.path, c.encoding, resolved)) << c.name;
        EXPECT_EQ(m_root + "/" + (c.expected ? c.expected : c.path), resolved) << c.name;
    }
}

TEST_F(ContainedPathTest, RefusesEveryWayOut)
{
    const std::pair<const char*, std::string> cases[] = {
        {"too many components", DeepName(65)},
        {"thousands of components", DeepName(2000)},
        {"empty", ""},
        {"parent", "../outside.txt"},
        {"parent inside", "sub/../a.txt"},
        {"parent with backslashes", "sub\\..\\..\\outside.txt"},
        {"current folder", "./a.txt"},
        {"absolute", "/etc/passwd"},
        {"drive letter", "C:\\windows\\win.ini"},
        {"alias", ":data/a.txt"},
        {"NUL byte", std::string("a.txt\0.png", 10)},
        {"link to a file outside", "link.txt"},
        {"link to a folder outside", "up/outside.txt"},
        {"link to the root itself", "self"},
    };
    for (const auto& [name, path] : cases) {
        // The sentinel shows that a refused path leaves the output untouched.
        std::string resolved = "unchanged";
        EXPECT_TRUE(ResolveContainedPath(m_root, path, ENCODING_UTF8, resolved) && resolved == "unchanged") << name;
    }
    std::string resolved;
    // An empty root refuses even a name that exists inside the fixture's root.
    EXPECT_TRUE(ResolveContainedPath("", "a.txt", ENCODING_UTF8, resolved)) << "no root, no file";
}

} // namespace
} // namespace velisto::test
