// MJA movies built here from JPEG frames ImageMagick wrote, against ImageMagick's own decode of those frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "display/mja_movie.h"
#include "framework/file.h"
#include "platform/clock.h"
#include "support/test_env.h"

namespace velisto {
// Named too: the suite is built as one unit with the other display tests.
namespace mja_test {
namespace {

using namespace std::string_literals;

// Neither size is a multiple of 8, so the decoder meets partial 8x8 blocks at the right and bottom
// edges.
constexpr int kWidth = 17;
constexpr int kHeight = 9;
constexpr int kFrames = 3;
// Each frame gets its own gradient, which keeps the frames far enough apart that the test can show
// a frame matches only its own picture.
const char* const kGradients[kFrames] = {"red-blue", "lime-yellow", "navy-white"};
// The grayscale JPEGs made from these gradients become the frames' masks, and their decoded bytes
// are the expected alpha values.
const char* const kMaskGradients[kFrames] = {"white-black", "black-white", "gray20-gray80"};

// image and mask hold the JPEG bytes that go into the movie. bgra holds kWidth*kHeight*4 bytes and
// alpha holds kWidth*kHeight bytes, and SetUp checks both sizes.
struct CFrameFiles {
    std::string image, mask; // JPEG files
    std::string bgra, alpha; // ImageMagick's decode of them
};

// Frames and ImageMagick's decode of them, written once per test process.
const std::vector<CFrameFiles>& Frames()
{
    // As a function-local static, the folder lives until the process ends, so the written files
    // stay readable for every test.
    static const test::CTempDir folder;
    // The lambda runs only once, on the first call, and later calls return the same vector.
    static const std::vector<CFrameFiles> frames = [] {
        std::vector<CFrameFiles> made;
        // The spaces on both sides let the string be spliced between command words.
        const std::string size = " -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) + " ";
        for (int i = 0; i < kFrames; ++i) {
            const std::string image = folder / ("f" + std::to_string(i) + ".jpg");
            const std::string mask = folder / ("m" + std::to_string(i) + ".jpg");
            // The conversions are chained with &&, so a later step runs only after the earlier
            // ones succeed. The .raw dumps decode the written JPEGs rather than the gradients, so
            // any mismatch measures only the difference between the two decoders.
            test::RunCommand("convert" + size + "gradient:" + kGradients[i] + " -sampling-factor 1x1 -quality 95 " +
                             test::Quote(image) + " && convert" + size + "gradient:" + kMaskGradients[i] +
                             " -colorspace Gray -type Grayscale -quality 95 " + test::Quote(mask) + " && convert " +
                             test::Quote(image) + " -depth 8 bgra:" + test::Quote(image + ".raw") + " && convert " +
                             test::Quote(mask) + " -depth 8 gray:" + test::Quote(mask + ".raw"));
            // The brace order follows the field order: image, mask, bgra, alpha.
            made.push_back({test::ReadFileBytes(image), test::ReadFileBytes(mask), test::ReadFileBytes(image + ".raw"),
                            test::ReadFileBytes(mask + ".raw")});
        }
        return made;
    }();
    return frames;
}

// Writes the value little-endian, one byte per step: byte i is value >> (8*i) cut to a char, so
// 258 gives the bytes 2, 1, 0, 0.
std::string U32(std::uint32_t value)
{
    std::string bytes;
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>(value >> (8 * i));
    return bytes;
}

// An MJA file: magic, flags, frames per second, then each frame's sized image and (masked) sized mask.
std::string MakeMja(bool masked, std::uint32_t fps, int frames = kFrames)
{
    // The header is 8 bytes (3 of magic, 1 flag byte, 4 of frames per second). The damaged-header
    // test relies on this when it patches offset 8.
    std::string bytes = std::string("MJA") + static_cast<char>(masked ? 1 : 0) + U32(fps);
    // With frames = 0 only the header is written.
    for (int i = 0; i < frames; ++i) {
        const CFrameFiles& f = Frames()[i];
        // Each record is a 4-byte length followed by that many bytes.
        bytes += U32(static_cast<std::uint32_t>(f.image.size())) + f.image;
        if (masked) bytes += U32(static_cast<std::uint32_t>(f.mask.size())) + f.mask;
    }
    return bytes;
}

// The largest channel difference between the surface and ImageMagick's frame; alpha 255 without a mask.
int FrameDistance(ISurface& surface, const CFrameFiles& frame, bool masked)
{
    int worst = 0;
    for (int y = 0; y < surface.GetHeight(); ++y) {
        const std::uint8_t* row = surface.GetLine(y);
        for (int x = 0; x < surface.GetWidth(); ++x) {
            // The pixel is indexed with kWidth rather than the surface width, so callers pass a
            // surface kWidth wide, which the tests assert before comparing.
            const std::size_t at = static_cast<std::size_t>(y) * kWidth + x;
            // Only the three colour bytes are compared here. Byte 3 is compared only when the
            // movie has a mask.
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(row[x * 4 + c] - static_cast<std::uint8_t>(frame.bgra[at * 4 + c])));
            if (masked) worst = std::max(worst, std::abs(row[x * 4 + 3] - static_cast<std::uint8_t>(frame.alpha[at])));
        }
    }
    return worst;
}

// Our decoder uses the fast integer transform, ImageMagick the accurate one; the frames differ from each other
// by far more.
constexpr int kTolerance = 12;

class MjaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An ASSERT failing in SetUp ends the test before its body runs.
        ASSERT_EQ(static_cast<std::size_t>(kFrames), Frames().size());
        for (const CFrameFiles& f : Frames()) {
            // Missing or short decodes mean the shell command failed part-way.
            ASSERT_EQ(static_cast<std::size_t>(kWidth * kHeight * 4), f.bgra.size()) << "ImageMagick failed";
            ASSERT_EQ(static_cast<std::size_t>(kWidth * kHeight), f.alpha.size()) << "ImageMagick failed";
        }
        // The lambda reads m_clock on every call, so moving m_clock in UpdateAt moves the time the
        // movie sees.
        platform::SetClockSource([this] { return m_clock; });
    }

