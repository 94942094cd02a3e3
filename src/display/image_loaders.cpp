// The image loader registry: which loader decodes which file name.
#include "display/image_loaders.h"

#include <algorithm>

#include "framework/file_name.h"
#include "framework/pack_file.h"

namespace velisto {

std::shared_ptr<CFile> CVelistoPackFileFactory::Create() { return std::make_shared<CVelistoPackFile>(); }

CImageLoaders::CImageLoaders(std::shared_ptr<CFileFactory> factory) : m_factory(std::move(factory))
{
    if (!m_factory) m_factory = std::make_shared<CFileFactory>();
}

bool CImageLoaders::Load(ISurface& target, CFile& file)
{
    for (const auto& loader : m_loaders) {
        if (!loader->Load(target, file)) return false;
    }
    return true;
}

bool CImageLoaders::Add(std::shared_ptr<IImageLoader> loader)
{
    if (!loader) return true;
    if (std::find(m_loaders.begin(), m_loaders.end(), loader) == m_loaders.end()) m_loaders.push_back(std::move(loader));
    return false;
}

bool CImageLoaders::LoadFile(ISurface& target, const std::string& name)
{
    const std::shared_ptr<CFile> file = m_factory->Create();
    if (!file) return true;
    std::vector<std::string> extensions;
    if (!file->Open(name)) {
        // Names may use either separator; a "." inside a folder name is not an extension.
        std::string path = name;
        std::replace(path.begin(), path.end(), '/', '\\');
        const std::string extension = CFileName(path, '\\').GetExtension();
        if (!extension.empty()) {
            for (const auto& loader : m_loaders) {
                loader->GetExtensions(extensions);
                const auto match = std::find(extensions.begin(), extensions.end(), extension);
                if (match == extensions.end()) continue;
                if (!loader->Load(target, *file)) return false;
            }
        }
        if (!Load(target, *file)) return false;
    }
    for (const auto& loader : m_loaders) {
        loader->GetExtensions(extensions);
        for (const auto& extension : extensions) {
            if (!file->Open(name + "." + extension) && !loader->Load(target, *file)) return false;
        }
    }
    return true;
}

} // namespace velisto
