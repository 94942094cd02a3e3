// A 1280x720 Theora clip decoded to BGRX by CTheora, against libavcodec decoding the same clip and libswscale
// converting it, single-threaded, in the same run; and what a movie layer costs the main thread per frame.
#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include "display/theora_movie.h"
#include "framework/file.h"
#include "platform/clock.h"

namespace {

constexpr int kClipFrames = 60;
std::string g_clip;
std::uint32_t g_videoNow = 1000;

// Two seconds of ffmpeg's moving test picture at 30 frames a second, written unless it is already there.
bool MakeClip()
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "velisto_video_layer_bench";
    std::filesystem::create_directories(folder);
    g_clip = (folder / "clip720.ogv").string();
    if (std::filesystem::exists(g_clip)) return false;
    const std::string make = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                             "testsrc2=size=1280x720:rate=30:duration=2 -c:v libtheora -q:v 7 '" +
        g_clip + "'";
    return std::system(make.c_str()) != 0;
}

std::shared_ptr<velisto::CFile> OpenClip()
{
    auto file = std::make_shared<velisto::CFile>();
    if (file->Open(g_clip)) return nullptr;
    return file;
}

// Plays the movie as fast as it decodes: the clock moves one frame on whenever a frame was shown.
// onShown gets the seconds the update that wrote the frame took.
template <class TShown>
bool PlayThrough(velisto::CTheora& movie, TShown onShown)
{
    std::int64_t shown = -1;
    const auto step = static_cast<std::uint32_t>(std::ceil(movie.GetMillisecondsPerFrame()));
    while (movie.IsPlaying()) {
        const auto start = std::chrono::steady_clock::now();
        movie.Update();
        const auto end = std::chrono::steady_clock::now();
        if (movie.GetShownFrame() != shown) {
            shown = movie.GetShownFrame();
            g_videoNow += step;
            onShown(std::chrono::duration<double>(end - start).count());
        } else {
            std::this_thread::yield();
        }
    }
    return shown + 1 < kClipFrames;
}

void BM_TheoraToBgrx(benchmark::State& state)
{
    velisto::platform::SetClockSource([] { return g_videoNow; });
    for (auto _ : state) {
        auto surface = std::make_shared<velisto::CSurface>();
        velisto::CTheora movie;
        auto file = OpenClip();
        if (!file || movie.Open(surface, file, false)) {
            state.SkipWithError("the clip did not open");
            return;
        }
        if (PlayThrough(movie, [](double) {})) {
            state.SkipWithError("frames were missing");
            return;
        }
        benchmark::DoNotOptimize(surface->GetLine(0));
    }
    state.counters["frames"] = kClipFrames;
}

struct CAvFormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CAvCodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};

// Every frame into one BGRX buffer, as ours writes every frame into one surface; true on failure.
bool DecodeWithLibav(std::vector<std::uint8_t>& bgrx, int& frames)
{
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, g_clip.c_str(), nullptr, nullptr) != 0) return true;
    std::unique_ptr<AVFormatContext, CAvFormatCloser> format(opened);
    if (avformat_find_stream_info(format.get(), nullptr) < 0) return true;
    const AVCodec* codec = nullptr;
    const int stream = av_find_best_stream(format.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream < 0 || !codec) return true;
    std::unique_ptr<AVCodecContext, CAvCodecFreer> context(avcodec_alloc_context3(codec));
    if (!context || avcodec_parameters_to_context(context.get(), format->streams[stream]->codecpar) < 0) return true;
    // Ours decodes on one thread too.
    context->thread_count = 1;
    if (avcodec_open2(context.get(), codec, nullptr) < 0) return true;
    const int width = context->width, height = context->height;
    SwsContext* scale = sws_getContext(width, height, context->pix_fmt, width, height, AV_PIX_FMT_BGR0, SWS_POINT,
                                       nullptr, nullptr, nullptr);
    if (!scale) return true;
    bgrx.resize(static_cast<std::size_t>(width) * height * 4);
    std::uint8_t* planes[1] = {bgrx.data()};
    const int strides[1] = {width * 4};
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    frames = 0;
    const auto drain = [&] {
        while (avcodec_receive_frame(context.get(), frame) == 0) {
            sws_scale(scale, frame->data, frame->linesize, 0, height, planes, strides);
            ++frames;
        }
    };
    while (av_read_frame(format.get(), packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(context.get(), packet) == 0) drain();
        av_packet_unref(packet);
    }
    (void)avcodec_send_packet(context.get(), nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    sws_freeContext(scale);
    return false;
}

void BM_LibavcodecToBgrx(benchmark::State& state)
{
    std::vector<std::uint8_t> bgrx;
    for (auto _ : state) {
        int frames = 0;
        if (DecodeWithLibav(bgrx, frames) || frames != kClipFrames) {
            state.SkipWithError("libavcodec did not decode the clip");
            return;
        }
        benchmark::DoNotOptimize(bgrx.data());
    }
    state.counters["frames"] = kClipFrames;
}

// The update a movie layer makes when it is drawn and a new frame is due: the conversion into its surface.
// The decode runs on the movie's thread meanwhile and is not counted.
void BM_LayerMovieMainThread(benchmark::State& state)
{
    velisto::platform::SetClockSource([] { return g_videoNow; });
    auto surface = std::make_shared<velisto::CSurface>();
    auto movie = std::make_unique<velisto::CTheora>();
    std::vector<double> costs;
    for (auto _ : state) {
        if (costs.empty()) {
            movie = std::make_unique<velisto::CTheora>();
            auto file = OpenClip();
            if (!file || movie->Open(surface, file, false)) {
                state.SkipWithError("the clip did not open");
                return;
            }
            (void)PlayThrough(*movie, [&](double seconds) { costs.push_back(seconds); });
        }
        state.SetIterationTime(costs.back());
        costs.pop_back();
    }
}

} // namespace

BENCHMARK(BM_TheoraToBgrx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibavcodecToBgrx)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LayerMovieMainThread)->UseManualTime()->Iterations(kClipFrames * 4)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (MakeClip()) {
        std::fprintf(stderr, "ffmpeg could not write the clip\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    velisto::bench::CRatioReporter reporter;
    reporter.AddRatio("theora 1280x720 to BGRX: CTheora / libavcodec", "BM_TheoraToBgrx", "BM_LibavcodecToBgrx");
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // An absolute figure: the mean milliseconds of the main thread's work per movie frame.
    const double perFrame = reporter.BestTime("BM_LayerMovieMainThread");
    if (perFrame > 0) std::printf("layer movie 1280x720: main thread ms per frame = %.3f\n", perFrame);
    return 0;
}
