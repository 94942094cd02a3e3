// The sound loader registry, the intro/loop companion naming rule and the chaining of an intro into its loop.
#include "audio/sound_source.h"

#include "audio/sound_vorbis.h"
#include "audio/sound_wave.h"

namespace velisto {

// The extension and its dot are stripped, then a trailing "_a" is replaced with "_b" and the
// extension is put back. For example, "music_a.ogg" gives "music_b.ogg", "music_a" gives
// "music_b", and "music.ogg" gives an empty name. The match is case-sensitive.
std::string GetCompanionName(const std::string& path)
{
    const std::string extension = GetLoaderExtension(path);
    const std::string stem = extension.empty() ? path : path.substr(0, path.size() - extension.size() - 1);
    if (stem.size() < 2 || stem.compare(stem.size() - 2, 2, "_a") != 0) return std::string();
    std::string companion = stem.substr(0, stem.size() - 2) + "_b";
    if (!extension.empty()) companion += "." + extension;
    return companion;
}

std::shared_ptr<CFile> OpenCompanionFile(const CFile& file)
{
    const std::string name = GetCompanionName(file.GetPath());
    if (name.empty()) return nullptr;
    std::shared_ptr<CFile> companion = file.Clone(false);
    // Open returns true on failure, so a missing companion gives null.
    if (!companion || companion->Open(name)) return nullptr;
    return companion;
}

std::int32_t CLoopPart::Continue(void* buffer, std::int32_t done, std::int32_t n)
{
    if (!m_loop) return done;
    // Set even when the loop part yields nothing, so from now on reads and rewinds go to the loop
    // part only.
    m_reached = true;
    const std::int32_t more = m_loop->Read(static_cast<char*>(buffer) + done, n - done);
    return more > 0 ? done + more : done;
}

bool CLoopPart::Rewind()
{
    // False until the loop part is reached, telling the caller to rewind its intro instead.
    if (!m_reached) return false;
    m_loop->Rewind();
    return true;
}

CSoundLoaders::CSoundLoaders(std::shared_ptr<CFileFactory> factory) : m_registry(std::move(factory)) {}

bool CSoundLoaders::Load(std::shared_ptr<ISound>& out, const std::shared_ptr<CFile>& file)
{
    // TryEach reports false on the first loader that succeeds. When all fail, out is cleared so no
    // half-made source escapes.
    if (!m_registry.TryEach([&](ISoundLoader& loader) { return loader.Create(out, file); })) return false;
    out.reset();
    return true;
}

bool CSoundLoaders::Add(std::shared_ptr<ISoundLoader> loader) { return m_registry.Add(std::move(loader)); }

bool CSoundLoaders::LoadFile(std::shared_ptr<ISound>& out, const std::string& name)
{
    // Cleared both before and after a failure, so out is non-empty only on success.
    out.reset();
    if (!m_registry.LoadFile(
            name, [&](ISoundLoader& loader, const std::shared_ptr<CFile>& file) { return loader.Create(out, file); })) {
        return false;
    }
    out.reset();
    return true;
}

std::shared_ptr<CSoundLoaders> MakeDefaultSoundLoaders()
{
    auto loaders = std::make_shared<CSoundLoaders>(std::make_shared<CVelistoPackFileFactory>());
    (void)loaders->Add(std::make_shared<CVorbisLoader>());
    (void)loaders->Add(std::make_shared<CWaveLoader>());
    return loaders;
}

} // namespace velisto
