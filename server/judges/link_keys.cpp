/*
 * Makes, compares and screens the random keys carried in the web pages' private links.
 */
#include "link_keys.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace benchpad::server {

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::size_t kKeyBytes = 18; // 144 bits, whole base64 groups: no padding

} // namespace

std::string new_link_key() {
    std::array<unsigned char, kKeyBytes> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may fill fewer bytes than asked or be interrupted by a signal, so the loop
        // runs until all 18 are filled.
        const ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        filled += static_cast<std::size_t>(n);
    }
    std::string key;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        // Each 3 bytes make 24 bits read as four 6-bit indices from the top, so 18 bytes give 24
        // characters; bytes 00 00 01 give indices 0, 0, 0, 1, that is AAAB.
        const unsigned group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            key += kAlphabet[(group >> shift) & 63];
    }
    return key;
}

bool same_key(std::string_view a, std::string_view b) {
    // Only the length ends the comparison early; every byte is examined otherwise.
    if (a.size() != b.size()) return false;
    unsigned char difference = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

bool plausible_key(std::string_view key) {
    if (key.empty() || key.size() > 64) return false;
    return key.find_first_not_of(kAlphabet) == std::string_view::npos;
}

} // namespace benchpad::server
