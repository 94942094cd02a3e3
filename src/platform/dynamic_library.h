// Shared libraries loaded at run time: open by path, find exports by name, close on release.
#pragma once

#include <memory>
#include <string>

namespace velisto::platform {

class IDynamicLibrary {
public:
    virtual ~IDynamicLibrary() = default;
    // Null when the library has no such export.
    virtual void* FindSymbol(const std::string& name) const = 0;
};

// Loads the library at the file system path; null when it cannot be loaded. The library is
// released when the last owner lets go.
std::shared_ptr<IDynamicLibrary> LoadDynamicLibrary(const std::string& path);

} // namespace velisto::platform
