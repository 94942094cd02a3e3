// The full-screen movie player: the decoder thread fills bounded queues, the main thread moves sound into
// a looping mixer voice and shows each picture once the sound played up to its time.
#include "stage/video.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "audio/sound_player.h"
#include "framework/engine_messages.h"
#include "framework/system_util.h"
#include "platform/thread_start.h"

namespace velisto {
namespace {

// The voice holds one second; the main thread keeps this much written ahead of the play cursor.
constexpr std::uint32_t kRingMilliseconds = 1000;
constexpr std::uint32_t kLeadMilliseconds = 300;
// The decoder runs ahead by at most this much, whatever the order of pictures and sound in the file: the
// pictures by their bytes (two at least, so that the next is decoded while one waits), the sound by its time.
constexpr std::size_t kMaxPictureBytes = 64u << 20;
constexpr std::size_t kMinPictures = 2;
constexpr std::int64_t kMaxSoundAheadMilliseconds = 3000;
// What FFmpeg's decoder keeps of its own (4:2:0 frames being decoded and referred to), in pictures.
constexpr std::uint64_t kDecoderFrames = 4;
// A gap in the sound longer than this is filled with silence, up to the cap (a damaged time stamp).
constexpr std::int64_t kGapMilliseconds = 40;
constexpr std::int64_t kMaxGapMilliseconds = 10000;
// The most sound queued at once: before a piece is added, less than the lead unplayed and as much played,
// then a filled gap and the longest sound frame.
constexpr std::int64_t kMaxSoundQueuedMilliseconds =
    2 * kMaxSoundAheadMilliseconds + kMaxGapMilliseconds + platform::CMovieDecoder::kMaxSoundFrameMilliseconds + 1000;
// Packets read before Play returns, for the first picture: a file that breaks off before it ends there. A
// picture later in the file is left to the decoder thread, so that a frame is not held.
constexpr int kPrimePackets = 256;
// A voice whose cursor stands still this long has no output behind it.
constexpr std::uint32_t kStallMilliseconds = 3000;

std::size_t SamplesFor(std::int64_t milliseconds, std::uint32_t rate)
{
    return static_cast<std::size_t>(milliseconds) * rate / 1000u * 2u;
}

// Decoded bytes a movie of this many pixels a picture holds while it plays: its queued pictures, the one being
// decoded, the one shown (the surface) and the decoder's own frames.
std::uint64_t PictureMemory(std::uint64_t pixels, std::size_t queued)
{
    return pixels * 4u * (queued + 2u) + pixels * 3u / 2u * kDecoderFrames;
}

} // namespace

CVideo::CVideo(std::shared_ptr<IGraphicsRenderer> renderer, std::shared_ptr<CFileFactory> files,
               std::shared_ptr<CSoundMixer> mixer)
    : m_renderer(std::move(renderer)), m_files(files ? std::move(files) : std::make_shared<CFileFactory>()),
      m_mixer(std::move(mixer))
{}

CVideo::~CVideo() { Stop(); }

std::string CVideo::TakeError()
{
    std::string error;
    error.swap(m_error);
    return error;
}

TRect<int> CVideo::FitRect(int movieWidth, int movieHeight, int width, int height)
{
    if (movieWidth <= 0 || movieHeight <= 0 || width <= 0 || height <= 0) return TRect<int>(0, 0, width, height);
    const float aspect = static_cast<float>(movieWidth) / static_cast<float>(movieHeight);
    if (aspect >= static_cast<float>(width) / static_cast<float>(height)) {
        const int fitted = static_cast<int>(static_cast<float>(width) / aspect);
        return TRect<int>(0, (height - fitted) / 2, width, fitted);
    }
    const int fitted = static_cast<int>(static_cast<float>(height) * aspect);
    return TRect<int>((width - fitted) / 2, 0, fitted, height);
}

bool CVideo::Play(const std::string& name, int volume)
{
    Stop();
    m_error.clear();
    auto file = m_files->Create();
    if (!file || file->Open(name)) {
        m_error = "the file cannot be opened";
        return true;
    }
    m_stopReading = false;
    platform::SMovieReader reader;
    // A stop ends the file for the decoder, which may be reading through packets it rejects.
    reader.read = [file, this](std::uint8_t* buffer, std::size_t n) {
        return m_stopReading ? std::size_t{0} : file->Read(buffer, n);
    };
    reader.seek = [file](std::int64_t offset, int origin) { return file->Seek(offset, origin) == 0; };
    reader.size = file->GetSize();

    std::shared_ptr<CSoundMixer> mixer = m_mixer ? m_mixer : GetDefaultSoundMixer();
    m_soundRate = mixer ? mixer->GetDeviceRate() : 44100;
    auto decoder = std::make_unique<platform::CMovieDecoder>();
    // Larger pictures could never be held within the decode budget, not even while the header is probed.
    const auto maxPixels = static_cast<std::int64_t>(kDecodeBudgetBytes * 2 / PictureMemory(2, kMinPictures));
    if (decoder->Open(std::move(reader), m_soundRate, maxPixels)) {
        m_error = decoder->GetError();
        return true;
    }
    m_name = name;
    m_width = decoder->GetWidth();
    m_height = decoder->GetHeight();
    const std::size_t pictureBytes = static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) * 4u;
    m_reservation = std::make_unique<CDecodeReservation>();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_maxPictures = std::max(kMinPictures, kMaxPictureBytes / pictureBytes);
        m_pictureBuffers = 0;
        m_soundQueuedEnd = 0;
        m_stopRequested = false;
        m_discardSound = false;
        m_soundLeftOut = false;
        m_decodeEnded = false;
        m_decodeError.clear();
        // Made once: the queued sound never outgrows it, whatever the time stamps.
        m_sound.reserve(SamplesFor(kMaxSoundQueuedMilliseconds, m_soundRate));
    }
    if (m_reservation->Reserve(PictureMemory(static_cast<std::uint64_t>(m_width) * m_height, m_maxPictures)))
        return Refuse("its pictures need more memory than decodes may hold now");

    // A file that breaks off before its first picture ends here, not a frame later. A first picture after
    // more than the queues hold is left to the decoder thread.
    bool ended = false;
    for (int packetsLeft = kPrimePackets; !ended;) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_pictures.empty() || !HasRoom()) break;
        }
        platform::SMoviePiece piece;
        const auto result = decoder->Decode(piece, &packetsLeft);
        if (result == platform::CMovieDecoder::RESULT_LATER) break;
        ended = result != platform::CMovieDecoder::RESULT_PIECE;
        if (result == platform::CMovieDecoder::RESULT_ERROR) m_error = decoder->GetError();
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!ended) {
            if (piece.kind == platform::SMoviePiece::KIND_PICTURE) ++m_pictureBuffers;
            Queue(piece);
        }
    }
    if (ended && m_pictures.empty()) return Refuse(m_error.empty() ? "the movie has no picture" : m_error);

    m_surface = m_renderer ? m_renderer->CreateSurface() : std::make_shared<CSurface>();
    if (m_surface->Create(m_width, m_height, ISurface::PIXEL_BITS_BGRX32, 0)) {
        m_surface.reset();
        return Refuse("no memory for the picture");
    }
    m_surface->Fill(0);
    if (m_renderer) {
        m_layer = m_renderer->CreateLayer();
        m_layer->SetSurface(m_surface);
    }
    if (!decoder->GetSoundError().empty()) NoteSoundLeftOut(decoder->GetSoundError());
    if (decoder->HasSound() && mixer) {
        const SPcmFormat format{m_soundRate, 16, 2};
        m_voice = mixer->CreateVoice(format, m_soundRate / 1000u * kRingMilliseconds * format.BlockAlign());
        if (m_voice) {
            m_voiceMixer = mixer;
            m_voice->SetVolume(VolumeToMillibels(volume));
        }
    }
    if (!m_voice) DropVoice();
    m_played = m_written = m_dataWritten = m_gapBytesPlayed = 0;
    m_gaps.clear();
    m_lastCursor = 0;
    m_soundStarted = false;
    m_pictureTime = -1;
    m_hasPicture = false;
    m_freshPicture = false;
    m_startTime = GetTime();
    m_decoder = std::move(decoder);
    m_playing = true;
    if (!platform::StartThread(m_thread, [this] { DecodeLoop(); })) return false;
    return Refuse(messages::kNoDecodeThread);
}

