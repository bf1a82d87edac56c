// Who gets in: judges pinned to addresses, numbers held by connections, and room for logins.
#include "server.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>

#include <cstdlib>
#include <fstream>
#include <thread>

namespace benchpad::server {
namespace {

using namespace testing;
using benchpad::testing::LoopbackConnection;

struct Pinned {
    std::string name;
    std::string from; // the roster's from= options for judge 5
    bool admitted;    // when logging in from 127.0.0.1
};

class PinnedLogin : public ::testing::TestWithParam<Pinned> {};

TEST_P(PinnedLogin, OnlyFromTheRostersAddresses) {
    const auto& [name, from, admitted] = GetParam();
    RunningServer server("judge 5 评委5 " + from +
                         "\njudge 6 评委6\ncategory 10 T\ncontestant G\n");
    auto judge = server.connect();
    judge->send_line("@User:5");
    if (admitted) {
        EXPECT_EQ(judge->read_line(), "&评委5");
        EXPECT_TRUE(server.output().wait_for("judge 5 评委5 logged in from 127.0.0.1:"));
        return;
    }
    EXPECT_TRUE(judge->closed_by_server());
    const auto report = server.output().wait_for("refused login from 127.0.0.1:");
    ASSERT_TRUE(report) << server.output().all();
    EXPECT_NE(report->find("judge 5 评委5 may log in only from "), std::string::npos) << *report;
    EXPECT_NE(report->find(", not from 127.0.0.1"), std::string::npos) << *report;
    EXPECT_EQ(server.server().judges_connected(), 0);
    // A judge without from= is known by the number alone.
    server.judge(6);
}

INSTANTIATE_TEST_SUITE_P(Addresses, PinnedLogin,
                         ::testing::Values(Pinned{"ThatAddress", "from=127.0.0.1", true},
                                           Pinned{"AnotherAddress", "from=127.0.0.2", false},
                                           Pinned{"ItsBlock", "from=127.0.0.0/8", true},
                                           Pinned{"AnotherBlock", "from=10.0.0.0/8", false},
                                           Pinned{"IPv6LoopbackOnly", "from=::1", false},
                                           Pinned{"OneOfSeveral",
                                                  "from=::1 from=10.1.1.1 from=127.0.0.1", true},
                                           Pinned{"NotPinned", "", true}),
                         [](const auto& info) { return info.param.name; });

TEST(JudgeLogin, AHeldNumberSaysSinceWhenAndHowToFreeIt) {
    RunningServer server("judge 5 评委5\ncategory 10 T\ncontestant G\n");
    auto first = server.judge(5);
    auto second = server.connect();
    second->send_line("@User:5");
    EXPECT_TRUE(second->closed_by_server());
    const auto report = server.output().wait_for("refused login from 127.0.0.1:");
    ASSERT_TRUE(report);
    EXPECT_THAT(*report, ::testing::MatchesRegex(
                             ".*judge 5 评委5 is already connected from 127\\.0\\.0\\.1:[0-9]+ "
                             "since [0-9][0-9]:[0-9][0-9]:[0-9][0-9]; if that terminal is gone, "
                             "\"drop 5\" frees the number"));
    ASSERT_TRUE(server.command("drop 5", "dropped judge 5"));
    server.judge(5);
}

// Opens count connections from from_address that never log in.
std::vector<LoopbackConnection> flood(const char* from_address, std::uint16_t port, int count) {
    std::vector<LoopbackConnection> connections;
    for (int i = 0; i < count; ++i) {
        connections.push_back(dial_from(from_address, "127.0.0.1", port));
        EXPECT_TRUE(connections.back().isOpen()) << "cannot connect from " << from_address;
    }
    return connections;
}

// Waits until at least `at_least` of the connections have been closed by the server.
bool closed_at_least(std::vector<LoopbackConnection>& connections, std::size_t at_least) {
    std::vector<bool> closed(connections.size(), false);
    std::size_t count = 0;
    return eventually([&] {
        for (std::size_t i = 0; i < connections.size(); ++i) {
            if (!closed[i] && connections[i].closedByPeer(std::chrono::milliseconds(2))) {
                closed[i] = true;
                ++count;
            }
        }
        return count >= at_least;
    });
}

constexpr int kFlood = 200;

TEST(JudgeLogin, AFloodFromOneAddressClosesItsOwnConnectionsNotAnothers) {
    if (!allow_open_files(4 * kFlood)) GTEST_SKIP() << "too few open files allowed";
    RunningServer server("judge 5 评委5\njudge 6 评委6\ncategory 10 T\ncontestant G\n");
    // A judge's terminal that has connected and is about to log in.
    auto waiting = dial_from("127.0.0.1", "127.0.0.1", server.server().port());
    ASSERT_TRUE(waiting.isOpen());
    auto stray = flood("127.0.0.2", server.server().port(), kFlood);
    // Once the server has taken the whole flood, it has closed all but what fits.
    const auto places = ServerOptions{}.max_waiting_logins;
    ASSERT_TRUE(closed_at_least(stray, kFlood - (places - 1))) << server.output().all();
    ASSERT_TRUE(waiting.sendLine("@User:5"));
    EXPECT_EQ(waiting.readLine(), "&评委5");

    // And a judge who comes after the flood gets in too.
    auto after = server.judge(6);
    ASSERT_TRUE(server.command("prompt T G", "prompted 2 connected judges"));
    EXPECT_EQ(waiting.readLine(), "0,T,10,G,");
    EXPECT_EQ(after->read_line(), "0,T,10,G,");
}

// A network namespace with a veth pair to this one: a second machine on a cable that the test
// can cut. Needs root and the ip tool; ready() is false otherwise.
class NamespacePeer {
  public:
    NamespacePeer() {
        if (geteuid() != 0 || std::system("command -v ip >/dev/null 2>&1") != 0) return;
        const auto id = std::to_string(getpid() % 100000);
        // Per process, so test programs of other checkouts running at once do not collide.
        const auto subnet = "10.213." + std::to_string(getpid() % 250) + ".";
        m_host = subnet + "1";
        m_peer = subnet + "2";
        m_namespace = "bp-judge-" + id;
        m_host_link = "bpj" + id + "h";
        m_peer_link = "bpj" + id + "p";
        const std::string ns = "ip netns exec " + m_namespace + " ";
        m_ready = run("ip netns add " + m_namespace) &&
                  run("ip link add " + m_host_link + " type veth peer name " + m_peer_link) &&
                  run("ip link set " + m_peer_link + " netns " + m_namespace) &&
                  run("ip addr add " + m_host + "/30 dev " + m_host_link) &&
                  run("ip link set " + m_host_link + " up") &&
                  run(ns + "ip addr add " + m_peer + "/30 dev " + m_peer_link) &&
                  run(ns + "ip link set " + m_peer_link + " up") && run(ns + "ip link set lo up");
    }
    ~NamespacePeer() {
        if (m_namespace.empty()) return;
        run("ip netns del " + m_namespace);
        run("ip link del " + m_host_link);
    }

