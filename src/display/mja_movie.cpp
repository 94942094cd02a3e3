// MJA movies: the frame index, frame pacing and the JPEG decode of each frame with its mask.
#include "display/mja_movie.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "display/jpeg_image.h"
#include "framework/file.h"
#include "framework/system_util.h"

namespace velisto {

namespace {

// Bit of the fourth header byte that marks a movie whose frames each carry a mask after their
// image.
constexpr std::uint8_t kMaskFlag = 0x01;

// Reads four bytes as a little-endian number, so bytes 0x19 0 0 0 give 25; a short read returns
// false and leaves value untouched.
bool ReadU32(CFile& file, std::uint32_t& value)
{
    std::uint8_t bytes[4];
    if (file.Read(bytes, sizeof bytes) != sizeof bytes) return false;
    value = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
        std::uint32_t{bytes[3]} << 24;
    return true;
}

} // namespace

CMja::CMja() : m_jpg(std::make_shared<CJpg>()) {}

CMja::~CMja() = default;

void CMja::Fail(const char* reason) const
{
    // With no file the path prints empty; the line goes to stderr only.
    std::fprintf(stderr, "velisto: MJA movie %s refused: %s\n", m_file ? m_file->GetPath().c_str() : "", reason);
}

bool CMja::Open(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file, bool loop)
{
    // Every field is reset first, so a CMja can be opened again and a failed open never keeps
    // frames from the file before.
    m_target = std::move(target);
    m_file = std::move(file);
    m_loop = loop;
    m_startTime = 0;
    m_msPerFrame = 0;
    m_shownFrame = -1;
    m_reportedDecodeFailure = false;
    m_frames.clear();
    m_image.clear();
    m_mask.clear();
    std::uint8_t head[4];
    // Seeking to 0 makes the header check independent of where the file was left; any failure here
    // returns true silently.
    if (!m_file || m_file->Seek(0, SEEK_SET) != 0 || m_file->Read(head, sizeof head) != sizeof head || head[0] != 'M' ||
        head[1] != 'J' || head[2] != 'A') {
        return true; // not of this kind: no line, the caller tries another source
    }
    m_flags = head[3];
    std::uint32_t rate = 0;
    // A zero rate is refused here because the frame time below divides by it.
    if (!ReadU32(*m_file, rate) || rate == 0) {
        Fail("its frame rate is missing or 0");
        return true;
    }
    // IndexFrames returns true on failure; the partial index is dropped so GetFrameCount reports
    // 0.
    if (IndexFrames()) {
        m_frames.clear();
        return true;
    }
    // For example a rate of 25 gives 40 ms per frame; a nonzero value also marks the movie as
    // playing.
    m_msPerFrame = static_cast<float>(1000.0 / rate);
    // Frame 0 is in the target before the first Update, which only starts the clock.
    DecodeFrame(0);
    return false;
}

bool CMja::IndexFrames()
{
    const std::int64_t fileSize = m_file->GetSize();
    // Offsets are kept as 32-bit values, so a larger file is refused before any offset could be
    // cut short.
    if (fileSize < 0 || fileSize > std::numeric_limits<std::uint32_t>::max()) {
        Fail("its size is out of range");
        return true;
    }
    const auto end = static_cast<std::uint64_t>(fileSize);
    std::uint32_t largestImage = 0;
    std::uint32_t largestMask = 0;
    // Frames start after the three magic bytes, the flag byte and the 4-byte rate.
    std::uint64_t at = 8;
    std::uint32_t imageSize = 0;
    // The loop ends at the first place where fewer than four bytes remain for a size field.
    while (ReadU32(*m_file, imageSize)) {
        // A frame at 8 with a 1000-byte image records offset 12, and at moves to 1012; a 200-byte
        // mask then moves it to 1216.
        CFrameRecord record{static_cast<std::uint32_t>(at + 4), imageSize, 0};
        // Sizes are checked against the bytes present before any buffer is made for them.
        at += 4 + std::uint64_t{imageSize};
        if (imageSize == 0 || at > end) {
            Fail("a frame's image is empty or runs past the end of the file");
            return true;
        }
        if (m_flags & kMaskFlag) {
            // The loop read only the image's size, so a seek past the image bytes is needed to
            // reach the mask size.
            if (m_file->Seek(static_cast<std::int64_t>(at), SEEK_SET) != 0 || !ReadU32(*m_file, record.maskSize)) {
                Fail("a frame's mask size is missing");
                return true;
            }
            at += 4 + std::uint64_t{record.maskSize};
            if (record.maskSize == 0 || at > end) {
                Fail("a frame's mask is empty or runs past the end of the file");
                return true;
            }
        }
        // Skips the mask bytes too, leaving the file at the next frame's size field.
        if (m_file->Seek(static_cast<std::int64_t>(at), SEEK_SET) != 0) {
            Fail("a frame cannot be reached in the file");
            return true;
        }
        largestImage = std::max(largestImage, record.imageSize);
        largestMask = std::max(largestMask, record.maskSize);
        m_frames.push_back(record);
    }
    if (m_frames.empty()) {
        Fail("it holds no frames");
        return true;
    }
    // Both buffers are sized once to the largest frame, so DecodeFrame reads any frame without
    // growing them.
    m_image.resize(largestImage);
    m_mask.resize(largestMask);
    return false;
}

void CMja::Update()
{
    // Zero means never opened or already ended.
    if (m_msPerFrame == 0) return;
    const std::uint32_t now = GetTime();
    if (m_startTime == 0) {
        m_startTime = now; // frame 0 is already shown
        return;
    }
    // The unsigned subtraction stays right across a wrap of GetTime; at 40 ms per frame, 130 ms in
    // gives frame 3.
    const double due = std::floor(static_cast<double>(now - m_startTime) / m_msPerFrame);
    // Frames are never empty here: a nonzero frame time comes only from an Open that indexed at
    // least one frame.
    const std::size_t last = m_frames.size() - 1;
    if (m_loop && due >= static_cast<double>(last)) {
        // The last frame stays for this one update; the next starts over from frame 0.
        m_startTime = now;
        DecodeFrame(last);
        return;
    }
    if (due <= static_cast<double>(last)) {
        DecodeFrame(static_cast<std::size_t>(due));
        return;
    }
    // The last frame has had its time: stop on it, even when this update passed it by.
    DecodeFrame(last);
    m_msPerFrame = 0;
    if (m_onEnd) {
        const TEndHandler handler = m_onEnd; // the handler may replace itself
        handler();
    }
}

void CMja::DecodeFrame(std::size_t n)
{
    // Out-of-range numbers, the frame already shown and a missing target all leave the target as
    // it is.
    if (n >= m_frames.size() || static_cast<std::int64_t>(n) == m_shownFrame || !m_target) return;
    const CFrameRecord& record = m_frames[n];
    const bool masked = (m_flags & kMaskFlag) != 0;
    bool failed = m_file->Seek(record.imageOffset, SEEK_SET) != 0 ||
        m_file->Read(m_image.data(), record.imageSize) != record.imageSize;
    if (!failed && masked) {
        // The 4-byte mask size field sits between image and mask; the size is already in the
        // record, so it is skipped.
        failed = m_file->Seek(4, SEEK_CUR) != 0 || m_file->Read(m_mask.data(), record.maskSize) != record.maskSize;
    }
    if (!failed) {
        // Decode returns true on failure, like the other calls here; an unmasked movie passes no
        // mask.
        failed = m_jpg->Decode(m_target.get(), m_image.data(), record.imageSize, masked ? m_mask.data() : nullptr,
                               masked ? record.maskSize : 0);
    }
    // The frame counts as shown either way: a broken frame is not decoded again on every update.
    m_shownFrame = static_cast<std::int64_t>(n);
    // Only the first failure of this movie is logged; later ones stay silent.
    if (failed && !m_reportedDecodeFailure) {
        m_reportedDecodeFailure = true;
        std::fprintf(stderr, "velisto: MJA movie %s: frame %zu cannot be decoded; the last good frame stays\n",
                     m_file->GetPath().c_str(), n);
    }
}

} // namespace velisto
