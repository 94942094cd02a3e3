// RIFF WAVE reading: the chunk walk to "fmt " and "data", then plain reads of the data window.
#include "audio/sound_wave.h"

#include <algorithm>
#include <cstring>

namespace velisto {

namespace {

std::uint32_t Le32(const unsigned char* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

bool ReadExact(CFile& file, void* buffer, std::size_t n) { return file.Read(buffer, n) != n; }

// Skips a chunk body and the pad byte RIFF puts after an odd size; true when the file ends first.
bool SkipChunk(CFile& file, std::int64_t start, std::uint32_t size, std::int64_t fileSize)
{
    const std::int64_t next = start + size + (size & 1);
    if (next > fileSize) return true;
    return file.Seek(next, SEEK_SET) != 0;
}

} // namespace

bool CWave::ParseHeader(CFile& file)
{
    const std::int64_t fileSize = file.GetSize();
    unsigned char header[12];
    if (file.Seek(0, SEEK_SET) != 0 || ReadExact(file, header, sizeof header)) return true;
    if (std::memcmp(header, "RIFF", 4) != 0 || std::memcmp(header + 8, "WAVE", 4) != 0) return true;
    bool formatSeen = false;
    for (;;) {
        unsigned char chunk[8];
        if (ReadExact(file, chunk, sizeof chunk)) return true;
        const std::uint32_t size = Le32(chunk + 4);
        const std::int64_t start = file.Tell();
        if (start < 0) return true;
        if (std::memcmp(chunk, "data", 4) == 0 && formatSeen) {
            // A size beyond the end of the file stops where the bytes stop; half frames are dropped.
            const std::uint64_t present = static_cast<std::uint64_t>(std::max<std::int64_t>(0, fileSize - start));
            const std::uint32_t block = m_channels * (m_bitsPerSample / 8u);
            m_dataSize = std::min<std::uint64_t>(size, present);
            m_dataSize -= m_dataSize % block;
            m_dataOffset = start;
            return false;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0 && !formatSeen) {
            unsigned char format[16];
            if (size < sizeof format || ReadExact(file, format, sizeof format)) return true;
            const std::uint16_t tag = Le16(format);
            const std::uint16_t channels = Le16(format + 2);
            const std::uint32_t rate = Le32(format + 4);
            const std::uint32_t byteRate = Le32(format + 8);
            const std::uint16_t blockAlign = Le16(format + 12);
            const std::uint16_t bits = Le16(format + 14);
            const std::uint32_t block = channels * (bits / 8u);
            if (tag != 1 || (channels != 1 && channels != 2) || (bits != 8 && bits != 16) || rate == 0 ||
                blockAlign != block || byteRate != static_cast<std::uint64_t>(block) * rate) {
                return true;
            }
            m_channels = channels;
            m_sampleRate = rate;
            m_bitsPerSample = bits;
            formatSeen = true;
        }
        if (SkipChunk(file, start, size, fileSize)) return true;
    }
}

bool CWave::Open(std::shared_ptr<CFile> file)
{
    m_open = false;
    m_file.reset();
    m_loopPart.Reset();
    m_position = 0;
    if (!file || ParseHeader(*file)) return true;
    m_file = std::move(file);
    m_open = true;
    m_loopPart.Open<CWave>(*m_file);
    // The loop part's header walk moved nothing of ours, but the data starts where the walk stopped.
    (void)m_file->Seek(m_dataOffset, SEEK_SET);
    return false;
}

std::int32_t CWave::Read(void* buffer, std::int32_t n)
{
    if (m_loopPart.IsReached()) return m_loopPart.Read(buffer, n);
    if (!m_open || n <= 0) return 0;
    const std::uint64_t wanted = std::min<std::uint64_t>(static_cast<std::uint64_t>(n), m_dataSize - m_position);
    std::size_t got = wanted ? m_file->Read(buffer, static_cast<std::size_t>(wanted)) : 0;
    m_position += got;
    // A file that shrank under us ends the sound here.
    if (got < wanted) m_position = m_dataSize;
    const auto done = static_cast<std::int32_t>(got);
    return m_position >= m_dataSize ? m_loopPart.Continue(buffer, done, n) : done;
}

void CWave::Rewind()
{
    if (m_loopPart.Rewind() || !m_open) return;
    (void)m_file->Seek(m_dataOffset, SEEK_SET);
    m_position = 0;
}

void CWaveLoader::GetExtensions(std::vector<std::string>& extensions) { extensions.assign({"wav", "WAV"}); }

bool CWaveLoader::Create(std::shared_ptr<ISound>& out, const std::shared_ptr<CFile>& file)
{
    return CreateOpenedSound<CWave>(out, file);
}

} // namespace velisto
