// How many wrong link keys an address may give before it waits, and what the console hears.
#include "wrong_key_throttle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace benchpad::server {
namespace {

using namespace std::chrono_literals;
using Clock = WrongKeyThrottle::Clock;

// Each test gets a fresh throttle whose console lines land in said, and one fixed start time, so
// every try is timed by the point passed in, never by the clock moving during the test.
struct Throttled : ::testing::Test {
    boost::asio::io_context io;
    std::vector<std::string> said;
    WrongKeyThrottle throttle{io, [this](const std::string& text) { said.push_back(text); }};
    Clock::time_point start = Clock::now();
};

// Five counted tries at one instant leave the sixth waiting one second; a second later exactly one
// try is free again, and ten seconds on the wait is gone.
TEST_F(Throttled, AGuesserGetsFiveTriesThenOneASecondWhileOthersAreUntouched) {
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(throttle.wait_for("10.0.0.9", start), 0s) << "try " << i + 1;
        throttle.count("10.0.0.9", start);
    }
    EXPECT_EQ(throttle.wait_for("10.0.0.9", start), 1s);
    EXPECT_EQ(throttle.wait_for("10.0.0.7", start), 0s) << "another address is not held back";
    EXPECT_EQ(throttle.wait_for("10.0.0.9", start + 1s), 0s) << "one try back after a second";
    throttle.count("10.0.0.9", start + 1s);
    EXPECT_EQ(throttle.wait_for("10.0.0.9", start + 1s), 1s);
    EXPECT_EQ(throttle.wait_for("10.0.0.9", start + 10s), 0s);
}

// The first wrong key is reported at once with the address and its count; fifty more from two
// addresses in the same instant add no line.
TEST_F(Throttled, TheConsoleHearsOfTheFirstAtOnceAndOfTheRestOnceAMinute) {
    throttle.count("10.0.0.9", start);
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "1 page gave a wrong or revoked link key, from 10.0.0.9 (1)");
    for (int i = 0; i < 50; ++i)
        throttle.count(i % 2 ? "10.0.0.9" : "10.0.0.8", start);
    EXPECT_EQ(said.size(), 1u) << "a flood of wrong keys is one line a minute, not fifty";
}

} // namespace
} // namespace benchpad::server