bool CVideo::Refuse(const std::string& error)
{
    Stop();
    m_error = error;
    return true;
}

void CVideo::NoteSoundLeftOut(const std::string& why) const
{
    std::fprintf(stderr, "velisto: movie %s plays without its sound: %s\n", m_name.c_str(), why.c_str());
}

CVideo::SQueueMemory CVideo::GetQueueMemory() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    SQueueMemory memory;
    memory.pictureBytes =
        m_pictureBuffers * static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) * 4u;
    memory.soundBytes = m_sound.capacity() * sizeof(std::int16_t);
    return memory;
}

void CVideo::Stop()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopRequested = true;
    }
    m_stopReading = true;
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pictures.clear();
        m_spareFrames.clear();
        m_spareFrames.shrink_to_fit();
        m_pictureBuffers = 0;
    }
    m_surface.reset();
    m_layer.reset();
    if (m_playing) m_endClock = GetClock();
    DropVoice();
    m_decoder.reset();
    m_reservation.reset();
    m_playing = false;
}

void CVideo::DropVoice()
{
    if (m_voice) {
        m_voice->Stop();
        if (m_voiceMixer) m_voiceMixer->RemoveVoice(m_voice);
    }
    m_voice.reset();
    m_voiceMixer.reset();
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::int16_t>().swap(m_sound);
    m_soundRead = 0;
    m_discardSound = true;
}

