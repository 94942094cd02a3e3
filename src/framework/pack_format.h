// The ".pfs" pack format: version-0 record tables, archive indexes of versions 1-9, and the XOR ciphers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/pack_file.h"

namespace velisto::pack_format {

constexpr std::size_t kRecordSize = 268;
constexpr std::size_t kRecordPathSize = 260;
// Magic "pf" + version digit, then the u32 count (version 0) or index length (versions 1-9).
constexpr std::size_t kHeaderSize = 7;

inline bool HasIndexXor(int version) { return version == 3 || version == 5 || version == 7 || version == 9; }
inline bool HasContentKey(int version) { return version == 4 || version == 5 || version == 8 || version == 9; }

// The standard 20-byte SHA-1 digest.
TPackKey Sha1(const void* data, std::size_t size);

// data[i] ^= key[(phase + i) mod 20] for a key repeated in keyStream (CPackFileInfo::KeyStream).
// Works in vectors where the processor has them.
void XorWithKeyStream(std::uint8_t* data, std::size_t n, const std::uint8_t* keyStream, unsigned phase);
// out[i] = in[i] ^ key[(phase + i) mod 20]: the copy and the XOR in one pass. out may equal in.
void XorCopyWithKeyStream(std::uint8_t* out, const std::uint8_t* in, std::size_t n, const std::uint8_t* keyStream,
                          unsigned phase);
// The same with a plain 20-byte key.
void XorWithKey(std::uint8_t* data, std::size_t n, const TPackKey& key, unsigned phase);

// Adds the version-0 records (count × 268 bytes) to pack: offsets are relative to base; a later
// record of a path replaces an earlier one. Entries whose window lies outside the container
// (fileSize bytes) are dropped.
void AddRecords(CPackFile::CPackFileInfo& pack, const std::uint8_t* records, std::uint32_t count, std::uint64_t base,
                std::uint64_t fileSize);

// Adds the entries of a version 1-9 index (already freed of the index XOR) to pack, the first of a
// path winning; offsets are absolute. Sets the content key for the versions that have one.
// Returns true when the index is damaged (then pack may hold some entries; discard it).
[[nodiscard]] bool AddIndex(CPackFile::CPackFileInfo& pack, int version, std::vector<std::uint8_t> index,
                            std::uint64_t fileSize);

} // namespace velisto::pack_format
