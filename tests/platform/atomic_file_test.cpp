// Atomic replacement's temporaries: what a killed writer leaves, which leftovers a sweep removes, and
// keeping a file aside without replacing another.
#include "platform/atomic_file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// The temporaries of writers in folder, by name.
std::set<std::string> Temporaries(const std::string& folder)
{
    std::set<std::string> found;
    for (const std::string& name : Names(folder)) {
        if (IsAtomicTemporaryName(name)) found.insert(name);
    }
    return found;
}

TEST(AtomicFileWriterTest, PiecesReplaceTheFileOnlyAtCommit)
{
    CTempDir dir;
    const std::string folder = dir / "save";
    const std::string path = folder + "/dl.bin";
    fs::create_directories(folder);
    WriteFileBytes(path, "old");
    std::string error;
    struct Case {
        const char* name;
        // 0: commit, 1: abort, 2: dropped unfinished
        int end;
        const char* after;
    };
    const Case cases[] = {
        {"committed", 0, "first second"},
        {"aborted", 1, "first second"},
        {"dropped unfinished", 2, "first second"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(path, "old");
        {
            CAtomicFileWriter writer;
            ASSERT_FALSE(writer.Begin(path, error)) << error;
            ASSERT_FALSE(writer.Append("first ", 6, error)) << error;
            ASSERT_FALSE(writer.Append("second", 6, error)) << error;
            EXPECT_EQ(12u, writer.GetWritten());
            EXPECT_EQ("old", ReadFileBytes(path));
            const std::set<std::string> open = Temporaries(folder);
            ASSERT_EQ(1u, open.size());
            EXPECT_EQ(folder + "/" + *open.begin(), writer.GetTemporaryPath());
            EXPECT_EQ(0, RemoveStaleTemporaries(folder)) << "a temporary being written is not stale";
            if (c.end == 0) {
                ASSERT_FALSE(writer.Commit(error)) << error;
                EXPECT_EQ(c.after, ReadFileBytes(path));
                EXPECT_TRUE(writer.Commit(error)) << "nothing left to commit";
            }
            if (c.end == 1) writer.Abort();
            if (c.end != 0) {
                EXPECT_EQ("old", ReadFileBytes(path));
            }
        }
        EXPECT_TRUE(Temporaries(folder).empty());
        EXPECT_EQ((std::set<std::string>{"dl.bin"}), Names(folder));
    }
    CAtomicFileWriter idle;
    EXPECT_TRUE(idle.Append("x", 1, error)) << "not begun";
}

// Links and FIFOs planted where a writer might put its temporary: the old fixed name and names of the
// temporaries' own form. None is followed, opened, truncated or removed.
TEST(AtomicFileWriterTest, PlantedLinksAndFifosAreNeverWrittenThrough)
{
    CTempDir dir;
    const std::string folder = dir / "save";
    const std::string path = folder + "/dl.bin";
    fs::create_directories(folder);
    WriteFileBytes(dir / "outside", "outside");
    const std::string planted[] = {"dl.bin.part", "dl.bin.velisto-tmp-AAAAAA", "dl.bin.velisto-tmp-zzzzzz"};
    for (const std::string& name : planted) {
        const std::string link = folder + "/" + name;
        const std::string fifo = folder + "/fifo-" + name;
        fs::create_symlink(dir / "outside", link);
        ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600)) << fifo;
    }
    // A link and a FIFO under the temporaries' own form of the FIFO's target as well.
    ASSERT_EQ(0, ::mkfifo((folder + "/fifo.velisto-tmp-BBBBBB").c_str(), 0600));
    const std::set<std::string> before = Names(folder);
    std::string error;
    for (const std::string& target : {path, folder + "/fifo"}) {
        CAtomicFileWriter writer;
        ASSERT_FALSE(writer.Begin(target, error)) << error;
        ASSERT_FALSE(writer.Append("new", 3, error)) << error;
        ASSERT_FALSE(writer.Commit(error)) << error;
        EXPECT_EQ("new", ReadFileBytes(target));
    }
    EXPECT_EQ("outside", ReadFileBytes(dir / "outside"));
    std::set<std::string> after = Names(folder);
    after.erase("dl.bin");
    after.erase("fifo");
    EXPECT_EQ(before, after);
    for (const std::string& name : planted) {
        EXPECT_TRUE(fs::is_symlink(folder + "/" + name)) << name;
        EXPECT_TRUE(fs::is_fifo(folder + "/fifo-" + name)) << name;
    }
    // The sweep passes them by too: only regular files are its own.
    EXPECT_EQ(0, RemoveStaleTemporaries(folder));
    EXPECT_TRUE(fs::is_fifo(folder + "/fifo.velisto-tmp-BBBBBB"));
}

std::string Repeated(const std::string& letter, std::size_t count)
{
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += letter;
    return text;
}

