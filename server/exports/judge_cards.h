// The judges' cards: printable A4 pages of cards, eight to a page, each with a judge's private
// link, its QR code and the Wi-Fi to join, for handing out before the contest.
#pragma once

#include <string>
#include <vector>

namespace benchpad::server {

struct JudgeCard {
    int judge = 0;
    std::string name;
    std::string link;
    std::string wifi; // the network the phone joins first; none printed when empty
};

// Cards printed on one A4 page; more start another page.
inline constexpr int kCardsPerPage = 8;

// A whole HTML document that needs nothing but itself: the QR codes are inline SVG.
std::string judge_cards_html(const std::vector<JudgeCard>& cards);

// text as a QR code: one string per row of modules, '1' dark and '0' light, without the quiet
// zone; throws std::runtime_error when it cannot be encoded (far too long for a link).
std::vector<std::string> qr_rows(const std::string& text);

// text as a QR code in SVG, with its quiet zone; throws std::runtime_error when it cannot be
// encoded (far too long for a link).
std::string qr_svg(const std::string& text);

} // namespace benchpad::server
