// Which addresses a judge may log in from: single addresses and blocks, as the roster pins them.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <string>
#include <vector>

namespace benchpad::server {

namespace asio = boost::asio;

// True when allowed is empty (the number alone identifies the judge) or when address is one of
// the allowed addresses or lies in one of the allowed blocks ("192.168.1.0/24", "fd00::/64").
// An IPv4 address matches IPv4 entries only; an entry that does not parse matches nothing.
bool address_allowed(const asio::ip::address& address, const std::vector<std::string>& allowed);

} // namespace benchpad::server
