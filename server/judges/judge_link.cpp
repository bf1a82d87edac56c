/*
 * Sets the identity every kind of link shares: the peer's address and console name, and the judge
 * once logged in.
 */
#include "judge_link.h"

#include "text.h"

namespace benchpad::server {

void JudgeLink::set_peer(asio::ip::address address, std::uint16_t port) {
    // An IPv4 client on a dual-stack socket shows up as ::ffff:a.b.c.d; unmapping it keeps
    // a.b.c.d, so one machine has one address.
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    m_address = address;
    m_peer = host_for_port(address.to_string()) + ":" + std::to_string(port);
    m_who = m_peer;
}

void JudgeLink::logged_in(int judge, std::string who) {
    m_judge = judge;
    m_who = std::move(who);
    m_logged_in_at = std::chrono::system_clock::now();
}

} // namespace benchpad::server
