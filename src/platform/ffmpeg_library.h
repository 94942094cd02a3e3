// FFmpeg's functions, found when the first movie opens rather than linked: a game that plays no movie never
// loads FFmpeg's hundred-odd libraries, whose symbol tables every later library load (the GL driver's among
// them) would otherwise search.
#pragma once

#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace velisto::platform {

// Every FFmpeg function the movie decoder calls.
#define VELISTO_FFMPEG_FUNCTIONS(X)                                                                                    \
    X(av_channel_layout_compare)                                                                                       \
    X(av_channel_layout_copy)                                                                                          \
    X(av_channel_layout_default)                                                                                       \
    X(av_channel_layout_uninit)                                                                                        \
    X(av_dict_free)                                                                                                    \
    X(av_dict_set)                                                                                                     \
    X(av_find_best_stream)                                                                                             \
    X(av_frame_alloc)                                                                                                  \
    X(av_frame_free)                                                                                                   \
    X(av_frame_unref)                                                                                                  \
    X(av_free)                                                                                                         \
    X(av_freep)                                                                                                        \
    X(av_log_set_level)                                                                                                \
    X(av_malloc)                                                                                                       \
    X(av_packet_alloc)                                                                                                 \
    X(av_packet_free)                                                                                                  \
    X(av_packet_unref)                                                                                                 \
    X(av_read_frame)                                                                                                   \
    X(av_rescale)                                                                                                      \
    X(av_rescale_q)                                                                                                    \
    X(av_strerror)                                                                                                     \
    X(avcodec_alloc_context3)                                                                                          \
    X(avcodec_free_context)                                                                                            \
    X(avcodec_open2)                                                                                                   \
    X(avcodec_parameters_to_context)                                                                                   \
    X(avcodec_receive_frame)                                                                                           \
    X(avcodec_send_packet)                                                                                             \
    X(avformat_alloc_context)                                                                                          \
    X(avformat_close_input)                                                                                            \
    X(avformat_find_stream_info)                                                                                       \
    X(avformat_open_input)                                                                                             \
    X(avio_alloc_context)                                                                                              \
    X(avio_context_free)                                                                                               \
    X(swr_alloc_set_opts2)                                                                                             \
    X(swr_convert)                                                                                                     \
    X(swr_free)                                                                                                        \
    X(swr_get_out_samples)                                                                                             \
    X(swr_init)                                                                                                        \
    X(sws_freeContext)                                                                                                 \
    X(sws_getCachedContext)                                                                                            \
    X(sws_scale)

// Holds one function pointer per name in VELISTO_FFMPEG_FUNCTIONS, each member named as the FFmpeg
// function it points to, so a call reads functions->av_read_frame(...) just as a linked call
// would. Every member starts null; LoadFfmpeg fills them from the same list through dlsym, so
// adding a name to the list adds both the member and its lookup. LoadFfmpeg hands the struct out
// only when every library loaded and every lookup succeeded. Each pointer's type comes from the
// headers' own declaration, so it follows the headers built against.
struct SFfmpeg {
// The argument is a function's name, which parentheses would turn into an expression.
// NOLINTNEXTLINE(bugprone-macro-parentheses)
#define VELISTO_FFMPEG_POINTER(name) decltype(&::name) name = nullptr;
    // Expands to one line per name, for example decltype(&::av_free) av_free = nullptr; the
    // leading :: looks the name up as the FFmpeg header's global declaration and not as the member
    // of the same name being declared here.
    VELISTO_FFMPEG_FUNCTIONS(VELISTO_FFMPEG_POINTER)
#undef VELISTO_FFMPEG_POINTER
};

// The functions, loaded on the first call from any thread and kept for the life of the process; null when a
// library or a function is missing, with the reason in error.
const SFfmpeg* LoadFfmpeg(std::string& error);

} // namespace velisto::platform
