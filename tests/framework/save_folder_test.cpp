// The folder service: a Shift-JIS stored folder is its UTF-8 folder on disk, and no operation reaches
// outside it, whether by a name or by a path that did not come from Resolve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "framework/file.h"
#include "framework/save_folder.h"
#include "framework/text_encoding.h"
#include "support/test_env.h"

namespace velisto::test {
namespace {

namespace fs = std::filesystem;

class SaveFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The folder on disk is created under its UTF-8 name; Folder() refers to it in its stored
        // byte form.
        fs::create_directories(m_dir / "表セーブ");
        WriteFileBytes(m_dir / "表セーブ/in.dat", "inside");
        WriteFileBytes(m_dir / "outside.dat", "outside");
        // A link inside the folder that points to the file beside it; operations through it must
        // be refused.
        fs::create_symlink(m_dir / "outside.dat", m_dir / "表セーブ/link.dat");
    }

    // As start-up stores it for a Shift-JIS game ("表" ends in 0x5C).
    CSaveFolder Folder() const
    {
        // The stored path joins the folder part with a backslash, and the encoding argument tells
        // CSaveFolder how to read those bytes.
        return CSaveFolder(m_dir.Path().string() + "\\\x95\x5C\x83\x5A\x81\x5B\x83\x75", ENCODING_SHIFT_JIS);
    }

    CTempDir m_dir;
};

TEST_F(SaveFolderTest, ShiftJisFolderIsItsUtf8Folder)
{
    const CSaveFolder folder = Folder();
    EXPECT_EQ(m_dir / "表セーブ", folder.GetSystemPath());
    std::string path;
    // Resolve returns false when it succeeds; the same holds for every operation in these tests,
    // where true means refused or failed.
    ASSERT_FALSE(folder.Resolve("\x95\x5C.dat", ENCODING_SHIFT_JIS, path));
    // The expected path is canonical and in UTF-8, so Resolve both converts the name and resolves
    // links in the folder's path.
    EXPECT_EQ(fs::canonical(m_dir / "表セーブ").string() + "/表.dat", path);
    std::string error;
    // The backslash in the name acts as a separator, and the missing "sub" folder is created by
    // the write.
    ASSERT_FALSE(folder.Write("sub\\new.dat", ENCODING_SHIFT_JIS, {{"new", 3}}, error)) << error;
    EXPECT_EQ("new", ReadFileBytes(m_dir / "表セーブ/sub/new.dat"));
    std::int64_t seconds = 0;
    // The encoding is given for each call, so the same folder also accepts UTF-8 names.
    EXPECT_FALSE(folder.GetModifiedTime("in.dat", ENCODING_UTF8, seconds));
    EXPECT_GT(seconds, 0);
    EXPECT_FALSE(CSaveFolder(m_dir / "new/folder", ENCODING_UTF8).Create());
    EXPECT_TRUE(fs::is_directory(m_dir / "new/folder"));
    // An empty folder path has nothing to create, and Create reports that as a failure.
    EXPECT_TRUE(CSaveFolder("", ENCODING_UTF8).Create()) << "no folder to make";
}

