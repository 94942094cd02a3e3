// Which addresses count as public, the rule a redirect from outside is held to.
#include "platform/tcp_socket.h"

#include <gtest/gtest.h>

#include <utility>

namespace velisto {
namespace {

// Loopback, private, link-local, shared, unspecified and multicast ranges are not public.
TEST(AddressScopeTest, LocalAndPrivateRangesAreNotPublic)
{
    const std::pair<const char*, bool> rows[] = {
        {"8.8.8.8", true},
        {"127.0.0.1", false},
        {"10.1.2.3", false},
        {"172.16.0.1", false},
        {"172.32.0.1", true},
        {"192.168.1.1", false},
        {"169.254.169.254", false},
        {"100.64.0.1", false},
        {"0.0.0.0", false},
        {"224.0.0.1", false},
        {"2001:db8::1", true},
        {"::1", false},
        {"::", false},
        {"fe80::1", false},
        {"fd00::1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:8.8.8.8", true},
        {"64:ff9b::a00:1", false},
        {"64:ff9b::808:808", true},
        {"not an address", false},
    };
    for (const auto& [address, isPublic] : rows) EXPECT_EQ(isPublic, platform::IsPublicAddress(address)) << address;
}

} // namespace
} // namespace velisto
