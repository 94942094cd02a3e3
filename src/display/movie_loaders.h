// Movie loading for layers: the loader interface and the registry that finds a movie source for a file name.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "display/surface.h"
#include "display/video_layer.h"
#include "framework/file.h"
#include "framework/loader_registry.h"

namespace velisto {

class IMovieLoader {
public:
    virtual ~IMovieLoader() = default;
    // Clears the list, then adds the extensions this loader claims.
    virtual void GetExtensions(std::vector<std::string>& extensions) = 0;
    // Makes a source of its kind opened on the file, drawing into target; true (and out empty) when it fails.
    [[nodiscard]] virtual bool Create(std::shared_ptr<IVideoLayer>& out, const std::shared_ptr<ISurface>& target,
                                      const std::shared_ptr<CFile>& file, bool loop) = 0;
};

class CMovieLoaders {
public:
    explicit CMovieLoaders(std::shared_ptr<CFileFactory> factory);

    // True for an empty pointer; the same loader is kept once.
    [[nodiscard]] bool Add(std::shared_ptr<IMovieLoader> loader);
    // Opens the name, else the name with each claimed extension added. The first that opens decides: every
    // loader in turn tries it, and no other name follows. False on success; found tells whether a file opened.
    [[nodiscard]] bool LoadFile(std::shared_ptr<IVideoLayer>& out, const std::shared_ptr<ISurface>& target,
                                const std::string& name, bool loop, bool& found);

private:
    TLoaderRegistry<IMovieLoader> m_registry;
};

// The registry the layer movies use: pack-aware files, MJA (".mja") first, then Ogg Theora (".ogv").
std::shared_ptr<CMovieLoaders> MakeDefaultMovieLoaders();

} // namespace velisto
