// What the organiser is told about where judges connect, from given interface lists.
#include "judge_addresses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace benchpad::server {
namespace {

// The interface is up unless told otherwise. asio::ip::make_address throws on text that is not an
// address, so a mistyped table entry fails loudly.
NetworkInterface iface(std::string name, const char* address, bool up = true) {
    return {std::move(name), asio::ip::make_address(address), up};
}

// A laptop at a venue: loopback, wired and wireless, a VPN that is down, IPv6 of every kind.
const std::vector<NetworkInterface> kVenueLaptop = {
    iface("lo", "127.0.0.1"),
    iface("eth0", "192.168.1.10"),
    iface("wlan0", "10.20.0.7"),
    iface("tun0", "172.16.5.1", false),
    iface("lo", "::1"),
    iface("eth0", "fe80::1234:56ff:fe78:9abc"),
    iface("eth0", "fd00::10"),
    iface("eth0:1", "192.168.1.10"), // an alias of an address already listed
};

// The name becomes the test's name. Lines is the whole expected output, in order, so a line that
// is extra, missing or moved fails the case.
struct Listing {
    const char* name;
    std::string listen_host;
    std::uint16_t port;
    std::vector<NetworkInterface> interfaces;
    std::vector<std::string> lines;
};

class JudgeAddressLines : public ::testing::TestWithParam<Listing> {};

// The entire vector is compared, which checks order and de-duplication as well as content.
TEST_P(JudgeAddressLines, ListWhatJudgesCanDial) {
    const Listing& c = GetParam();
    EXPECT_EQ(judge_address_lines(c.listen_host, c.port, c.interfaces), c.lines);
}

// On kVenueLaptop, the IPv4 wildcard lists only up, non-loopback IPv4 addresses, once each. The
// tunnel that is down, the loopbacks and the eth0:1 alias's repeat of eth0's address are all
// dropped. The IPv6 wildcard adds the unique-local IPv6 address in brackets but not the link-local
// one. IPv4 is listed before IPv6 even when given after it. Port 9000 is left out of commands and
// any other port is appended. A loopback listen host gets a warning, and that warning's suggested
// --listen always names the port.
INSTANTIATE_TEST_SUITE_P(
    Table, JudgeAddressLines,
    ::testing::Values(
        Listing{"ipv4_wildcard",
                "0.0.0.0",
                9000,
                kVenueLaptop,
                {"judges' terminals connect to one of these addresses:",
                 "  192.168.1.10 (eth0): benchpad --server 192.168.1.10",
                 "  10.20.0.7 (wlan0): benchpad --server 10.20.0.7"}},
        Listing{"ipv6_wildcard_lists_both_families",
                "::",
                9000,
                kVenueLaptop,
                {"judges' terminals connect to one of these addresses:",
                 "  192.168.1.10 (eth0): benchpad --server 192.168.1.10",
                 "  10.20.0.7 (wlan0): benchpad --server 10.20.0.7",
                 "  fd00::10 (eth0): benchpad --server [fd00::10]"}},
        Listing{"other_port_is_named",
                "::",
                9100,
                {iface("eth0", "fd00::10"), iface("eth0", "192.168.1.10")},
                {"judges' terminals connect to one of these addresses:",
                 "  192.168.1.10 (eth0): benchpad --server 192.168.1.10:9100",
                 "  fd00::10 (eth0): benchpad --server [fd00::10]:9100"}},
        Listing{"wildcard_without_a_network",
                "0.0.0.0",
                9000,
                {iface("lo", "127.0.0.1"), iface("eth0", "192.168.1.10", false),
                 iface("eth0", "fe80::1")},
                {"no network interface is up with an address other machines can dial: only "
                 "terminals on this machine can connect (benchpad --server 127.0.0.1)"}},
        Listing{"loopback",
                "127.0.0.1",
                40123,
                kVenueLaptop,
                {"listening on loopback only: judges' terminals on other machines cannot "
                 "connect (--listen 0.0.0.0:40123 serves the venue's network)",
                 "a terminal on this machine connects with: benchpad --server 127.0.0.1:40123"}},
        Listing{"ipv6_loopback",
                "::1",
                9000,
                kVenueLaptop,
                {"listening on loopback only: judges' terminals on other machines cannot "
                 "connect (--listen 0.0.0.0:9000 serves the venue's network)",
                 "a terminal on this machine connects with: benchpad --server [::1]"}},
        Listing{"one_address",
                "192.168.1.10",
                9000,
                kVenueLaptop,
                {"judges' terminals connect with: benchpad --server 192.168.1.10"}}),
    [](const ::testing::TestParamInfo<Listing>& info) { return std::string(info.param.name); });

// The machine's own list is read, not dialled: loopback is always there, and every address it
// reports would be accepted by the terminal's --server.
TEST(LocalInterfaces, IncludeLoopbackWhichJudgesAreNeverToldToDial) {
    // These are the real interfaces of the machine running the test, so only properties that hold
    // on any host are checked.
    const std::vector<NetworkInterface> interfaces = local_interfaces();
    EXPECT_TRUE(std::any_of(interfaces.begin(), interfaces.end(), [](const NetworkInterface& i) {
        return i.up && i.address == asio::ip::make_address("127.0.0.1");
    }));
    // The first line is a heading or a warning, not a command, so the check below starts at index
    // 1.
    const std::vector<std::string> lines = judge_address_lines("0.0.0.0", 9000, interfaces);
    ASSERT_FALSE(lines.empty());
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find("benchpad --server "), std::string::npos) << lines[i];
        // An up loopback is present, but it is never offered as an address to dial while another
        // address is listed.
        EXPECT_EQ(lines[i].find("127.0.0.1"), std::string::npos) << lines[i];
    }
}

} // namespace
} // namespace benchpad::server
