// Ogg Theora movies shown inside a layer: headers, the decode thread, frame pacing and colour conversion.
#include "display/theora_movie.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <ogg/ogg.h>
#include <theora/theoradec.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "display/decode_budget.h"
#include "framework/engine_messages.h"
#include "framework/file.h"
#include "framework/loader_registry.h"
#include "framework/system_util.h"
#include "platform/memory.h"
#include "platform/thread_start.h"

namespace velisto {

namespace {

constexpr std::size_t kHeaderReadSize = 4096;
constexpr std::size_t kStreamReadSize = 65536;
constexpr const char* kHeadersDamaged = "its headers are damaged";
constexpr const char* kNoTheoraStream = "it holds no Theora stream";

// The picture is written as one little-endian int per pixel: blue in the low byte, alpha in the high one.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "pixels are packed as little-endian ints");

// Full-range BT.601 in 16-bit fixed point, shifts arithmetic: the chroma terms of one row of chroma samples,
// each repeated for the (1 << shiftX) pixels sharing it.
void ChromaTerms(const std::uint8_t* __restrict cb, const std::uint8_t* __restrict cr, std::int16_t* __restrict blue,
                 std::int16_t* __restrict green, std::int16_t* __restrict red, int samples, int shiftX)
{
    const int repeat = 1 << shiftX;
    int i = 0;
#if defined(__SSE2__)
    // Eight samples at a time. The multipliers do not fit 16 bits, so each product is split into two that do and
    // summed in 32 bits by one multiply-add: 116130 d + 32768 = -14942 d + 16384 (8 d + 2),
    // 91881 d + 32768 = 26345 d + 16384 (4 d + 2), -46802 d + 32768 = 18734 d + 16384 (2 - 4 d).
    const __m128i zero = _mm_setzero_si128();
    const __m128i middle = _mm_set1_epi16(128);
    const __m128i two = _mm_set1_epi16(2);
    const __m128i blueFactors = _mm_set1_epi32(16384 << 16 | (-14942 & 0xFFFF));
    const __m128i redFactors = _mm_set1_epi32(16384 << 16 | 26345);
    const __m128i greenFromRed = _mm_set1_epi32(16384 << 16 | 18734);
    const __m128i greenFromBlue = _mm_set1_epi32(-22553 & 0xFFFF);
    // Eight 32-bit sums in two vectors.
    struct CSums {
        __m128i low, high;
    };
    // The pairs (a, b) of 16-bit lanes times the factor pairs.
    const auto sum = [](__m128i a, __m128i b, __m128i factors) {
        return CSums{_mm_madd_epi16(_mm_unpacklo_epi16(a, b), factors),
                     _mm_madd_epi16(_mm_unpackhi_epi16(a, b), factors)};
    };
    const auto narrow = [](CSums v) { return _mm_packs_epi32(_mm_srai_epi32(v.low, 16), _mm_srai_epi32(v.high, 16)); };
    const auto store = [repeat](std::int16_t* out, __m128i terms) {
        if (repeat == 1) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), terms);
            return;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(terms, terms));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi16(terms, terms));
    };
    for (; i + 8 <= samples; i += 8) {
        const __m128i b =
            _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb + i)), zero), middle);
        const __m128i r =
            _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr + i)), zero), middle);
        const CSums fromRed = sum(r, _mm_sub_epi16(two, _mm_slli_epi16(r, 2)), greenFromRed);
        const CSums fromBlue = sum(b, zero, greenFromBlue);
        store(blue + i * repeat, narrow(sum(b, _mm_add_epi16(_mm_slli_epi16(b, 3), two), blueFactors)));
        store(green + i * repeat,
              narrow({_mm_add_epi32(fromRed.low, fromBlue.low), _mm_add_epi32(fromRed.high, fromBlue.high)}));
        store(red + i * repeat, narrow(sum(r, _mm_add_epi16(_mm_slli_epi16(r, 2), two), redFactors)));
    }
