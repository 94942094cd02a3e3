// File and folder helpers taking paths in an encoding type.
#include "framework/file_util.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/system.h"

namespace velisto {

std::string ToSystemPath(const std::string& path, int encoding)
{
    // Only Shift-JIS and EUC-JP are converted; any other type passes through unchanged.
    std::string result = (encoding == ENCODING_SHIFT_JIS || encoding == ENCODING_EUC_JP)
        ? ConvertEncoding(path, encoding, ENCODING_UTF8)
        : path;
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

bool CreateFileWithFolders(const std::string& path, int encoding, platform::FileHandle* file)
{
    const std::string systemPath = ToSystemPath(path, encoding);
    // Existing folders and failures are ignored here; the file open below reports them.
    for (std::size_t slash = systemPath.find('/', 1); slash != std::string::npos;
         slash = systemPath.find('/', slash + 1)) {
        std::error_code error;
        std::filesystem::create_directory(systemPath.substr(0, slash), error);
    }
    platform::FileHandle handle(std::fopen(systemPath.c_str(), "wb"));
    // True is returned only when the file itself cannot be opened for writing.
    if (!handle) return true;
    if (file) *file = std::move(handle);
    return false;
}

int RemoveFile(const std::string& path, int encoding) { return std::remove(ToSystemPath(path, encoding).c_str()); }

std::int64_t GetFileTime(const std::string& path, int encoding, std::tm* time)
{
    std::int64_t seconds = 0;
    // A failed lookup returns 0 and leaves time untouched; a failed local conversion still returns
    // the seconds.
    if (platform::FileModifiedTime(ToSystemPath(path, encoding), seconds)) return 0;
    if (time) {
        std::tm local{};
        if (!platform::ToLocalTime(seconds, local)) *time = local;
    }
    return seconds;
}

} // namespace velisto
