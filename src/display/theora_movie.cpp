// Ogg Theora movies shown inside a layer: headers, the decode thread, frame pacing and colour conversion.
#include "display/theora_movie.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include "display/decode_budget.h"
#include "framework/file.h"
#include "framework/loader_registry.h"
#include "framework/system_util.h"

namespace velisto {

namespace {

constexpr std::size_t kHeaderReadSize = 4096;
constexpr std::size_t kStreamReadSize = 65536;
constexpr const char* kHeadersDamaged = "its headers are damaged";
constexpr const char* kNoTheoraStream = "it holds no Theora stream";

// Full-range BT.601 in 16-bit fixed point.
struct CColourTables {
    std::array<int, 256> redFromCr{};
    std::array<int, 256> blueFromCb{};
    std::array<int, 256> greenFromCr{};
    std::array<int, 256> greenFromCb{};

    CColourTables()
    {
        for (int i = 0; i < 256; ++i) {
            redFromCr[i] = (91881 * (i - 128) + 32768) >> 16;
            blueFromCb[i] = (116130 * (i - 128) + 32768) >> 16;
            greenFromCr[i] = -46802 * (i - 128);
            greenFromCb[i] = -22553 * (i - 128) + 32768;
        }
    }
};

const CColourTables& ColourTables()
{
    static const CColourTables tables;
    return tables;
}

std::string MaskName(const std::string& path)
{
    const std::string extension = GetLoaderExtension(path);
    if (extension.empty()) return path + "_m";
    return path.substr(0, path.size() - extension.size() - 1) + "_m." + extension;
}

// One row of BGRA from luma and the per-pixel chroma terms: plain arithmetic over pointers that do not overlap,
// which the compiler turns into vector code.
void ConvertRow(const std::uint8_t* __restrict luma, const int* __restrict blueRow, const int* __restrict greenRow,
                const int* __restrict redRow, std::uint8_t* __restrict out, int width)
{
    for (int x = 0; x < width; ++x) {
        const int l = luma[x];
        out[4 * x] = static_cast<std::uint8_t>(std::min(std::max(l + blueRow[x], 0), 255));
        out[4 * x + 1] = static_cast<std::uint8_t>(std::min(std::max(l + greenRow[x], 0), 255));
        out[4 * x + 2] = static_cast<std::uint8_t>(std::min(std::max(l + redRow[x], 0), 255));
        out[4 * x + 3] = 255;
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
    // The last decoded picture, converted by the decode thread: BGRA rows, or for a mask movie its luma rows.
    std::vector<std::uint8_t> picture;
    // The chroma terms of one picture row, widened to a term per pixel.
    std::vector<int> blueRow, greenRow, redRow;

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

CTheora::CTheora() { ColourTables(); }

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
    Start();
    return false;
}

bool CTheora::OpenMask(std::shared_ptr<CFile> file, bool loop)
{
    Close();
    m_file = std::move(file);
    m_loop = loop;
    if (ReadHeaders()) {
        Close();
        return true;
    }
    Start();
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
    // The decoder holds about three frames of Y'CbCr of up to 3 bytes per pixel; the converted picture follows.
    const std::uint64_t pictureBytes = std::uint64_t{info.pic_width} * info.pic_height * (m_target ? 4 : 1);
    if (d.reservation.Reserve(std::uint64_t{info.frame_width} * info.frame_height * 9 + pictureBytes)) return true;
    d.picture.assign(static_cast<std::size_t>(pictureBytes), 0);
    if (m_target) {
        d.blueRow.resize(info.pic_width);
        d.greenRow.resize(info.pic_width);
        d.redRow.resize(info.pic_width);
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

void CTheora::Start()
{
    m_stop = false;
    m_newFrame = false;
    m_hasPicture = false;
    m_startTime = 0;
    m_decoded = -1;
    m_wanted = 0;
    m_shownFrame = -1;
    m_thread = std::thread([this] { DecodeThread(); });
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
        if (!m_loop || m_file->Seek(0, 0) != 0) return false;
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
        bool behind = false;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stop || m_decoded != m_wanted; });
            if (m_stop) return;
            behind = m_wanted - m_decoded > 1;
        }
        if (behind) skipping = true;
        if (!skipping || IsKeyFramePacket(packet)) {
            if (packet.granulepos >= 0) {
                th_decode_ctl(d.context, TH_DECCTL_SET_GRANPOS, &packet.granulepos, sizeof(packet.granulepos));
            }
            if (th_decode_packetin(d.context, &packet, nullptr) == 0 && !ConvertPicture()) {
                m_hasPicture = true;
                m_newFrame = true;
                skipping = false;
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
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
        WriteFrame();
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
    std::uint8_t* out = d.picture.data();
    if (!m_target) {
        // A mask movie gives only its luma.
        for (int y = 0; y < height; ++y, out += width) {
            const std::uint8_t* luma =
                planes[0].data + static_cast<std::ptrdiff_t>(info.pic_y + y) * planes[0].stride + info.pic_x;
            std::memcpy(out, luma, static_cast<std::size_t>(width));
        }
        return false;
    }
    const CColourTables& tables = ColourTables();
    const int chromaShiftX = info.pixel_fmt == TH_PF_444 ? 0 : 1;
    const int chromaShiftY = info.pixel_fmt == TH_PF_420 ? 1 : 0;
    int* blueRow = d.blueRow.data();
    int* greenRow = d.greenRow.data();
    int* redRow = d.redRow.data();
    int termsOf = -1;
    for (int y = 0; y < height; ++y) {
        const int frameY = static_cast<int>(info.pic_y) + y;
        // Rows sharing a chroma row share its terms, looked up once per chroma sample.
        const int chromaY = frameY >> chromaShiftY;
        if (chromaY != termsOf) {
            termsOf = chromaY;
            const std::uint8_t* cb = planes[1].data + static_cast<std::ptrdiff_t>(chromaY) * planes[1].stride;
            const std::uint8_t* cr = planes[2].data + static_cast<std::ptrdiff_t>(chromaY) * planes[2].stride;
            for (int x = 0; x < width;) {
                const int chroma = (static_cast<int>(info.pic_x) + x) >> chromaShiftX;
                const int b = cb[chroma];
                const int r = cr[chroma];
                const int blue = tables.blueFromCb[b];
                const int green = (tables.greenFromCb[b] + tables.greenFromCr[r]) >> 16;
                const int red = tables.redFromCr[r];
                do {
                    blueRow[x] = blue;
                    greenRow[x] = green;
                    redRow[x] = red;
                    ++x;
                } while (x < width && ((static_cast<int>(info.pic_x) + x) >> chromaShiftX) == chroma);
            }
        }
        const std::uint8_t* luma = planes[0].data + static_cast<std::ptrdiff_t>(frameY) * planes[0].stride + info.pic_x;
        ConvertRow(luma, blueRow, greenRow, redRow, out, width);
        out += static_cast<std::size_t>(width) * 4;
    }
    return false;
}

void CTheora::WriteFrame()
{
    if (!m_target) return;
    const th_info& info = m_decoder->info;
    const std::uint8_t* picture = m_decoder->picture.data();
    const std::uint8_t* alpha = nullptr;
    std::size_t alphaStride = 0;
    if (m_mask && m_mask->m_hasPicture) {
        alpha = m_mask->m_decoder->picture.data();
        alphaStride = m_mask->m_decoder->info.pic_width;
    }
    m_target->Lock();
    const int width = std::min<int>(m_target->GetWidth(), static_cast<int>(info.pic_width));
    const int height = std::min<int>(m_target->GetHeight(), static_cast<int>(info.pic_height));
    const std::size_t pitch = std::size_t{info.pic_width} * 4;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* out = m_target->GetLine(y);
        if (!out) continue;
        std::memcpy(out, picture + static_cast<std::size_t>(y) * pitch, static_cast<std::size_t>(width) * 4);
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
