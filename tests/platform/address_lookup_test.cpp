// Host look-ups on their own thread: a name resolves beside the caller and the socket connects to the
// address found; a look-up dropped while its thread runs leaves the thread to finish alone.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/tcp_socket.h"
#include "support/patience.h"

namespace velisto::platform {
namespace {

CAddressLookup::STATUS WaitForLookUp(CAddressLookup& lookup, int* error)
{
    CAddressLookup::STATUS status = CAddressLookup::LOOKUP_PENDING;
    for (test::CPatience patience; patience.Lasts() && (status = lookup.Poll(error)) == CAddressLookup::LOOKUP_PENDING;)
        std::this_thread::yield();
    return status;
}

TEST(AddressLookupTest, ANameResolvesOnItsThreadAndTheSocketConnectsToIt)
{
    CTcpListener listener;
    int error = 0;
    ASSERT_FALSE(listener.Listen(0, &error)) << error;
    // "localhost" is a name, not an address literal: it goes to the look-up thread.
    CAddressLookup lookup("localhost", listener.GetPort());
    ASSERT_EQ(CAddressLookup::LOOKUP_DONE, WaitForLookUp(lookup, &error)) << error;
    CTcpSocket client;
    ASSERT_FALSE(client.Create(lookup, &error)) << error;
    bool inProgress = false;
    ASSERT_FALSE(client.Connect(lookup, &inProgress, &error)) << error;
    CTcpSocket server;
    std::string peer;
    CTcpListener::ACCEPT accepted = CTcpListener::ACCEPT_NONE;
    for (test::CPatience patience;
         patience.Lasts() && (accepted = listener.Accept(server, &peer, &error)) == CTcpListener::ACCEPT_NONE;)
        std::this_thread::yield();
    EXPECT_EQ(CTcpListener::ACCEPT_DONE, accepted) << error;
}

TEST(AddressLookupTest, LookUpsDroppedWhileTheirThreadsRunLeaveNothingBehind)
{
    // Each thread writes its result into a state the dropped look-up shares with it; the last of the
    // two to let go frees it.
    for (int i = 0; i < 8; ++i) {
        auto lookup = std::make_unique<CAddressLookup>("localhost", static_cast<std::uint16_t>(1000 + i));
        if (i % 2) {
            int error = 0;
            lookup->Poll(&error);
        }
        lookup.reset();
    }
    // A last one waited for shows the resolver still answers after the others.
    CAddressLookup last("localhost", 80);
    int error = 0;
    EXPECT_EQ(CAddressLookup::LOOKUP_DONE, WaitForLookUp(last, &error)) << error;
}

} // namespace
} // namespace velisto::platform
