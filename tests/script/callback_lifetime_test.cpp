// Callbacks an interpreter hands out (tween and sound ends, layer events) that run after it is destroyed:
// they reach nothing (the address sanitizer reports a use after free if one does).
#include <gtest/gtest.h>

#include "audio/sound_fixtures.h"
#include "framework/tween.h"
#include "script/interpreter_fixture.h"
#include "tags/sound_tags.h"

namespace velisto::test {
namespace {

class CallbackLifetimeTest : public InterpreterTest {
protected:
    void SetUp() override
    {
        InterpreterTest::SetUp();
        MakeTone(m_dir / "se.wav", "pcm_s16le", 22050, 1, 0.2);
    }

    // Renders and streams as a channel set would: the channel released the player when it went, so it
    // never ends. A holder may still run the end callback the player keeps.
    void AdvanceAndRunItsEnd(ISoundPlayer& player)
    {
        std::vector<std::int16_t> audio(2 * 4410);
        for (int step = 0; step < 20; ++step) {
            m_mixer->Render(audio.data(), 4410);
            EXPECT_FALSE(player.Stream());
        }
        ASSERT_TRUE(player.GetOnFinish()) << "the interpreter armed it";
        player.GetOnFinish()();
    }
};

TEST_F(CallbackLifetimeTest, CallbacksOutlivingTheirInterpreterDoNothing)
{
    struct Case {
        const char* name;
        const char* script;
    };
    // Each script leaves a tween running and a sound playing with their end callbacks armed.
    const Case cases[] = {
        {"tween end event", "[lytween id=a param=left from=0 to=100 time=1000 label=end]"},
        {"tween end wait", "[lytween id=a param=left from=0 to=100 time=1000 sync=1]"},
        {"tween end deletes", "[lytween id=a param=left from=0 to=100 time=1000 delete=1]"},
        {"transition end", "[trans type=1 time=1000 input=0]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Boot("[lyc id=a width=4 height=4 color=FF0000]\n[seplay id=v file=se.wav]\n"
             "[setonsoundfinish id=v label=end]\n[setonclick id=a label=end]\n" +
             std::string(c.script) + "\n[stop]\n*end\n[var name=ended data=1]\n[stop]\n");
        Frame();
        ASSERT_TRUE(Var("ended").empty());
        // Kept by someone else (a channel's player, a layer), as a script binding may keep them.
        auto player =
            m_core->GetSoundTags().GetSePlayers().FindChannel(m_core->GetSoundTags().GetSeChannelNames().at("v"));
        ASSERT_TRUE(player);
        auto layer = m_core->GetStage().FindByPath("a");
        ASSERT_TRUE(layer);
        ASSERT_TRUE(layer->GetEventHandler(0));

        m_core.reset();
        TickTweens(m_clock.Now() + 5000);
        AdvanceAndRunItsEnd(*player);
        RaiseLayerEvent(*layer, 0);
    }
}

} // namespace
} // namespace velisto::test
