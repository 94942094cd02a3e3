// Loader registries: the file factory and the lookup by file name that images, sounds (and later movies) share.
#pragma once

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/file.h"

namespace velisto {

class CFileFactory {
public:
    virtual ~CFileFactory() = default;
    // A new file object, not yet open.
    virtual std::shared_ptr<CFile> Create() { return std::make_shared<CFile>(); }
};

// Makes pack-aware files: loose files, pack entries and alias paths.
class CVelistoPackFileFactory : public CFileFactory {
public:
    std::shared_ptr<CFile> Create() override;
};

// The extension of the file-name part, whichever separator the name uses; a "." in a folder name is none.
std::string GetLoaderExtension(const std::string& name);

// Loaders of one kind, each claiming extensions through GetExtensions(std::vector<std::string>&).
// A try is a callable (TLoader&, const std::shared_ptr<CFile>&) -> bool, false when the loader took the file.
// Takes no lock: the owner decides which threads may use it.
template <class TLoader>
class TLoaderRegistry {
public:
    explicit TLoaderRegistry(std::shared_ptr<CFileFactory> factory)
        : m_factory(factory ? std::move(factory) : std::make_shared<CFileFactory>())
    {}

    // True for an empty pointer; the same loader is kept once.
    [[nodiscard]] bool Add(std::shared_ptr<TLoader> loader)
    {
        if (!loader) return true;
        if (std::find(m_loaders.begin(), m_loaders.end(), loader) == m_loaders.end())
            m_loaders.push_back(std::move(loader));
        return false;
    }

    // Every loader in turn, in the order added; false at the first that takes it.
    template <class TTry>
    [[nodiscard]] bool TryEach(TTry&& tryLoad) const
    {
        for (const auto& loader : m_loaders) {
            if (!tryLoad(*loader)) return false;
        }
        return true;
    }

    // Opens name through the factory; when it opens, the loaders claiming its extension, then fallback (every
    // loader); then, open or not, the name with each claimed extension added. False at the first success.
    template <class TTry, class TFallback>
    [[nodiscard]] bool LoadFile(const std::string& name, TTry&& tryLoad, TFallback&& fallback) const
    {
        const std::shared_ptr<CFile> file = m_factory->Create();
        if (!file) return true;
        std::vector<std::string> extensions;
        if (!file->Open(name)) {
            const std::string extension = GetLoaderExtension(name);
            for (const auto& loader : m_loaders) {
                if (Claims(*loader, extension) && !tryLoad(*loader, file)) return false;
            }
            if (!fallback(file)) return false;
        }
        for (const auto& loader : m_loaders) {
            loader->GetExtensions(extensions);
            for (const auto& added : extensions) {
                if (!file->Open(name + "." + added) && !tryLoad(*loader, file)) return false;
            }
        }
        return true;
    }

    // As above, with the loaders that do not claim the extension as the fallback: a loader that refused the
    // file is not asked twice (and does not log its reason twice).
    template <class TTry>
    [[nodiscard]] bool LoadFile(const std::string& name, TTry&& tryLoad) const
    {
        const std::string extension = GetLoaderExtension(name);
        return LoadFile(name, tryLoad, [&](const std::shared_ptr<CFile>& file) {
            for (const auto& loader : m_loaders) {
                if (!Claims(*loader, extension) && !tryLoad(*loader, file)) return false;
            }
            return true;
        });
    }

private:
    static bool Claims(TLoader& loader, const std::string& extension)
    {
        if (extension.empty()) return false;
        std::vector<std::string> extensions;
        loader.GetExtensions(extensions);
        return std::find(extensions.begin(), extensions.end(), extension) != extensions.end();
    }

    std::shared_ptr<CFileFactory> m_factory;
    std::vector<std::shared_ptr<TLoader>> m_loaders;
};

} // namespace velisto
