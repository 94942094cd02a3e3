// The full-screen movie player on clips ffmpeg wrote: pictures due at the sound's clock, the sound itself,
// pictures against ffmpeg's own decode, the end, stopping, damaged and refused files, and the stage showing
// the movie in place of the scene.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/sound_mixer.h"
#include "display/decode_budget.h"
#include "display/gdi_renderer.h"
#include "display/layer_fixture.h"
#include "framework/dynamic_variables.h"
#include "framework/setting_keys.h"
#include "framework/window.h"
#include "platform/clock.h"
#include "platform/screen_presenter.h"
#include "stage/stage.h"
#include "stage/video.h"
#include "support/patience.h"
#include "support/test_env.h"

namespace velisto {
namespace {

// Clips are written once per test process into one folder and shared by every test.
const test::CTempDir& VideoClipFolder()
{
    static const test::CTempDir folder;
    return folder;
}

// A clip made by ffmpeg from its arguments, under a file name; empty when ffmpeg failed.
std::string VideoClip(const std::string& name, const std::string& arguments)
{
    static std::map<std::string, std::string> made;
    auto found = made.find(name);
    if (found != made.end()) return found->second;
    const std::string path = VideoClipFolder() / name;
    const bool failed = test::RunFfmpeg(arguments + " " + test::Quote(path));
    return made[name] = failed ? std::string() : path;
}

// One second: a test pattern at 25 pictures a second and a 440 Hz tone.
const std::string kVideoSources = "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 "
                                  "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -shortest ";

struct SVideoFormat {
    const char* name;
    const char* codecs;
};
const SVideoFormat kVideoFormats[] = {
    {"clip.ogv", "-c:v libtheora -q:v 7 -c:a libvorbis"}, {"clip.mpg", "-c:v mpeg1video -q:v 2 -c:a mp2"},
    {"clip.avi", "-c:v mpeg4 -q:v 2 -c:a pcm_s16le"},     {"clip.webm", "-c:v libvpx -b:v 400k -c:a libvorbis"},
    {"clip.mp4", "-c:v libx264 -crf 18 -c:a aac"},
};

std::string VideoClipOf(const SVideoFormat& format) { return VideoClip(format.name, kVideoSources + format.codecs); }

// Drives a player on a mixer of its own: the sound output advances only when the test renders it.
class CVideoRig {
public:
    CVideoRig() : mixer(std::make_shared<CSoundMixer>(44100, 4096)), video(nullptr, nullptr, mixer) {}

