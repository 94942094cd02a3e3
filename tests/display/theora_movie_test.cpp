// Theora movies against ffmpeg's own decode of clips ffmpeg wrote: pixel formats, masks, looping, skipping, refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/theora_movie.h"
#include "framework/file.h"
#include "platform/clock.h"
#include "support/patience.h"
#include "support/requirement.h"
#include "support/test_env.h"

namespace velisto {
namespace {

// Runs ffmpeg with the arguments; true when it failed.
bool RunFfmpeg(const std::string& arguments)
{
    const std::string out =
        test::RunCommand("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " >/dev/null 2>&1; echo $?");
    return out.empty() || std::stoi(out) != 0;
}

// Clips are written once per test process into one folder and shared by every test.
const test::CTempDir& ClipFolder()
{
    static const test::CTempDir folder;
    return folder;
}

// A clip made by ffmpeg from its arguments, under a file name; empty when ffmpeg failed.
std::string Clip(const std::string& name, const std::string& arguments)
{
    static std::map<std::string, std::string> made;
    auto found = made.find(name);
    if (found != made.end()) return found->second;
    const std::string path = ClipFolder() / name;
    const bool failed = RunFfmpeg(arguments + " " + test::Quote(path));
    return made[name] = failed ? std::string() : path;
}

std::string TestSource(int width, int height, int seconds)
{
    return "-f lavfi -i testsrc=size=" + std::to_string(width) + "x" + std::to_string(height) +
        ":rate=10:duration=" + std::to_string(seconds);
}

std::uint32_t OggChecksum(const std::string& page)
{
    std::uint32_t crc = 0;
    for (unsigned char byte : page) {
        crc ^= static_cast<std::uint32_t>(byte) << 24;
        for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

// Computes the checksum of the Ogg page at an offset again, after its bytes were changed.
void Reseal(std::string& clip, std::size_t page)
{
    const std::size_t segments = static_cast<unsigned char>(clip[page + 26]);
    std::size_t size = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) size += static_cast<unsigned char>(clip[page + 27 + i]);
    for (std::size_t i = 22; i < 26; ++i) clip[page + i] = 0;
    const std::uint32_t crc = OggChecksum(clip.substr(page, size));
    for (std::size_t i = 0; i < 4; ++i) clip[page + 22 + i] = static_cast<char>(crc >> (8 * i));
}

// ffmpeg places the picture at the frame's corner; this moves it inside by x and (counted from the bottom, as
// stored) y, in the identification header.
std::string WithPictureOffset(std::string clip, int x, int y)
{
    const std::size_t packet = 27 + static_cast<unsigned char>(clip[26]);
    clip[packet + 20] = static_cast<char>(x);
    clip[packet + 21] = static_cast<char>(y);
    Reseal(clip, 0);
    return clip;
}

// ffmpeg's decode as BGRA frames, one string each; unaligned, or ffmpeg would move a picture offset to keep its
// rows aligned. The engine takes luma as it stands (full range), so ffmpeg
// is told the same; its chroma is then the nearest sample, as ours.
std::vector<std::string> OracleFrames(const std::string& path, int width, int height, const char* pixelFormat)
{
    const std::string raw = path + "." + pixelFormat + ".raw";
    EXPECT_FALSE(RunFfmpeg("-flags unaligned -i " + test::Quote(path) +
                           " -vf scale=in_range=pc:out_range=pc -f rawvideo -pix_fmt " + pixelFormat + " " +
                           test::Quote(raw)));
    const std::string bytes = test::ReadFileBytes(raw);
    const std::size_t frameSize = static_cast<std::size_t>(width) * height * (pixelFormat[0] == 'g' ? 1 : 4);
    std::vector<std::string> frames;
    for (std::size_t at = 0; at + frameSize <= bytes.size(); at += frameSize)
        frames.push_back(bytes.substr(at, frameSize));
    return frames;
}

// The largest difference of a colour channel (and of alpha, when given) between the surface and a frame.
int FrameDistance(ISurface& surface, const std::string& bgra, const std::string* alpha = nullptr)
{
    int worst = 0;
    for (int y = 0; y < surface.GetHeight(); ++y) {
        const std::uint8_t* row = surface.GetLine(y);
        for (int x = 0; x < surface.GetWidth(); ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * surface.GetWidth() + x;
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(row[x * 4 + c] - static_cast<std::uint8_t>(bgra[at * 4 + c])));
            const int wantAlpha = alpha ? static_cast<std::uint8_t>((*alpha)[at]) : 255;
            worst = std::max(worst, std::abs(row[x * 4 + 3] - wantAlpha));
        }
    }
    return worst;
}

// ffmpeg's conversion of the same samples differs from ours by rounding only.
constexpr int kTolerance = 2;

class TheoraTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELISTO_REQUIRE(test::HasTheoraEncoder(), "ffmpeg with its libtheora encoder");
        platform::SetClockSource([this] { return m_clock; });
    }

