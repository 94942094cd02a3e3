// FFmpeg behind CMovieDecoder. The demuxer reads only through the caller's reader: protocols, nested
// opens and the demuxers that would follow playlists or lists of other files are all refused.
#include "platform/movie_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "platform/ffmpeg_library.h"

namespace velisto::platform {
namespace {

// Containers of files a game ships; none of them opens another file.
constexpr const char* kFormatWhitelist = "ogg,avi,mpeg,mpegvideo,mpegts,asf,mov,matroska,flv,m4v";
// Decoders of the codecs games ship movies in; no other of FFmpeg's decoders is ever opened, not even to
// probe a stream.
constexpr const char* kCodecWhitelist[] = {
    "theora", "mpeg1video", "mpeg2video", "mpeg4",     "h264",      "vp8",       "vp9",
    "vorbis", "mp2",        "mp2float",   "mp3",       "mp3float",  "aac",       "aac_fixed",
    "pcm_u8", "pcm_s8",     "pcm_s16le",  "pcm_s16be", "pcm_s24le", "pcm_s32le", "pcm_f32le",
};
// No protocol at all: the only bytes are the reader's.
constexpr const char* kProtocolWhitelist = "none";
// Size of the buffer the custom I/O context reads through. It comes from av_malloc because the I/O
// context takes it over once created, and ~SState frees it through io->buffer because FFmpeg may
// replace the buffer it was given.
constexpr int kIoBufferSize = 32768;
// Larger pictures come only from damaged or hostile files.
constexpr int kMaxDimension = 16384;
// Shared failure texts; Refuse stores them in m_error with nothing appended, since these paths
// pass code 0.
constexpr const char* kOutOfMemory = "no memory for the movie";
constexpr const char* kPictureSize = "picture size out of range";
// The decoder's own name follows, so an unlisted decoder named "x" gives "a codec this engine does
// not play: x".
constexpr const char* kOtherCodec = "a codec this engine does not play: ";

// Called only once an Open has loaded FFmpeg.
const SFfmpeg& Av()
{
    // Made once, on first use, by a thread-safe static initializer. The error text is dropped
    // because Open calls LoadFfmpeg itself and reports its failure before any Av() call.
    static const SFfmpeg* const functions = [] {
        std::string error;
        return LoadFfmpeg(error);
    }();
    return *functions;
}

// FFmpeg's text for an error code. The buffer is zeroed and sized by FFmpeg's own maximum, so the
// result is terminated even if av_strerror writes nothing.
std::string ErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    Av().av_strerror(code, text, sizeof text);
    return text;
}

// Matches by the decoder's name against kCodecWhitelist; a null decoder never matches.
bool IsWhitelistedCodec(const AVCodec* codec)
{
    return codec && std::any_of(std::begin(kCodecWhitelist), std::end(kCodecWhitelist), [codec](const char* name) {
               return std::strcmp(name, codec->name) == 0;
           });
}

// Joins the names with commas, the form FFmpeg's codec_whitelist option takes, e.g.
// "theora,mpeg1video,mpeg2video" and so on to the last name.
std::string CodecWhitelistText()
{
    std::string text;
    for (const char* name : kCodecWhitelist) text += (text.empty() ? "" : ",") + std::string(name);
    return text;
}

// Set as the format context's io_open, so a demuxer that asks to open a second file or URL gets a
// permission error instead of bytes.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// Appends the stereo samples of count input samples (null input drains what the resampler holds).
// Negative on failure.
int ConvertSound(SwrContext* resample, const std::uint8_t* const* input, int count, std::vector<std::int16_t>& samples)
{
    // swr_get_out_samples gives an upper bound on the output for count more input samples, what
    // the resampler still buffers included. The vector grows by that many stereo frames, two int16
    // values each, and after conversion is cut back to what swr_convert wrote: room 1024 grows it
    // by 2048 values, got 1000 leaves 2000.
    const int room = Av().swr_get_out_samples(resample, count);
    if (room < 0) return room;
    const std::size_t before = samples.size();
    samples.resize(before + static_cast<std::size_t>(room) * 2u);
    auto* out = reinterpret_cast<std::uint8_t*>(samples.data() + before);
    // swr_convert takes its input as an array of const pointers; the cast only adapts the pointer
    // type.
    const int got = Av().swr_convert(resample, &out, room, const_cast<const std::uint8_t**>(input), count);
    // On failure got is negative, so nothing is kept, but the negative code is still returned.
    samples.resize(before + static_cast<std::size_t>(got > 0 ? got : 0) * 2u);
    return got;
}

} // namespace

