// Replacing a file all at once: the old content or the new, never a mix, whatever stops the process.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace velisto::platform {

struct CByteSpan {
    const void* data;
    std::size_t size;
};

// Writes the parts one after another into a temporary file in the target's folder, flushes it to the
// disk and renames it over path; missing folders on the way are created. Returns true on failure, with
// the reason in error; the old file is then untouched and no temporary file is left behind.
bool WriteFileAtomically(const std::string& path, const std::vector<CByteSpan>& parts, std::string& error);

} // namespace velisto::platform