    bool ready() const { return m_ready; }

    // Connects from inside the namespace to this side's address; the socket stays in the
    // namespace it was made in, whichever thread uses it later.
    LoopbackConnection dial(std::uint16_t port) {
        int fd = -1;
        std::thread inside([&] {
            const int ns = ::open(("/var/run/netns/" + m_namespace).c_str(), O_RDONLY);
            if (ns < 0 || setns(ns, CLONE_NEWNET) != 0) {
                if (ns >= 0) ::close(ns);
                return;
            }
            ::close(ns);
            fd = dial_socket(m_peer.c_str(), m_host.c_str(), port);
        });
        inside.join();
        return LoopbackConnection(fd);
    }

    // The peer's end goes down: nothing it is sent is acknowledged any more.
    bool cut() {
        return run("ip netns exec " + m_namespace + " ip link set " + m_peer_link + " down");
    }

    // The peer's address, as the server sees it.
    const std::string& address() const { return m_peer; }

  private:
    static bool run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

    std::string m_namespace;
    std::string m_host_link;
    std::string m_peer_link;
    std::string m_host;
    std::string m_peer;
    bool m_ready = false;
};

TEST(JudgeLogin, AJudgeWhoseTerminalDiesWhileBeingSentAPromptIsFreeSoon) {
    NamespacePeer peer;
    if (!peer.ready()) GTEST_SKIP() << "needs root and the ip tool to make a network namespace";
    RunningServer server("judge 5 评委5\ncategory 10 T\ncontestant G\n", 10s,
                         [](ServerOptions& options) {
                             // Both the namespace's cable and loopback lead here.
                             options.address = "0.0.0.0";
                             options.judge_send_timeout = 2s;
                         });
    auto laptop = peer.dial(server.server().port());
    ASSERT_TRUE(laptop.isOpen());
    ASSERT_TRUE(laptop.sendLine("@User:5"));
    ASSERT_EQ(laptop.readLine(), "&评委5");
    ASSERT_TRUE(server.output().wait_for("logged in from " + peer.address()));

    ASSERT_TRUE(peer.cut());
    ASSERT_TRUE(server.command("prompt T G", "prompted 1 connected judges"));
    // Keep-alive alone would wait out the retransmissions of the prompt: a quarter of an hour.
    ASSERT_TRUE(eventually([&] { return server.server().judges_connected() == 0; }))
        << server.output().all();
    EXPECT_TRUE(server.output().wait_for("judge 5 评委5 (" + peer.address() + ":"));
    auto spare = server.judge(5);
    EXPECT_EQ(spare->read_line(), "0,T,10,G,");
}

} // namespace
} // namespace benchpad::server