    // Updates at the time frame n is due (frame 0 at the first shown picture) until frame n is shown.
    bool ShowFrame(CTheora& movie, std::int64_t n)
    {
        if (n > 0 && movie.GetShownFrame() < 0 && !ShowFrame(movie, 0)) return false;
        m_clock = kStart + static_cast<std::uint32_t>(n * 100);
        for (test::CPatience patience; patience.Lasts();) {
            movie.Update();
            if (movie.GetShownFrame() == n) return true;
            if (movie.GetShownFrame() > n || !movie.IsPlaying()) return false;
            std::this_thread::yield();
        }
        return false;
    }

    // Waits until the decode thread has the wanted frame and waits itself; false when patience ran out.
    static bool WaitUntilIdle(CTheora& movie)
    {
        for (test::CPatience patience; patience.Lasts();) {
            if (movie.IsIdle()) return true;
            std::this_thread::yield();
        }
        return false;
    }

    std::shared_ptr<CFile> OpenFile(const std::string& path)
    {
        auto file = std::make_shared<CFile>();
        EXPECT_FALSE(file->Open(path)) << path;
        return file;
    }

    static constexpr std::uint32_t kStart = 1000;
    std::uint32_t m_clock = kStart;
};

TEST_F(TheoraTest, EveryPixelFormatDecodesToFfmpegsPicturesInsideThePictureOffset)
{
    // 60 x 44 is coded as 64 x 48; the picture is moved 4 right and 4 down inside it.
    for (const char* format : {"yuv420p", "yuv422p", "yuv444p"}) {
        SCOPED_TRACE(format);
        const std::string clip =
            Clip(std::string(format) + ".ogv", TestSource(60, 44, 1) + " -pix_fmt " + format + " -c:v libtheora");
        ASSERT_FALSE(clip.empty());
        const std::string path = ClipFolder() / (std::string(format) + "_offset.ogv");
        test::WriteFileBytes(path, WithPictureOffset(test::ReadFileBytes(clip), 4, 0));
        const std::vector<std::string> frames = OracleFrames(path, 60, 44, "bgra");
        ASSERT_EQ(10u, frames.size());
        auto surface = std::make_shared<CSurface>();
        CTheora movie;
        ASSERT_FALSE(movie.Open(surface, OpenFile(path), false));
        EXPECT_FALSE(movie.HasMask());
        ASSERT_EQ(60, surface->GetWidth());
        ASSERT_EQ(44, surface->GetHeight());
        ASSERT_EQ(ISurface::PIXEL_BITS_BGRA32, surface->GetBits());
        for (int n = 0; n < 10; ++n) {
            ASSERT_TRUE(ShowFrame(movie, n)) << n;
            ASSERT_LE(FrameDistance(*surface, frames[n]), kTolerance) << "frame " << n;
        }
    }
}

TEST_F(TheoraTest, TheFirstTheoraStreamIsPlayedAndFilesWithoutOneOrDamagedAreRefused)
{
    const std::string good = Clip("plain.ogv", TestSource(64, 48, 1) + " -c:v libtheora");
    const std::string both =
        Clip("both.ogv", TestSource(64, 48, 1) + " -f lavfi -i sine=duration=1 -c:v libtheora -c:a libvorbis");
    const std::string vorbis = Clip("sound.ogg", "-f lavfi -i sine=duration=1 -c:a libvorbis");
    ASSERT_FALSE(good.empty() || both.empty() || vorbis.empty());
    const std::string bytes = test::ReadFileBytes(good);
    // The second page holds the comment and setup headers; a changed byte fails the page's checksum.
    std::string brokenSetup = bytes;
    const std::size_t second = brokenSetup.find("OggS", 4);
    ASSERT_NE(std::string::npos, second);
    brokenSetup[second + 400] ^= 0x55;
    // A sound page whose comment header is header marked as a kind of header Theora does not have.
    std::string badHeaderPacket = bytes;
    badHeaderPacket[bytes.find("theora", second) - 1] = '\x85';
    Reseal(badHeaderPacket, second);
    const struct {
        const char* name;
        std::string content;
        bool refused;
    } cases[] = {
        {"theora and vorbis: the picture plays", test::ReadFileBytes(both), false},
        {"vorbis only", test::ReadFileBytes(vorbis), true},
        {"empty file", "", true},
        {"not ogg at all", std::string(5000, 'x'), true},
        {"cut inside the headers", bytes.substr(0, 200), true},
        {"setup header page damaged", brokenSetup, true},
        {"header packet of a kind theora does not know", badHeaderPacket, true},
    };
    const std::vector<std::string> frames = OracleFrames(good, 64, 48, "bgra");
    ASSERT_EQ(10u, frames.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = ClipFolder() / "case.ogv";
        test::WriteFileBytes(path, c.content);
        auto surface = std::make_shared<CSurface>();
        CTheora movie;
        ::testing::internal::CaptureStderr();
        const bool refused = movie.Open(surface, OpenFile(path), false);
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(c.refused, refused);
        if (refused) {
            EXPECT_NE(std::string::npos, log.find("movie " + path + " refused")) << log;
            EXPECT_FALSE(movie.IsPlaying());
            movie.Update(); // a refused movie stays inert
            continue;
        }
        ASSERT_TRUE(ShowFrame(movie, 3));
        EXPECT_LE(FrameDistance(*surface, frames[3]), kTolerance);
    }
}

TEST_F(TheoraTest, AMaskMovieBesideTheMovieGivesAlphaUnlessItIsSmaller)
{
    const std::string colour = Clip("masked.ogv", TestSource(64, 48, 1) + " -c:v libtheora");
    const std::string mask = Clip("mask.ogv", "-f lavfi -i testsrc2=size=64x48:rate=10:duration=1 -c:v libtheora");
    const std::string small =
        Clip("small_mask.ogv", "-f lavfi -i testsrc2=size=32x48:rate=10:duration=1 -c:v libtheora");
    ASSERT_FALSE(colour.empty() || mask.empty() || small.empty());
    const std::vector<std::string> frames = OracleFrames(colour, 64, 48, "bgra");
    const std::vector<std::string> alphas = OracleFrames(mask, 64, 48, "gray");
    ASSERT_EQ(10u, alphas.size());
    const struct {
        const char* name;
        std::string maskClip;
        bool used;
    } cases[] = {{"same size", mask, true}, {"narrower than the movie", small, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::CTempDir dir;
        test::WriteFileBytes(dir / "a.ogv", test::ReadFileBytes(colour));
        test::WriteFileBytes(dir / "a_m.ogv", test::ReadFileBytes(c.maskClip));
        auto surface = std::make_shared<CSurface>();
        CTheora movie;
        ::testing::internal::CaptureStderr();
        ASSERT_FALSE(movie.Open(surface, OpenFile(dir / "a.ogv"), false));
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_EQ(c.used, movie.HasMask());
        if (!c.used) {
            EXPECT_NE(std::string::npos, log.find("smaller")) << log;
        }
        for (int n : {0, 1, 4, 9}) {
            ASSERT_TRUE(ShowFrame(movie, n)) << n;
            EXPECT_LE(FrameDistance(*surface, frames[n], c.used ? &alphas[n] : nullptr), kTolerance) << n;
        }
    }
}

TEST_F(TheoraTest, ALoopingMovieStartsOverAndOneWithoutLoopEndsOnceOnItsLastFrame)
{
    const std::string path = Clip("loop.ogv", TestSource(64, 48, 1) + " -c:v libtheora");
    ASSERT_FALSE(path.empty());
    const std::vector<std::string> frames = OracleFrames(path, 64, 48, "bgra");
    ASSERT_EQ(10u, frames.size());
    {
        auto surface = std::make_shared<CSurface>();
        CTheora movie;
        int ends = 0;
        movie.SetOnEnd([&] { ++ends; });
        ASSERT_FALSE(movie.Open(surface, OpenFile(path), true));
        for (int n : {0, 8, 9, 10, 11, 19, 20, 25}) {
            ASSERT_TRUE(ShowFrame(movie, n)) << n;
            ASSERT_LE(FrameDistance(*surface, frames[n % 10]), kTolerance) << n;
        }
        EXPECT_TRUE(movie.IsPlaying());
        EXPECT_EQ(0, ends);
    }
    auto surface = std::make_shared<CSurface>();
    CTheora movie;
    int ends = 0;
    movie.SetOnEnd([&] { ++ends; });
    ASSERT_FALSE(movie.Open(surface, OpenFile(path), false));
    ASSERT_TRUE(ShowFrame(movie, 9));
    // The last frame keeps its time on screen, then the movie ends once.
    for (int i = 0; i < 50; ++i) movie.Update();
    EXPECT_EQ(0, ends);
    m_clock += 100;
    for (test::CPatience patience; patience.Lasts() && movie.IsPlaying();) {
        movie.Update();
        std::this_thread::yield();
    }
    EXPECT_FALSE(movie.IsPlaying());
    for (int i = 0; i < 5; ++i) movie.Update();
    EXPECT_EQ(1, ends);
    EXPECT_LE(FrameDistance(*surface, frames[9]), kTolerance);
}

// Counts the seeks to the file's start: one for the headers, then one a pass when a movie loops.
class CRewindCountingFile : public CFile {
public:
    int Seek(std::int64_t offset, int origin) override
    {
        if (offset == 0 && origin == 0) ++m_rewinds;
        return CFile::Seek(offset, origin);
    }
    int GetRewinds() const { return m_rewinds; }

private:
    std::atomic<int> m_rewinds{0};
};

TEST_F(TheoraTest, ALoopingMovieWhosePassGivesNoPictureEndsInsteadOfStartingOver)
{
    const std::string clip = Clip("headers.ogv", TestSource(64, 48, 1) + " -c:v libtheora");
    ASSERT_FALSE(clip.empty());
    // The three headers fill the first two pages; the pictures begin on the third.
    const std::string bytes = test::ReadFileBytes(clip);
    const std::size_t third = bytes.find("OggS", bytes.find("OggS", 4) + 4);
    ASSERT_NE(std::string::npos, third);
    const std::string path = ClipFolder() / "headers_only.ogv";
    test::WriteFileBytes(path, bytes.substr(0, third));
    auto file = std::make_shared<CRewindCountingFile>();
    ASSERT_FALSE(file->Open(path));
    auto surface = std::make_shared<CSurface>();
    CTheora movie;
    int ends = 0;
    movie.SetOnEnd([&] { ++ends; });
    ASSERT_FALSE(movie.Open(surface, file, true));
    // A thread that starts over regardless goes on rewinding with nothing to show and nothing to wait for.
    for (test::CPatience patience; patience.Lasts() && movie.IsPlaying() && file->GetRewinds() < 5;) {
        std::this_thread::yield();
    }
    EXPECT_FALSE(movie.IsPlaying());
    EXPECT_EQ(1, file->GetRewinds()) << "only the headers' read";
    movie.Update();
    EXPECT_EQ(1, ends);
    EXPECT_EQ(-1, movie.GetShownFrame());
}

TEST_F(TheoraTest, ADelayMarginSkipsToAKeyFrameWhenPlaybackFallsBehind)
{
    // Key frames every 5 frames (0, 5, 10, 15) or every 10 (0, 10).
    const std::string every5 = Clip("keys.ogv", TestSource(64, 48, 2) + " -g 5 -c:v libtheora");
    const std::string every10 = Clip("keys10.ogv", TestSource(64, 48, 2) + " -g 10 -c:v libtheora");
    ASSERT_FALSE(every5.empty() || every10.empty());
    const struct {
        const char* name;
        std::string path;
        int margin;
        std::vector<int> picturesAfterTheJump;
    } cases[] = {
        {"off: every frame in turn", every5, -1, {2, 3, 4}},
        {"100 ms: on to the next key frame", every5, 100, {2, 5}},
        // The thread may have decoded frame 3 ahead by then; it is passed over like the rest either way.
        {"100 ms, no key frame in the jump: the picture stays until the next", every10, 100, {2, 10}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> frames = OracleFrames(c.path, 64, 48, "bgra");
        ASSERT_EQ(20u, frames.size());
        auto surface = std::make_shared<CSurface>();
        CTheora movie;
        movie.SetOption(c.margin);
        ASSERT_FALSE(movie.Open(surface, OpenFile(c.path), false));
        ASSERT_TRUE(ShowFrame(movie, 1));
        ASSERT_TRUE(WaitUntilIdle(movie));
        // The game stalls for 700 ms, then goes on at one update a frame; time passes also while no new
        // picture comes. Time moves only while the movie waits for it, never while its thread is merely late.
        m_clock = kStart + 800;
        std::vector<int> pictures;
        for (test::CPatience patience; patience.Lasts() && pictures.size() < c.picturesAfterTheJump.size();) {
            ASSERT_TRUE(WaitUntilIdle(movie));
            const std::int64_t before = movie.GetShownFrame();
            const std::int64_t wanted = movie.GetWantedFrame();
            movie.Update();
            if (movie.GetShownFrame() != before) {
                int best = 0;
                for (int f = 1; f < 20; ++f)
                    if (FrameDistance(*surface, frames[f]) < FrameDistance(*surface, frames[best])) best = f;
                ASSERT_LE(FrameDistance(*surface, frames[best]), kTolerance);
                pictures.push_back(best);
                m_clock += 100;
            } else if (movie.GetWantedFrame() == wanted) {
                // Nothing was due: the next frame waits for its time.
                m_clock += 100;
            }
        }
        EXPECT_EQ(c.picturesAfterTheJump, pictures);
    }
}

// Reads from any thread but the test's wait until the gate opens.
class CGatedFile : public CFile {
public:
    std::size_t Read(void* buffer, std::size_t n) override
    {
        if (std::this_thread::get_id() != m_owner) {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_blocked = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_open; });
        }
        return CFile::Read(buffer, n);
    }
    bool IsBlocked()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_blocked && !m_open;
    }
    void OpenGate()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::thread::id m_owner = std::this_thread::get_id();
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_blocked = false;
    bool m_open = false;
};

