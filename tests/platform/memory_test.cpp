// Tests of the memory hints: prefaulted pages are present and keep their contents.
#include "platform/memory.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

namespace velisto::platform {
namespace {

TEST(MemoryTest, PrefaultingMakesTheWholePagesInsideABufferPresentAndKeepsTheirBytes)
{
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t pages = 64;
    void* mapped = mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, mapped);
    // Kernels before 5.14 refuse the hint; the buffers then fault page by page as before.
    void* probe = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, probe);
#if defined(MADV_POPULATE_WRITE)
    const bool refused = madvise(probe, page, MADV_POPULATE_WRITE) != 0;
#else
    const bool refused = true;
#endif
    munmap(probe, page);
    if (refused) {
        munmap(mapped, pages * page);
        GTEST_SKIP() << "this kernel or build has no MADV_POPULATE_WRITE";
    }
    auto* base = static_cast<std::uint8_t*>(mapped);
    // The first page holds bytes already; the buffer starts inside it and ends inside the last page.
    std::memset(base, 0x5A, page);
    const auto resident = [&] {
        std::vector<unsigned char> present(pages);
        EXPECT_EQ(0, mincore(mapped, pages * page, present.data()));
        std::vector<bool> out;
        for (unsigned char p : present) out.push_back((p & 1) != 0);
        return out;
    };
    std::vector<bool> before = resident();
    EXPECT_TRUE(before[0]);
    EXPECT_FALSE(before[1]);
    PrefaultForWriting(base + 100, (pages - 1) * page);
    const std::vector<bool> after = resident();
    for (std::size_t i = 0; i + 1 < pages; ++i) EXPECT_TRUE(after[i]) << "page " << i;
    // The last page is only partly inside the buffer and is left alone.
    EXPECT_FALSE(after[pages - 1]);
    for (std::size_t i = 0; i < page; ++i) ASSERT_EQ(0x5A, base[i]) << i;
    EXPECT_EQ(0, base[page]);
    PrefaultForWriting(nullptr, page); // nothing to do
    munmap(mapped, pages * page);
}

} // namespace
} // namespace velisto::platform
