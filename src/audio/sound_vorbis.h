// Ogg Vorbis sources decoded through vorbisfile over the engine's file objects.
#pragma once

#include <array>
#include <memory>
#include <vector>

#include "audio/sound_source.h"

namespace velisto {

class CVorbis : public ISound {
public:
    CVorbis();
    ~CVorbis() override;
    CVorbis(const CVorbis&) = delete;
    CVorbis& operator=(const CVorbis&) = delete;

    [[nodiscard]] bool Open(std::shared_ptr<CFile> file) override;
    void Preload() override;
    // -1 when nothing is open.
    std::int32_t Read(void* buffer, std::int32_t n) override;
    void Rewind() override;
    std::uint32_t GetSampleRate() const override { return m_sampleRate; }
    std::uint32_t GetBitsPerSample() const override { return 16; }
    std::uint32_t GetChannels() const override { return m_channels; }
    std::uint64_t GetLength() const override { return m_length; }
    std::uint64_t GetLoopLength() const override { return m_loopPart.GetLength(); }

private:
    struct CDecoder;
    // vorbisfile callbacks; the data source is the object itself.
    static std::size_t CallbackRead(void* buffer, std::size_t size, std::size_t count, void* source);
    static int CallbackSeek(void* source, std::int64_t offset, int origin);
    static long CallbackTell(void* source);
    // Opens the decoder at the current position of the file or memory image; true on failure.
    [[nodiscard]] bool OpenDecoder();
    void CloseDecoder();

    std::shared_ptr<CFile> m_file;
    std::vector<unsigned char> m_memory;
    std::size_t m_memoryPosition = 0;
    bool m_preloaded = false;
    std::uint32_t m_sampleRate = 0;
    std::uint32_t m_channels = 0;
    std::uint64_t m_length = 0;
    std::unique_ptr<CDecoder> m_decoder;
    std::array<char, 4> m_carry{};
    std::size_t m_carrySize = 0;
    std::size_t m_carryPosition = 0;
    CLoopPart m_loopPart;
};

class CVorbisLoader : public ISoundLoader {
public:
    void GetExtensions(std::vector<std::string>& extensions) override;
    [[nodiscard]] bool Create(std::shared_ptr<ISound>& out, const std::shared_ptr<CFile>& file) override;
};

} // namespace velisto