// Any name the file system takes is written, up to its 255-byte limit; the temporary's name stays within
// the limit and in the form the sweep knows. A target of that form itself is refused: the next sweep
// would take it for a killed writer's leftover.
TEST(AtomicFileWriterTest, TargetNamesOfAnyLengthButNotOfTheTemporariesForm)
{
    CTempDir dir;
    const std::string folder = dir / "save";
    fs::create_directories(folder);
    struct Case {
        const char* name;
        std::string file;
        bool refused;
    };
    const Case cases[] = {
        {"as long as the temporary's old room", std::string(236, 'a'), false},
        {"one byte longer", std::string(237, 'b'), false},
        {"the longest", std::string(255, 'c'), false},
        {"three-byte letters cut inside one", Repeated("\xE3\x81\x82", 85), false},
        {"the temporaries' form", "slot.dat.velisto-tmp-Ab12Cd", true},
        // A folder that no sweep removes would stay.
        {"the temporaries' form as a folder", "slot.dat.velisto-tmp-Ab12Cd/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder + "/" + c.file;
        std::string error;
        CAtomicFileWriter writer;
        if (c.refused) {
            EXPECT_TRUE(writer.Begin(path, error));
            EXPECT_NE(std::string::npos, error.find("temporary")) << error;
            EXPECT_TRUE(WriteFileAtomically(path, {{"x", 1}}, error));
            EXPECT_FALSE(fs::exists(path));
            EXPECT_TRUE(Temporaries(folder).empty());
            continue;
        }
        WriteFileBytes(path, "old");
        ASSERT_FALSE(writer.Begin(path, error)) << error;
        const std::string temporary = fs::path(writer.GetTemporaryPath()).filename().string();
        EXPECT_LE(temporary.size(), 255u);
        EXPECT_TRUE(IsAtomicTemporaryName(temporary)) << temporary;
        const std::size_t stem = temporary.rfind(".velisto-tmp-");
        // A start of the target's name, never cut inside a letter.
        EXPECT_EQ(0, c.file.compare(0, stem, temporary, 0, stem));
        EXPECT_TRUE(stem == c.file.size() || (static_cast<unsigned char>(c.file[stem]) & 0xC0) != 0x80) << stem;
        ASSERT_FALSE(writer.Append("new", 3, error)) << error;
        EXPECT_EQ(0, RemoveStaleTemporaries(folder)) << "a temporary being written is not stale";
        ASSERT_FALSE(writer.Commit(error)) << error;
        EXPECT_EQ("new", ReadFileBytes(path));
        ASSERT_FALSE(WriteFileAtomically(path, {{"newer", 5}}, error)) << error;
        EXPECT_EQ("newer", ReadFileBytes(path));
        EXPECT_TRUE(Temporaries(folder).empty());
    }
    // What a killed writer of the longest name leaves, the sweep takes.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CAtomicFileWriter writer;
        std::string error;
        _exit(writer.Begin(folder + "/" + std::string(255, 'k'), error) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(1u, Temporaries(folder).size());
    EXPECT_EQ(1, RemoveStaleTemporaries(folder));
    EXPECT_TRUE(Temporaries(folder).empty());
}

// Content of several steps of the flushes made while it is written: the old file stays whole until the
// commit, what is committed is every byte in order, and an abort leaves nothing behind.
TEST(AtomicFileWriterTest, LargeContentReplacesTheFileWholeOnlyAtCommit)
{
    CTempDir dir;
    const std::string path = dir / "dl.bin";
    std::string content;
    for (int piece = 0; piece < 9; ++piece) content += std::string((1u << 20) + 7 * piece, static_cast<char>(piece));
    constexpr std::size_t kPiece = 300000;
    for (const bool commit : {false, true}) {
        SCOPED_TRACE(commit ? "committed" : "aborted");
        WriteFileBytes(path, "old");
        std::string error;
        CAtomicFileWriter writer;
        ASSERT_FALSE(writer.Begin(path, error)) << error;
        for (std::size_t at = 0; at < content.size(); at += kPiece)
            ASSERT_FALSE(writer.Append(content.data() + at, std::min(kPiece, content.size() - at), error)) << error;
        EXPECT_EQ("old", ReadFileBytes(path));
        if (commit) {
            ASSERT_FALSE(writer.Commit(error)) << error;
        } else {
            writer.Abort();
        }
        EXPECT_TRUE(commit ? ReadFileBytes(path) == content : ReadFileBytes(path) == "old");
        EXPECT_TRUE(Temporaries(dir.Path().string()).empty());
    }
}

TEST(AtomicFileWriterTest, FreeDiskSpaceIsTheFileSystemsAndFailsForNoPath)
{
    CTempDir dir;
    std::uint64_t bytes = 0;
    ASSERT_FALSE(GetFreeDiskSpace(dir.Path().string(), bytes));
    // The oracle: the file system's own count of blocks free to users, block by block.
    const std::uintmax_t available = fs::space(dir.Path()).available;
    const std::uint64_t slack = 64u << 20; // other writers on a shared machine
    EXPECT_LE(bytes, available + slack);
    EXPECT_GE(bytes + slack, available);
    EXPECT_TRUE(GetFreeDiskSpace(dir / "missing/folder", bytes));
}

} // namespace
} // namespace velisto::platform