#endif
    for (; i < samples; ++i) {
        const int b = cb[i] - 128;
        const int r = cr[i] - 128;
        for (int k = 0; k < repeat; ++k) {
            blue[i * repeat + k] = static_cast<std::int16_t>((116130 * b + 32768) >> 16);
            green[i * repeat + k] = static_cast<std::int16_t>((-22553 * b - 46802 * r + 32768) >> 16);
            red[i * repeat + k] = static_cast<std::int16_t>((91881 * r + 32768) >> 16);
        }
    }
}

std::string MaskName(const std::string& path)
{
    const std::string extension = GetLoaderExtension(path);
    if (extension.empty()) return path + "_m";
    return path.substr(0, path.size() - extension.size() - 1) + "_m." + extension;
}

// One row of opaque BGRA pixels from luma and the per-pixel chroma terms.
void ConvertRow(const std::uint8_t* __restrict luma, const std::int16_t* __restrict blue,
                const std::int16_t* __restrict green, const std::int16_t* __restrict red, std::uint32_t* __restrict out,
                int width)
{
    int x = 0;
#if defined(__SSE2__)
    // Sixteen pixels at a time in 16-bit lanes: luma plus a term stays within them, and packing with unsigned
    // saturation is the clamp.
    const auto load = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
    const auto store = [](void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); };
    const __m128i zero = _mm_setzero_si128();
    const __m128i opaque = _mm_set1_epi8(-1);
    for (; x + 16 <= width; x += 16) {
        const __m128i l = load(luma + x);
        const __m128i low = _mm_unpacklo_epi8(l, zero);
        const __m128i high = _mm_unpackhi_epi8(l, zero);
        const auto channel = [&](const std::int16_t* term) {
            return _mm_packus_epi16(_mm_add_epi16(low, load(term + x)), _mm_add_epi16(high, load(term + x + 8)));
        };
        const __m128i b = channel(blue);
        const __m128i g = channel(green);
        const __m128i r = channel(red);
        const __m128i blueGreenLow = _mm_unpacklo_epi8(b, g);
        const __m128i blueGreenHigh = _mm_unpackhi_epi8(b, g);
        const __m128i redAlphaLow = _mm_unpacklo_epi8(r, opaque);
        const __m128i redAlphaHigh = _mm_unpackhi_epi8(r, opaque);
        store(out + x, _mm_unpacklo_epi16(blueGreenLow, redAlphaLow));
        store(out + x + 4, _mm_unpackhi_epi16(blueGreenLow, redAlphaLow));
        store(out + x + 8, _mm_unpacklo_epi16(blueGreenHigh, redAlphaHigh));
        store(out + x + 12, _mm_unpackhi_epi16(blueGreenHigh, redAlphaHigh));
    }
#endif
    for (; x < width; ++x) {
        const int l = luma[x];
        const auto b = static_cast<std::uint32_t>(std::min(std::max(l + blue[x], 0), 255));
        const auto g = static_cast<std::uint32_t>(std::min(std::max(l + green[x], 0), 255));
        const auto r = static_cast<std::uint32_t>(std::min(std::max(l + red[x], 0), 255));
        out[x] = b | g << 8 | r << 16 | 0xFF000000u;
    }
}

bool IsHeaderPacket(const ogg_packet& packet) { return packet.bytes > 0 && (packet.packet[0] & 0x80) != 0; }
bool IsKeyFramePacket(const ogg_packet& packet) { return packet.bytes > 0 && (packet.packet[0] & 0x40) == 0; }

} // namespace

// Touched by the decode thread while it runs; the main thread reads the picture only while the thread waits.
struct CTheora::CDecoder {
    ogg_sync_state sync{};
    ogg_stream_state stream{};
    bool streamChosen = false;
    th_info info{};
    th_comment comment{};
    th_setup_info* setup = nullptr;
    th_dec_ctx* context = nullptr;
    CDecodeReservation reservation;
    // The last decoded picture, converted by the decode thread: BGRA pixels, or for a mask movie its luma bytes.
    // Left unset until a picture is converted: only pictures the thread wrote are read.
    std::unique_ptr<std::uint32_t[]> picture;
    // The next picture, converted while the main thread may read the last one.
    std::unique_ptr<std::uint32_t[]> spare;
    std::size_t pictureBytes = 0;
    // Whether this pass over the file gave a picture: a loop starts over only after one that did, or a file of
    // headers alone would be read over and over with no frame to wait for.
    bool pictureInPass = false;
    // The chroma terms of one picture row, a term per pixel (from the pixel its first chroma sample covers).
    std::vector<std::int16_t> blueRow, greenRow, redRow;

