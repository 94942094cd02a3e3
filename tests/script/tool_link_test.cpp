// Debug mode 2 through the interpreter: each frame's log goes to a tool the test plays, one message per
// answer, without holding the frames up; a refused tool is reported.
#include "script/interpreter_fixture.h"

#include <sys/stat.h>

#include "support/fake_tool.h"

namespace velisto::test {
namespace {

class ToolLinkTest : public InterpreterTest {
protected:
    // Every message the tool has been sent so far, answering each.
    std::vector<std::string> ToolLinkDrain(CFakeTool& tool)
    {
        std::vector<std::string> messages;
        std::string message;
        while (tool.TakeMessage(&message)) {
            messages.push_back(message);
            tool.Answer("ok");
            Frame();
        }
        return messages;
    }
};

TEST_F(ToolLinkTest, EachFramesLogGoesToTheToolInOrderAndTheGameNeverWaitsForIt)
{
    CFakeTool tool;
    ASSERT_TRUE(tool.IsReady());
    CScopedEnv name("VELISTO_TOOL_LINK", tool.Base());
    CVelisto& core = Boot("[debug mode=2]\n[debugprint data=one]\n[wait time=50]\n[debugprint data=two]\n"
                          "[wait time=50]\n[debugprint data=three]\n[stop]\n");
    Frame();
    Frame();
    std::string first;
    ASSERT_TRUE(tool.TakeMessage(&first));
    ASSERT_FALSE(first.empty());
    EXPECT_EQ('\0', first.back()) << "a text goes with its 0 byte";
    EXPECT_NE(std::string::npos, first.find("main.iet(2): one\n")) << first;

    // The tool does not answer: the script still runs to its end.
    for (int i = 0; i < 12; ++i) Frame();
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus());
    std::string message;
    EXPECT_FALSE(tool.TakeMessage(&message)) << "only one message is out before its answer";

    tool.Answer("ok");
    Frame();
    std::string all = first;
    for (const std::string& next : ToolLinkDrain(tool)) all += next;
    const std::size_t one = all.find("main.iet(2): one\n");
    const std::size_t two = all.find("main.iet(4): two\n");
    const std::size_t three = all.find("main.iet(6): three\n");
    ASSERT_NE(std::string::npos, three) << all;
    EXPECT_LT(one, two);
    EXPECT_LT(two, three);
    EXPECT_EQ(1, Count(all, "main.iet(4): two\n")) << "each line goes once";

    // A frame without new log text sends nothing; the end of the game sends "EXIT".
    Frame();
    EXPECT_FALSE(tool.TakeMessage(&message)) << message;
    m_core.reset();
    ASSERT_TRUE(tool.TakeMessage(&message));
    EXPECT_EQ(std::string("EXIT", 5), message);
}

TEST_F(ToolLinkTest, ARefusedToolIsReportedAndTheGameGoesOn)
{
    CFakeTool tool;
    ASSERT_TRUE(tool.IsReady());
    ASSERT_EQ(0, chmod(tool.MapFile().c_str(), 0644));
    CScopedEnv name("VELISTO_TOOL_LINK", tool.Base());
    CVelisto& core = Boot("[debug mode=2]\n[debugprint data=after]\n[stop]\n");
    testing::internal::CaptureStderr();
    Frame();
    const std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, shown.find("refuses the tool's objects: /" + tool.Base() + "_map has mode 0644"))
        << shown;
    EXPECT_TRUE(Logged("refuses the tool's objects")) << Log();
    EXPECT_TRUE(Logged("main.iet(2): after\n")) << Log();
    EXPECT_EQ(CVelisto::STATUS_STOPPED, core.GetStatus());
    Frame();
    std::string message;
    EXPECT_FALSE(tool.TakeMessage(&message)) << message;
}

} // namespace
} // namespace velisto::test
