// Sound sources: the PCM pull interface, loaders and their registry, and the loop part that continues an intro.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/file.h"
#include "framework/loader_registry.h"

namespace velisto {

// A pull source of little-endian PCM bytes (8-bit unsigned or 16-bit signed, channels interleaved).
class ISound {
public:
    virtual ~ISound() = default;
    // Opens the source on a file; true on failure.
    [[nodiscard]] virtual bool Open(std::shared_ptr<CFile> file) = 0;
    // Reads the whole file into memory and decodes from there from now on.
    virtual void Preload() = 0;
    // Fills up to n bytes; a short count means the end of the sound (after the companion, when there is one).
    virtual std::int32_t Read(void* buffer, std::int32_t n) = 0;
    // After the intro has played through once, only the loop part restarts.
    virtual void Rewind() = 0;
    virtual std::uint32_t GetSampleRate() const = 0;
    virtual std::uint32_t GetBitsPerSample() const = 0;
    virtual std::uint32_t GetChannels() const = 0;
    // Bytes of PCM in this file; the companion's for GetLoopLength (0 without one).
    virtual std::uint64_t GetLength() const = 0;
    virtual std::uint64_t GetLoopLength() const = 0;
};

class ISoundLoader {
public:
    virtual ~ISoundLoader() = default;
    // Clears the list, then adds the extensions this loader claims.
    virtual void GetExtensions(std::vector<std::string>& extensions) = 0;
    // Makes a source of its kind opened on the file; true (and out empty) when the open fails.
    [[nodiscard]] virtual bool Create(std::shared_ptr<ISound>& out, const std::shared_ptr<CFile>& file) = 0;
};

// The Create of a loader whose sources open themselves on a file.
template <class TSound>
[[nodiscard]] bool CreateOpenedSound(std::shared_ptr<ISound>& out, const std::shared_ptr<CFile>& file)
{
    auto sound = std::make_shared<TSound>();
    if (sound->Open(file)) {
        out.reset();
        return true;
    }
    out = std::move(sound);
    return false;
}

// A loader itself: tries its loaders by extension, then every one, then the name with each extension added.
class CSoundLoaders : public ISoundLoader {
public:
    explicit CSoundLoaders(std::shared_ptr<CFileFactory> factory = nullptr);

    void GetExtensions(std::vector<std::string>& extensions) override { extensions.clear(); }
    [[nodiscard]] bool Create(std::shared_ptr<ISound>& out, const std::shared_ptr<CFile>& file) override
    {
        return Load(out, file);
    }
    // Every loader in turn; false at the first success.
    [[nodiscard]] bool Load(std::shared_ptr<ISound>& out, const std::shared_ptr<CFile>& file);
    // True for an empty pointer; the same loader is kept once.
    [[nodiscard]] bool Add(std::shared_ptr<ISoundLoader> loader);
    // Opens name through the factory and makes a source of it; false on success.
    [[nodiscard]] bool LoadFile(std::shared_ptr<ISound>& out, const std::string& name);

private:
    TLoaderRegistry<ISoundLoader> m_registry;
};

// The registry the interpreter uses: pack-aware files, Ogg Vorbis first, then RIFF WAVE.
std::shared_ptr<CSoundLoaders> MakeDefaultSoundLoaders();

// The name of the loop part that continues an intro: "x_a.ext" gives "x_b.ext"; empty for other names.
std::string GetCompanionName(const std::string& path);

// Opens the companion of an opened file on a clone of it (same kind, so packs apply); null when absent.
std::shared_ptr<CFile> OpenCompanionFile(const CFile& file);

// The loop part of an intro, of the intro's own kind: once the intro has run out, reads and rewinds go to it
// alone, so a rewind restarts only the loop.
class CLoopPart {
public:
    // Drops any loop part, then opens the companion of an opened intro file when there is one.
    template <class TSound>
    void Open(const CFile& intro)
    {
        Reset();
        if (std::shared_ptr<CFile> file = OpenCompanionFile(intro)) {
            auto loop = std::make_shared<TSound>();
            if (!loop->Open(std::move(file))) m_loop = std::move(loop);
        }
    }
    void Reset()
    {
        m_loop.reset();
        m_reached = false;
    }
    // The intro has run out and the loop part plays.
    bool IsReached() const { return m_reached; }
    std::uint64_t GetLength() const { return m_loop ? m_loop->GetLength() : 0; }
    void Preload()
    {
        if (m_loop) m_loop->Preload();
    }
    // Once reached: reads the loop part.
    std::int32_t Read(void* buffer, std::int32_t n) { return m_loop->Read(buffer, n); }
    // Where the intro ran out after done of n bytes: fills the rest from the loop part; done without one.
    std::int32_t Continue(void* buffer, std::int32_t done, std::int32_t n);
    // True when the loop part plays: it restarts, and the intro stays behind.
    bool Rewind();

private:
    std::shared_ptr<ISound> m_loop;
    bool m_reached = false;
};

} // namespace velisto
