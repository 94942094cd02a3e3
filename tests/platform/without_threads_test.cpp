// A name look-up where the system lets it start no thread: it fails at once with its reason, as a failed
// look-up does, and a literal address still needs none.
#include <gtest/gtest.h>
#include <netdb.h>

#include "platform/tcp_socket.h"
#include "support/without_threads.h"

namespace velisto::platform {
namespace {

TEST(PlatformWithoutThreadsTest, ANameLookUpFailsAtOnceAndALiteralIsFound)
{
    EXPECT_EQ(0, test::RunWithoutThreads([] {
                  int error = 0;
                  CAddressLookup name("localhost", 80);
                  if (name.Poll(&error) != CAddressLookup::LOOKUP_FAILED) return 1;
                  if (error != EAI_MEMORY) return 2;
                  CAddressLookup literal("127.0.0.1", 80);
                  return literal.Poll(&error) == CAddressLookup::LOOKUP_DONE ? 0 : 3;
              }));
}

} // namespace
} // namespace velisto::platform