// Everything one open movie owns: the reader with the read position the I/O callbacks keep,
// FFmpeg's contexts, and the counters that give times to pieces without stamps. Freed as a whole
// by the next Open or with the decoder.
struct CMovieDecoder::SState {
    SMovieReader reader;
    // The reader's offset as the callbacks see it: Read advances it, Seek sets it, and SEEK_CUR is
    // resolved against it.
    std::int64_t position = 0;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* sound = nullptr;
    // Stream indices, -1 for none; soundStream drops to -1 when the sound is left out.
    int videoStream = -1;
    int soundStream = -1;
    SwsContext* scale = nullptr;
    SwrContext* resample = nullptr;
    // What the resampler was made for.
    AVChannelLayout soundLayout{};
    // -1 and 0 stand for no kind yet; MatchResampler still rebuilds whenever resample is null.
    int soundFormat = -1;
    int soundInputRate = 0;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    // Output rate in Hz; Open turns 0 into 44100.
    std::uint32_t soundRate = 44100;
    // Largest width * height accepted, at least 1.
    std::int64_t maxPixels = 0;
    // The container's start time in milliseconds, taken off every stamp so times count from the
    // movie's start.
    std::int64_t startTime = 0;
    // Stereo frames handed out so far, stamped or not; gives a time to sound frames without a
    // stamp.
    std::int64_t soundSamplesOut = 0;
    // -1 until the first picture has been handed out.
    std::int64_t lastPictureTime = -1;
    // Milliseconds per picture: 40, that is 25 per second, unless Open finds the stream's average
    // frame rate.
    std::int64_t pictureLength = 40;
    // Set when av_read_frame reached the end and the decoders were sent their flush packets.
    bool inputEnded = false;
    bool videoDone = false;
    // Starts true so a movie without sound is never waited on; Open makes it false only when a
    // sound decoder opened.
    bool soundDone = true;

    // Runs on a state left half-built by a failed Open as well, with members still null. The
    // format context is closed before the I/O context it reads through is freed.
    ~SState()
    {
        Av().av_frame_free(&frame);
        Av().av_packet_free(&packet);
        Av().swr_free(&resample);
        Av().av_channel_layout_uninit(&soundLayout);
        Av().sws_freeContext(scale);
        Av().avcodec_free_context(&video);
        Av().avcodec_free_context(&sound);
        Av().avformat_close_input(&format);
        if (io) Av().av_freep(&io->buffer);
        Av().avio_context_free(&io);
    }

    // Read callback of the I/O context. A zero-byte read is reported as AVERROR_EOF, the value
    // that tells FFmpeg the input has ended.
    static int Read(void* opaque, std::uint8_t* buffer, int size)
    {
        auto* state = static_cast<SState*>(opaque);
        // A non-positive request reads nothing and leaves position as it is.
        if (size <= 0) return 0;
        const std::size_t got = state->reader.read(buffer, static_cast<std::size_t>(size));
        if (got == 0) return AVERROR_EOF;
        state->position += static_cast<std::int64_t>(got);
        return static_cast<int>(got);
    }

