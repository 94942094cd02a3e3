// The real executable plays movies in layers: a clip ffmpeg wrote shows its colours in a screen shot taken when
// the wait for it ends, and a damaged or missing movie never holds the game.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "e2e/game_runner.h"
#include "support/requirement.h"

namespace velisto::test {
namespace {

bool VideoE2eFfmpeg(const std::string& arguments)
{
    return std::system(("ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " >/dev/null 2>&1").c_str()) !=
        0;
}

// Pixels of the shot within a few levels of the colour (0xRRGGBB) on every channel.
int VideoE2eCount(CSurface& shot, std::uint32_t colour)
{
    int count = 0;
    for (int y = 0; y < shot.GetHeight(); ++y) {
        const std::uint8_t* row = shot.GetLine(y);
        for (int x = 0; x < shot.GetWidth(); ++x) {
            bool near = true;
            for (int c = 0; c < 3; ++c)
                near = near && std::abs(row[x * 4 + c] - static_cast<int>((colour >> (8 * c)) & 0xFF)) <= 3;
            count += near ? 1 : 0;
        }
    }
    return count;
}

class VideoLayerE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        VELISTO_REQUIRE(HasTheoraEncoder(), "ffmpeg with its libtheora encoder");
        WriteTestGameSettings(m_dir / "game", 320, 240);
        // 64x48, its left half red and its right half blue, for one second.
        ASSERT_FALSE(VideoE2eFfmpeg("-f lavfi -i color=c=red:size=32x48:rate=10:duration=1 -f lavfi -i "
                                    "color=c=blue:size=32x48:rate=10:duration=1 -filter_complex hstack -c:v libtheora "
                                    "-q:v 10 " +
                                    Quote(m_dir / "game/clip.ogv")));
        // ffmpeg's own colours for the two halves, luma at full range as the engine takes it.
        ASSERT_FALSE(VideoE2eFfmpeg("-i " + Quote(m_dir / "game/clip.ogv") +
                                    " -frames:v 1 -vf scale=in_range=pc:out_range=pc -f rawvideo -pix_fmt bgra " +
                                    Quote(m_dir / "clip.raw")));
        const std::string frame = ReadFileBytes(m_dir / "clip.raw");
        ASSERT_EQ(64u * 48u * 4u, frame.size());
        const auto colourAt = [&](int x, int y) {
            const std::size_t at = (static_cast<std::size_t>(y) * 64 + x) * 4;
            return static_cast<std::uint32_t>(static_cast<std::uint8_t>(frame[at])) |
                static_cast<std::uint32_t>(static_cast<std::uint8_t>(frame[at + 1])) << 8 |
                static_cast<std::uint32_t>(static_cast<std::uint8_t>(frame[at + 2])) << 16;
        };
        m_left = colourAt(8, 24);
        m_right = colourAt(56, 24);
        std::string damaged = ReadFileBytes(m_dir / "game/clip.ogv");
        for (std::size_t i = damaged.rfind("OggS") + 4; i < damaged.size(); ++i) damaged[i] = static_cast<char>(i * 7);
        WriteFileBytes(m_dir / "game/damaged.ogv", damaged);
        WriteFileBytes(m_dir / "game/noise.ogv", "OggS" + std::string(300, '\x5a'));
    }

    CTempDir m_dir;
    std::uint32_t m_left = 0;
    std::uint32_t m_right = 0;
};

TEST_F(VideoLayerE2eTest, AMovieShowsItsColoursUntilItsWaitEndsAndBrokenMoviesDoNotHoldTheGame)
{
    WriteFileBytes(m_dir / "game/main.iet",
                   "[video id=v file=clip]\n"
                   "[lyprop id=v left=100 top=80]\n"
                   "[trans type=1 time=100]\n"
                   "[wait video=v]\n"
                   "[takess]\n"
                   "[savess file=shots/end]\n"
                   "[debugprint data=ended]\n"
                   "[video id=d file=damaged.ogv]\n"
                   "[trans type=1 time=0]\n"
                   "[wait video=d]\n"
                   "[debugprint data=damaged-ended]\n"
                   "[video id=n file=noise]\n"
                   "[wait video=n]\n"
                   "[debugprint data=noise-ended]\n");
    WriteFileBytes(m_dir / "game/noise", "not a movie");
    const SGameResult run = PlayGame({m_dir / "game", m_dir / "xdg", {}, "", 60});
    EXPECT_EQ(0, run.status) << run.log;
    for (const char* line : {"ended", "damaged-ended", "noise-ended"})
        EXPECT_NE(std::string::npos, run.log.find(Printed(line))) << line << "\n" << run.log;
    EXPECT_NE(std::string::npos, run.log.find("指定されたファイルは非対応形式です。")) << run.log;
    CSurface shot;
    ASSERT_FALSE(ReadScreenShot(m_dir / "game/shots/end.png", shot)) << run.log;
    // Each half of the 64x48 movie, less a column or two where the two colours meet.
    EXPECT_GE(VideoE2eCount(shot, m_left), 30 * 48) << std::hex << m_left;
    EXPECT_GE(VideoE2eCount(shot, m_right), 30 * 48) << std::hex << m_right;
    EXPECT_LE(VideoE2eCount(shot, m_left), 33 * 48);
}

} // namespace
} // namespace velisto::test
