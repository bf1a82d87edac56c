// Which addresses a judge pinned in the roster may log in from.
#include "judge_access.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace benchpad::server {
namespace {

struct Access {
    std::string address;
    std::vector<std::string> allowed;
    bool expected;
};

class AddressAllowed : public ::testing::TestWithParam<Access> {};

TEST_P(AddressAllowed, MatchesAddressesAndBlocks) {
    const auto& [address, allowed, expected] = GetParam();
    EXPECT_EQ(address_allowed(asio::ip::make_address(address), allowed), expected)
        << address << " against " << ::testing::PrintToString(allowed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressAllowed,
    ::testing::Values(
        Access{"192.168.1.23", {}, true}, // not pinned
        Access{"192.168.1.23", {"192.168.1.23"}, true},
        Access{"192.168.1.24", {"192.168.1.23"}, false},
        Access{"192.168.1.200", {"192.168.1.0/24"}, true},
        Access{"192.168.2.1", {"192.168.1.0/24"}, false},
        Access{"192.168.1.129", {"192.168.1.128/25"}, true},
        Access{"192.168.1.127", {"192.168.1.128/25"}, false},
        Access{"10.9.8.7", {"0.0.0.0/0"}, true},
        Access{"10.0.0.5", {"192.168.1.23", "10.0.0.0/8"}, true},
        Access{"fd00::5", {"fd00::/64"}, true}, Access{"fd00:0:0:1::5", {"fd00::/64"}, false},
        Access{"fd00::1:5", {"fd00::/112"}, false}, Access{"::1", {"::1"}, true},
        // One family never matches the other, not even the loopbacks.
        Access{"127.0.0.1", {"::1"}, false}, Access{"::1", {"127.0.0.1", "0.0.0.0/0"}, false},
        Access{"127.0.0.1", {"::ffff:127.0.0.1"}, false},
        // An entry that does not parse lets nobody in.
        Access{"127.0.0.1", {"127.0.0.1/33"}, false}, Access{"127.0.0.1", {"localhost"}, false}));

} // namespace
} // namespace benchpad::server