TEST_F(SaveFolderTest, EveryOperationRefusesWhatLeadsOut)
{
    const CSaveFolder folder = Folder();
    const std::string outside = m_dir / "outside.dat";
    struct Case {
        const char* name;
        std::function<bool()> refused;
    };
    std::string path;
    std::string error;
    std::string keptAs;
    std::vector<std::uint8_t> bytes;
    std::int64_t seconds = 0;
    const Case cases[] = {
        {"resolve ..", [&] { return folder.Resolve("../outside.dat", ENCODING_UTF8, path); }},
        {"resolve an absolute name", [&] { return folder.Resolve(outside, ENCODING_UTF8, path); }},
        {"resolve a link out", [&] { return folder.Resolve("link.dat", ENCODING_UTF8, path); }},
        {"resolve in an unset folder", [&] { return CSaveFolder("", ENCODING_UTF8).Resolve("in.dat", 0, path); }},
        {"write ..",
         [&] {
             // "a/.." comes back to the folder, and the second ".." leaves it.
             return folder.Write("a/../../outside.dat", ENCODING_UTF8, {{"x", 1}}, error);
         }},
        {"write through a link",
         [&] {
             return folder.Write("link.dat", ENCODING_UTF8, {{"x", 1}}, error);
         }},
        {"write a path from elsewhere",
         [&] {
             // WriteResolved takes a finished path, so the folder must still check that the path
             // lies inside it.
             return folder.WriteResolved(outside, {{"x", 1}}, error);
         }},
        {"write a path that climbs out",
         [&] {
             // The text starts with the folder's own path, yet ".." leads out of it; this must be
             // refused as well.
             return folder.WriteResolved(folder.GetSystemPath() + "/../outside.dat", {{"x", 1}}, error);
         }},
        {"write the folder itself",
         [&] {
             // The folder itself is not a file inside it, so writing to it is refused.
             return folder.WriteResolved(folder.GetSystemPath(), {{"x", 1}}, error);
         }},
        {"begin writing a path from elsewhere",
         [&] {
             platform::CAtomicFileWriter writer;
             return folder.BeginWriteResolved(outside, writer, error);
         }},
        {"begin writing a path that climbs out",
         [&] {
             platform::CAtomicFileWriter writer;
             return folder.BeginWriteResolved(folder.GetSystemPath() + "/../outside.dat", writer, error);
         }},
        {"read a path from elsewhere", [&] { return folder.ReadResolved(outside, 1000, bytes); }},
        {"time of ..", [&] { return folder.GetModifiedTime("../outside.dat", ENCODING_UTF8, seconds); }},
        {"time of an alias", [&] { return folder.GetModifiedTime(":outside.dat", ENCODING_UTF8, seconds); }},
        {"keep a path from elsewhere aside", [&] { return folder.KeepAside(outside, ".damaged", keptAs, error); }},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.refused()) << c.name;
        EXPECT_EQ("outside", ReadFileBytes(m_dir / "outside.dat")) << c.name;
    }
    // A refused KeepAside leaves no renamed copy beside the outside file.
    EXPECT_FALSE(fs::exists(m_dir / "outside.dat.damaged"));
    // Each refused read leaves the buffer empty.
    EXPECT_TRUE(bytes.empty());

    // The same operations on what is inside succeed.
    ASSERT_FALSE(folder.Resolve("in.dat", ENCODING_UTF8, path));
    EXPECT_FALSE(folder.ReadResolved(path, 1000, bytes));
    EXPECT_EQ("inside", std::string(bytes.begin(), bytes.end()));
    // The file holds 6 bytes and the limit is 5, so the read is refused.
    EXPECT_TRUE(folder.ReadResolved(path, 5, bytes)) << "larger than allowed";
    {
        platform::CAtomicFileWriter writer;
        // The writer is begun, filled and committed in that order; after Commit the file holds
        // exactly the appended bytes.
        ASSERT_FALSE(folder.BeginWriteResolved(path, writer, error)) << error;
        ASSERT_FALSE(writer.Append("piece", 5, error)) << error;
        ASSERT_FALSE(writer.Commit(error)) << error;
        EXPECT_EQ("piece", ReadFileBytes(m_dir / "表セーブ/in.dat"));
    }
    EXPECT_FALSE(folder.WriteResolved(path, {{"new", 3}}, error)) << error;
    EXPECT_FALSE(folder.KeepAside(path, ".damaged", keptAs, error)) << error;
    // The copy kept aside is named by adding the suffix and holds what in.dat held at that moment.
    EXPECT_EQ("new", ReadFileBytes(m_dir / "表セーブ/in.dat.damaged"));
}

