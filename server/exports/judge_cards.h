// The judges' cards: one printable A4 page of cards, each with a judge's private link and its
// QR code, for handing out before the contest.
#pragma once

#include <string>
#include <vector>

namespace benchpad::server {

struct JudgeCard {
    int judge = 0;
    std::string name;
    std::string link;
};

// A whole HTML document that needs nothing but itself: the QR codes are inline SVG.
std::string judge_cards_html(const std::vector<JudgeCard>& cards);

// text as a QR code in SVG, with its quiet zone; throws std::runtime_error when it cannot be
// encoded (far too long for a link).
std::string qr_svg(const std::string& text);

} // namespace benchpad::server
