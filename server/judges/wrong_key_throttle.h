// Wrong link keys, a judge's or the organiser's, counted per address: a guesser gets a few tries,
// then one a second, and the console hears of them without drowning in them.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace benchpad::server {

// Lives on the network thread.
class WrongKeyThrottle {
  public:
    using Clock = std::chrono::steady_clock;
    using Say = std::function<void(const std::string&)>;

    // A guesser's allowance: this many tries at once, refilled at this rate.
    static constexpr double kTriesAtOnce = 5;
    static constexpr double kTriesPerSecond = 1;

    WrongKeyThrottle(boost::asio::io_context& io, Say say);

    // Counts a wrong key against address. The first is told at once (a judge with a mistyped
    // link is waiting); the rest once a minute, so a guesser cannot flood the console.
    void count(const std::string& address, Clock::time_point now = Clock::now());
    // How long address must wait before its next try, or zero.
    std::chrono::seconds wait_for(const std::string& address, Clock::time_point now = Clock::now());
    void close() { m_report_timer.cancel(); }

  private:
    void report(Clock::time_point now);

    struct Tries {
        double tokens = kTriesAtOnce;
        Clock::time_point updated{};
        std::uint64_t unreported = 0;
    };
    // Only addresses that gave a wrong key are remembered, so right keys cost no memory.
    std::map<std::string, Tries> m_tries;
    Say m_say;
    boost::asio::steady_timer m_report_timer;
    bool m_report_armed = false;
};

} // namespace benchpad::server