// A file of a claimed size that delivers only the bytes it holds, and tells how much each read asked for.
class CShortFile : public CFile {
public:
    CShortFile(std::string bytes, std::int64_t claimed, std::int64_t start)
        : m_bytes(std::move(bytes)), m_claimed(claimed), m_position(start)
    {}

    // Records the largest request so the test can check that copying never asks for more than one
    // chunk at a time.
    std::size_t Read(void* buffer, std::size_t n) override
    {
        largestRead = std::max(largestRead, n);
        // What is left is counted from the bytes actually held, not from the claimed size.
        const std::size_t left = m_bytes.size() - static_cast<std::size_t>(m_position);
        const std::size_t given = std::min(n, left);
        std::memcpy(buffer, m_bytes.data() + m_position, given);
        m_position += static_cast<std::int64_t>(given);
        return given;
    }
    // Returns the claimed size rather than the real one, so a claim larger than the bytes makes
    // the source run out early.
    std::int64_t GetSize() override { return m_claimed; }
    std::int64_t Tell() override { return m_position; }

    std::size_t largestRead = 0;

private:
    std::string m_bytes;
    std::int64_t m_claimed;
    std::int64_t m_position;
};

TEST_F(SaveFolderTest, CopyWritesWhatTheFileHoldsOrLeavesTheOldFile)
{
    const CSaveFolder folder = Folder();
    constexpr std::size_t kChunk = CSaveFolder::kCopyChunkSize;
    // Two full chunks and a 3-byte tail, so both a full and a short final read happen.
    std::string big(2 * kChunk + 3, '\0');
    // The i / 4093 term changes the pattern as the offset grows, so a chunk copied to the wrong
    // place shows up as different bytes.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4093);
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t claimed;
        std::int64_t start;
        bool fails;
        std::string result; // the file afterwards
    };
    // "From the current position": 9 bytes claimed with the start at 5 leaves 9 - 5 = 4 bytes,
    // "rest", to copy.
    const Case cases[] = {
        {"empty", "", 0, 0, false, ""},
        {"one full chunk", big.substr(0, kChunk), kChunk, 0, false, big.substr(0, kChunk)},
        {"two chunks and a short one", big, static_cast<std::int64_t>(big.size()), 0, false, big},
        {"from the current position", "skip:rest", 9, 5, false, "rest"},
        {"short in the last chunk", big, static_cast<std::int64_t>(big.size()) + 1, 0, true, "old"},
        {"short in the first chunk", "abc", 4, 0, true, "old"},
        {"nothing where a size was told", "", 10, 0, true, "old"},
    };
    std::string path;
    ASSERT_FALSE(folder.Resolve("copy.dat", ENCODING_UTF8, path));
    for (const Case& c : cases) {
        // Each case starts from the same old content, so a failed copy can be seen to have left
        // the file untouched.
        WriteFileBytes(path, "old");
        CShortFile source(c.bytes, c.claimed, c.start);
        std::string error;
        bool installs = false;
        std::string recordError;
        // InstallCopy returns true when it fails, and in that case the old file must stay as it
        // was.
        EXPECT_EQ(c.fails, folder.InstallCopy(source, path, error, installs, recordError)) << c.name << ": " << error;
        EXPECT_EQ(c.result, ReadFileBytes(path)) << c.name;
        EXPECT_LE(source.largestRead, kChunk) << c.name;
        // in.dat, link.dat and copy.dat: no temporary is left.
        EXPECT_EQ(3, std::distance(fs::directory_iterator(m_dir / "表セーブ"), fs::directory_iterator())) << c.name;
    }
    CShortFile source("x", 1, 0);
    std::string error;
    bool installs = false;
    std::string recordError;
    // A target outside the folder is refused and the outside file is left unchanged.
    EXPECT_TRUE(folder.InstallCopy(source, m_dir / "outside.dat", error, installs, recordError));
    EXPECT_EQ("outside", ReadFileBytes(m_dir / "outside.dat"));
}

} // namespace
} // namespace velisto::test
