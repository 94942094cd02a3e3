// Shared libraries loaded at run time through dlopen.
#include "platform/dynamic_library.h"

#include <dlfcn.h>
#include <link.h>

#include <string>

namespace velisto::platform {

namespace {

class CDlLibrary : public IDynamicLibrary {
public:
    CDlLibrary(void* handle, const link_map* map) : m_handle(handle), m_map(map) {}
    ~CDlLibrary() override { dlclose(m_handle); }
    CDlLibrary(const CDlLibrary&) = delete;
    CDlLibrary& operator=(const CDlLibrary&) = delete;

    void* FindSymbol(const std::string& name) const override
    {
        // dlsym also searches the library's dependencies: a name the C library exports
        // ("system") must not answer as if the module defined it.
        void* symbol = dlsym(m_handle, name.c_str());
        if (!symbol) return nullptr;
        Dl_info info{};
        link_map* owner = nullptr;
        if (!dladdr1(symbol, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP)) return nullptr;
        return owner == m_map ? symbol : nullptr;
    }

private:
    void* m_handle;
    const link_map* m_map;
};

} // namespace

std::shared_ptr<IDynamicLibrary> LoadDynamicLibrary(const std::string& path, std::string* error)
{
    // RTLD_LOCAL keeps one module's symbols from answering another's lookups.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        if (error) *error = reason ? reason : "cannot load " + path;
        return nullptr;
    }
    link_map* map = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map) {
        dlclose(handle);
        if (error) *error = "cannot inspect " + path;
        return nullptr;
    }
    return std::make_shared<CDlLibrary>(handle, map);
}

} // namespace velisto::platform
