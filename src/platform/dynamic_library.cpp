// Shared libraries loaded at run time through dlopen.
#include "platform/dynamic_library.h"

#include <dlfcn.h>

namespace velisto::platform {

namespace {

class CDlLibrary : public IDynamicLibrary {
public:
    explicit CDlLibrary(void* handle) : m_handle(handle) {}
    ~CDlLibrary() override { dlclose(m_handle); }
    CDlLibrary(const CDlLibrary&) = delete;
    CDlLibrary& operator=(const CDlLibrary&) = delete;

    void* FindSymbol(const std::string& name) const override { return dlsym(m_handle, name.c_str()); }

private:
    void* m_handle;
};

} // namespace

std::shared_ptr<IDynamicLibrary> LoadDynamicLibrary(const std::string& path)
{
    // RTLD_LOCAL keeps one module's symbols from answering another's lookups.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) return nullptr;
    return std::make_shared<CDlLibrary>(handle);
}

} // namespace velisto::platform
