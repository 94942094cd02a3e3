// Ogg Vorbis decoding: vorbisfile callbacks over a file object or its memory image.
#include "audio/sound_vorbis.h"

#include <algorithm>
#include <cstring>

#include <vorbis/vorbisfile.h>

namespace velisto {

// Wraps OggVorbis_File so the header need not include vorbisfile.
struct CVorbis::CDecoder {
    OggVorbis_File file{};
};

CVorbis::CVorbis() = default;

CVorbis::~CVorbis() { CloseDecoder(); }

// fread-style: returns whole items read. For example, size 1 and count 4096 with 1000 bytes left
// in the image copies 1000 and returns 1000. Clamping with min keeps a position past the end from
// underflowing.
std::size_t CVorbis::CallbackRead(void* buffer, std::size_t size, std::size_t count, void* source)
{
    auto& self = *static_cast<CVorbis*>(source);
    if (size == 0) return 0;
    const std::size_t wanted = size * count;
    if (!self.m_preloaded) return self.m_file ? self.m_file->Read(buffer, wanted) / size : 0;
    const std::size_t left = self.m_memory.size() - std::min(self.m_memoryPosition, self.m_memory.size());
    const std::size_t copied = std::min(wanted, left);
    if (copied) std::memcpy(buffer, self.m_memory.data() + self.m_memoryPosition, copied);
    self.m_memoryPosition += copied;
    return copied / size;
}

// fseek-style: 0 on success, -1 for a target outside [0, size] of the memory image.
int CVorbis::CallbackSeek(void* source, std::int64_t offset, int origin)
{
    auto& self = *static_cast<CVorbis*>(source);
    if (!self.m_preloaded) return self.m_file ? self.m_file->Seek(offset, origin) : -1;
    const std::int64_t size = static_cast<std::int64_t>(self.m_memory.size());
    const std::int64_t base = origin == SEEK_SET ? 0
        : origin == SEEK_CUR                     ? static_cast<std::int64_t>(self.m_memoryPosition)
                                                 : size;
    const std::int64_t target = base + offset;
    if (target < 0 || target > size) return -1;
    self.m_memoryPosition = static_cast<std::size_t>(target);
    return 0;
}

long CVorbis::CallbackTell(void* source)
{
    auto& self = *static_cast<CVorbis*>(source);
    if (self.m_preloaded) return static_cast<long>(self.m_memoryPosition);
    return self.m_file ? static_cast<long>(self.m_file->Tell()) : -1;
}

void CVorbis::CloseDecoder()
{
    if (m_decoder) ov_clear(&m_decoder->file);
    m_decoder.reset();
}

bool CVorbis::OpenDecoder()
{
    CloseDecoder();
    const ov_callbacks callbacks = {
        &CallbackRead,
        [](void* source, ogg_int64_t offset, int origin) { return CallbackSeek(source, offset, origin); },
        [](void*) { return 0; },
        &CallbackTell,
    };
    auto decoder = std::make_unique<CDecoder>();
    if (ov_open_callbacks(this, &decoder->file, nullptr, 0, callbacks) < 0) return true;
    m_decoder = std::move(decoder);
    return false;
}

// Resets every piece of state first, so a source can be reopened on another file.
bool CVorbis::Open(std::shared_ptr<CFile> file)
{
    CloseDecoder();
    m_memory.clear();
    m_memory.shrink_to_fit();
    m_memoryPosition = 0;
    m_preloaded = false;
    m_loopPart.Reset();
    m_carrySize = m_carryPosition = 0;
    m_file = std::move(file);
    if (!m_file || m_file->Seek(0, SEEK_SET) != 0 || OpenDecoder()) {
        m_file.reset();
        return true;
    }
    const vorbis_info* info = ov_info(&m_decoder->file, -1);
    const ogg_int64_t samples = ov_pcm_total(&m_decoder->file, -1);
    if (!info || info->channels < 1 || info->channels > 2 || info->rate <= 0 || samples < 0) {
        CloseDecoder();
        m_file.reset();
        return true;
    }
    m_sampleRate = static_cast<std::uint32_t>(info->rate);
    m_channels = static_cast<std::uint32_t>(info->channels);
    // Bytes as 16-bit samples. For example, 44100 stereo samples give 176400 bytes.
    m_length = m_channels * static_cast<std::uint64_t>(samples) * 2;
    // The companion is opened on a clone of this file, as another CVorbis.
    m_loopPart.Open<CVorbis>(*m_file);
    return false;
}

// After the image is read, Rewind reopens the decoder, which now reads from memory through the
// callbacks. A short read shrinks the image to what was read.
void CVorbis::Preload()
{
    if (!m_file) return;
    const std::int64_t size = m_file->GetSize();
    if (size > 0 && m_file->Seek(0, SEEK_SET) == 0) {
        std::vector<unsigned char> image(static_cast<std::size_t>(size));
        image.resize(m_file->Read(image.data(), image.size()));
        m_memory = std::move(image);
        m_memoryPosition = 0;
        m_preloaded = true;
        Rewind();
    }
    m_loopPart.Preload();
}

std::int32_t CVorbis::Read(void* buffer, std::int32_t n)
{
    if (m_loopPart.IsReached()) return m_loopPart.Read(buffer, n);
    if (!m_file || !m_decoder) return -1;
    if (n <= 0) return 0;
    char* out = static_cast<char*>(buffer);
    std::int32_t done = 0;
    // Bytes of a frame split by the previous request go first.
    while (done < n && m_carryPosition < m_carrySize) out[done++] = m_carry[m_carryPosition++];
    // One frame is a 16-bit sample per channel: 4 bytes for stereo.
    const std::int32_t frame = static_cast<std::int32_t>(m_channels * 2);
    while (done < n) {
        int section = 0;
        const std::int32_t left = n - done;
        // vorbisfile hands out whole frames only: a request smaller than one goes through the carry.
        const bool split = left < frame;
        char* target = split ? m_carry.data() : out + done;
        // The arguments ask for little-endian, 2-byte, signed samples, matching ISound's PCM
        // format. For example, a 2-byte request on stereo decodes one 4-byte frame into the carry,
        // copies 2, and keeps 2 for the next call.
        const long got = ov_read(&m_decoder->file, target, split ? frame : left, 0, 2, 1, &section);
        // OV_HOLE marks a gap in the stream data; decoding goes on past it.
        if (got == OV_HOLE) continue;
        if (got <= 0) {
            // The end of the stream, or damage that ends the sound (never a step backwards).
            return m_loopPart.Continue(out, done, n);
        }
        if (!split) {
            done += static_cast<std::int32_t>(got);
            continue;
        }
        m_carrySize = static_cast<std::size_t>(got);
        m_carryPosition = 0;
        while (done < n && m_carryPosition < m_carrySize) out[done++] = m_carry[m_carryPosition++];
    }
    return done;
}

// Once the loop part plays, only it restarts. Otherwise the decoder is rebuilt from the start of
// the file or image and any carried bytes are dropped. If the reopen fails, m_decoder stays null
// and Read returns -1.
void CVorbis::Rewind()
{
    if (m_loopPart.Rewind() || !m_file) return;
    if (m_preloaded) {
        m_memoryPosition = 0;
    } else if (m_file->Seek(0, SEEK_SET) != 0) {
        return;
    }
    m_carrySize = m_carryPosition = 0;
    (void)OpenDecoder();
}

// Both lower- and upper-case extensions are claimed.
void CVorbisLoader::GetExtensions(std::vector<std::string>& extensions) { extensions.assign({"ogg", "OGG"}); }

bool CVorbisLoader::Create(std::shared_ptr<ISound>& out, const std::shared_ptr<CFile>& file)
{
    return CreateOpenedSound<CVorbis>(out, file);
}

} // namespace velisto
