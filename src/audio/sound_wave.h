// RIFF WAVE sources with uncompressed 8- or 16-bit PCM.
#pragma once

#include <memory>

#include "audio/sound_source.h"

namespace velisto {

// Open walks the header and seeks to the data window; Read copies bytes from that window until
// m_dataSize is reached, then passes the request to m_loopPart, which serves later reads while it
// reports itself reached.
class CWave : public ISound {
public:
    // True when the file is null or its header is refused.
    [[nodiscard]] bool Open(std::shared_ptr<CFile> file) override;
    void Preload() override {}
    std::int32_t Read(void* buffer, std::int32_t n) override;
    void Rewind() override;
    std::uint32_t GetSampleRate() const override { return m_sampleRate; }
    std::uint32_t GetBitsPerSample() const override { return m_bitsPerSample; }
    std::uint32_t GetChannels() const override { return m_channels; }
    std::uint64_t GetLength() const override { return m_dataSize; }
    std::uint64_t GetLoopLength() const override { return m_loopPart.GetLength(); }

private:
    // Reads the header up to the start of "data"; true when the file is refused.
    [[nodiscard]] bool ParseHeader(CFile& file);

    std::shared_ptr<CFile> m_file;
    bool m_open = false;
    std::uint32_t m_sampleRate = 0;
    std::uint16_t m_bitsPerSample = 0;
    std::uint16_t m_channels = 0;
    // Bytes of "data", cut at the file's end and to whole frames: stereo 16-bit with a 10-byte
    // chunk keeps 8.
    std::uint64_t m_dataSize = 0;
    std::int64_t m_dataOffset = 0;
    // Set to m_dataSize when the file ends early.
    std::uint64_t m_position = 0;
    CLoopPart m_loopPart;
};

class CWaveLoader : public ISoundLoader {
public:
    void GetExtensions(std::vector<std::string>& extensions) override;
    [[nodiscard]] bool Create(std::shared_ptr<ISound>& out, const std::shared_ptr<CFile>& file) override;
};

} // namespace velisto
