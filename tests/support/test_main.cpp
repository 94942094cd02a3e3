// The main of every test program: each test starts from the process defaults, whatever ran before it.
#include <gtest/gtest.h>

#include "platform/process_state.h"

namespace {

class CProcessReset : public ::testing::EmptyTestEventListener {
    // Before the fixture is made, so a shuffled order cannot carry one test's settings into the next.
    void OnTestStart(const ::testing::TestInfo&) override { velisto::platform::ResetProcessState(); }
    // As the engine's own shutdown does, before static objects go in no particular order.
    void OnTestProgramEnd(const ::testing::UnitTest&) override { velisto::platform::ResetProcessState(); }
};

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new CProcessReset);
    return RUN_ALL_TESTS();
}