    // Renders the mixer in small steps, updating the player between them, until the movie's clock reached
    // the time (the decoder thread may lag behind the rendering); the loudest sample heard is kept. A wall
    // clock the test set moves with the rendering.
    void AdvanceTo(std::int64_t time)
    {
        std::vector<std::int16_t> out(441 * 2);
        for (test::CPatience patience; patience.Lasts() && video.IsPlaying() && video.GetClock() < time;) {
            const std::int64_t before = video.GetClock();
            (void)video.Update();
            mixer->Render(out.data(), 441);
            if (wallClock) *wallClock += 10;
            for (std::int16_t sample : out) loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
            (void)video.Update();
            if (video.GetClock() == before) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    void Advance(int milliseconds) { AdvanceTo(video.GetClock() + milliseconds); }

    // Updates until the picture due at the clock is shown: the decoder thread may lag behind.
    void AwaitPicture(std::int64_t frameLength)
    {
        for (test::CPatience patience; patience.Lasts() && video.IsPlaying();) {
            (void)video.Update();
            if (video.GetPictureTime() > video.GetClock() - frameLength) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::shared_ptr<CSoundMixer> mixer;
    CVideo video;
    int loudest = 0;
    std::uint32_t* wallClock = nullptr;
};

TEST(VideoTest, PicturesFollowTheSoundClockToTheEnd)
{
    for (const SVideoFormat& format : kVideoFormats) {
        SCOPED_TRACE(format.name);
        const std::string clip = VideoClipOf(format);
        if (clip.empty()) {
            ADD_FAILURE() << "ffmpeg could not write " << format.name;
            continue;
        }
        CVideoRig rig;
        ASSERT_FALSE(rig.video.Play(clip, 1000)) << rig.video.TakeError();
        EXPECT_TRUE(rig.video.IsPlaying());
        EXPECT_EQ(64, rig.video.GetWidth());
        EXPECT_EQ(48, rig.video.GetHeight());
        (void)rig.video.Update();
        // The first picture shows at once; the clock stands until the sound plays.
        EXPECT_EQ(0, rig.video.GetClock());
        EXPECT_GE(rig.video.GetPictureTime(), 0);
        EXPECT_LT(rig.video.GetPictureTime(), 80);

        std::int64_t lastPicture = -1;
        for (int due = 150; due <= 950; due += 200) {
            rig.AdvanceTo(due);
            rig.AwaitPicture(40);
            SCOPED_TRACE("clock " + std::to_string(rig.video.GetClock()));
            // The clock is the sound played, to within one mixing step.
            EXPECT_NEAR(due, rig.video.GetClock(), 10);
            // The picture shown is the one due: not ahead of the clock, less than one picture behind.
            EXPECT_LE(rig.video.GetPictureTime(), rig.video.GetClock());
            EXPECT_GT(rig.video.GetPictureTime(), rig.video.GetClock() - 40);
            EXPECT_GT(rig.video.GetPictureTime(), lastPicture);
            lastPicture = rig.video.GetPictureTime();
        }
        // The tone is heard.
        EXPECT_GT(rig.loudest, 2500);
        // The end: once the last sound has played, with a bounded amount of sound rendered.
        for (int i = 0; i < 200 && rig.video.IsPlaying(); ++i) rig.Advance(20);
        EXPECT_FALSE(rig.video.IsPlaying());
        EXPECT_GE(rig.video.GetClock(), 950);
        EXPECT_GE(rig.video.GetPictureTime(), 920);
        EXPECT_EQ("", rig.video.TakeError());
        EXPECT_EQ(0u, rig.mixer->GetVoiceCount());
    }
}

TEST(VideoTest, VolumeScalesTheSound)
{
    const std::string clip = VideoClipOf(kVideoFormats[1]);
    ASSERT_FALSE(clip.empty());
    struct Case {
        int volume;
        int low, high;
    };
    // ffmpeg's sine source peaks at 1/8 of full scale, 4096, which the mixer's centre pan lowers by 3 dB
    // to 2896; volume 500 is -6.02 dB.
    const Case cases[] = {{1000, 2750, 3050}, {500, 1370, 1530}, {0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.volume);
        CVideoRig rig;
        ASSERT_FALSE(rig.video.Play(clip, c.volume));
        rig.Advance(500);
        EXPECT_GE(rig.loudest, c.low);
        EXPECT_LE(rig.loudest, c.high);
    }
}

TEST(VideoTest, PicturesMatchFfmpegsOwnDecode)
{
    for (const SVideoFormat& format : kVideoFormats) {
        SCOPED_TRACE(format.name);
        const std::string clip = VideoClipOf(format);
        ASSERT_FALSE(clip.empty());
        const std::string raw = VideoClipFolder() / (std::string(format.name) + ".bgra");
        ASSERT_FALSE(
            test::RunFfmpeg("-i " + test::Quote(clip) + " -frames:v 1 -f rawvideo -pix_fmt bgra " + test::Quote(raw)));
        const std::string expected = test::ReadFileBytes(raw);
        ASSERT_EQ(64u * 48u * 4u, expected.size());

        CVideoRig rig;
        ASSERT_FALSE(rig.video.Play(clip, 1000));
        (void)rig.video.Update();
        ASSERT_LT(rig.video.GetPictureTime(), 80);
        auto surface = rig.video.GetSurface();
        ASSERT_TRUE(surface);
        // Both sides convert with swscale; chroma filtering may differ by a few steps.
        long total = 0;
        int worst = 0;
        for (int y = 0; y < 48; ++y) {
            const std::uint8_t* row = surface->GetLine(y);
            ASSERT_NE(nullptr, row);
            for (int x = 0; x < 64; ++x) {
                for (int channel = 0; channel < 3; ++channel) {
                    const int want = static_cast<unsigned char>(expected[(y * 64 + x) * 4 + channel]);
                    const int diff = std::abs(want - row[x * 4 + channel]);
                    total += diff;
                    worst = std::max(worst, diff);
                }
            }
        }
        EXPECT_LT(static_cast<double>(total) / (64 * 48 * 3), 4.0);
        EXPECT_LT(worst, 96);
    }
}

TEST(VideoTest, WithoutSoundTheWallClockPacesThePictures)
{
    const std::string clip =
        VideoClip("silent.mpg", "-f lavfi -i testsrc=size=64x48:rate=25:duration=1 -c:v mpeg1video -q:v 2");
    ASSERT_FALSE(clip.empty());
    std::uint32_t now = 5000;
    platform::SetClockSource([&now] { return now; });
    CVideoRig rig;
    ASSERT_FALSE(rig.video.Play(clip, 1000));
    EXPECT_EQ(0u, rig.mixer->GetVoiceCount());
    for (int due : {0, 350, 720}) {
        now = 5000 + static_cast<std::uint32_t>(due);
        rig.AwaitPicture(40);
        EXPECT_EQ(due, rig.video.GetClock());
        EXPECT_EQ(due / 40 * 40, rig.video.GetPictureTime());
    }
    now = 5000 + 1200;
    for (test::CPatience patience; patience.Lasts() && rig.video.IsPlaying();) {
        (void)rig.video.Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(rig.video.IsPlaying());
    platform::SetClockSource(nullptr);
}

TEST(VideoTest, StopEndsAtOnceAndMayBeRepeated)
{
    const std::string clip = VideoClipOf(kVideoFormats[1]);
    ASSERT_FALSE(clip.empty());
    CVideoRig rig;
    rig.video.Stop();
    EXPECT_FALSE(rig.video.IsPlaying());
    ASSERT_FALSE(rig.video.Play(clip, 1000));
    rig.Advance(200);
    EXPECT_EQ(1u, rig.mixer->GetVoiceCount());
    rig.video.Stop();
    EXPECT_FALSE(rig.video.IsPlaying());
    EXPECT_EQ(0u, rig.mixer->GetVoiceCount());
    rig.video.Stop();
    EXPECT_FALSE(rig.video.Update());
    // A new movie after a stop starts from its beginning; a Play over a playing movie replaces it.
    ASSERT_FALSE(rig.video.Play(clip, 1000));
    ASSERT_FALSE(rig.video.Play(clip, 1000));
    EXPECT_EQ(1u, rig.mixer->GetVoiceCount());
    (void)rig.video.Update();
    EXPECT_LT(rig.video.GetPictureTime(), 40);
    // The destructor joins the decoder of a movie still playing.
}

TEST(VideoTest, DamagedAndRefusedFilesEndAtOnce)
{
    const std::string good = VideoClipOf(kVideoFormats[1]);
    ASSERT_FALSE(good.empty());
    const std::string bytes = test::ReadFileBytes(good);
    const test::CTempDir dir;
    std::string noise(20000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919u) >> 3);
    test::WriteFileBytes(dir / "noise.mpg", noise);
    test::WriteFileBytes(dir / "empty.mpg", "");
    test::WriteFileBytes(dir / "head.mpg", bytes.substr(0, 200));
    // Lists of other files and playlists: the demuxers that would open them are not allowed.
    test::WriteFileBytes(dir / "list.ffconcat", "ffconcat version 1.0\nfile '" + good + "'\n");
    test::WriteFileBytes(dir / "list.m3u8",
                         "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" + good + "\n#EXT-X-ENDLIST\n");
    test::WriteFileBytes(dir / "list.sdp",
                         "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=x\nc=IN IP4 127.0.0.1\nt=0 0\n"
                         "m=video 5004 RTP/AVP 96\na=rtpmap:96 H264/90000\n");
    for (const char* name : {"missing.mpg", "noise.mpg", "empty.mpg", "list.ffconcat", "list.m3u8", "list.sdp"}) {
        SCOPED_TRACE(name);
        CVideoRig rig;
        EXPECT_TRUE(rig.video.Play(dir / name, 1000));
        EXPECT_FALSE(rig.video.IsPlaying());
        EXPECT_NE("", rig.video.TakeError());
        EXPECT_EQ(0u, rig.mixer->GetVoiceCount());
    }
    // Cut short: what decodes plays, then the movie ends by itself.
    test::WriteFileBytes(dir / "head.mpg", bytes.substr(0, 200));
    test::WriteFileBytes(dir / "half.mpg", bytes.substr(0, bytes.size() / 2));
    for (const char* name : {"head.mpg", "half.mpg"}) {
        SCOPED_TRACE(name);
        CVideoRig rig;
        if (rig.video.Play(dir / name, 1000)) continue;
        for (int i = 0; i < 100 && rig.video.IsPlaying(); ++i) rig.Advance(20);
        EXPECT_FALSE(rig.video.IsPlaying());
        EXPECT_LE(rig.video.GetClock(), 1100) << rig.video.GetPictureTime();
    }
}

// Two program streams joined byte for byte: the second half's sound or picture differs from the first's.
TEST(VideoTest, MoviesWhoseSoundOrPictureChangesMidwayPlayOn)
{
    const auto half = [](const char* name, const char* size, int rate, int channels) {
        return VideoClip(
            name,
            std::string("-f lavfi -i testsrc=size=") + size +
                ":rate=25:duration=1 -f lavfi -i sine=frequency=440:duration=1:sample_rate=" + std::to_string(rate) +
                " -shortest -c:v mpeg1video -q:v 2 -c:a mp2 -ac " + std::to_string(channels));
    };
    const struct {
        const char* name;
        std::string first, second;
    } cases[] = {
        {"stereo, then mono at another rate", half("stereo.mpg", "64x48", 44100, 2),
         half("mono.mpg", "64x48", 32000, 1)},
        {"mono, then stereo", half("mono.mpg", "64x48", 32000, 1), half("stereo.mpg", "64x48", 44100, 2)},
        {"a smaller picture", half("stereo.mpg", "64x48", 44100, 2), half("small.mpg", "32x24", 44100, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.first.empty());
        ASSERT_FALSE(c.second.empty());
        const test::CTempDir dir;
        test::WriteFileBytes(dir / "joined.mpg", test::ReadFileBytes(c.first) + test::ReadFileBytes(c.second));
        CVideoRig rig;
        ASSERT_FALSE(rig.video.Play(dir / "joined.mpg", 1000)) << rig.video.TakeError();
        EXPECT_EQ(64, rig.video.GetWidth());
        for (int i = 0; i < 300 && rig.video.IsPlaying(); ++i) rig.Advance(20);
        EXPECT_FALSE(rig.video.IsPlaying());
        EXPECT_EQ("", rig.video.TakeError());
        // Both halves were heard: more than the first second of sound played.
        EXPECT_GT(rig.video.GetClock(), 1500);
        EXPECT_GT(rig.loudest, 2500);
    }
}

// Only the decoders of codecs games ship movies in are opened; any other picture or sound codec refuses the
// movie as one that cannot be played.
TEST(VideoTest, CodecsOutsideTheWhitelistAreRefused)
{
    const struct {
        const char* name;
        const char* codecs;
        const char* codec; // named in the error
    } cases[] = {
        {"wmv.wmv", "-c:v wmv2 -c:a wmav2", "wmv2"},
        {"wma_sound.asf", "-c:v mpeg1video -c:a wmav2", "wmav2"},
        {"msmpeg.avi", "-c:v msmpeg4 -c:a mp2", "msmpeg4"},
        {"flash.flv", "-c:v flv -c:a mp3", "flv"},
        {"motion_jpeg.avi", "-c:v mjpeg -c:a pcm_s16le", "mjpeg"},
        {"adpcm.avi", "-c:v mpeg4 -c:a adpcm_ms", "adpcm_ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string clip = VideoClip(c.name, kVideoSources + c.codecs);
        ASSERT_FALSE(clip.empty()) << "ffmpeg could not write " << c.name;
        CVideoRig rig;
        EXPECT_TRUE(rig.video.Play(clip, 1000));
        EXPECT_FALSE(rig.video.IsPlaying());
        const std::string error = rig.video.TakeError();
        EXPECT_NE(std::string::npos, error.find(c.codec)) << error;
        EXPECT_EQ(0u, rig.mixer->GetVoiceCount());
    }
}

TEST(VideoTest, FitRectLetterboxesTheMovie)
{
    struct Case {
        int movieWidth, movieHeight, width, height;
        int left, top, fitWidth, fitHeight;
    };
    const Case cases[] = {
        {320, 240, 800, 600, 0, 0, 800, 600},    // same shape
        {640, 360, 800, 600, 0, 75, 800, 450},   // wider: bars above and below
        {640, 480, 1280, 720, 160, 0, 960, 720}, // narrower: bars left and right
        {100, 300, 640, 480, 240, 0, 160, 480},  // tall
    };
    for (const Case& c : cases) {
        const TRect<int> fit = CVideo::FitRect(c.movieWidth, c.movieHeight, c.width, c.height);
        EXPECT_EQ(c.left, fit.GetLeft());
        EXPECT_EQ(c.top, fit.GetTop());
        EXPECT_EQ(c.fitWidth, fit.GetWidth());
        EXPECT_EQ(c.fitHeight, fit.GetHeight());
    }
}

// Rewrites the picture size in every MPEG-2 sequence header and its extension: a file that claims pictures
// far larger than its data.
std::string VideoClaimSize(std::string bytes, int width, int height)
{
    const auto byte = [&bytes](std::size_t at) -> unsigned char& {
        return reinterpret_cast<unsigned char&>(bytes[at]);
    };
    for (std::size_t at = 0; at + 8 <= bytes.size(); ++at) {
        if (bytes.compare(at, 3, std::string("\0\0\1", 3)) != 0) continue;
        if (byte(at + 3) == 0xB3) {
            byte(at + 4) = static_cast<unsigned char>((width & 0xFFF) >> 4);
            byte(at + 5) = static_cast<unsigned char>((width & 0xF) << 4 | (height & 0xFFF) >> 8);
            byte(at + 6) = static_cast<unsigned char>(height & 0xFF);
        } else if (byte(at + 3) == 0xB5 && byte(at + 4) >> 4 == 1) {
            byte(at + 5) = static_cast<unsigned char>((byte(at + 5) & ~1) | (width >> 13 & 1));
            byte(at + 6) =
                static_cast<unsigned char>((byte(at + 6) & 0x1F) | (width >> 12 & 1) << 7 | (height >> 12 & 3) << 5);
        }
    }
    return bytes;
}

// Rewrites the sound rate of an AVI file's PCM stream to 1 Hz: every packet then holds minutes of sound.
std::string VideoClaimOneHertz(std::string bytes)
{
    const auto put = [&bytes](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    // The sound stream's header: "strh", its size, then the stream kind.
    const std::size_t kind = bytes.find("auds");
    if (kind == std::string::npos || kind < 8) return std::string();
    const std::size_t header = kind - 8;
    const std::size_t format = bytes.find("strf", kind);
    if (format == std::string::npos) return std::string();
    put(header + 8 + 20, 1); // scale
    put(header + 8 + 24, 1); // rate
    put(format + 8 + 4, 1);  // samples a second
    put(format + 8 + 8, 4);  // bytes a second
    return bytes;
}

// What the queues of a playing movie may take: the pictures within the share of the decode budget the
// movie reserved, the sound within half a minute (a few seconds ahead, a filled gap and one long frame).
void ExpectQueuesWithinBounds(const CVideo& video)
{
    const CVideo::SQueueMemory memory = video.GetQueueMemory();
    EXPECT_LE(memory.pictureBytes, GetDecodeBytesInUse());
    EXPECT_LE(memory.soundBytes, std::size_t{30} * 44100 * 4);
    EXPECT_LT(memory.pictureBytes + memory.soundBytes, kDecodeBudgetBytes);
}

// Files whose pieces come in an order, or with time stamps, that would have the decoder run far ahead: the
// queues stay within their bounds, pictures go on with the clock and a stop ends the movie at once.
TEST(VideoTest, MoviesThatWouldRunFarAheadPlayWithinTheQueuesBounds)
{
    const struct {
        const char* name;
        std::string clip;
        bool keepsSound;
        int pictureLength; // 0: the movie has one picture only
        int firstPicture;
    } cases[] = {
        // Every picture before the first sound, 30 s in: the pictures alone fill their queue.
        {"sound that starts late",
         VideoClip("late.mkv",
                   "-f lavfi -i color=c=gray:size=1024x1024:rate=10:duration=31 -itsoffset 30 "
                   "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=1 -map 0:v -map 1:a "
                   "-c:v mpeg4 -q:v 31 -c:a mp2"),
         true, 100, 0},
        // One picture; each sound frame stamped 10.4 s after the one before, each gap filled with silence.
        {"gaps in the sound's time stamps",
         VideoClip("gaps.mkv",
                   "-f lavfi -i color=c=blue:size=64x48:rate=25:duration=0.04 "
                   "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=5 "
                   "-c:v mpeg4 -c:a mp2 -b:a 64k -bsf:a setts=ts=N*10400"),
         true, 0, 0},
        // Five seconds of sound before the first picture, more than the sound queue holds: Play leaves the
        // picture to the decoder thread.
        {"pictures that start late",
         VideoClip("late_pictures.mkv",
                   "-itsoffset 5 -f lavfi -i testsrc=size=64x48:rate=25:duration=2 "
                   "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=7 "
                   "-map 0:v -map 1:a -c:v mpeg4 -c:a mp2"),
         true, 40, 5000},
        // Each sound packet claims minutes: the sound is left out and the wall clock paces the pictures.
        {"PCM sound that claims 1 Hz",
         [] {
             const std::string made = VideoClip("8khz.avi",
                                                "-f lavfi -i testsrc=size=64x48:rate=25:duration=2 "
                                                "-f lavfi -i anoisesrc=sample_rate=8000:duration=0.3 "
                                                "-c:v mpeg4 -c:a pcm_s16le");
             if (made.empty()) return made;
             const std::string path = VideoClipFolder() / "1hz.avi";
             test::WriteFileBytes(path, VideoClaimOneHertz(test::ReadFileBytes(made)));
             return path;
         }(),
         false, 40, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.clip.empty());
        std::uint32_t now = 1000;
        platform::SetClockSource([&now] { return now; });
        {
            CVideoRig rig;
            rig.wallClock = &now;
            ASSERT_FALSE(rig.video.Play(c.clip, 1000)) << rig.video.TakeError();
            ExpectQueuesWithinBounds(rig.video);
            (void)rig.video.Update();
            // No picture can come before the sound queued ahead of it played.
            if (c.firstPicture > 0) {
                EXPECT_EQ(-1, rig.video.GetPictureTime());
            }
            std::int64_t lastPicture = -1;
            for (int due = c.firstPicture + 300; due <= c.firstPicture + 1500; due += 600) {
                rig.AdvanceTo(due);
                if (c.pictureLength > 0) rig.AwaitPicture(c.pictureLength);
                (void)rig.video.Update();
                SCOPED_TRACE("clock " + std::to_string(rig.video.GetClock()));
                ASSERT_TRUE(rig.video.IsPlaying()) << rig.video.TakeError();
                EXPECT_GE(rig.video.GetClock(), due);
                EXPECT_GE(rig.video.GetPictureTime(), lastPicture);
                if (c.pictureLength > 0) {
                    EXPECT_GT(rig.video.GetPictureTime(), rig.video.GetClock() - c.pictureLength);
                }
                lastPicture = rig.video.GetPictureTime();
                ExpectQueuesWithinBounds(rig.video);
            }
            EXPECT_GE(lastPicture, 0);
            EXPECT_EQ(c.keepsSound ? 1u : 0u, rig.mixer->GetVoiceCount());
            // A close request stops the movie at once, whatever the decoder thread was doing.
            rig.video.Stop();
            EXPECT_FALSE(rig.video.IsPlaying());
            EXPECT_EQ(0u, rig.mixer->GetVoiceCount());
            EXPECT_EQ("", rig.video.TakeError());
        }
        EXPECT_EQ(0u, GetDecodeBytesInUse());
        platform::SetClockSource(nullptr);
    }
}

// Pictures the decode budget cannot hold are refused before any is decoded; pictures the decoder rejects
// midway are passed over and the movie plays on.
TEST(VideoTest, PicturesBeyondTheDecodeBudgetAreRefused)
{
    const std::string small = VideoClip("small.m2v",
                                        "-f lavfi -i color=c=gray:size=64x64:rate=25:duration=0.2 "
                                        "-c:v mpeg2video");
    ASSERT_FALSE(small.empty());
    const std::string huge = VideoClipFolder() / "huge.m2v";
    test::WriteFileBytes(huge, VideoClaimSize(test::ReadFileBytes(small), 16000, 16000));
    CVideoRig rig;
    EXPECT_TRUE(rig.video.Play(huge, 1000));
    EXPECT_FALSE(rig.video.IsPlaying());
    EXPECT_NE(std::string::npos, rig.video.TakeError().find("picture size")) << huge;
    EXPECT_EQ(0u, GetDecodeBytesInUse());

    // A movie whose pictures grow past the budget halfway: the first half plays, then the movie ends.
    const std::string first = VideoClip("gray.mpg",
                                        "-f lavfi -i color=c=gray:size=64x64:rate=25:duration=1 "
                                        "-c:v mpeg2video -q:v 2");
    ASSERT_FALSE(first.empty());
    const std::string joined = VideoClipFolder() / "grows.mpg";
    const std::string firstBytes = test::ReadFileBytes(first);
    test::WriteFileBytes(joined, firstBytes + VideoClaimSize(firstBytes, 16000, 16000));
    std::uint32_t now = 1000;
    platform::SetClockSource([&now] { return now; });
    ASSERT_FALSE(rig.video.Play(joined, 1000)) << rig.video.TakeError();
    for (int due = 0; due <= 3000 && rig.video.IsPlaying(); due += 100) {
        now = 1000 + static_cast<std::uint32_t>(due);
        rig.AwaitPicture(40);
        ExpectQueuesWithinBounds(rig.video);
    }
    for (test::CPatience patience; patience.Lasts() && rig.video.IsPlaying();) {
        (void)rig.video.Update();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(rig.video.IsPlaying());
    EXPECT_EQ("", rig.video.TakeError());
    EXPECT_GE(rig.video.GetPictureTime(), 920);
    platform::SetClockSource(nullptr);
}

class CVideoPresenter : public platform::IScreenPresenter {
public:
    void GetClientSize(int& width, int& height) override
    {
        width = 64;
        height = 48;
    }
    bool IsMinimized() override { return false; }
    void Restore() override {}
    void Present(const std::uint8_t*, int, int, int, int, int, int, int) override { ++presents; }
    int presents = 0;
};

// A red movie twice as wide as high: letterboxed into the 64 x 48 window with bars of 8 rows.
TEST(VideoTest, TheStageShowsTheMovieInPlaceOfTheScene)
{
    const std::string clip = VideoClip("red.mpg",
                                       "-f lavfi -i color=c=red:size=32x16:rate=25:duration=1 "
                                       "-c:v mpeg1video -q:v 2");
    ASSERT_FALSE(clip.empty());
    CDynamicVariables& store = CDynamicVariables::GetInstance();
    store.SetInt(settings::kWidth, 64);
    store.SetInt(settings::kHeight, 48);
    store.SetString(settings::kSidePicture, "");
    store.SetInt(settings::kPowerSaving, 0);
    test::CFakeInput input;
    CWindow window;
    auto presenter = std::make_shared<CVideoPresenter>();
    auto screen = std::make_shared<CGdiRenderer>();
    ASSERT_FALSE(screen->InitPresenter(presenter));
    CStage stage(window, screen);
    auto pixel = [&screen](int x, int y) { return static_cast<std::uint32_t>(screen->GetPixel({x, y})) & 0xFFFFFF; };
    auto scene = test::MakeImage(64, 48, ISurface::PIXEL_BITS_BGRX32, [](int, int) { return 0xFF2040C0; });
    auto image = screen->CreateLayer();
    image->SetSurface(scene);
    stage.GetRoot()->SetByPath("bg", std::make_shared<CVelistoLayer>(screen, stage.GetSurfaceManager(), image));
    stage.GetRoot()->CommitWorkPage();
    stage.Render();
    EXPECT_EQ(0x2040C0u, pixel(32, 24));

    ASSERT_FALSE(stage.GetVideo().Play(clip, 1000));
    const int before = presenter->presents;
    stage.Update();
    stage.Render();
    EXPECT_EQ(before + 1, presenter->presents);
    EXPECT_EQ(0u, pixel(32, 3));
    EXPECT_EQ(0u, pixel(32, 44));
    const std::uint32_t middle = pixel(32, 24);
    EXPECT_GT(middle >> 16 & 0xFF, 200u) << std::hex << middle;
    EXPECT_LT(middle & 0xFFFF, 0x2020u) << std::hex << middle;
    // No new picture, nothing asked for: the window is not presented again.
    stage.Render();
    EXPECT_EQ(before + 1, presenter->presents);

    stage.GetVideo().Stop();
    stage.Update();
    stage.Render();
    EXPECT_EQ(0x2040C0u, pixel(32, 24));
    EXPECT_EQ(0x2040C0u, pixel(32, 3));
}

} // namespace
} // namespace velisto