TEST_F(TheoraTest, UpdateNeverWaitsForTheDecodeThreadAndClosingJoinsIt)
{
    const std::string path = Clip("gated.ogv", TestSource(64, 48, 1) + " -c:v libtheora");
    ASSERT_FALSE(path.empty());
    auto file = std::make_shared<CGatedFile>();
    ASSERT_FALSE(file->Open(path));
    auto surface = std::make_shared<CSurface>();
    auto movie = std::make_shared<CTheora>();
    ASSERT_FALSE(movie->Open(surface, file, false));
    // Plays until the thread needs more of the file and blocks reading it; a main thread that then waited for
    // the thread would never come back.
    std::int64_t shownWhenBlocked = -2;
    auto updates = std::async(std::launch::async, [&] {
        for (std::uint32_t n = 0; !file->IsBlocked(); ++n) {
            m_clock = kStart + n * 100;
            movie->Update();
            std::this_thread::yield();
        }
        shownWhenBlocked = movie->GetShownFrame();
        for (int i = 0; i < 10; ++i) {
            m_clock += 100;
            movie->Update();
        }
    });
    const bool returned = updates.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    file->OpenGate();
    updates.wait();
    ASSERT_TRUE(returned);
    EXPECT_EQ(shownWhenBlocked, movie->GetShownFrame());
    for (test::CPatience patience; patience.Lasts() && movie->GetShownFrame() == shownWhenBlocked;) {
        m_clock += 100;
        movie->Update();
        std::this_thread::yield();
    }
    EXPECT_GT(movie->GetShownFrame(), shownWhenBlocked);
    // Closed while its thread may be decoding ahead: the thread is joined, not left running over freed state.
    movie->Close();
    EXPECT_FALSE(movie->IsPlaying());
    movie->Update();
    movie.reset();
}

} // namespace
} // namespace velisto
