// Shared libraries loaded at run time: open by path, find exports by name, close on release.
#pragma once

#include <memory>
#include <string>

namespace velisto::platform {

class IDynamicLibrary {
public:
    virtual ~IDynamicLibrary() = default;
    // Null unless the library itself defines the export: its dependencies' exports (the C
    // library's) are never returned.
    virtual void* FindSymbol(const std::string& name) const = 0;
};

// Loads the library at the file system path; null when it cannot be loaded, with the system's reason in
// error when given. The library is released when the last owner lets go.
[[nodiscard]] std::shared_ptr<IDynamicLibrary> LoadDynamicLibrary(const std::string& path,
                                                                  std::string* error = nullptr);

} // namespace velisto::platform