    // Every call writes to the same path, replacing the previous movie. m_path is kept so that log
    // lines can be matched against it.
    std::shared_ptr<CFile> WriteAndOpen(const std::string& bytes)
    {
        m_path = m_dir / "movie.mja";
        test::WriteFileBytes(m_path, bytes);
        auto file = std::make_shared<CFile>();
        // CFile::Open returns false on success, like CMja::Open, which returns true when it
        // refuses a file.
        EXPECT_FALSE(file->Open(m_path));
        return file;
    }

    // The frame on screen at a time after the first update (at kStart).
    void UpdateAt(CMja& movie, std::uint32_t sinceStart)
    {
        // The movie was opened while m_clock held kStart, so sinceStart is the time since the
        // open.
        m_clock = kStart + sinceStart;
        movie.Update();
    }

    // Because the start is nonzero, a movie that counted from clock zero instead of from its own
    // start would show the wrong frames.
    static constexpr std::uint32_t kStart = 1000;
    std::uint32_t m_clock = kStart;
    test::CTempDir m_dir;
    std::string m_path;
};

// At 10 frames per second each frame lasts 100 ms: 99 stays on frame 0, 100 moves to frame 1, and
// 250 falls in frame 2 because 250 / 100 = 2.
TEST_F(MjaTest, PlainAndMaskedFramesDecodeToImageMagicksPicturesAtTheirTimes)
{
    for (bool masked : {false, true}) {
        SCOPED_TRACE(masked ? "masked" : "plain");
        auto surface = std::make_shared<CSurface>();
        CMja movie;
        // The last argument is the loop flag.
        ASSERT_FALSE(movie.Open(surface, WriteAndOpen(MakeMja(masked, 10)), false));
        ASSERT_EQ(static_cast<std::size_t>(kFrames), movie.GetFrameCount());
        // Frame 0 is shown from the open on.
        ASSERT_EQ(0, movie.GetShownFrame());
        ASSERT_EQ(kWidth, surface->GetWidth());
        ASSERT_EQ(kHeight, surface->GetHeight());
        // Only a masked movie gives the surface an alpha channel.
        EXPECT_EQ(masked ? ISurface::PIXEL_BITS_BGRA32 : ISurface::PIXEL_BITS_BGRX32, surface->GetBits());
        EXPECT_LE(FrameDistance(*surface, Frames()[0], masked), kTolerance);
        const struct {
            std::uint32_t time;
            int frame;
        } steps[] = {{0, 0}, {99, 0}, {100, 1}, {199, 1}, {250, 2}, {299, 2}};
        for (const auto& s : steps) {
            UpdateAt(movie, s.time);
            ASSERT_EQ(s.frame, movie.GetShownFrame()) << s.time;
            ASSERT_LE(FrameDistance(*surface, Frames()[s.frame], masked), kTolerance) << s.time;
            // Every other frame must lie outside the tolerance, so a match cannot come from the
            // frames merely looking alike.
            for (int other = 0; other < kFrames; ++other) {
                if (other == s.frame) continue;
                ASSERT_GT(FrameDistance(*surface, Frames()[other], masked), kTolerance);
            }
        }
        // At 299 the last frame still runs until 300, so the movie is still playing.
        EXPECT_TRUE(movie.IsPlaying());
    }
}