    // Seek callback. AVSEEK_SIZE asks only for the total size, answered from reader.size without
    // moving. Other requests become an absolute target, which must lie within 0..size and is
    // passed to the reader as SEEK_SET: position 100 with SEEK_CUR and offset -40 gives 60.
    // AVSEEK_FORCE is masked off first.
    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence)
    {
        auto* state = static_cast<SState*>(opaque);
        if (whence & AVSEEK_SIZE) return state->reader.size;
        std::int64_t target = offset;
        switch (whence & ~AVSEEK_FORCE) {
        case SEEK_SET: break;
        case SEEK_CUR: target = state->position + offset; break;
        case SEEK_END: target = state->reader.size + offset; break;
        // -1 tells FFmpeg the seek failed; position stays unchanged.
        default: return -1;
        }
        if (target < 0 || target > state->reader.size || !state->reader.seek(target, SEEK_SET)) return -1;
        state->position = target;
        return target;
    }

    // A stream may change its channels, sample format or rate from one frame to the next (joined files do):
    // the resampler is made again for each new kind, after what the old one still held is taken out.
    int MatchResampler(const AVFrame& frame, std::vector<std::int16_t>& samples)
    {
        // The frame's layout is copied or, when its order is unknown or the copy fails, replaced
        // by the default layout for its channel count, so the comparison and swr get a layout they
        // can use.
        AVChannelLayout in{};
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || Av().av_channel_layout_copy(&in, &frame.ch_layout) < 0)
            Av().av_channel_layout_default(&in, frame.ch_layout.nb_channels);
        // Same sample format, rate and layout as the current resampler: it is kept, and only the
        // copy is released.
        if (resample && frame.format == soundFormat && frame.sample_rate == soundInputRate &&
            Av().av_channel_layout_compare(&in, &soundLayout) == 0) {
            Av().av_channel_layout_uninit(&in);
            return 0;
        }
        // The old resampler is drained into samples before it is freed, so sound it held under the
        // old kind goes out with this piece; a failed drain is ignored.
        if (resample) (void)ConvertSound(resample, nullptr, 0, samples);
        Av().swr_free(&resample);
        Av().av_channel_layout_uninit(&soundLayout);
        // The output side is fixed, stereo 16-bit at soundRate; only the input side follows the
        // frame.
        AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
        int made = Av().swr_alloc_set_opts2(&resample, &out, AV_SAMPLE_FMT_S16, static_cast<int>(soundRate), &in,
                                            static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
        if (made >= 0) made = Av().swr_init(resample);
        // On failure resample is left null and the code goes back to ReceiveSound, which leaves
        // the sound out.
        if (made < 0) {
            Av().swr_free(&resample);
            Av().av_channel_layout_uninit(&in);
            return made;
        }
        // The layout is moved into soundLayout without another copy, so in is not released on this
        // path.
        soundLayout = in;
        soundFormat = frame.format;
        soundInputRate = frame.sample_rate;
        return 0;
    }

    // Both sides positive and at most kMaxDimension, and the area within maxPixels, taken in 64
    // bits. With maxPixels 2073600, 1920x1080 (2073600) passes and 2560x1440 (3686400) is refused.
    bool IsPictureSize(int width, int height) const
    {
        return width > 0 && height > 0 && width <= kMaxDimension && height <= kMaxDimension &&
            static_cast<std::int64_t>(width) * height <= maxPixels;
    }

    // A stream stamp in milliseconds from the movie's start: stamp 90000 in base 1/90000 with
    // startTime 0 gives 1000. A missing stamp gives -1; callers treat any negative time, one
    // before the start included, as no stamp.
    std::int64_t Milliseconds(std::int64_t stamp, AVRational base) const
    {
        if (stamp == AV_NOPTS_VALUE) return -1;
        return Av().av_rescale_q(stamp, base, AVRational{1, 1000}) - startTime;
    }
};

// Defined here, where SState is complete, because deleting through unique_ptr<SState> needs the
// full type.
CMovieDecoder::CMovieDecoder() = default;
CMovieDecoder::~CMovieDecoder() = default;

bool CMovieDecoder::HasSound() const { return m_state && m_state->soundStream >= 0; }

