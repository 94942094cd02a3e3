// Atomic replacement's temporaries: what a killed writer leaves, which leftovers a sweep removes, and
// keeping a file aside without replacing another.
#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "support/test_env.h"

namespace velisto::platform {
namespace {

namespace fs = std::filesystem;
using test::CTempDir;
using test::ReadFileBytes;
using test::WriteFileBytes;

std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// A child writing past its file-size limit is killed by SIGXFSZ in the middle of the write, every time.
TEST(AtomicFileTest, KilledWriterLeavesOneTemporaryThatTheSweepRemoves)
{
    CTempDir dir;
    const std::string folder = dir / "save";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit noCore{0, 0};
        const rlimit small{4096, 4096};
        setrlimit(RLIMIT_CORE, &noCore);
        setrlimit(RLIMIT_FSIZE, &small);
        signal(SIGXFSZ, SIG_DFL);
        const std::string bytes(65536, 'x');
        std::string error;
        (void)WriteFileAtomically(folder + "/slot.dat", {{bytes.data(), bytes.size()}}, error);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    const std::set<std::string> left = Names(folder);
    ASSERT_EQ(1u, left.size());
    EXPECT_TRUE(IsAtomicTemporaryName(*left.begin())) << *left.begin();
    EXPECT_EQ(0u, left.begin()->rfind("slot.dat", 0)) << *left.begin();
    EXPECT_EQ(1, RemoveStaleTemporaries(folder));
    EXPECT_TRUE(Names(folder).empty());
}

TEST(AtomicFileTest, SweepTakesOnlyUnheldRegularFilesNamedLikeOurs)
{
    CTempDir dir;
    const std::string folder = dir / "save";
    fs::create_directories(folder + "/sub");
    WriteFileBytes(dir / "outside", "keep");
    struct Case {
        const char* name;
        const char* file;
        bool removed;
    };
    const Case files[] = {
        {"a stale temporary", "slot1.dat.velisto-tmp-Ab12Cd", true},
        {"a stale screen-shot temporary", "shot.png.velisto-tmp-000000", true},
        {"a player's backup", "slot1.dat.backup", false},
        {"six letters after a plain dot", "slot1.dat.Ab12Cd", false},
        {"the old fixed name", "shot.png.tmp", false},
        {"five unique letters", "slot1.dat.velisto-tmp-Ab12C", false},
        {"seven unique letters", "slot1.dat.velisto-tmp-Ab12Cde", false},
        {"a mark with no name before it", ".velisto-tmp-Ab12Cd", false},
        {"a dot among the unique letters", "slot1.dat.velisto-tmp-Ab1.Cd", false},
    };
    for (const Case& c : files) WriteFileBytes(folder + "/" + c.file, "x");
    // Named like ours but not a regular file of this folder: a folder, a link out, one in a subfolder.
    fs::create_directories(folder + "/dir.velisto-tmp-aaaaaa");
    fs::create_symlink(dir / "outside", folder + "/link.velisto-tmp-bbbbbb");
    WriteFileBytes(folder + "/sub/deep.velisto-tmp-cccccc", "x");
    // A writer at work holds its temporary locked.
    const std::string held = folder + "/busy.dat.velisto-tmp-dddddd";
    WriteFileBytes(held, "x");
    const int lock = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(0, ::flock(lock, LOCK_EX));

    EXPECT_EQ(2, RemoveStaleTemporaries(folder));
    for (const Case& c : files) EXPECT_EQ(!c.removed, fs::exists(folder + "/" + c.file)) << c.name;
    EXPECT_TRUE(fs::is_directory(folder + "/dir.velisto-tmp-aaaaaa"));
    EXPECT_TRUE(fs::is_symlink(folder + "/link.velisto-tmp-bbbbbb"));
    EXPECT_EQ("keep", ReadFileBytes(dir / "outside"));
    EXPECT_TRUE(fs::exists(folder + "/sub/deep.velisto-tmp-cccccc"));
    EXPECT_TRUE(fs::exists(held)) << "held by a writer";
    ::close(lock);
    EXPECT_EQ(1, RemoveStaleTemporaries(folder)) << "released";
    EXPECT_EQ(0, RemoveStaleTemporaries(dir / "missing"));
}

TEST(AtomicFileTest, KeepingAsideTakesTheFirstFreeNameAndReplacesNone)
{
    CTempDir dir;
    const std::string path = dir / "saveg.dat";
    std::string keptAs;
    std::string error;
    const char* const expected[] = {"saveg.dat.damaged", "saveg.dat.damaged.1", "saveg.dat.damaged.2"};
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        WriteFileBytes(path, "round " + std::to_string(round));
        ASSERT_FALSE(KeepFileAside(path, ".damaged", keptAs, error)) << error;
        EXPECT_EQ(dir / expected[round], keptAs);
        EXPECT_FALSE(fs::exists(path));
    }
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ("round " + std::to_string(round), ReadFileBytes(dir / expected[round]));
    EXPECT_TRUE(KeepFileAside(dir / "missing.dat", ".damaged", keptAs, error));
    EXPECT_FALSE(error.empty());
}

} // namespace
} // namespace velisto::platform
