// Whom the web part answers: requests addressed to it, and writes from its own pages.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace benchpad::server::board {

// Whether a request's Host header names this server: any numeric address (a page reached by its
// address cannot be a DNS rebinding), "localhost", or one of names (this machine's host name;
// compared without case). A name an attacker's DNS points here is refused, so a page of theirs
// cannot read the web part through the judges' and organiser's browsers.
bool host_allowed(std::string_view host, const std::vector<std::string>& names);

// Whether a request that changes something comes from one of this server's own pages: its Origin
// header, when a browser sent one, must be this very host. No Origin (not a browser) passes;
// the keys guard those requests.
bool origin_allowed(std::string_view origin, std::string_view host);

// The key of an "Authorization: Bearer KEY" header, or empty. Pages send their keys in a header,
// never in a URL, which servers and proxies log.
std::string bearer_key(std::string_view authorization);

} // namespace benchpad::server::board
