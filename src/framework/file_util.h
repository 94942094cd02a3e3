// File and folder helpers taking paths in an encoding type.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "framework/text_encoding.h"
#include "platform/file_system.h"

namespace velisto {

// The path as the file system takes it: converted to UTF-8 from Shift-JIS or EUC-JP, then
// every "\" turned into "/" (after the conversion, since a Shift-JIS trail byte may be 0x5C).
std::string ToSystemPath(const std::string& path, int encoding);

// Files and folders; paths are in the given encoding type.
// Creates every folder on the path ("/" or "\" separate), then creates or truncates the file
// for binary writing. The handle goes to file when asked for, else the file is closed.
// Returns true on failure.
[[nodiscard]] bool CreateFileWithFolders(const std::string& path, int encoding, platform::FileHandle* file = nullptr);
// The C library's remove result: 0 on success.
[[nodiscard]] int RemoveFile(const std::string& path, int encoding);
// Last write time in seconds since 1970 (UTC, no daylight-saving shift), and broken down into
// local time when time is given; 0 when the path is not an existing regular file.
std::int64_t GetFileTime(const std::string& path, int encoding, std::tm* time = nullptr);

} // namespace velisto
