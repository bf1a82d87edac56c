// Which addresses a judge may log in from: single addresses and blocks, as the roster pins them.
#include "judge_access.h"

#include <array>
#include <charconv>

namespace benchpad::server {

namespace {

// The first prefix_bits bits of two addresses of one family, as bytes.
template <std::size_t N>
bool same_prefix(const std::array<unsigned char, N>& a, const std::array<unsigned char, N>& b,
                 unsigned prefix_bits) {
    // Walks whole bytes while prefix bits remain, so a prefix of 0 compares nothing and any
    // address of the family matches.
    for (std::size_t i = 0; i < N && prefix_bits > 0; ++i) {
        const unsigned bits = prefix_bits >= 8 ? 8 : prefix_bits;
        // For a /20 the third byte gets bits = 4 and mask 0xF0 (0xFF shifted left by 4, cut to a
        // byte), so only its top four bits are compared.
        const auto mask = static_cast<unsigned char>(0xFF << (8 - bits));
        if ((a[i] & mask) != (b[i] & mask)) return false;
        prefix_bits -= bits;
    }
    return true;
}

bool matches(const asio::ip::address& address, const std::string& entry) {
    const auto slash = entry.find('/');
    boost::system::error_code error;
    const auto base = asio::ip::make_address(entry.substr(0, slash), error);
    if (error || base.is_v4() != address.is_v4()) return false;
    const unsigned width = address.is_v4() ? 32 : 128;
    unsigned prefix = width;
    if (slash != std::string::npos) {
        const char* first = entry.data() + slash + 1;
        const char* last = entry.data() + entry.size();
        const auto [end, failed] = std::from_chars(first, last, prefix);
        if (failed != std::errc{} || end != last || first == last || prefix > width) return false;
    }
    if (address.is_v4()) {
        return same_prefix(address.to_v4().to_bytes(), base.to_v4().to_bytes(), prefix);
    }
    return same_prefix(address.to_v6().to_bytes(), base.to_v6().to_bytes(), prefix);
}

} // namespace

bool address_allowed(const asio::ip::address& address, const std::vector<std::string>& allowed) {
    // No entries means no address restriction at all.
    if (allowed.empty()) return true;
    for (const auto& entry : allowed) {
        if (matches(address, entry)) return true;
    }
    return false;
}

} // namespace benchpad::server