// Records the error and returns true, Open's failure value, so each failure in Open is a single
// return.
bool CMovieDecoder::Refuse(const std::string& what, int code)
{
    Fail(what, code);
    return true;
}

// A nonzero code adds FFmpeg's text after ": ", as in "file data: " followed by av_strerror's
// text. Decode stops at its next check once m_error is set.
CMovieDecoder::RESULT CMovieDecoder::Fail(const std::string& what, int code)
{
    m_error = code == 0 ? what : what + ": " + ErrorText(code);
    return RESULT_ERROR;
}

// Discarding the stream stops the demuxer from returning its packets; soundStream -1 and soundDone
// true keep Decode from routing packets to the sound decoder or waiting on it, while pictures go
// on. The sound decoder stays allocated until the state is freed.
void CMovieDecoder::LeaveOutSound(const std::string& why)
{
    SState& s = *m_state;
    m_soundError = why;
    s.format->streams[s.soundStream]->discard = AVDISCARD_ALL;
    s.soundStream = -1;
    s.soundDone = true;
}

// The previous movie is freed first. On failure the half-built state is kept, with the reason in
// m_error, and Decode then returns RESULT_ERROR.
bool CMovieDecoder::Open(SMovieReader reader, std::uint32_t soundRate, std::int64_t maxPixels)
{
    m_state.reset();
    m_error.clear();
    m_soundError.clear();
    std::string missing;
    if (!LoadFfmpeg(missing)) return Refuse(missing, 0);
    // Damaged files are reported through GetError, once, by the caller.
    Av().av_log_set_level(AV_LOG_QUIET);
    m_state = std::make_unique<SState>();
    m_width = m_height = 0;
    SState& s = *m_state;
    s.reader = std::move(reader);
    // 0 asks for the default 44100 Hz; maxPixels below 1 becomes 1, which accepts only a 1x1
    // picture.
    s.soundRate = soundRate > 0 ? soundRate : 44100;
    s.maxPixels = std::max<std::int64_t>(1, maxPixels);
    // A reader without both callbacks, or with no bytes, is refused before FFmpeg sees it.
    if (!s.reader.read || !s.reader.seek || s.reader.size <= 0) return Refuse("empty file", 0);

    // If avio_alloc_context fails the buffer is still this code's to free; once the context
    // exists, it holds the buffer.
    auto* buffer = static_cast<std::uint8_t*>(Av().av_malloc(kIoBufferSize));
    if (!buffer) return Refuse(kOutOfMemory, 0);
    // Read-only (write flag 0), with the state as opaque: s lives behind unique_ptr, so its
    // address stays fixed for as long as the contexts use it.
    s.io = Av().avio_alloc_context(buffer, kIoBufferSize, 0, &s, &SState::Read, nullptr, &SState::Seek);
    if (!s.io) {
        Av().av_free(buffer);
        return Refuse(kOutOfMemory, 0);
    }
    s.format = Av().avformat_alloc_context();
    if (!s.format) return Refuse(kOutOfMemory, 0);
    s.format->pb = s.io;
    // With AVFMT_FLAG_CUSTOM_IO avformat_close_input leaves pb alone, and ~SState frees it itself.
    s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
    s.format->io_open = &RefuseNestedOpen;
    AVDictionary* options = nullptr;
    // The three whitelists bound what avformat_open_input may probe, which protocols it may use
    // and which decoders it may open.
    Av().av_dict_set(&options, "format_whitelist", kFormatWhitelist, 0);
    Av().av_dict_set(&options, "protocol_whitelist", kProtocolWhitelist, 0);
    Av().av_dict_set(&options, "codec_whitelist", CodecWhitelistText().c_str(), 0);
    // An empty URL with pb already set reads only through the I/O context; options the call did
    // not take are freed right after.
    int result = Av().avformat_open_input(&s.format, "", nullptr, &options);
    Av().av_dict_free(&options);
    if (result < 0) return Refuse("not a movie this engine plays", result);
    // Probing decodes pictures too: those of the streams the header names are held to the same size. A stream
    // found only while probing (program streams) is probed with FFmpeg's own limit.
    std::vector<AVDictionary*> probeOptions(s.format->nb_streams, nullptr);
    // One dictionary per stream the header names, capping probed pictures at maxPixels and probing
    // each with a single thread.
    for (AVDictionary*& probe : probeOptions) {
        Av().av_dict_set(&probe, "max_pixels", std::to_string(s.maxPixels).c_str(), 0);
        Av().av_dict_set(&probe, "threads", "1", 0);
    }
    // Null is passed when the header named no stream, since there is then no array to give.
    result = Av().avformat_find_stream_info(s.format, probeOptions.empty() ? nullptr : probeOptions.data());
    for (AVDictionary*& probe : probeOptions) Av().av_dict_free(&probe);
    if (result < 0) return Refuse("no stream information", result);
    // The container start is in AV_TIME_BASE units; startTime stays 0 when it is unknown.
    if (s.format->start_time != AV_NOPTS_VALUE)
        s.startTime = Av().av_rescale_q(s.format->start_time, AV_TIME_BASE_Q, AVRational{1, 1000});

    const AVCodec* videoCodec = nullptr;
    // av_find_best_stream also returns the decoder it would use, and it is that decoder that must
    // be on the whitelist.
    s.videoStream = Av().av_find_best_stream(s.format, AVMEDIA_TYPE_VIDEO, -1, -1, &videoCodec, 0);
    if (s.videoStream < 0 || !videoCodec) return Refuse("no picture stream that can be decoded", 0);
    if (!IsWhitelistedCodec(videoCodec)) return Refuse(std::string(kOtherCodec) + videoCodec->name, 0);
    const AVCodec* soundCodec = nullptr;
    // Sound is sought as related to the picture stream. A sound stream whose decoder is not
    // whitelisted fails Open, while one with no decoder at all only drops the sound further down.
    s.soundStream = Av().av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, s.videoStream, &soundCodec, 0);
    if (s.soundStream >= 0 && soundCodec && !IsWhitelistedCodec(soundCodec))
        return Refuse(std::string(kOtherCodec) + soundCodec->name, 0);
    // Every other stream is discarded, so the demuxer drops its packets.
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        const int index = static_cast<int>(i);
        if (index != s.videoStream && index != s.soundStream) s.format->streams[i]->discard = AVDISCARD_ALL;
    }

    s.video = Av().avcodec_alloc_context3(videoCodec);
    if (!s.video) return Refuse(kOutOfMemory, 0);
    result = Av().avcodec_parameters_to_context(s.video, s.format->streams[s.videoStream]->codecpar);
    if (result < 0) return Refuse("picture decoder", result);
    // Checked once on the header's size and again after avcodec_open2, on the size the opened
    // decoder holds.
    if (!s.IsPictureSize(s.video->width, s.video->height)) return Refuse(kPictureSize, 0);
    // Also bounds every frame the decoder makes later.
    s.video->max_pixels = s.maxPixels;
    result = Av().avcodec_open2(s.video, videoCodec, nullptr);
    if (result < 0) return Refuse("picture decoder", result);
    if (!s.IsPictureSize(s.video->width, s.video->height)) return Refuse(kPictureSize, 0);
    // pictureLength is 1000 * den / num milliseconds, at least 1: 30000/1001 pictures per second
    // give 33 ms.
    const AVRational rate = s.format->streams[s.videoStream]->avg_frame_rate;
    if (rate.num > 0 && rate.den > 0)
        s.pictureLength = std::max<std::int64_t>(1, Av().av_rescale(1000, rate.den, rate.num));
    m_width = s.video->width;
    m_height = s.video->height;

    if (s.soundStream >= 0 && soundCodec) {
        s.sound = Av().avcodec_alloc_context3(soundCodec);
        if (!s.sound) return Refuse(kOutOfMemory, 0);
        result = Av().avcodec_parameters_to_context(s.sound, s.format->streams[s.soundStream]->codecpar);
        if (result >= 0) result = Av().avcodec_open2(s.sound, soundCodec, nullptr);
        // A movie whose sound cannot be decoded still plays its pictures, paced by the wall clock.
        if (result < 0 || s.sound->sample_rate <= 0 || s.sound->ch_layout.nb_channels <= 0) {
            Av().avcodec_free_context(&s.sound);
            s.format->streams[s.soundStream]->discard = AVDISCARD_ALL;
            s.soundStream = -1;
        }
    } else {
        s.soundStream = -1;
    }
    // soundDone is false only when a sound decoder is open.
    s.soundDone = s.sound == nullptr;
    s.packet = Av().av_packet_alloc();
    s.frame = Av().av_frame_alloc();
    if (!s.packet || !s.frame) return Refuse(kOutOfMemory, 0);
    // false is success.
    return false;
}

