// The ".pfs" pack format: version-0 record tables, archive indexes of versions 1-9, and the XOR ciphers.
#include "framework/pack_format.h"

#include <boost/uuid/detail/sha1.hpp>

#include <cstring>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velisto::pack_format {

namespace {

std::uint32_t LoadU32(const std::uint8_t* bytes)
{
    return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
        static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

bool WindowFits(std::uint64_t offset, std::uint64_t size, std::uint64_t fileSize)
{
    return offset <= fileSize && size <= fileSize - offset;
}

// Smallest number of index bytes one entry can take, so a damaged count cannot make us loop
// billions of times: text length + offset + size; from version 2 also the nested name length.
std::uint32_t MinEntryBytes(int version) { return version == 1 ? 12 : 16; }

#if defined(__SSE2__)
// The key and 16-byte vectors line up again every 80 bytes. Returns the bytes done; out may be in.
std::size_t XorBlocksSse2(std::uint8_t* out, const std::uint8_t* in, std::size_t n, const std::uint8_t* key)
{
    __m128i pattern[5];
    for (int k = 0; k < 5; ++k) pattern[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key + 16 * k));
    std::size_t i = 0;
    for (; i + 80 <= n; i += 80) {
        for (int k = 0; k < 5; ++k) {
            const auto* from = reinterpret_cast<const __m128i*>(in + i + 16 * k);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 16 * k),
                             _mm_xor_si128(_mm_loadu_si128(from), pattern[k]));
        }
    }
    return i;
}
#endif

#if defined(__x86_64__)
// The same with 32-byte vectors, every 160 bytes.
__attribute__((target("avx2"))) std::size_t XorBlocksAvx2(std::uint8_t* out, const std::uint8_t* in, std::size_t n,
                                                          const std::uint8_t* key)
{
    __m256i pattern[5];
    for (int k = 0; k < 5; ++k) pattern[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(key + 32 * k));
    std::size_t i = 0;
    for (; i + 160 <= n; i += 160) {
        for (int k = 0; k < 5; ++k) {
            const auto* from = reinterpret_cast<const __m256i*>(in + i + 32 * k);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i + 32 * k),
                                _mm256_xor_si256(_mm256_loadu_si256(from), pattern[k]));
        }
    }
    return i;
}

// Includes the system's support of the wider registers.
bool HasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

} // namespace

TPackKey Sha1(const void* data, std::size_t size)
{
    boost::uuids::detail::sha1 hash;
    hash.process_bytes(data, size);
    unsigned int words[5];
    hash.get_digest(words);
    TPackKey digest{};
    for (int i = 0; i < 5; ++i) {
        for (int b = 0; b < 4; ++b) digest[i * 4 + b] = static_cast<std::uint8_t>(words[i] >> (24 - 8 * b));
    }
    return digest;
}

void XorCopyWithKeyStream(std::uint8_t* out, const std::uint8_t* in, std::size_t n, const std::uint8_t* keyStream,
                          unsigned phase)
{
    const std::uint8_t* key = keyStream + phase % 20;
    // Every block is a multiple of 20 bytes long, so the narrower kernel, and then the tail,
    // start at the same key phase.
    std::size_t done = 0;
#if defined(__x86_64__)
    if (n >= 160 && HasAvx2()) done = XorBlocksAvx2(out, in, n, key);
#endif
#if defined(__SSE2__)
    done += XorBlocksSse2(out + done, in + done, n - done, key);
#endif
    for (std::size_t k = 0; done < n; ++done, ++k) out[done] = static_cast<std::uint8_t>(in[done] ^ key[k]);
}

void XorWithKeyStream(std::uint8_t* data, std::size_t n, const std::uint8_t* keyStream, unsigned phase)
{
    XorCopyWithKeyStream(data, data, n, keyStream, phase);
}

void XorWithKey(std::uint8_t* data, std::size_t n, const TPackKey& key, unsigned phase)
{
    CPackFile::CPackFileInfo holder;
    holder.SetContentKey(key);
    XorWithKeyStream(data, n, holder.KeyStream(), phase);
}

void AddRecords(CPackFile::CPackFileInfo& pack, const std::uint8_t* records, std::uint32_t count, std::uint64_t base,
                std::uint64_t fileSize)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* record = records + std::size_t{i} * kRecordSize;
        // The path field need not hold a NUL: never look past its 260 bytes.
        const auto* text = reinterpret_cast<const char*>(record);
        std::string path(text, strnlen(text, kRecordPathSize));
        const std::uint64_t offset = LoadU32(record + kRecordPathSize) + base;
        const std::uint32_t size = LoadU32(record + kRecordPathSize + 4);
        if (offset > std::numeric_limits<std::uint32_t>::max() || !WindowFits(offset, size, fileSize)) continue;
        pack.entries[std::move(path)] = CPackFile::CFileInfo(pack.name, static_cast<std::uint32_t>(offset), size);
    }
}

bool AddIndex(CPackFile::CPackFileInfo& pack, int version, std::vector<std::uint8_t> index, std::uint64_t fileSize)
{
    // An empty index is a pack without entries.
    if (index.empty()) return false;
    TPackKey contentKey{};
    if (HasContentKey(version)) contentKey = Sha1(index.data(), index.size());
    std::shared_ptr<CMemory> memory = MakeMemoryStream(std::move(index));
    if (!memory) return true;
    CSerializer archive;
    if (archive.Open(version <= 5 ? 1 : 0, memory)) return true;
    std::uint32_t count = 0;
    if (archive.ReadCount(count, MinEntryBytes(version))) return true;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::string path;
        if (archive.ReadString(path, 0)) return true;
        CPackFile::CFileInfo entry;
        if (version == 1) {
            if (archive.ReadValue32(entry.offset, 0) || archive.ReadValue32(entry.size, 0)) return true;
        } else {
            if (archive.EnterBlock(0, true)) return true;
            const bool damaged = entry.Read(archive);
            archive.LeaveBlock();
            if (damaged) return true;
        }
        // The name stored in the record is not used: the bytes are in this pack's file.
        entry.path = pack.name;
        if (!WindowFits(entry.offset, entry.size, fileSize)) continue;
        pack.entries.emplace(std::move(path), std::move(entry));
    }
    if (HasContentKey(version)) pack.SetContentKey(contentKey);
    return false;
}

} // namespace velisto::pack_format