    CDecoder()
    {
        ogg_sync_init(&sync);
        th_info_init(&info);
        th_comment_init(&comment);
    }
    ~CDecoder()
    {
        if (context) th_decode_free(context);
        if (setup) th_setup_free(setup);
        th_comment_clear(&comment);
        th_info_clear(&info);
        if (streamChosen) ogg_stream_clear(&stream);
        ogg_sync_clear(&sync);
    }
    CDecoder(const CDecoder&) = delete;
    CDecoder& operator=(const CDecoder&) = delete;

    // Bytes from the file into the sync buffer; 0 at its end or on a read error.
    std::size_t Fill(CFile& file, std::size_t size)
    {
        char* buffer = ogg_sync_buffer(&sync, static_cast<long>(size));
        if (!buffer) return 0;
        const std::size_t got = file.Read(buffer, size);
        ogg_sync_wrote(&sync, static_cast<long>(got));
        return got;
    }
};

CTheora::CTheora() = default;

CTheora::~CTheora() { Close(); }

void CTheora::Fail(const char* reason) const
{
    std::fprintf(stderr, "velisto: movie %s refused: %s\n", m_file ? m_file->GetPath().c_str() : "", reason);
}

bool CTheora::Open(std::shared_ptr<ISurface> target, std::shared_ptr<CFile> file, bool loop)
{
    Close();
    m_target = std::move(target);
    m_file = std::move(file);
    m_loop = loop;
    if (!m_file || ReadHeaders()) {
        Close();
        return true;
    }
    if (std::shared_ptr<CFile> maskFile = m_file->Clone(false)) {
        if (!maskFile->Open(MaskName(m_file->GetPath()))) {
            auto mask = std::make_shared<CTheora>();
            if (!mask->OpenMask(std::move(maskFile), loop)) {
                if (mask->m_decoder->info.pic_width >= m_decoder->info.pic_width &&
                    mask->m_decoder->info.pic_height >= m_decoder->info.pic_height) {
                    m_mask = std::move(mask);
                } else {
                    mask->Fail("the mask movie is smaller than its movie; the movie plays without it");
                }
            }
        }
    }
    if (Start()) {
        Close();
        return true;
    }
    return false;
}

bool CTheora::OpenMask(std::shared_ptr<CFile> file, bool loop)
{
    Close();
    m_file = std::move(file);
    m_loop = loop;
    if (ReadHeaders() || Start()) {
        Close();
        return true;
    }
    return false;
}

