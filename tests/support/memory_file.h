// A read-only file object over bytes in memory, for feeding decoders without touching the disk.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/file.h"

namespace velisto::test {

// Serves a byte string held in memory through the CFile calls, with one read position that Read,
// Seek and Tell share; Open always returns false. Seek may move the position past the end, after
// which Read returns 0.
class CMemoryFile : public CFile {
public:
    explicit CMemoryFile(std::string bytes) : m_bytes(std::move(bytes)) {}

    bool Open(const std::string&) override { return false; }
    std::size_t Read(void* buffer, std::size_t n) override
    {
        // The inner min keeps the subtraction from wrapping when Seek has moved the position past
        // the end, so nothing is copied then.
        const std::size_t count = std::min(n, m_bytes.size() - std::min(m_position, m_bytes.size()));
        if (count) std::memcpy(buffer, m_bytes.data() + m_position, count);
        m_position += count;
        return count;
    }
    int Seek(std::int64_t offset, int origin) override
    {
        // Origin 0 counts from the start, 1 from the position, any other value from the end: size
        // 10, offset -3, origin 2 gives 7.
        const std::int64_t base = origin == 0 ? 0
            : origin == 1                     ? static_cast<std::int64_t>(m_position)
                                              : static_cast<std::int64_t>(m_bytes.size());
        // Only a negative result is refused; the position stays as it was.
        if (base + offset < 0) return -1;
        m_position = static_cast<std::size_t>(base + offset);
        return 0;
    }
    std::int64_t Tell() override { return static_cast<std::int64_t>(m_position); }
    std::int64_t GetSize() override { return static_cast<std::int64_t>(m_bytes.size()); }

private:
    std::string m_bytes;
    std::size_t m_position = 0;
};

} // namespace velisto::test
