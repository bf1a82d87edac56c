/*
 * Decides whether a request's Host header names this server, whether its Origin header is this
 * very host, and reads the key from an Authorization header. The helpers compare text without case
 * and strip a port from a host.
 */
#include "web_origin.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>

namespace benchpad::server::board {

namespace asio = boost::asio;

namespace {

// Checking the lengths first keeps std::equal from reading past the end of b.
bool same_without_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The host without its port: "192.168.1.10", "[::1]" becomes "::1", "name".
std::string_view without_port(std::string_view host) {
    // "[::1]:8080" leaves ":8080" after the bracket and gives "::1". A missing ']' or anything but
    // a port after it gives empty, which host_allowed refuses.
    if (host.starts_with('[')) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return {};
        const auto rest = host.substr(close + 1);
        if (!rest.empty() && !rest.starts_with(':')) return {};
        return host.substr(1, close - 1);
    }
    const auto colon = host.find(':');
    return colon == std::string_view::npos ? host : host.substr(0, colon);
}

} // namespace

bool host_allowed(std::string_view host, const std::vector<std::string>& names) {
    const auto name = without_port(host);
    if (name.empty()) return false;
    boost::system::error_code error;
    // Parsing with an error_code does not throw; both IPv4 and IPv6 forms pass.
    asio::ip::make_address(std::string(name), error);
    if (!error) return true;
    if (host.starts_with('[')) return false; // brackets hold only an IPv6 address
    if (same_without_case(name, "localhost")) return true;
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string& known) { return same_without_case(name, known); });
}

bool origin_allowed(std::string_view origin, std::string_view host) {
    if (origin.empty()) return true;
    constexpr std::string_view scheme = "http://";
    return origin.starts_with(scheme) && same_without_case(origin.substr(scheme.size()), host);
}

std::string bearer_key(std::string_view authorization) {
    constexpr std::string_view prefix = "Bearer ";
    // The prefix match is case-sensitive, so "bearer KEY" yields empty.
    if (!authorization.starts_with(prefix)) return {};
    return std::string(authorization.substr(prefix.size()));
}

} // namespace benchpad::server::board
