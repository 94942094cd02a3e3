// Sound channels: ids, volume factors, fades, pan tweens, mute and end handlers on a private mixer.
#include <gtest/gtest.h>

#include "audio/sound_fixtures.h"
#include "audio/sound_manager.h"
#include "audio/sound_wave.h"
#include "fakes/fake_clock.h"
#include "framework/tween.h"

namespace velisto::test {
namespace {

// Each test gets a fresh manager over a player factory bound to its own 44.1 kHz mixer, so ids and
// channels start anew.
class SoundManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeTone(m_dir / "tone.wav", "pcm_s16le", 44100, 2, 0.2);
        auto loaders = std::make_shared<CSoundLoaders>();
        (void)loaders->Add(std::make_shared<CWaveLoader>());
        m_manager = std::make_unique<CSoundManager>(std::make_shared<CSoundPlayerFactory>(m_mixer), loaders);
    }
    // The manager's tweens stop before the registry is emptied for the next test.
    void TearDown() override { m_manager.reset(); }

    int Load() { return m_manager->Load(m_dir / "tone.wav"); }
    // Reads the player's effective volume after the volume factors, master volume and mute are
    // applied. FindChannel is dereferenced unchecked, so only pass ids that still have a channel.
    int PlayerVolume(int id) { return m_manager->FindChannel(id)->GetVolume(); }
    // Renders audio and refills, the way the interpreter's frames do.
    void Frames(int count)
    {
        // 441 stereo frames are 10 ms at 44100 Hz, matching the 10 ms clock step below.
        std::vector<std::int16_t> block(2 * 441);
        for (int i = 0; i < count; ++i) {
            m_mixer->Render(block.data(), 441);
            m_clock.Advance(10);
            // Tweens sample the advanced time, then Refill streams the players and runs end
            // handlers for the frame just rendered.
            TickTweens(m_clock.Now());
            m_manager->Refill();
        }
    }

    CTempDir m_dir;
    fakes::FakeClock m_clock{10000};
    std::shared_ptr<CSoundMixer> m_mixer = std::make_shared<CSoundMixer>(44100);
    std::unique_ptr<CSoundManager> m_manager;
};

TEST_F(SoundManagerTest, ChannelsAndTheirQueries)
{
    const int first = Load();
    // Play returns false on success and true on failure, as the unknown id 99 shows below.
    ASSERT_FALSE(m_manager->Play(first, 0, true));
    const int second = Load();
    EXPECT_EQ(1, first);
    EXPECT_EQ(2, second);
    // A failed load returns 0 and takes no id: the next successful load still gets 3.
    EXPECT_EQ(0, m_manager->Load(m_dir / "missing.wav"));
    m_manager->Stop(second, 0);
    EXPECT_EQ(3, Load()) << "ids are never reused";
    // Queries on an unknown id return -1, 0 and 0, and its setters must return quietly.
    EXPECT_TRUE(m_manager->Play(99, 0, false));
    EXPECT_EQ(-1, m_manager->GetVolume(99));
    EXPECT_EQ(0, m_manager->GetPlayState(99));
    EXPECT_EQ(0, m_manager->GetPan(99));
    m_manager->SetVolume(99, 0, 10, 0);
    m_manager->SetPan(99, 10, 0);

    EXPECT_EQ(1000, m_manager->GetVolume(first));
    // The kFadeKey and key-0 factors multiply: 1000 × 0.5 × 0.5 = 250 at the player, while
    // GetVolume reports only the key-0 value. Master 500 then halves it to 125.
    m_manager->SetVolume(first, CSoundManager::kFadeKey, 500, 0);
    m_manager->SetVolume(first, 0, 500, 0);
    EXPECT_EQ(500, m_manager->GetVolume(first));
    EXPECT_EQ(250, PlayerVolume(first));
    m_manager->SetMasterVolume(500);
    EXPECT_EQ(125, PlayerVolume(first));
    m_manager->SetMute(true);
    EXPECT_EQ(0, PlayerVolume(first));
    m_manager->SetMasterVolume(1000);
    EXPECT_EQ(0, PlayerVolume(first)) << "muted channels stay silent";
    m_manager->SetMute(false);
    EXPECT_EQ(250, PlayerVolume(first));

    EXPECT_EQ(2, m_manager->GetPlayState(first));
    const int once = Load();
    // Loading the fourth id dropped the stopped second channel and the never played third.
    EXPECT_EQ(2u, m_manager->GetChannelCount()) << "the never played third channel was dropped";
    EXPECT_FALSE(m_manager->Play(once, 0, false));
    EXPECT_EQ(1, m_manager->GetPlayState(once));
    Frames(150);
    EXPECT_EQ(0, m_manager->GetPlayState(once));
    Load();
    EXPECT_EQ(2u, m_manager->GetChannelCount()) << "a load drops stopped channels";
}

