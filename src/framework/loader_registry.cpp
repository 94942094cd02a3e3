// The pack-aware file factory and the extension rule of the loader registries.
#include "framework/loader_registry.h"

#include "framework/file_name.h"
#include "framework/pack_file.h"

namespace velisto {

std::shared_ptr<CFile> CVelistoPackFileFactory::Create() { return std::make_shared<CVelistoPackFile>(); }

std::string GetLoaderExtension(const std::string& name)
{
    std::string path = name;
    std::replace(path.begin(), path.end(), '/', '\\');
    return CFileName(path, '\\').GetExtension();
}

} // namespace velisto
