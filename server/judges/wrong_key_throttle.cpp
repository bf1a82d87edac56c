/*
 * Keeps a per-address bucket of wrong-key tries and tells the console about them in batches. count
 * refills the bucket through wait_for, takes one token and tallies the try. wait_for both refills
 * and answers, so calling it changes state. The first wrong key while no timer is armed is
 * reported at once and arms a 60-second timer; later keys only add to unreported until it fires.
 * report also forgets addresses whose bucket would be full again.
 */
#include "wrong_key_throttle.h"

#include <algorithm>
#include <cmath>

namespace benchpad::server {

using namespace std::chrono_literals;

WrongKeyThrottle::WrongKeyThrottle(boost::asio::io_context& io, Say say)
    : m_say(std::move(say)), m_report_timer(io) {}

void WrongKeyThrottle::count(const std::string& address, Clock::time_point now) {
    // A new address starts with kTriesAtOnce tokens; stamping updated with now leaves zero elapsed
    // time, so the refill adds nothing.
    const auto [entry, fresh] = m_tries.try_emplace(address);
    if (fresh) entry->second.updated = now;
    wait_for(address, now); // brings the allowance up to date
    entry->second.tokens -= 1;
    ++entry->second.unreported;
    if (m_report_armed) return;
    report(now);
    m_report_armed = true;
    m_report_timer.expires_after(60s);
    m_report_timer.async_wait([this](boost::system::error_code error) {
        if (error) return;
        m_report_armed = false;
        report(Clock::now());
    });
}

std::chrono::seconds WrongKeyThrottle::wait_for(const std::string& address, Clock::time_point now) {
    const auto found = m_tries.find(address);
    if (found == m_tries.end()) return 0s;
    auto& tries = found->second;
    const double elapsed = std::chrono::duration<double>(now - tries.updated).count();
    tries.tokens = std::min(kTriesAtOnce, tries.tokens + elapsed * kTriesPerSecond);
    tries.updated = now;
    if (tries.tokens >= 1) return 0s;
    // Example: five wrong keys in one instant take tokens from 5 to 0, so the wait is ceil(1 / 1)
    // = 1 s; a sixth leaves -1 and a wait of 2 s.
    return std::chrono::seconds(
        static_cast<long long>(std::ceil((1 - tries.tokens) / kTriesPerSecond)));
}

void WrongKeyThrottle::report(Clock::time_point now) {
    std::uint64_t total = 0;
    std::string from;
    for (auto it = m_tries.begin(); it != m_tries.end();) {
        if (it->second.unreported > 0) {
            total += it->second.unreported;
            from += (from.empty() ? "" : ", ") + it->first + " (" +
                    std::to_string(it->second.unreported) + ")";
            it->second.unreported = 0;
        }
        // An address whose allowance is whole again needs no memory.
        const double elapsed = std::chrono::duration<double>(now - it->second.updated).count();
        if (it->second.tokens + elapsed * kTriesPerSecond >= kTriesAtOnce) {
            it = m_tries.erase(it);
        } else {
            ++it;
        }
    }
    if (total == 0) return;
    m_say(std::to_string(total) + (total == 1 ? " page gave" : " pages gave") +
          " a wrong or revoked link key, from " + from);
}

} // namespace benchpad::server
