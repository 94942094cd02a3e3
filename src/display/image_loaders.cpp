// The image loader registry: which loader decodes which file name.
#include "display/image_loaders.h"

namespace velisto {

CImageLoaders::CImageLoaders(std::shared_ptr<CFileFactory> factory) : m_registry(std::move(factory)) {}

bool CImageLoaders::Load(ISurface& target, CFile& file)
{
    // Each loader's own result passes through unchanged, where true means failure, so the
    // registry's answer follows the same convention.
    return m_registry.TryEach([&](IImageLoader& loader) { return loader.Load(target, file); });
}

bool CImageLoaders::Add(std::shared_ptr<IImageLoader> loader) { return m_registry.Add(std::move(loader)); }

bool CImageLoaders::LoadFile(ISurface& target, const std::string& name)
{
    // The registry opens the file; the lambda decodes into the caller's target, which it captures
    // by reference.
    return m_registry.LoadFile(
        name, [&](IImageLoader& loader, const std::shared_ptr<CFile>& file) { return loader.Load(target, *file); });
}

} // namespace velisto