TEST_F(MjaTest, ALoopingMovieStartsOverAndOneWithoutLoopEndsOnceAfterItsLastFrame)
{
    {
        auto surface = std::make_shared<CSurface>();
        CMja movie;
        int ends = 0;
        movie.SetOnEnd([&] { ++ends; });
        // This movie loops.
        ASSERT_FALSE(movie.Open(surface, WriteAndOpen(MakeMja(false, 10)), true));
        UpdateAt(movie, 0);
        UpdateAt(movie, 250);
        EXPECT_EQ(2, movie.GetShownFrame());
        // Past the last frame's time the movie starts over from then.
        UpdateAt(movie, 300);
        EXPECT_EQ(0, movie.GetShownFrame());
        EXPECT_LE(FrameDistance(*surface, Frames()[0], false), kTolerance);
        // 410 is 110 ms after the restart at 300, which is frame 1.
        UpdateAt(movie, 410);
        EXPECT_EQ(1, movie.GetShownFrame());
        EXPECT_TRUE(movie.IsPlaying());
        // A looping movie never calls the end callback.
        EXPECT_EQ(0, ends);
    }
    auto surface = std::make_shared<CSurface>();
    CMja movie;
    int ends = 0;
    movie.SetOnEnd([&] { ++ends; });
    // This movie does not loop and is masked.
    ASSERT_FALSE(movie.Open(surface, WriteAndOpen(MakeMja(true, 10)), false));
    UpdateAt(movie, 0);
    UpdateAt(movie, 200);
    EXPECT_EQ(2, movie.GetShownFrame());
    EXPECT_EQ(0, ends);
    // At 300 the last frame's time is over and playback stops.
    UpdateAt(movie, 300);
    EXPECT_FALSE(movie.IsPlaying());
    // Further updates after the end must not call the callback again.
    for (std::uint32_t t : {400u, 5000u}) UpdateAt(movie, t);
    EXPECT_EQ(1, ends);
    // It stays on its last frame.
    EXPECT_EQ(2, movie.GetShownFrame());
    EXPECT_LE(FrameDistance(*surface, Frames()[2], true), kTolerance);
}

