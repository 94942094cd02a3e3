// Sound tags on real channels: which channel a tag addresses, what it plays and what it records for a load.
#include <gtest/gtest.h>

#include "audio/sound_fixtures.h"
#include "script/interpreter_fixture.h"
#include "tags/sound_tags.h"

namespace velisto::test {
namespace {

// Each test writes two tones into its directory, an Ogg Vorbis stereo file for BGM and a 16-bit
// PCM mono wave for SE.
class SoundTagsTest : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        MakeTone(m_dir / "bgm.ogg", "libvorbis", 22050, 2, 0.5);
        MakeTone(m_dir / "se.wav", "pcm_s16le", 22050, 1, 0.2);
    }

    CVelisto& Run(const std::string& script)
    {
        // Appends [stop] so the script halts after its tags, then runs one frame so the tags take
        // effect before the test inspects the channels.
        CVelisto& core = Boot(script + "[stop]\n");
        Frame();
        return core;
    }
    const CSoundManager& Bgm() { return m_core->GetSoundTags().GetBgmPlayers(); }
    const CSoundManager& Se() { return m_core->GetSoundTags().GetSePlayers(); }
    // An unknown id yields 0, the value these tests also read as "no channel", as GetBgmChannel
    // does after a stop.
    int SeChannel(const std::string& name)
    {
        const auto& names = m_core->GetSoundTags().GetSeChannelNames();
        const auto channel = names.find(name);
        return channel == names.end() ? 0 : channel->second;
    }
    CSaveData& Records() { return m_core->GetSaveData(); }
};

