// Where the system lets them start no thread: a name look-up fails at once with its reason, as a failed
// look-up does, and a literal address still needs none; an atomic write flushes everything at its commit.
#include <gtest/gtest.h>
#include <netdb.h>

#include <string>

#include "platform/atomic_file.h"
#include "platform/tcp_socket.h"
#include "support/test_env.h"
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

TEST(PlatformWithoutThreadsTest, ALargeAtomicWriteCommitsWhole)
{
    EXPECT_EQ(0, test::RunWithoutThreads([] {
                  // Made by the child, which may run as another user.
                  const test::CTempDir dir;
                  const std::string path = dir / "dl.bin";
                  const std::string piece(2u << 20, 'p');
                  std::string error;
                  CAtomicFileWriter writer;
                  if (writer.Begin(path, error)) return 1;
                  // Past the step where a flush would start on a thread.
                  for (int i = 0; i < 3; ++i)
                      if (writer.Append(piece.data(), piece.size(), error)) return 2;
                  if (writer.Commit(error)) return 3;
                  return test::ReadFileBytes(path) == piece + piece + piece ? 0 : 4;
              }));
}

} // namespace
} // namespace velisto::platform
