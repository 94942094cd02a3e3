// Opening files for reading by UTF-8 path, with a case-insensitive fallback for data authored on Windows.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace velisto::platform {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file for binary reading: the exact name first, then a name whose components
// match case-insensitively (ASCII letters). openedPath receives the path actually opened.
// Returns an empty handle when neither exists; folders never open.
FileHandle OpenFileForReading(const std::string& path, std::string* openedPath = nullptr);

// Finds an existing path whose components equal those of path up to ASCII case, preferring
// exact components. Returns true when there is none. Thread-safe; folder listings are cached
// and re-read when a folder changes.
bool FindPathIgnoringCase(const std::string& path, std::string& found);

// Forgets every cached folder listing.
void ClearDirectoryCache();

} // namespace velisto::platform