// Returns false when the decoder has nothing ready (EAGAIN), at its end (videoDone set), or when
// the picture is dropped. A taken picture is converted to BGRA at the size fixed in Open and
// stamped.
bool CMovieDecoder::ReceivePicture(SMoviePiece& piece)
{
    SState& s = *m_state;
    const int result = Av().avcodec_receive_frame(s.video, s.frame);
    if (result == AVERROR(EAGAIN)) return false;
    if (result == AVERROR_EOF) {
        s.videoDone = true;
        return false;
    }
    // A picture the decoder rejects, or one that cannot be shown, is passed over as players do.
    if (result < 0) return false;
    const AVFrame& frame = *s.frame;
    // A picture whose size left the accepted range is dropped; one of another size within range is
    // still scaled to m_width x m_height.
    if (!s.IsPictureSize(frame.width, frame.height)) {
        Av().av_frame_unref(s.frame);
        return false;
    }
    // The scaler is reused while source size and format stay the same and is made again when
    // either changes.
    s.scale = Av().sws_getCachedContext(s.scale, frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                                        m_width, m_height, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!s.scale) {
        Av().av_frame_unref(s.frame);
        return false;
    }
    piece.kind = SMoviePiece::KIND_PICTURE;
    // A picture without a time stamp follows the one before it by one picture's length.
    piece.time = s.Milliseconds(frame.best_effort_timestamp, s.format->streams[s.videoStream]->time_base);
    // With a 40 ms length and the last picture at 1000, a picture without a stamp gets 1040; an
    // unstamped first picture gets 0.
    if (piece.time < 0) piece.time = s.lastPictureTime < 0 ? 0 : s.lastPictureTime + s.pictureLength;
    s.lastPictureTime = piece.time;
    // Rows are packed at m_width * 4 bytes with no padding, computed in size_t: 640x480 gives
    // 1228800 bytes.
    piece.pixels.resize(static_cast<std::size_t>(m_width) * static_cast<std::size_t>(m_height) * 4u);
    std::uint8_t* planes[4] = {piece.pixels.data(), nullptr, nullptr, nullptr};
    int pitches[4] = {m_width * 4, 0, 0, 0};
    Av().sws_scale(s.scale, frame.data, frame.linesize, 0, frame.height, planes, pitches);
    Av().av_frame_unref(s.frame);
    return true;
}

