// The keys in the private links to the web pages: a judge's or the organiser's password.
#pragma once

#include <string>
#include <string_view>

namespace benchpad::server {

// 144 bits from the kernel's random source (getrandom), as 24 URL-safe characters. Throws
// std::system_error when the source fails; a key is never made from anything weaker.
std::string new_link_key();

// Compares in a time that does not depend on where the texts differ, so a guesser learns
// nothing from how long a refusal takes.
bool same_key(std::string_view a, std::string_view b);

// A key as a page sends it: URL-safe characters only, and not absurdly long.
bool plausible_key(std::string_view key);

} // namespace benchpad::server
