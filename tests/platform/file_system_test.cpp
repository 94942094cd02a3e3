// Opening files for reading: exact names, case-insensitive matches, folder listings kept fresh, two threads,
// positional readers.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>
#include <vector>

namespace velisto::platform {
namespace {

namespace fs = std::filesystem;

class FileSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::random_device seed;
        m_dir = fs::temp_directory_path() /
            ("velisto_fs_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "_" +
             std::to_string(seed()));
        fs::create_directories(m_dir);
        ClearDirectoryCache();
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(m_dir, ignored);
        ClearDirectoryCache();
    }

    void Write(const std::string& relative, const std::string& text)
    {
        fs::create_directories((m_dir / relative).parent_path());
        std::ofstream(m_dir / relative, std::ios::binary) << text;
    }
    std::string P(const std::string& relative) const { return (m_dir / relative).string(); }

    // The content of the file that opens, or "<fail>".
    std::string Content(const std::string& path, std::string* opened = nullptr)
    {
        FileHandle file = OpenFileForReading(path, opened);
        if (!file) return "<fail>";
        std::string text;
        char buffer[256];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file.get())) text.append(buffer, n);
        return text;
    }

    fs::path m_dir;
};

TEST_F(FileSystemTest, FindsFilesWhateverTheCaseOfEachComponent)
{
    Write("Data/Sub Dir/Image.PNG", "image");
    Write("Data/x.txt", "lower");
    Write("Data/X.txt", "upper");
    struct Case {
        const char* name;
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"exact", P("Data/Sub Dir/Image.PNG"), "image"},
        {"every component differs", P("DATA/sub dir/image.png"), "image"},
        {"dot segments", P("data/./Sub Dir/../sub dir/IMAGE.png"), "image"},
        {"exact wins among case variants", P("data/X.txt"), "upper"},
        {"other exact variant", P("DATA/x.txt"), "lower"},
        {"missing", P("Data/y.txt"), "<fail>"},
        {"folder is no file", P("data"), "<fail>"},
        {"folder exactly named is no file", P("Data"), "<fail>"},
        {"empty", "", "<fail>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Content(c.path), c.expected);
    }
    std::string opened;
    EXPECT_EQ(Content(P("data/sub dir/image.png"), &opened), "image");
    EXPECT_EQ(opened, P("Data/Sub Dir/Image.PNG"));

    // Game files stay out of the processes the engine starts.
    for (const std::string& path : {P("Data/x.txt"), P("DATA/X.TXT")}) {
        FileHandle file = OpenFileForReading(path);
        ASSERT_TRUE(file);
        EXPECT_NE(fcntl(fileno(file.get()), F_GETFD) & FD_CLOEXEC, 0) << path;
    }
}

TEST_F(FileSystemTest, ListingsFollowChangesOfTheirFolder)
{
    Write("Old.txt", "old");
    // An old time stamp makes the first listing count as settled, so only the change can refresh it.
    fs::last_write_time(m_dir, fs::file_time_type::clock::now() - std::chrono::hours(1));
    EXPECT_EQ(Content(P("old.TXT")), "old");
    EXPECT_EQ(Content(P("new.txt")), "<fail>");
    Write("NEW.txt", "new");
    EXPECT_EQ(Content(P("new.txt")), "new");
    fs::remove(m_dir / "NEW.txt");
    EXPECT_EQ(Content(P("new.txt")), "<fail>");
}

