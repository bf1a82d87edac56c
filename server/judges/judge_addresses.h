// Telling the organiser at start which of this machine's addresses judges' terminals can dial.
#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace benchpad::server {

namespace asio = boost::asio;

struct NetworkInterface {
    std::string name; // "eth0"
    asio::ip::address address;
    bool up = true;
};

// This machine's interface addresses, from getifaddrs: only reads the list, never connects.
// Throws std::system_error when the list cannot be read.
std::vector<NetworkInterface> local_interfaces();

// What a judge's machine runs to reach host:port: "benchpad --server 192.168.1.10", the port
// only when it is not the one terminals use anyway.
std::string judge_command(const asio::ip::address& host, std::uint16_t port);

// The lines for a server listening on listen_host (as given to --listen, brackets removed) and
// port. A wildcard lists every address of an interface that is up and that a terminal can
// dial; loopback says that only this machine can connect.
std::vector<std::string> judge_address_lines(const std::string& listen_host, std::uint16_t port,
                                             const std::vector<NetworkInterface>& interfaces);

// The addresses a machine can dial to reach a listener on listen_host: the address itself, or
// for a wildcard every usable interface's (IPv4 first), or loopback when there is none.
std::vector<asio::ip::address> dialable_addresses(const std::string& listen_host,
                                                  const std::vector<NetworkInterface>& interfaces);

// judge_address_lines for this machine's interfaces, or one line saying why they are unknown.
std::vector<std::string> describe_judge_addresses(const std::string& listen_host,
                                                  std::uint16_t port);

} // namespace benchpad::server