bool CTheora::ReadHeaders()
{
    if (m_file->Seek(0, 0) != 0) {
        Fail("it cannot be read");
        return true;
    }
    m_decoder = std::make_unique<CDecoder>();
    CDecoder& d = *m_decoder;
    int headers = 0;
    ogg_page page;
    while (headers < 3) {
        // Header packets already in the chosen stream come before more pages.
        if (d.streamChosen) {
            ogg_packet packet;
            const int got = ogg_stream_packetout(&d.stream, &packet);
            if (got < 0) {
                Fail(kHeadersDamaged);
                return true;
            }
            if (got > 0) {
                if (th_decode_headerin(&d.info, &d.comment, &d.setup, &packet) <= 0) {
                    Fail(kHeadersDamaged);
                    return true;
                }
                ++headers;
                continue;
            }
        }
        if (ogg_sync_pageout(&d.sync, &page) != 1) {
            if (d.Fill(*m_file, kHeaderReadSize) == 0) {
                Fail(d.streamChosen ? "its headers are incomplete" : kNoTheoraStream);
                return true;
            }
            continue;
        }
        if (ogg_page_bos(&page)) {
            if (d.streamChosen) continue;
            ogg_stream_state stream;
            ogg_stream_init(&stream, ogg_page_serialno(&page));
            ogg_packet packet;
            if (ogg_stream_pagein(&stream, &page) == 0 && ogg_stream_packetout(&stream, &packet) == 1 &&
                th_decode_headerin(&d.info, &d.comment, &d.setup, &packet) > 0) {
                d.stream = stream;
                d.streamChosen = true;
                headers = 1;
            } else {
                ogg_stream_clear(&stream);
            }
            continue;
        }
        if (!d.streamChosen) {
            Fail(kNoTheoraStream);
            return true;
        }
        ogg_stream_pagein(&d.stream, &page); // pages of other streams are refused by their serial number
    }
    const th_info& info = d.info;
    if (info.pic_width == 0 || info.pic_height == 0 || info.pic_width > ISurface::MAX_DIMENSION ||
        info.pic_height > ISurface::MAX_DIMENSION || info.frame_width > ISurface::MAX_DIMENSION + 16u ||
        info.frame_height > ISurface::MAX_DIMENSION + 16u || info.pic_x + info.pic_width > info.frame_width ||
        info.pic_y + info.pic_height > info.frame_height || info.fps_numerator == 0 || info.fps_denominator == 0 ||
        (info.pixel_fmt != TH_PF_420 && info.pixel_fmt != TH_PF_422 && info.pixel_fmt != TH_PF_444)) {
        Fail("its picture size, frame rate or pixel format is out of range");
        return true;
    }
    // The decoder holds about three frames of Y'CbCr of up to 3 bytes per pixel; two converted pictures follow.
    const std::uint64_t pictureBytes = std::uint64_t{info.pic_width} * info.pic_height * (m_target ? 4 : 1);
    if (d.reservation.Reserve(std::uint64_t{info.frame_width} * info.frame_height * 9 + 2 * pictureBytes)) {
        return true;
    }
    d.picture.reset(new std::uint32_t[(pictureBytes + 3) / 4]);
    d.spare.reset(new std::uint32_t[(pictureBytes + 3) / 4]);
    d.pictureBytes = static_cast<std::size_t>(pictureBytes);
    if (m_target) {
        d.blueRow.resize(info.pic_width + 2);
        d.greenRow.resize(info.pic_width + 2);
        d.redRow.resize(info.pic_width + 2);
    }
    if (m_target &&
        m_target->Create(static_cast<int>(info.pic_width), static_cast<int>(info.pic_height),
                         ISurface::PIXEL_BITS_BGRA32, 0)) {
        Fail("its picture surface cannot be made");
        return true;
    }
    const double framesPerSecond = static_cast<double>(info.fps_numerator) / info.fps_denominator;
    m_msPerFrame = static_cast<float>(1000.0 / framesPerSecond);
    m_skipLimit = static_cast<int>(std::min(std::ceil(framesPerSecond), 1000.0));
    d.context = th_decode_alloc(&d.info, d.setup);
    th_setup_free(d.setup);
    d.setup = nullptr;
    th_comment_clear(&d.comment);
    th_comment_init(&d.comment);
    if (!d.context) {
        Fail("its decoder cannot be made");
        return true;
    }
    return false;
}

bool CTheora::Start()
{
    m_stop = false;
    m_newFrame = false;
    m_hasPicture = false;
    m_startTime = 0;
    m_decoded = -1;
    m_wanted = 0;
    m_shownFrame = -1;
    if (!platform::StartThread(m_thread, [this] { DecodeThread(); })) return false;
    Fail(messages::kNoDecodeThread);
    return true;
}

