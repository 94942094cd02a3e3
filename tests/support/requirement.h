// What a test needs from the machine: a tool or font missing skips the test outside CI and fails it in CI.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace velisto::test {

// CI runs set CI (to any value but empty); scripts/setup.sh installs every tool and font there.
inline bool InCi()
{
    const char* ci = std::getenv("CI");
    return ci && *ci;
}

} // namespace velisto::test

// Ends the test when `present` is false: a skip naming what is missing, or in CI a failure, since a
// check that silently passes where its tool is missing proves nothing. Usable wherever GTEST_SKIP is.
#define VELISTO_REQUIRE(present, missing)                                                                              \
    if (present) {                                                                                                     \
    } else if (::velisto::test::InCi())                                                                                \
        GTEST_FAIL() << "missing in CI: " << missing;                                                                  \
    else                                                                                                               \
        GTEST_SKIP() << "skipped, missing: " << missing