void CVideo::FollowWallClock()
{
    const std::int64_t clock = GetClock();
    DropVoice();
    m_startTime = GetTime() - static_cast<std::uint32_t>(clock);
}

void CVideo::Finish(const std::string& error)
{
    if (!error.empty()) m_error = error;
    Stop();
}

bool CVideo::HasRoom() const
{
    const std::int64_t soundAhead =
        static_cast<std::int64_t>((m_sound.size() - m_soundRead) / 2u) * 1000 / static_cast<std::int64_t>(m_soundRate);
    return m_pictures.size() < m_maxPictures && soundAhead < kMaxSoundAheadMilliseconds;
}

void CVideo::Queue(platform::SMoviePiece& piece)
{
    if (piece.kind == platform::SMoviePiece::KIND_PICTURE) {
        m_pictures.push_back(SPicture{piece.time, std::move(piece.pixels)});
        return;
    }
    if (m_discardSound) return;
    // Played sound goes first, so that what is added stays within the room Play reserved.
    if (m_soundRead > 0 && m_soundRead >= m_sound.size() / 2) {
        m_sound.erase(m_sound.begin(), m_sound.begin() + static_cast<std::ptrdiff_t>(m_soundRead));
        m_soundRead = 0;
    }
    // Sound that starts later than the sound queued so far is preceded by silence, so that its place on
    // the clock stays where the file puts it.
    const std::int64_t gap = piece.time - m_soundQueuedEnd;
    if (gap > kGapMilliseconds) {
        const std::int64_t filled = std::min(gap, kMaxGapMilliseconds);
        m_sound.insert(m_sound.end(), SamplesFor(filled, m_soundRate), 0);
        m_soundQueuedEnd += filled;
    }
    m_sound.insert(m_sound.end(), piece.samples.begin(), piece.samples.end());
    m_soundQueuedEnd += static_cast<std::int64_t>(piece.samples.size() / 2u) * 1000 / m_soundRate;
}

void CVideo::DecodeLoop()
{
    for (;;) {
        platform::SMoviePiece piece;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopRequested || HasRoom(); });
            if (m_stopRequested) return;
            if (!m_spareFrames.empty()) {
                piece.pixels = std::move(m_spareFrames.back());
                m_spareFrames.pop_back();
            }
        }
        const bool spare = !piece.pixels.empty();
        const bool hadSound = m_decoder->HasSound();
        const auto result = m_decoder->Decode(piece);
        // Said outside the lock, which the main thread takes every frame.
        const bool soundDropped = hadSound && !m_decoder->HasSound();
        if (soundDropped) NoteSoundLeftOut(m_decoder->GetSoundError());
        std::lock_guard<std::mutex> lock(m_mutex);
        if (soundDropped) m_soundLeftOut = true;
        if (result == platform::CMovieDecoder::RESULT_PIECE) {
            if (piece.kind != platform::SMoviePiece::KIND_PICTURE && spare)
                m_spareFrames.push_back(std::move(piece.pixels));
            if (piece.kind == platform::SMoviePiece::KIND_PICTURE && !spare) ++m_pictureBuffers;
            Queue(piece);
            continue;
        }
        if (result == platform::CMovieDecoder::RESULT_ERROR) m_decodeError = m_decoder->GetError();
        m_decodeEnded = true;
        return;
    }
}

std::int64_t CVideo::GetClock() const
{
    if (!m_playing) return m_endClock;
    if (m_voice) {
        std::uint64_t gapBytes = m_gapBytesPlayed;
        for (const auto& gap : m_gaps) {
            if (gap.first >= m_played) break;
            gapBytes += std::min(gap.second, m_played) - gap.first;
        }
        return static_cast<std::int64_t>((m_played - gapBytes) / 4u * 1000u / m_soundRate);
    }
    return static_cast<std::int64_t>(static_cast<std::uint32_t>(GetTime() - m_startTime));
}