bool CTheora::ReadMore(bool& skipping)
{
    CDecoder& d = *m_decoder;
    ogg_page page;
    bool paged = false;
    // Pages the header reader left in the sync buffer come first.
    while (ogg_sync_pageout(&d.sync, &page) == 1) {
        ogg_stream_pagein(&d.stream, &page);
        paged = true;
    }
    if (paged) return true;
    if (d.Fill(*m_file, kStreamReadSize) == 0) {
        if (!m_loop || !d.pictureInPass || m_file->Seek(0, 0) != 0) return false;
        d.pictureInPass = false;
        // The file starts over: its pages restart their numbering and begin with the headers again.
        ogg_sync_reset(&d.sync);
        ogg_stream_reset(&d.stream);
        skipping = true;
        if (d.Fill(*m_file, kStreamReadSize) == 0) return false;
    }
    while (ogg_sync_pageout(&d.sync, &page) == 1) ogg_stream_pagein(&d.stream, &page);
    return true;
}

void CTheora::DecodeThread()
{
    CDecoder& d = *m_decoder;
    // Both pictures are written whole soon: a fault per page on the first frames would delay them, and
    // populating them here keeps that work off the thread that opened the movie.
    platform::PrefaultForWriting(d.picture.get(), d.pictureBytes);
    platform::PrefaultForWriting(d.spare.get(), d.pictureBytes);
    // Decoding begins, and after a jump resumes, at a key frame.
    bool skipping = true;
    while (!m_stop) {
        ogg_packet packet;
        const int got = ogg_stream_packetout(&d.stream, &packet);
        if (got < 0) continue; // a gap in the data: the next packet follows
        if (got == 0) {
            if (ReadMore(skipping)) continue;
            // The end: stop once the last frame has been taken, so it is shown.
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || m_decoded != m_wanted; });
            m_stop = true;
            m_wake.notify_all();
            return;
        }
        if (IsHeaderPacket(packet)) continue;
        // While the main thread may still read the picture, this frame is decoded ahead into the spare buffer, on
        // the guess that it is the one wanted next.
        bool ahead = false;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_stop) return;
            ahead = m_decoded == m_wanted;
            if (m_wanted - m_decoded > 1) skipping = true;
        }
        const bool key = IsKeyFramePacket(packet);
        bool converted = false;
        if (!skipping || key) {
            if (packet.granulepos >= 0) {
                th_decode_ctl(d.context, TH_DECCTL_SET_GRANPOS, &packet.granulepos, sizeof(packet.granulepos));
            }
            converted = th_decode_packetin(d.context, &packet, nullptr) == 0 && !ConvertPicture();
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [this] { return m_stop || m_decoded != m_wanted; });
        if (m_stop) return;
        // A jump past the guessed frame: it counts as passed over unless it is a key frame, as it would have been
        // had the jump come first.
        if (ahead && m_wanted - m_decoded > 1) {
            skipping = true;
            converted = converted && key;
        }
        if (converted) {
            d.picture.swap(d.spare);
            d.pictureInPass = true;
            m_hasPicture = true;
            m_newFrame = true;
            skipping = false;
        }
        ++m_decoded;
        m_wake.notify_all();
    }
}

std::int64_t CTheora::Due(std::uint32_t now) const
{
    return static_cast<std::int64_t>(std::floor(static_cast<double>(now - m_startTime) / m_msPerFrame));
}

bool CTheora::IsIdle()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_decoded == m_wanted;
}

std::int64_t CTheora::GetWantedFrame()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_wanted;
}

void CTheora::SetWanted(std::int64_t wanted)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wanted = wanted;
    m_wake.notify_all();
}

void CTheora::Update()
{
    if (!m_decoder) return;
    std::unique_lock<std::mutex> lock(m_mutex);
    const std::uint32_t now = GetTime();
    if (m_stop) {
        // The end: the last frame keeps its time on screen first.
        if (m_startTime != 0 && Due(now) <= m_shownFrame) return;
        lock.unlock();
        Close();
        if (m_onEnd) {
            const TEndHandler handler = m_onEnd; // the handler may replace itself
            handler();
        }
        return;
    }
    if (m_decoded != m_wanted) return; // still decoding: the last frame stays
    if (m_startTime == 0) m_startTime = now;
    const std::int64_t due = Due(now);
    if (m_newFrame) {
        // A mask still decoding its frame holds the picture back to the next update.
        const bool maskReady = !m_mask || !m_mask->IsPlaying() || m_mask->IsIdle();
        if (due < m_decoded || !maskReady) return;
        // The thread leaves the picture alone until the wanted counter moves, and only this thread moves it.
        lock.unlock();
        WriteFrame();
        lock.lock();
        m_newFrame = false;
        m_shownFrame = m_decoded;
    }
    const std::int64_t lag = due - m_decoded;
    if (lag < 0) return;
    m_wanted += 1;
    if (lag > 0 && m_delayMargin >= 0 && lag * m_msPerFrame > m_delayMargin) {
        m_wanted += std::min<std::int64_t>(m_skipLimit, lag);
    }
    m_wake.notify_all();
    if (m_mask) m_mask->SetWanted(m_wanted);
}

