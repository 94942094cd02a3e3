// The plain file: opening, reading, seeking, sizes, closing and clones.
#include "framework/file.h"

#include <gtest/gtest.h>

#include "pack_fixture.h"

namespace velisto {
namespace {

using testing::ReadRest;
using testing::WriteFileBytes;

class FileTest : public testing::PackFixture {};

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

} // namespace
} // namespace velisto