TEST_F(SoundTagsTest, BgmPlayLoopsByDefaultAndKeepsTheLastLoopingBlock)
{
    struct Case {
        const char* name;
        const char* script;
        // Play state as the cases expect it: 2 after a looping play, 1 after loop=0, 0 when
        // nothing plays.
        int state;
        bool recordOn;
        const char* recordedFile;
    };
    // The cases show that a file name without extension still loads, an empty loop= counts as
    // looping, only a looping play turns the record on, and a failed play stops the music but
    // keeps the old record.
    const Case cases[] = {
        {"loop by default", "[splay file=bgm.ogg]", 2, true, "bgm.ogg"},
        {"loop 0 plays once, record off", "[splay file=bgm.ogg]\n[splay file=bgm loop=0]", 1, false, "bgm.ogg"},
        {"empty loop is on", "[sfadein file=bgm loop= time=500]", 2, true, "bgm"},
        {"stop turns the record off", "[splay file=bgm.ogg]\n[sstop]", 0, false, "bgm.ogg"},
        {"missing file keeps the record", "[splay file=bgm.ogg]\n[splay file=nothing.ogg]", 0, true, "bgm.ogg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run(std::string(c.script) + "\n");
        EXPECT_EQ(c.state, Bgm().GetPlayState(m_core->GetSoundTags().GetBgmChannel()));
        EXPECT_EQ(c.recordOn, Records().IsBgmRecordOn());
        EXPECT_EQ(c.recordedFile, Records().GetBgmRecord().GetParameter("file"));
    }
    EXPECT_TRUE(Logged("指定されたファイルは見つからないか、非対応形式です。"));
    // After the last case the failed play leaves no current BGM channel.
    EXPECT_EQ(0, m_core->GetSoundTags().GetBgmChannel());
}

TEST_F(SoundTagsTest, CrossFadeFadesTheOldBgmOutWhileTheNewOneFadesIn)
{
    Run("[splay file=bgm.ogg]\n[sxfade file=bgm.ogg time=2000]\n");
    // Right after the cross-fade, the partner is the old channel fading out and must differ from
    // the new current one.
    const int partner = m_core->GetSoundTags().GetBgmFadePartner();
    const int current = m_core->GetSoundTags().GetBgmChannel();
    ASSERT_NE(0, partner);
    ASSERT_NE(partner, current);
    // After 63 frames of the 2000 ms fade, both volumes are expected near 500, one falling and one
    // rising, within 30.
    for (int i = 0; i < 63; ++i) Frame();
    EXPECT_NEAR(500, Bgm().FindChannel(partner)->GetVolume(), 30);
    EXPECT_NEAR(500, Bgm().FindChannel(current)->GetVolume(), 30);
    EXPECT_EQ(2, Bgm().GetPlayState(partner)) << "a fading channel plays until its fade ends";

    // A second cross-fade stops the oldest at once; a failing one still fades the current one out.
    Run("[splay file=bgm.ogg]\n[sxfade file=bgm.ogg time=2000]\n[sxfade file=bgm.ogg time=2000]\n"
        "[sxfade file=missing.ogg time=100]\n");
    // Three cross-fades and a failing one leave just the last good channel, now the fade partner,
    // fading out with no current channel; the two older ones were stopped at once.
    const int fading = m_core->GetSoundTags().GetBgmFadePartner();
    EXPECT_EQ(0, m_core->GetSoundTags().GetBgmChannel());
    EXPECT_EQ(2, Bgm().GetPlayState(fading));
    EXPECT_EQ(1u, Bgm().GetChannelCount()) << "the two older BGMs were stopped at once";
    for (int i = 0; i < 10; ++i) Frame();
    // After ten frames the 100 ms fade has ended and the channel has stopped.
    EXPECT_EQ(0, Bgm().GetPlayState(fading));
}

TEST_F(SoundTagsTest, BgmGainAndPanFollowIntoTheRecord)
{
    // The fade and pan tags change both the player and the saved BGM record, so a load would
    // restore 500 and 300, not the starting 800 and -200.
    Run("[splay file=bgm.ogg gain=800 pan=-200]\n[sfade gain=500]\n[span pan=300]\n");
    const int id = m_core->GetSoundTags().GetBgmChannel();
    EXPECT_EQ(500, Bgm().GetVolume(id));
    EXPECT_EQ(300, Bgm().GetPan(id));
    EXPECT_EQ("500", Records().GetBgmRecord().GetParameter("gain"));
    EXPECT_EQ("300", Records().GetBgmRecord().GetParameter("pan"));
    // A fade without gain goes to silence.
    Run("[splay file=bgm.ogg]\n[sfade time=100]\n[span time=100]\n");
    // Ten frames outlast the 100 ms fade, so both the manager and the player report silence.
    for (int i = 0; i < 10; ++i) Frame();
    EXPECT_EQ(0, Bgm().GetVolume(m_core->GetSoundTags().GetBgmChannel()));
    EXPECT_EQ(0, Bgm().FindChannel(m_core->GetSoundTags().GetBgmChannel())->GetVolume());
}

TEST_F(SoundTagsTest, SeChannelsAndTheirRecords)
{
    struct Case {
        const char* name;
        const char* script;
        bool hasRecord;
        const char* recordFile;
        const char* recordGain;
    };
    // SE records are keyed by id. A looping play creates one, a later play-once empties its file,
    // a stop of that id erases it while a stop of another id leaves it, and a fade sets gain even
    // on a channel that never looped.
    const Case cases[] = {
        {"looping play records the block", "[seplay id=v file=se.wav loop=1]", true, "se.wav", ""},
        {"a later play once empties it", "[seplay id=v file=se.wav loop=1]\n[seplay id=v file=se.wav]", true, "", ""},
        {"stop erases it", "[seplay id=v file=se.wav loop=1]\n[sestop id=v]", false, "", ""},
        {"stop of an unknown channel erases it too", "[seplay id=v file=se.wav loop=1]\n[sestop id=w]\n[sestop id=v]",
         false, "", ""},
        {"fade on a channel that never looped", "[seplay id=v file=se.wav]\n[sefade id=v gain=300]", true, "", "300"},
        {"fade updates a looping record", "[sefadein id=v file=se.wav loop= time=100]\n[sefade id=v gain=300]", true,
         "se.wav", "300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Run(std::string(c.script) + "\n");
        auto& records = Records().GetSeRecords();
        // The count check comes first because operator[] below would otherwise insert an empty
        // record.
        ASSERT_EQ(c.hasRecord, records.count("v") == 1);
        if (!c.hasRecord) continue;
        EXPECT_EQ(c.recordFile, records["v"].GetParameter("file"));
        EXPECT_EQ(c.recordGain, records["v"].GetParameter("gain"));
    }
}

// A wave whose header is sound but whose samples are cut off loads, yet gives the player nothing to start.
TEST_F(SoundTagsTest, ASoundThatLoadsButCannotStartLogsTheTagsError)
{
    // 16-bit mono at 22,050 Hz; the data chunk claims 4,096 bytes and holds none.
    const unsigned char header[] = {'R', 'I', 'F', 'F', 36, 0, 0,   0,   'W', 'A',  'V',  'E',  'f', 'm',  't',
                                    ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x22, 0x56, 0,    0,   0x44, 0xac,
                                    0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  0,    0x10, 0,   0};
    // The string is built with an explicit size because the header holds zero bytes.
    const std::string wave(reinterpret_cast<const char*>(header), sizeof header);
    Write("empty.wav", wave);
    const char* scripts[] = {"[splay file=empty.wav]", "[sxfade file=empty.wav time=100]",
                             "[seplay id=v file=empty.wav]"};
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        Run(std::string(script) + "\n");
        EXPECT_TRUE(Logged("指定されたファイルは見つからないか、非対応形式です。"));
        // A sound that cannot start must not leave the BGM record on for that file or add an SE
        // record.
        EXPECT_FALSE(Records().IsBgmRecordOn() && Records().GetBgmRecord().GetParameter("file") == "empty.wav");
        EXPECT_EQ(0u, Records().GetSeRecords().count("v"));
    }
}

TEST_F(SoundTagsTest, SePlayStopsThePreviousSoundAndHonoursGainVariablesAndSkipping)
{
    // The variable s.segain.v set beforehand wins over the tag's gain=1000, giving volume 250. The
    // two [stop] tags let the test resume into the second play only after checking the first.
    CVelisto& core = Boot("[var name=s.segain.v data=250]\n[seplay id=v file=se.wav loop=1 gain=1000]\n"
                          "[var name=first data=1]\n[stop]\n[seplay id=v file=se.wav skippable=1]\n[stop]\n");
    Frame();
    const int first = SeChannel("v");
    ASSERT_NE(0, first);
    EXPECT_EQ(250, Se().FindChannel(first)->GetVolume());
    EXPECT_EQ(2, Se().GetPlayState(first));
    // Control skip (Ctrl held) skips unread text too.
    m_keys->Set(17, true);
    Frame();
    ASSERT_TRUE(core.IsSkipping());
    // Setting the caret back to running moves the script past the first [stop] into the skippable
    // play.
    core.GetCaret().SetStatus(CVelisto::STATUS_RUNNING);
    Frame();
    EXPECT_EQ(0, Se().GetPlayState(first)) << "the channel's sound stops even when the new one is skipped";
    EXPECT_EQ(first, SeChannel("v")) << "nothing new plays";
    // The record still holds the first, looping play, since the skipped play wrote nothing.
    EXPECT_EQ("se.wav", Records().GetSeRecords()["v"].GetParameter("file")) << "nothing is recorded";
}

// A restart ends the old game's sounds and forgets its channels; the restarted game plays its own.
TEST_F(SoundTagsTest, ARestartStopsEverySoundAndForgetsItsChannels)
{
    CVelisto& core = Run("[splay file=bgm.ogg]\n[seplay id=v file=se.wav loop=1]\n");
    // The players are kept as shared pointers so their state can be read after the managers forget
    // their channels.
    const std::shared_ptr<ISoundPlayer> bgm = Bgm().FindChannel(core.GetSoundTags().GetBgmChannel());
    const std::shared_ptr<ISoundPlayer> se = Se().FindChannel(SeChannel("v"));
    ASSERT_TRUE(bgm && se) << Log();
    // The test expects Start(true) to return false, then checks that every player has stopped and
    // every channel id and name is gone.
    ASSERT_FALSE(core.Start(true));
    EXPECT_EQ(0, bgm->GetState());
    EXPECT_EQ(0, se->GetState());
    EXPECT_EQ(0, core.GetSoundTags().GetBgmChannel());
    EXPECT_TRUE(core.GetSoundTags().GetSeChannelNames().empty());
    EXPECT_EQ(0u, Bgm().GetChannelCount() + Se().GetChannelCount());
    Frame();
    // The next frame runs the restarted script, which plays the SE channel again under the same
    // id.
    EXPECT_EQ(2, Se().GetPlayState(SeChannel("v")));
}

TEST_F(SoundTagsTest, VoicesPlayOutsideReplayAndMarkThePage)
{
    CVelisto& core = Run("[voice id=voice file=se.wav loop=1]\n[/voice]\n[voice id=voice file=missing.wav]\n");
    // The three tags each add an entry to the page's print records under the empty key, the
    // failing voice included.
    EXPECT_EQ(3u, Records().GetPrintRecords()[""].size()) << "a voice that fails to load still marks the page";
    EXPECT_EQ("se.wav", Records().GetSeRecords()["voice"].GetParameter("file")) << "the looping voice survives a load";
    // [/voice] stopped the looping voice, yet its SE record stays for a load.
    EXPECT_EQ(0, Se().GetPlayState(SeChannel("voice")));

    CScriptBlock voice;
    voice.SetName("voice");
    voice.SetParameter("id", "again");
    voice.SetParameter("file", "se.wav");
    // Dispatching with true, the replay case, plays nothing and adds no print record.
    core.DispatchTag(voice, true);
    EXPECT_EQ(0u, core.GetSoundTags().GetSeChannelNames().count("again")) << "a replayed voice plays nothing";
    EXPECT_EQ(3u, Records().GetPrintRecords()[""].size());
}

} // namespace
} // namespace velisto::test
