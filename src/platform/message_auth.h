// Keyed message authentication (HMAC-SHA256) and the installation's secret key it is keyed with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/atomic_file.h"

namespace velisto::platform {

constexpr std::size_t kMacSize = 32;
constexpr std::size_t kSecretKeySize = 32;
using TMac = std::array<std::uint8_t, kMacSize>;

// HMAC-SHA256 under key over the parts, one after another. Returns true on failure.
[[nodiscard]] bool ComputeMac(const std::vector<std::uint8_t>& key, const std::vector<CByteSpan>& parts, TMac& mac);

// Whether two codes are equal, in a time that does not tell where they differ.
bool MacsEqual(const std::uint8_t* a, const std::uint8_t* b);

// Fills the buffer from the system's strong random source. Returns true on failure.
[[nodiscard]] bool StrongRandomBytes(void* buffer, std::size_t size);

// The secret key kept in the file at path: read when it is there, else made from the strong random
// source (folders on the way made with mode 0700, the file with 0600, never replacing a file another
// process made meanwhile). A key file that is no regular file, belongs to another user, can be read by
// group or others, or holds other than kSecretKeySize bytes is refused, and so is a key folder that is a
// link, belongs to another user or can be written by group or others. Returns true on failure, with the
// reason in error.
[[nodiscard]] bool LoadOrCreateSecretKey(const std::string& path, std::vector<std::uint8_t>& key, std::string& error);

} // namespace velisto::platform