// Like ReceivePicture, but the frame goes through the resampler into 16-bit stereo, and a failure
// there leaves the sound out instead of only dropping the frame.
bool CMovieDecoder::ReceiveSound(SMoviePiece& piece)
{
    SState& s = *m_state;
    const int result = Av().avcodec_receive_frame(s.sound, s.frame);
    if (result == AVERROR(EAGAIN)) return false;
    if (result == AVERROR_EOF) {
        s.soundDone = true;
        return false;
    }
    if (result < 0) return false;
    const AVFrame& frame = *s.frame;
    piece.kind = SMoviePiece::KIND_SOUND;
    // Cleared first, so samples a change of resampler drains come at the start of this piece.
    piece.samples.clear();
    int made = s.MatchResampler(frame, piece.samples);
    if (made < 0) {
        Av().av_frame_unref(s.frame);
        LeaveOutSound("sound format: " + ErrorText(made));
        return false;
    }
    // Checked before the resampler's output is allocated.
    const std::int64_t room = Av().swr_get_out_samples(s.resample, frame.nb_samples);
    // At 44100 Hz the limit is 10000 * 44100 / 1000 = 441000 stereo frames.
    if (room > kMaxSoundFrameMilliseconds * s.soundRate / 1000) {
        Av().av_frame_unref(s.frame);
        LeaveOutSound("a sound frame longer than " + std::to_string(kMaxSoundFrameMilliseconds / 1000) + " s");
        return false;
    }
    if ((made = ConvertSound(s.resample, frame.extended_data, frame.nb_samples, piece.samples)) < 0) {
        Av().av_frame_unref(s.frame);
        LeaveOutSound("sound format: " + ErrorText(made));
        return false;
    }
    // Read before the frame is released.
    const std::int64_t stamp = s.Milliseconds(frame.best_effort_timestamp, s.format->streams[s.soundStream]->time_base);
    Av().av_frame_unref(s.frame);
    const auto got = static_cast<std::int64_t>(piece.samples.size() / 2);
    // Without a stamp the time follows from the frames handed out so far: 88200 frames at 44100 Hz
    // give 2000 ms.
    piece.time = stamp >= 0 ? stamp : s.soundSamplesOut * 1000 / s.soundRate;
    s.soundSamplesOut += got;
    return true;
}