// Updates come when the engine draws, not on frame boundaries: one update may pass the last frame's time.
TEST_F(MjaTest, TheLastFrameIsShownWhenAnUpdatePassesTheEndAndLoopsAfterOneUpdate)
{
    // Each case gives the update times after the one at 0 and the frame shown after each. For
    // example, looping updates at 250, 260, 360 and 460 show frames 2, then 0 (restart at 260),
    // then 1 (100 ms later), then 2.
    const struct {
        const char* name;
        bool loop;
        // The times are counted from the first update.
        std::vector<std::uint32_t> times; // of the updates after the first (at 0)
        std::vector<int> frames;          // shown after each
        int ends;
        bool playing;
    } cases[] = {
        {"one update from frame 1 past the end", false, {150, 320}, {1, 2}, 1, false},
        {"one update from frame 0 far past the end", false, {50, 5000}, {0, 2}, 1, false},
        {"stopped on the last frame stays there", false, {150, 320, 330, 900}, {1, 2, 2, 2}, 1, false},
        {"looping: the last frame for one update", true, {150, 200, 210}, {1, 2, 0}, 0, true},
        {"looping: an update past the end shows the last frame", true, {150, 320, 330, 430}, {1, 2, 0, 1}, 0, true},
        {"looping: frame 0 again after the last", true, {250, 260, 360, 460}, {2, 0, 1, 2}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto surface = std::make_shared<CSurface>();
        CMja movie;
        int ends = 0;
        movie.SetOnEnd([&] { ++ends; });
        ASSERT_FALSE(movie.Open(surface, WriteAndOpen(MakeMja(false, 10)), c.loop));
        UpdateAt(movie, 0);
        for (std::size_t i = 0; i < c.times.size(); ++i) {
            UpdateAt(movie, c.times[i]);
            EXPECT_EQ(c.frames[i], movie.GetShownFrame()) << "at " << c.times[i];
        }
        // The pixels of the final frame reached are checked as well as its index.
        EXPECT_LE(FrameDistance(*surface, Frames()[static_cast<std::size_t>(c.frames.back())], false), kTolerance);
        EXPECT_EQ(c.ends, ends);
        EXPECT_EQ(c.playing, movie.IsPlaying());
    }
}

TEST_F(MjaTest, DamagedHeadersAreRefusedWithALineAndOtherFilesSilently)
{
    const std::string plain = MakeMja(false, 10, 1);
    const std::string masked = MakeMja(true, 10, 1);
    // The mask length follows the 8-byte header, the image's 4-byte length and the image bytes.
    const std::size_t maskAt = 8 + 4 + Frames()[0].image.size();
    std::string imageTooLong = plain;
    // The length claims one byte more than is present, so reading the image runs past the end of
    // the file.
    imageTooLong.replace(8, 4, U32(static_cast<std::uint32_t>(Frames()[0].image.size() + 1)));
    std::string hugeImage = plain;
    // This length is far larger than the whole file.
    hugeImage.replace(8, 4, U32(0xFFFFFFFFu));
    std::string maskTooLong = masked;
    // The mask's length is overstated by one, just as the image's is above.
    maskTooLong.replace(maskAt, 4, U32(static_cast<std::uint32_t>(Frames()[0].mask.size() + 1)));
    const struct {
        const char* name;
        std::string content;
        bool logged;
    } cases[] = {
        {"empty file", "", false},
        {"an Ogg file", "OggS" + std::string(100, '\0'), false},
        {"frame rate cut off", "MJA\0\x0a"s, true},
        {"0 frames per second", MakeMja(false, 0), true},
        {"no frames", MakeMja(false, 10, 0), true},
        {"an image one byte past the end", imageTooLong, true},
        {"an image size of 4 GiB", hugeImage, true},
        {"an empty image", MakeMja(false, 10, 0) + U32(0), true},
        {"mask size missing", masked.substr(0, maskAt + 2), true},
        {"a mask one byte past the end", maskTooLong, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto surface = std::make_shared<CSurface>();
        CMja movie;
        ::testing::internal::CaptureStderr();
        const bool refused = movie.Open(surface, WriteAndOpen(c.content), false);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(refused);
        // Files that begin with the MJA header but are damaged give a line naming the path. Other
        // files are refused without output.
        if (c.logged) {
            EXPECT_NE(std::string::npos, log.find("MJA movie " + m_path + " refused")) << log;
        } else {
            EXPECT_EQ("", log);
        }
        EXPECT_FALSE(movie.IsPlaying());
        // Clock time moves on, but a refused movie must keep showing no frame.
        UpdateAt(movie, 500); // a refused movie stays inert
        EXPECT_EQ(-1, movie.GetShownFrame());
    }
}

TEST_F(MjaTest, AFrameThatDoesNotDecodeIsReportedOnceAndTheMovieGoesOn)
{
    // Frame 1's image is damaged.
    std::string bytes = std::string("MJA\x01"s) + U32(10);
    // The same length as the real frame 1 keeps the container valid, so only decoding fails.
    const std::string broken(Frames()[1].image.size(), 'x');
    bytes += U32(static_cast<std::uint32_t>(Frames()[0].image.size())) + Frames()[0].image;
    bytes += U32(static_cast<std::uint32_t>(Frames()[0].mask.size())) + Frames()[0].mask;
    // Frame 1's image record carries the broken bytes, while its mask stays intact.
    bytes += U32(static_cast<std::uint32_t>(broken.size())) + broken;
    bytes += U32(static_cast<std::uint32_t>(Frames()[1].mask.size())) + Frames()[1].mask;
    bytes += U32(static_cast<std::uint32_t>(Frames()[2].image.size())) + Frames()[2].image;
    bytes += U32(static_cast<std::uint32_t>(Frames()[2].mask.size())) + Frames()[2].mask;
    auto surface = std::make_shared<CSurface>();
    CMja movie;
    int ends = 0;
    movie.SetOnEnd([&] { ++ends; });
    ASSERT_FALSE(movie.Open(surface, WriteAndOpen(bytes), false));
    ::testing::internal::CaptureStderr();
    // Updates at 100 and 150 both fall in frame 1, so the movie tries it twice.
    UpdateAt(movie, 0);
    UpdateAt(movie, 100);
    UpdateAt(movie, 150);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, log.find("frame 1 cannot be decoded")) << log;
    // The first and the last match being the same position means the failure was reported once.
    EXPECT_EQ(log.find("cannot be decoded"), log.rfind("cannot be decoded")) << log;
    UpdateAt(movie, 200);
    // Frame 2 still decodes and shows after the broken frame.
    EXPECT_LE(FrameDistance(*surface, Frames()[2], true), kTolerance);
    UpdateAt(movie, 300);
    // At 300 the movie ends as usual, and the callback runs once.
    EXPECT_FALSE(movie.IsPlaying());
    EXPECT_EQ(1, ends);
}

} // namespace
} // namespace mja_test
} // namespace velisto
