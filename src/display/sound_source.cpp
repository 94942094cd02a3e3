// The sound loader registry and the intro/loop companion naming rule.
#include "display/sound_source.h"

#include <algorithm>

#include "display/sound_vorbis.h"
#include "display/sound_wave.h"
#include "framework/file_name.h"

namespace velisto {

namespace {

// The extension of the file-name part, whichever separator the name uses.
std::string ExtensionOf(const std::string& name)
{
    std::string path = name;
    std::replace(path.begin(), path.end(), '/', '\\');
    return CFileName(path, '\\').GetExtension();
}

} // namespace

std::string GetCompanionName(const std::string& path)
{
    const std::string extension = ExtensionOf(path);
    // For "music/intro_a.ogg" the extension is "ogg", the stem "music/intro_a" (the extra 1 drops
    // the dot) and the result "music/intro_b.ogg"; a stem not ending in "_a" gives an empty
    // string.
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
    // Null when there is no companion name, the clone fails or the companion does not open; Open
    // reports failure as true.
    if (!companion || companion->Open(name)) return nullptr;
    return companion;
}

CSoundLoaders::CSoundLoaders(std::shared_ptr<CFileFactory> factory) : m_factory(std::move(factory))
{
    // A null factory is replaced here, so LoadFile never has to check m_factory.
    if (!m_factory) m_factory = std::make_shared<CFileFactory>();
}

bool CSoundLoaders::Load(std::shared_ptr<ISound>& out, const std::shared_ptr<CFile>& file)
{
    // Loaders are tried in the order they were added and the first whose Create reports success
    // (false) wins; with none, the output is cleared and true signals failure.
    for (const auto& loader : m_loaders) {
        if (!loader->Create(out, file)) return false;
    }
    out.reset();
    return true;
}

bool CSoundLoaders::Add(std::shared_ptr<ISoundLoader> loader)
{
    // A null loader is refused with true; a loader already present is not added twice but still
    // counts as success.
    if (!loader) return true;
    if (std::find(m_loaders.begin(), m_loaders.end(), loader) == m_loaders.end()) m_loaders.push_back(std::move(loader));
    return false;
}

bool CSoundLoaders::LoadFile(std::shared_ptr<ISound>& out, const std::string& name)
{
    out.reset();
    const std::shared_ptr<CFile> file = m_factory->Create();
    if (!file) return true;
    std::vector<std::string> extensions;
    // The name is first opened as given: loaders that list its extension get the first try, then
    // every loader through Load.
    if (!file->Open(name)) {
        const std::string extension = ExtensionOf(name);
        if (!extension.empty()) {
            for (const auto& loader : m_loaders) {
                loader->GetExtensions(extensions);
                if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end()) continue;
                if (!loader->Create(out, file)) return false;
            }
        }
        if (!Load(out, file)) return false;
    }
    // Reached when the name does not open or nothing decodes it: each loader's extensions are
    // appended in turn, so "music" can open "music.ogg".
    for (const auto& loader : m_loaders) {
        loader->GetExtensions(extensions);
        for (const auto& extension : extensions) {
            if (!file->Open(name + "." + extension) && !loader->Create(out, file)) return false;
        }
    }
    out.reset();
    return true;
}

std::shared_ptr<CSoundLoaders> MakeDefaultSoundLoaders()
{
    auto loaders = std::make_shared<CSoundLoaders>(std::make_shared<CVelistoPackFileFactory>());
    // Vorbis is added before Wave, so Load offers a file to the Vorbis loader first.
    loaders->Add(std::make_shared<CVorbisLoader>());
    loaders->Add(std::make_shared<CWaveLoader>());
    return loaders;
}

} // namespace velisto