// Pulls output before reading input: a ready picture comes first, then sound, and only when
// neither decoder has one is a packet read and sent. After the end of the file both decoders are
// flushed and drained, and RESULT_END comes once both are done.
CMovieDecoder::RESULT CMovieDecoder::Decode(SMoviePiece& piece, int* packetsLeft)
{
    // Nothing open, or an Open that failed before its packet was made.
    if (!m_state || !m_state->packet) return RESULT_ERROR;
    SState& s = *m_state;
    for (;;) {
        if (!m_error.empty()) return RESULT_ERROR;
        if (!s.videoDone && ReceivePicture(piece)) return RESULT_PIECE;
        if (!m_error.empty()) return RESULT_ERROR;
        if (!s.soundDone && ReceiveSound(piece)) return RESULT_PIECE;
        if (!m_error.empty()) return RESULT_ERROR;
        if (s.videoDone && s.soundDone) return RESULT_END;
        if (s.inputEnded) {
            // Both flushed decoders had nothing more to give.
            s.videoDone = s.soundDone = true;
            continue;
        }
        // The budget is checked before reading, so 0 returns RESULT_LATER without reading; only
        // packets read count it down, not pieces returned.
        if (packetsLeft && *packetsLeft <= 0) return RESULT_LATER;
        if (packetsLeft) --*packetsLeft;
        int result = Av().av_read_frame(s.format, s.packet);
        // The null packets put both decoders into flushing; the receive calls above then drain
        // them until each reports its end.
        if (result == AVERROR_EOF) {
            s.inputEnded = true;
            (void)Av().avcodec_send_packet(s.video, nullptr);
            if (s.sound) (void)Av().avcodec_send_packet(s.sound, nullptr);
            continue;
        }
        // Any other read error ends decoding with its text in m_error.
        if (result < 0) return Fail("file data", result);
        // A packet the decoder rejects is passed over, as players do; the next key picture mends the picture.
        if (s.packet->stream_index == s.videoStream) {
            (void)Av().avcodec_send_packet(s.video, s.packet);
        } else if (s.packet->stream_index == s.soundStream) {
            (void)Av().avcodec_send_packet(s.sound, s.packet);
        }
        // Unreferenced on every path, packets of other streams included.
        Av().av_packet_unref(s.packet);
    }
}

} // namespace velisto::platform