bool CTheora::ConvertPicture()
{
    CDecoder& d = *m_decoder;
    const th_info& info = d.info;
    th_ycbcr_buffer planes;
    if (th_decode_ycbcr_out(d.context, planes) != 0) return true;
    const int width = static_cast<int>(info.pic_width);
    const int height = static_cast<int>(info.pic_height);
    const int pictureX = static_cast<int>(info.pic_x);
    const int pictureY = static_cast<int>(info.pic_y);
    const auto row = [&planes](int plane, int y) {
        return planes[plane].data + static_cast<std::ptrdiff_t>(y) * planes[plane].stride;
    };
    if (!m_target) {
        // A mask movie gives only its luma.
        auto* out = reinterpret_cast<std::uint8_t*>(d.spare.get());
        for (int y = 0; y < height; ++y, out += width) {
            std::memcpy(out, row(0, pictureY + y) + pictureX, static_cast<std::size_t>(width));
        }
        return false;
    }
    const int shiftX = info.pixel_fmt == TH_PF_444 ? 0 : 1;
    const int shiftY = info.pixel_fmt == TH_PF_420 ? 1 : 0;
    // The terms start at the chroma sample under the picture's first column, which may cover one pixel before it.
    const int firstSample = pictureX >> shiftX;
    const int samples = ((pictureX + width - 1) >> shiftX) - firstSample + 1;
    const int lead = pictureX - (firstSample << shiftX);
    std::uint32_t* out = d.spare.get();
    for (int y = 0; y < height;) {
        // Rows sharing a chroma row share its terms.
        const int chromaY = (pictureY + y) >> shiftY;
        ChromaTerms(row(1, chromaY) + firstSample, row(2, chromaY) + firstSample, d.blueRow.data(), d.greenRow.data(),
                    d.redRow.data(), samples, shiftX);
        for (; y < height && (pictureY + y) >> shiftY == chromaY; ++y, out += width) {
            ConvertRow(row(0, pictureY + y) + pictureX, d.blueRow.data() + lead, d.greenRow.data() + lead,
                       d.redRow.data() + lead, out, width);
        }
    }
    return false;
}

void CTheora::WriteFrame()
{
    if (!m_target) return;
    const th_info& info = m_decoder->info;
    const std::uint32_t* picture = m_decoder->picture.get();
    const std::uint8_t* alpha = nullptr;
    std::size_t alphaStride = 0;
    if (m_mask && m_mask->m_hasPicture) {
        alpha = reinterpret_cast<const std::uint8_t*>(m_mask->m_decoder->picture.get());
        alphaStride = m_mask->m_decoder->info.pic_width;
    }
    m_target->Lock();
    const int width = std::min<int>(m_target->GetWidth(), static_cast<int>(info.pic_width));
    const int height = std::min<int>(m_target->GetHeight(), static_cast<int>(info.pic_height));
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = m_target->GetLine(y);
        if (!out) continue;
        std::memcpy(out, picture + static_cast<std::size_t>(y) * info.pic_width, static_cast<std::size_t>(width) * 4);
        if (!alpha) continue;
        const std::uint8_t* row = alpha + static_cast<std::size_t>(y) * alphaStride;
        for (int x = 0; x < width; ++x) out[x * 4 + 3] = row[x];
    }
}

void CTheora::Close()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_wake.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
    m_decoder.reset();
    m_mask.reset();
}

} // namespace velisto
