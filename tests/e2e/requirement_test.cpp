// A test whose tool or font is missing: skipped outside CI, failed in CI, and in both cases naming what.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/requirement.h"
#include "support/test_env.h"

namespace velisto::test {
namespace {

void NeedsAMissingTool() { VELISTO_REQUIRE(false, "the frobnicator"); }
void NeedsAPresentTool() { VELISTO_REQUIRE(true, "the frobnicator"); }

TEST(RequirementTest, AMissingToolFailsInCiAndSkipsElsewhere)
{
    const struct {
        std::optional<std::string> ci;
        void (*test)();
        int results;
        testing::TestPartResult::Type type;
    } cases[] = {
        {"true", NeedsAMissingTool, 1, testing::TestPartResult::kFatalFailure},
        {"1", NeedsAMissingTool, 1, testing::TestPartResult::kFatalFailure},
        {std::nullopt, NeedsAMissingTool, 1, testing::TestPartResult::kSkip},
        // An empty CI is how a shell unsets it for one command.
        {"", NeedsAMissingTool, 1, testing::TestPartResult::kSkip},
        {"true", NeedsAPresentTool, 0, testing::TestPartResult::kSuccess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ci.value_or("(unset)"));
        CScopedEnv ci("CI", c.ci);
        testing::TestPartResultArray results;
        {
            testing::ScopedFakeTestPartResultReporter reporter(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            c.test();
        }
        ASSERT_EQ(c.results, results.size());
        if (c.results == 0) continue;
        EXPECT_EQ(c.type, results.GetTestPartResult(0).type());
        EXPECT_NE(std::string::npos, std::string(results.GetTestPartResult(0).message()).find("the frobnicator"));
    }
}

} // namespace
} // namespace velisto::test
