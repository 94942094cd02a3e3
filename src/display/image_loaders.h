// Image loading: the loader interface and the registry that finds a loader for a file name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "display/surface.h"
#include "framework/file.h"
#include "framework/loader_registry.h"

namespace velisto {

class IImageLoader {
public:
    virtual ~IImageLoader() = default;
    // Clears the list, then adds the extensions this loader claims (both letter cases).
    virtual void GetExtensions(std::vector<std::string>& extensions) = 0;
    // Decodes the open file into target; false on success. Seeks to 0 itself.
    [[nodiscard]] virtual bool Load(ISurface& target, CFile& file) = 0;
};

// A loader itself: tries its loaders by extension, then every one, then the name with each extension added.
// Takes no lock; the loaders it holds must be usable from the surface loader thread.
class CImageLoaders : public IImageLoader {
public:
    explicit CImageLoaders(std::shared_ptr<CFileFactory> factory);

    void GetExtensions(std::vector<std::string>& extensions) override { extensions.clear(); }
    // Every loader in turn; false at the first success.
    [[nodiscard]] bool Load(ISurface& target, CFile& file) override;
    // True for an empty pointer; the same loader is kept once.
    [[nodiscard]] bool Add(std::shared_ptr<IImageLoader> loader);
    // Opens name through the factory and decodes it; false on success.
    [[nodiscard]] bool LoadFile(ISurface& target, const std::string& name);

private:
    TLoaderRegistry<IImageLoader> m_registry;
};

} // namespace velisto