void CVideo::FeedSound()
{
    if (!m_voice) return;
    const std::uint32_t size = m_voice->GetSize();
    const std::uint32_t cursor = m_voice->GetPosition();
    const std::uint32_t now = GetTime();
    if (m_soundStarted) {
        const std::uint32_t moved = (cursor + size - m_lastCursor) % size;
        m_played += moved;
        if (moved != 0) m_lastMove = now;
    }
    m_lastCursor = cursor;
    while (!m_gaps.empty() && m_gaps.front().second <= m_played) {
        m_gapBytesPlayed += m_gaps.front().second - m_gaps.front().first;
        m_gaps.pop_front();
    }
    if (m_soundStarted && now - m_lastMove > kStallMilliseconds) {
        // No output consumes the voice.
        FollowWallClock();
        return;
    }
    // After a stall the cursor may have passed what was written: what it played there counts as silence.
    if (m_written < m_played) m_written = m_played;
    const std::uint64_t lead = static_cast<std::uint64_t>(m_soundRate) / 1000u * kLeadMilliseconds * 4u;
    while (m_written < m_played + lead) {
        const std::uint32_t offset = static_cast<std::uint32_t>(m_written % size);
        std::uint32_t bytes =
            static_cast<std::uint32_t>(std::min<std::uint64_t>(m_played + lead - m_written, size - offset));
        bytes &= ~3u;
        if (bytes == 0) break;
        std::uint8_t* out = m_voice->Lock(offset, bytes);
        if (!out) break;
        std::uint32_t copied = 0;
        bool moreSoundComing = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            const std::size_t available = (m_sound.size() - m_soundRead) * 2u;
            copied = static_cast<std::uint32_t>(std::min<std::size_t>(available, bytes));
            if (copied > 0) std::memcpy(out, m_sound.data() + m_soundRead, copied);
            m_soundRead += copied / 2u;
            moreSoundComing = !m_decodeEnded && HasRoom();
        }
        if (copied < bytes) {
            std::memset(out + copied, 0, bytes - copied);
            // Sound decoded late: the silence stands for no movie time, so the pictures wait for the sound.
            // Sound that ended, or a decoder waiting for pictures to be taken: the clock goes on.
            if (moreSoundComing) {
                const std::uint64_t start = m_written + copied;
                if (!m_gaps.empty() && m_gaps.back().second == start)
                    m_gaps.back().second = m_written + bytes;
                else
                    m_gaps.emplace_back(start, m_written + bytes);
            }
        }
        m_voice->Unlock();
        m_written += bytes;
        if (copied > 0) m_dataWritten = m_written - (bytes - copied);
    }
    m_wake.notify_all();
    if (!m_soundStarted) {
        m_soundStarted = true;
        m_voice->Play(true);
        m_lastMove = now;
    }
}

void CVideo::ShowPicture(const SPicture& picture)
{
    m_pictureTime = picture.time;
    m_hasPicture = true;
    m_freshPicture = true;
    if (!m_surface) return;
    m_surface->Lock();
    const std::size_t pitch = static_cast<std::size_t>(m_width) * 4u;
    for (int y = 0; y < m_height; ++y) {
        std::uint8_t* row = m_surface->GetLine(y);
        if (row && picture.pixels.size() >= pitch * static_cast<std::size_t>(y + 1))
            std::memcpy(row, picture.pixels.data() + pitch * static_cast<std::size_t>(y), pitch);
    }
    // The layer keeps the surface; handing it over again tells it the pixels changed.
    if (m_layer) m_layer->SetSurface(m_surface);
}

bool CVideo::Update()
{
    if (!m_playing) return false;
    FeedSound();
    bool soundLeftOut = false;
    if (m_voice) {
        std::lock_guard<std::mutex> lock(m_mutex);
        soundLeftOut = m_soundLeftOut;
    }
    if (soundLeftOut) FollowWallClock();
    const std::int64_t clock = GetClock();
    SPicture due;
    bool fresh = false;
    bool finished = false;
    std::string error;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        while (!m_pictures.empty() && (m_pictures.front().time <= clock || (!m_hasPicture && !fresh))) {
            if (!due.pixels.empty()) m_spareFrames.push_back(std::move(due.pixels));
            due = std::move(m_pictures.front());
            m_pictures.pop_front();
            fresh = true;
            if (due.time > clock) break;
        }
        if (!m_decodeError.empty()) {
            error = m_decodeError;
            finished = true;
        } else if (m_decodeEnded && m_pictures.empty() && m_soundRead >= m_sound.size()) {
            // The last sound written must have been played too.
            finished = !m_voice || m_played >= m_dataWritten;
        }
    }
    if (fresh) {
        m_wake.notify_all();
        ShowPicture(due);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_spareFrames.push_back(std::move(due.pixels));
    }
    if (finished) Finish(error);
    return fresh;
}

void CVideo::Draw()
{
    m_freshPicture = false;
    if (!m_layer || !m_hasPicture || !m_renderer) return;
    const TRect<int> fit = FitRect(m_width, m_height, m_renderer->GetWidth(), m_renderer->GetHeight());
    m_layer->SetX(static_cast<float>(fit.GetLeft()));
    m_layer->SetY(static_cast<float>(fit.GetTop()));
    m_layer->SetXScale(static_cast<float>(fit.GetWidth()) / static_cast<float>(m_width));
    m_layer->SetYScale(static_cast<float>(fit.GetHeight()) / static_cast<float>(m_height));
    m_layer->Draw(CMatrix2D(), 1.0f);
    m_layer->CommitDirty();
}

} // namespace velisto