TEST_F(SoundManagerTest, FadesAndPanMoveOverTime)
{
    const int id = Load();
    ASSERT_FALSE(m_manager->Play(id, 1000, true));
    EXPECT_EQ(0, PlayerVolume(id));
    Frames(50);
    EXPECT_NEAR(500, PlayerVolume(id), 20);
    Frames(60);
    EXPECT_EQ(1000, PlayerVolume(id));

    // The pan tween starts at the current pan of 0, so 200 ms into a 400 ms move to -1000 it is
    // near -500.
    m_manager->SetPan(id, -1000, 400);
    Frames(20);
    EXPECT_NEAR(-500, m_manager->GetPan(id), 30);
    m_manager->SetPan(id, 300, 0);
    Frames(30);
    EXPECT_EQ(300, m_manager->GetPan(id)) << "a new pan stops the running pan tween";

    // During the 500 ms fade-out the state stays 2. Afterwards the stopped channel is still
    // counted until a Load.
    m_manager->Stop(id, 500);
    Frames(25);
    EXPECT_EQ(2, m_manager->GetPlayState(id));
    EXPECT_NEAR(500, PlayerVolume(id), 30);
    Frames(30);
    EXPECT_EQ(0, m_manager->GetPlayState(id));
    EXPECT_EQ(1u, m_manager->GetChannelCount()) << "kept until the next load";
}

TEST_F(SoundManagerTest, CrossFadeAndReplacedFade)
{
    const int old = Load();
    ASSERT_FALSE(m_manager->Play(old, 0, true));
    const int next = Load();
    // old fades out over 1000 ms while next fades in over the same span, so at 500 ms both sit
    // near 500.
    m_manager->Stop(old, 1000);
    ASSERT_FALSE(m_manager->Play(next, 1000, true));
    Frames(50);
    EXPECT_NEAR(500, PlayerVolume(old), 20);
    EXPECT_NEAR(500, PlayerVolume(next), 20);
    // Playing again replaces the fade-out: the channel keeps playing.
    m_manager->SetVolume(old, 0, 1000, 200);
    ASSERT_FALSE(m_manager->Play(old, 0, true));
    Frames(60);
    EXPECT_EQ(2, m_manager->GetPlayState(old));
    EXPECT_EQ(1000, PlayerVolume(next));
}

TEST_F(SoundManagerTest, EndHandlersMayLoadAndStopSoundsAndRunAfterTheWalk)
{
    const int a = Load();
    ASSERT_FALSE(m_manager->Play(a, 0, false));
    const int b = Load();
    ASSERT_FALSE(m_manager->Play(b, 0, false));
    const int looping = Load();
    ASSERT_FALSE(m_manager->Play(looping, 0, true));
    int calls = 0;
    int loaded = 0;
    // The handler stops every channel and loads a file while being called from Refill. a and b end
    // in the same Refill, and each handler still runs exactly once.
    auto handler = [&] {
        ++calls;
        m_manager->Stop(looping, 0);
        m_manager->Stop(a, 0);
        m_manager->Stop(b, 0);
        loaded = Load();
    };
    m_manager->SetOnFinish(a, handler);
    m_manager->SetOnFinish(b, handler);
    m_manager->SetOnFinish(looping, handler);
    // With its handler cleared, looping reaches state 0 only through the Stop inside a's or b's
    // handler.
    m_manager->ClearOnFinish(looping);
    Frames(150);
    EXPECT_EQ(2, calls) << "both ended in the same refill; each handler ran once";
    EXPECT_NE(0, loaded);
    EXPECT_EQ(0, m_manager->GetPlayState(looping));
}

TEST_F(SoundManagerTest, ManagersDropEachOthersStoppedChannelsOnLoad)
{
    auto loaders = std::make_shared<CSoundLoaders>();
    (void)loaders->Add(std::make_shared<CWaveLoader>());
    // This manager's never played channel vanishes when the fixture's manager loads, so cleanup on
    // Load reaches across managers.
    CSoundManager other(std::make_shared<CSoundPlayerFactory>(m_mixer), loaders);
    (void)other.Load(m_dir / "tone.wav");
    EXPECT_EQ(1u, other.GetChannelCount());
    Load();
    EXPECT_EQ(0u, other.GetChannelCount());
}

} // namespace
} // namespace velisto::test