TEST_F(FileSystemTest, NestedListingsFollowChangesWhicheverFolderIsListedFirst)
{
    Write("Data/Old.txt", "old");
    const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    struct Case {
        const char* name;
        const char* folder; // how the lookups spell the existing folder "Data"
    };
    const Case cases[] = {
        {"folder as written", "Data"},
        {"folder in another case", "DATA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string folder = c.folder;
        fs::last_write_time(m_dir, hourAgo);
        fs::last_write_time(m_dir / "Data", hourAgo);
        EXPECT_EQ(Content(P(folder + "/OLD.txt")), "old");
        EXPECT_EQ(Content(P(folder + "/new.txt")), "<fail>");
        Write("Data/New.TXT", "new");
        EXPECT_EQ(Content(P(folder + "/new.txt")), "new");
        fs::remove(m_dir / "Data" / "New.TXT");
        EXPECT_EQ(Content(P(folder + "/new.txt")), "<fail>");
    }
}

TEST_F(FileSystemTest, TwoThreadsLookUpAndClear)
{
    for (int i = 0; i < 20; ++i) Write("Folder" + std::to_string(i) + "/File.Txt", std::to_string(i));
    std::atomic<int> wrong{0};
    auto worker = [&](bool clears) {
        for (int round = 0; round < 100; ++round) {
            const int i = round % 20;
            if (Content(P("folder" + std::to_string(i) + "/file.txt")) != std::to_string(i)) ++wrong;
            if (clears && round % 10 == 0) ClearDirectoryCache();
        }
    };
    std::thread other(worker, true);
    worker(false);
    other.join();
    EXPECT_EQ(wrong.load(), 0);
}

// ---- positional readers ----

TEST_F(FileSystemTest, PositionalReaderReadsAtAnyOffsetAndOutlivesTheName)
{
    const std::string text = "0123456789abcdefghij";
    Write("p.bin", text);
    std::shared_ptr<const CPositionalFile> reader;
    {
        FileHandle file = OpenFileForReading(P("p.bin"));
        ASSERT_TRUE(file);
        reader = SharePositionalFile(file.get());
    }
    ASSERT_TRUE(reader);
    // The reader is the open file itself: removing or replacing the name changes nothing.
    fs::remove(m_dir / "p.bin");
    Write("p.bin", "replaced");

    struct Case {
        const char* name;
        std::uint64_t offset;
        std::size_t n;
        std::string expected;
    };
    const Case cases[] = {
        {"start", 0, 4, "0123"},   {"middle", 10, 6, "abcdef"},   {"cut at the end", 17, 10, "hij"},
        {"at the end", 20, 5, ""}, {"past the end", 1000, 5, ""}, {"nothing asked", 3, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out(c.n, '?');
        const std::size_t got = reader->ReadAt(out.data(), c.n, c.offset);
        EXPECT_EQ(out.substr(0, got), c.expected);
    }
    EXPECT_FALSE(SharePositionalFile(nullptr));
}

TEST_F(FileSystemTest, ThreadsShareOnePositionalReader)
{
    std::string text(64 * 1024, '\0');
    for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(i * 7 + i / 256);
    Write("shared.bin", text);
    FileHandle file = OpenFileForReading(P("shared.bin"));
    ASSERT_TRUE(file);
    const auto reader = SharePositionalFile(file.get());
    ASSERT_TRUE(reader);
    std::atomic<int> wrong{0};
    auto worker = [&](std::size_t stride) {
        std::string out(stride, '\0');
        for (int round = 0; round < 50; ++round) {
            for (std::size_t at = round % 7; at + stride <= text.size(); at += stride) {
                if (reader->ReadAt(out.data(), stride, at) != stride || out != text.substr(at, stride)) ++wrong;
            }
        }
    };
    std::thread other(worker, 1000);
    worker(333);
    other.join();
    EXPECT_EQ(wrong.load(), 0);
}

// A FIFO, a device or a folder named as a file never opens, and opening one never waits for a
// writer (the loader and main threads open names that scripts choose).
TEST_F(FileSystemTest, OnlyRegularFilesOpenAndNoneWaits)
{
    const std::string fifo = P("pipe.png");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(m_dir / "folder.png");
    const std::vector<std::string> names = {fifo, P("PIPE.png"), "/dev/null", P("folder.png")};
    auto opened = std::async(std::launch::async, [&] {
        std::string results;
        for (const auto& name : names) results += OpenFileForReading(name) ? '1' : '0';
        return results;
    });
    // Only a guard so the test ends: a waiting open is released by a writer of our own. A minute, so that
    // only an open that waits reaches it on a loaded machine.
    bool waited = false;
    while (opened.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        waited = true;
        const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (writer >= 0) close(writer);
    }
    EXPECT_FALSE(waited) << "open waited for a writer of a FIFO";
    EXPECT_EQ(opened.get(), "0000");
}

// Each component costs a folder step (and a listing when its case differs), so a name from a
// script or a save slot with thousands of components would hold the thread for minutes.
TEST_F(FileSystemTest, PathsWithTooManyComponentsAreRefused)
{
    const std::size_t base = CountPathComponents(m_dir.string());
    ASSERT_LT(base + 2, kMaxPathComponents);
    // Folders down to a file whose path has exactly the limit of components, and one more below.
    std::string relative;
    for (std::size_t i = base + 1; i < kMaxPathComponents; ++i) relative += "d/";
    Write(relative + "at_limit.txt", "at limit");
    Write(relative + "d/past_limit.txt", "past limit");
    std::string upper = relative;
    for (char& c : upper) c = c == 'd' ? 'D' : c;
    ASSERT_EQ(CountPathComponents(P(relative + "at_limit.txt")), kMaxPathComponents);

    struct Case {
        const char* name;
        std::string path;
        std::string content;
    };
    const Case cases[] = {
        {"at the limit", P(relative + "at_limit.txt"), "at limit"},
        {"at the limit, case differs", P(upper + "AT_LIMIT.txt"), "at limit"},
        {"one past the limit", P(relative + "d/past_limit.txt"), "<fail>"},
        {"one past the limit, case differs", P(upper + "D/PAST_LIMIT.txt"), "<fail>"},
        {"doubled separators do not count", P(relative + "//at_limit.txt"), "at limit"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Content(c.path), c.content) << c.name;
        std::string found;
        EXPECT_EQ(FindPathIgnoringCase(c.path, found), c.content == "<fail>") << c.name;
    }
}

} // namespace
} // namespace velisto::platform
