// Transitions still running when their interpreter is destroyed or the game restarts: the shared tween
// registry ends them later, and their end must reach neither the gone interpreter nor the new game.
#include <gtest/gtest.h>

#include "script/interpreter_fixture.h"
#include "support/golden_image.h"

namespace velisto::test {
namespace {

using TransitionLifetimeTest = InterpreterTest;

TEST_F(TransitionLifetimeTest, ATransitionOutlivingItsInterpreterEndsWithoutReachingIt)
{
    struct Case {
        const char* name;
        const char* trans;
    };
    const Case cases[] = {
        {"fade", "[trans type=1 time=1000]"},
        {"rule", "[trans type=2 time=1000 rule=rule.png]"},
        {"fade without input", "[trans type=1 time=1000 input=0]"},
    };
    test::WritePngImage(m_dir / "rule.png", 16, 16, ISurface::PIXEL_BITS_A8,
                        [](int x, int y) { return (x * 16 + y) & 0xFF; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Boot(std::string("[lyc id=a width=4 height=4 color=FF0000]\n") + c.trans + "\n[stop]\n");
        Frame();
        ASSERT_NE(CStage::TRANSITION_NONE, m_core->GetStage().GetTransitionState());
        // The next interpreter's frames end the old tween; its end must not touch the interpreter
        // that is gone (the address sanitizer reports the use after free).
        Boot("[var name=t.after data=1]\n[stop]\n");
        Frame(2000);
        Frame();
        EXPECT_EQ(CVelisto::STATUS_STOPPED, m_core->GetStatus());
        EXPECT_EQ("1", Var("t.after"));
        EXPECT_EQ(CStage::TRANSITION_NONE, m_core->GetStage().GetTransitionState());
    }
}

TEST_F(TransitionLifetimeTest, ARestartEndsTheRunningTransitionWithoutEndingTheNextOne)
{
    CVelisto& core = Boot("[stop]\n");
    Frame();
    const auto dispatch = [&core](const char* tag, const char* time = nullptr) {
        CScriptBlock block(tag);
        if (std::string(tag) == "lyc") {
            block.SetParameter("id", "a");
            block.SetParameter("width", "4");
            block.SetParameter("height", "4");
            block.SetParameter("color", "FF0000");
        } else if (time) {
            block.SetParameter("type", "1");
            block.SetParameter("time", time);
        }
        core.DispatchTag(block, false);
    };
    dispatch("lyc");
    dispatch("trans", "1000");
    Frame();
    dispatch("reset");
    EXPECT_EQ(CStage::TRANSITION_NONE, core.GetStage().GetTransitionState()) << "the restart ends it";
    Frame();
    dispatch("lyc");
    dispatch("trans", "3000");
    Frame();
    Frame(1500);
    EXPECT_EQ(CStage::TRANSITION_FADE, core.GetStage().GetTransitionState())
        << "the old tween's end is not the new one's";
    Frame(2000);
    Frame();
    EXPECT_EQ(CStage::TRANSITION_NONE, core.GetStage().GetTransitionState());
}

} // namespace
} // namespace velisto::test
