// Telling the organiser at start which of this machine's addresses judges' terminals can dial.
#include "judge_addresses.h"

#include "text.h"
#include "wire_protocol.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

namespace benchpad::server {

namespace {

std::string bracketed(const asio::ip::address& address) {
    return host_for_port(address.to_string());
}

// A terminal takes a numeric address without a scope, so an IPv6 link-local address (which
// needs the judge's own interface name) is no use to it; loopback only reaches this machine.
bool dialable_from_elsewhere(const asio::ip::address& address) {
    // Unspecified and multicast addresses name no single machine to dial, so they are dropped
    // along with loopback.
    if (address.is_loopback() || address.is_unspecified() || address.is_multicast()) return false;
    if (address.is_v6()) {
        const auto v6 = address.to_v6();
        return !v6.is_link_local() && !v6.is_v4_mapped();
    }
    return true;
}

} // namespace

std::vector<NetworkInterface> local_interfaces() {
    ifaddrs* list = nullptr;
    // getifaddrs reports failure through errno, which becomes the system_error that
    // describe_judge_addresses turns into a one-line message.
    if (::getifaddrs(&list) != 0) throw std::system_error(errno, std::generic_category());
    // From here the unique_ptr owns the list, so freeifaddrs runs on every return and on any throw
    // from the loop.
    const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);

    std::vector<NetworkInterface> interfaces;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Some entries carry no address; reading sa_family from them would dereference null.
        if (entry->ifa_addr == nullptr) continue;
        NetworkInterface interface;
        interface.name = entry->ifa_name ? entry->ifa_name : "";
        interface.up = (entry->ifa_flags & IFF_UP) != 0;
        if (entry->ifa_addr->sa_family == AF_INET) {
            sockaddr_in in{};
            // Copying into a local sockaddr_in reads the address without casting the sockaddr
            // pointer; s_addr is in network order, so ntohl gives the host-order number address_v4
            // takes.
            std::memcpy(&in, entry->ifa_addr, sizeof in);
            interface.address = asio::ip::address_v4(ntohl(in.sin_addr.s_addr));
        } else if (entry->ifa_addr->sa_family == AF_INET6) {
            sockaddr_in6 in6{};
            std::memcpy(&in6, entry->ifa_addr, sizeof in6);
            asio::ip::address_v6::bytes_type bytes;
            std::memcpy(bytes.data(), in6.sin6_addr.s6_addr, bytes.size());
            // The scope id travels with the address, although dialable_from_elsewhere later drops
            // the link-local addresses that would need it.
            interface.address = asio::ip::address_v6(bytes, in6.sin6_scope_id);
        } else {
            continue; // link-layer entries and other families carry no IP address
        }
        interfaces.push_back(std::move(interface));
    }
    return interfaces;
}

std::string judge_command(const asio::ip::address& host, std::uint16_t port) {
    std::string command = "benchpad --server " + bracketed(host);
    if (port != wire::kDefaultPort) command += ":" + std::to_string(port);
    return command;
}

namespace {

// The interfaces a machine elsewhere can reach a wildcard listener on, IPv4 first: it is what
// organisers usually hand out.
std::vector<NetworkInterface> usable_interfaces(const asio::ip::address& listen,
                                                const std::vector<NetworkInterface>& interfaces) {
    // Linux's IPv6 wildcard also accepts IPv4 unless the site switched dual stack off.
    std::vector<NetworkInterface> usable;
    for (const NetworkInterface& interface : interfaces) {
        if (!interface.up || !dialable_from_elsewhere(interface.address)) continue;
        // An IPv4 listener cannot accept on IPv6 addresses, so those are skipped; an IPv6 wildcard
        // keeps both families.
        if (interface.address.is_v6() && listen.is_v4()) continue;
        // An address reported by more than one entry is listed once, under the first entry's
        // interface name.
        const bool seen =
            std::any_of(usable.begin(), usable.end(), [&](const NetworkInterface& other) {
                return other.address == interface.address;
            });
        if (!seen) usable.push_back(interface);
    }
    // Stable, so IPv4 moves to the front while each family keeps the order getifaddrs gave.
    std::stable_partition(usable.begin(), usable.end(),
                          [](const NetworkInterface& i) { return i.address.is_v4(); });
    return usable;
}

} // namespace

std::vector<asio::ip::address> dialable_addresses(const std::string& listen_host,
                                                  const std::vector<NetworkInterface>& interfaces) {
    boost::system::error_code error;
    const asio::ip::address listen = asio::ip::make_address(listen_host, error);
    // An unparsable listen_host yields an empty list, not an exception.
    if (error) return {};
    // A specific listen address is returned as given, whether or not any interface holds it.
    if (!listen.is_unspecified()) return {listen};
    std::vector<asio::ip::address> addresses;
    for (const auto& interface : usable_interfaces(listen, interfaces))
        addresses.push_back(interface.address);
    // With no usable interface the loopback of the listener's family is offered, so a parsed host
    // never yields an empty list.
    if (addresses.empty()) {
        addresses.push_back(listen.is_v6() ? asio::ip::address(asio::ip::address_v6::loopback())
                                           : asio::ip::address(asio::ip::address_v4::loopback()));
    }
    return addresses;
}

std::vector<std::string> judge_address_lines(const std::string& listen_host, std::uint16_t port,
                                             const std::vector<NetworkInterface>& interfaces) {
    boost::system::error_code error;
    const asio::ip::address listen = asio::ip::make_address(listen_host, error);
    if (error) return {};
    // Built before the branches but used only by the message for a wildcard with no usable
    // interface.
    const std::string same_machine =
        judge_command(listen.is_v6() ? asio::ip::address(asio::ip::address_v6::loopback())
                                     : asio::ip::address(asio::ip::address_v4::loopback()),
                      port);

    // A loopback listener gets two lines: a warning with the --listen hint and the command for a
    // terminal on this machine.
    if (listen.is_loopback()) {
        return {"listening on loopback only: judges' terminals on other machines cannot connect "
                "(--listen 0.0.0.0:" +
                    std::to_string(port) + " serves the venue's network)",
                "a terminal on this machine connects with: " + judge_command(listen, port)};
    }
    if (!listen.is_unspecified()) {
        return {"judges' terminals connect with: " + judge_command(listen, port)};
    }

    const auto usable = usable_interfaces(listen, interfaces);
    if (usable.empty()) {
        return {"no network interface is up with an address other machines can dial: only "
                "terminals on this machine can connect (" +
                same_machine + ")"};
    }
    std::vector<std::string> lines{"judges' terminals connect to one of these addresses:"};
    for (const NetworkInterface& interface : usable) {
        lines.push_back("  " + interface.address.to_string() + " (" + interface.name +
                        "): " + judge_command(interface.address, port));
    }
    return lines;
}

std::vector<std::string> describe_judge_addresses(const std::string& listen_host,
                                                  std::uint16_t port) {
    // Only the system_error from local_interfaces is caught; a listen_host that does not parse
    // already comes back as an empty list.
    try {
        return judge_address_lines(listen_host, port, local_interfaces());
    } catch (const std::system_error& error) {
        return {"cannot list this machine's network interfaces (" + std::string(error.what()) +
                "); judges connect to its address on port " + std::to_string(port)};
    }
}

} // namespace benchpad::server
