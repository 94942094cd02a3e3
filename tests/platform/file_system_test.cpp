// Opening files for reading: exact names, case-insensitive matches, folder listings kept fresh, two threads.
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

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

} // namespace
} // namespace velisto::platform
