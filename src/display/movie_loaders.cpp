// The layer movie registry: which source plays which file name.
#include "display/movie_loaders.h"

#include "display/mja_movie.h"
#include "display/theora_movie.h"

namespace velisto {

namespace {

// A loader of one source kind, claiming one extension.
template <class TMovie>
class TMovieLoader : public IMovieLoader {
public:
    // blank: the target is cleared once the source opened.
    TMovieLoader(const char* extension, bool blank) : m_extension(extension), m_blank(blank) {}

    void GetExtensions(std::vector<std::string>& extensions) override { extensions.assign({m_extension}); }
    bool Create(std::shared_ptr<IVideoLayer>& out, const std::shared_ptr<ISurface>& target,
                const std::shared_ptr<CFile>& file, bool loop) override
    {
        auto movie = std::make_shared<TMovie>();
        if (movie->Open(target, file, loop)) return true;
        if (m_blank) target->Fill(0);
        out = std::move(movie);
        return false;
    }

private:
    std::string m_extension;
    bool m_blank;
};

} // namespace

CMovieLoaders::CMovieLoaders(std::shared_ptr<CFileFactory> factory) : m_registry(std::move(factory)) {}

bool CMovieLoaders::Add(std::shared_ptr<IMovieLoader> loader) { return m_registry.Add(std::move(loader)); }

bool CMovieLoaders::LoadFile(std::shared_ptr<IVideoLayer>& out, const std::shared_ptr<ISurface>& target,
                             const std::string& name, bool loop, bool& found)
{
    out.reset();
    found = false;
    if (name.empty()) return true;
    // Every loader in turn tries the first file that opens; no later name is tried.
    const auto tryEach = [&](const std::shared_ptr<CFile>& file) {
        if (found) return true;
        found = true;
        return !target ||
            m_registry.TryEach([&](IMovieLoader& loader) { return loader.Create(out, target, file, loop); });
    };
    const auto tryClaimed = [&](IMovieLoader&, const std::shared_ptr<CFile>& file) { return tryEach(file); };
    if (!m_registry.LoadFile(name, tryClaimed, tryEach)) return false;
    out.reset();
    return true;
}

std::shared_ptr<CMovieLoaders> MakeDefaultMovieLoaders()
{
    auto loaders = std::make_shared<CMovieLoaders>(std::make_shared<CVelistoPackFileFactory>());
    // MJA first: its source refuses any other file by its first bytes, silently, where Theora logs a refusal.
    (void)loaders->Add(std::make_shared<TMovieLoader<CMja>>("mja", false));
    // Theora's first frame comes from the decode thread: until then the layer shows nothing rather than stale memory.
    (void)loaders->Add(std::make_shared<TMovieLoader<CTheora>>("ogv", true));
    return loaders;
}

} // namespace velisto
