// The judges' printed cards: what each card says, and how many fit a page.
#include "judge_cards.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace benchpad::server {
namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

std::string link_of(int judge) {
    return "http://192.168.1.10:9080/judge#k=AAAAAAAAAAAAAAAAAAAAAA" + std::to_string(judge / 10) +
           std::to_string(judge % 10);
}

TEST(JudgeCards, EachCardNamesTheJudgeTheWifiAndTheLink) {
    const auto html = judge_cards_html(
        {{3, "李<娜>", link_of(3), "评委网 & 5G"}, {5, "王芳", link_of(5), "评委网 & 5G"}});
    EXPECT_EQ(count_of(html, "<section class=\"card\""), 2u);
    EXPECT_NE(html.find("评委 3　李&lt;娜&gt;"), std::string::npos);
    EXPECT_EQ(html.find("李<娜>"), std::string::npos);
    EXPECT_EQ(count_of(html, "手机连接 Wi-Fi：<b>评委网 &amp; 5G</b>"), 2u);
    EXPECT_EQ(count_of(html, link_of(3)), 1u);
    EXPECT_EQ(count_of(html, link_of(5)), 1u);
    EXPECT_EQ(count_of(html, "<svg "), 2u);
}

TEST(JudgeCards, NoWifiLineWithoutAWifiName) {
    const auto html = judge_cards_html({{1, "张伟", link_of(1), ""}});
    EXPECT_EQ(html.find("Wi-Fi"), std::string::npos);
    EXPECT_NE(html.find("扫描二维码，打开评分页面"), std::string::npos);
}

struct Sheets {
    int cards;
    std::size_t sheets;
};

class CardSheets : public ::testing::TestWithParam<Sheets> {};

// Eight cards to an A4 sheet; the ninth starts the next, and every card is on one.
TEST_P(CardSheets, EightToASheet) {
    std::vector<JudgeCard> cards;
    for (int judge = 1; judge <= GetParam().cards; ++judge)
        cards.push_back({judge, "评委" + std::to_string(judge), link_of(judge), "评委网"});
    const auto html = judge_cards_html(cards);
    EXPECT_EQ(count_of(html, "<div class=\"sheet\">"), GetParam().sheets);
    EXPECT_EQ(count_of(html, "<section class=\"card\""), cards.size());
    // Each sheet closes before the next opens: the last card of a sheet is the 8th, 16th, ...
    for (std::size_t sheet = 1; sheet < GetParam().sheets; ++sheet) {
        const auto last = html.find("data-judge=\"" + std::to_string(sheet * kCardsPerPage) + "\"");
        const auto next =
            html.find("data-judge=\"" + std::to_string(sheet * kCardsPerPage + 1) + "\"");
        ASSERT_NE(last, std::string::npos);
        ASSERT_NE(next, std::string::npos);
        EXPECT_EQ(count_of(html.substr(last, next - last), "<div class=\"sheet\">"), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(Counts, CardSheets,
                         ::testing::Values(Sheets{0, 0}, Sheets{1, 1}, Sheets{6, 1}, Sheets{8, 1},
                                           Sheets{9, 2}, Sheets{16, 2}, Sheets{17, 3},
                                           Sheets{20, 3}),
                         [](const auto& info) {
                             return std::to_string(info.param.cards) + "Cards";
                         });

// The rows a page draws: square, with the three finder patterns where a reader looks for them
// (top left, top right, bottom left) and none at the bottom right.
TEST(JudgeCards, QrRowsAreTheCodeAsSeen) {
    const auto rows = qr_rows(link_of(7));
    ASSERT_GE(rows.size(), 21u);
    for (const auto& row : rows)
        ASSERT_EQ(row.size(), rows.size());
    const std::string finder_edge = "1111111";
    const std::string finder_middle = "1011101";
    EXPECT_TRUE(rows.front().starts_with(finder_edge));
    EXPECT_TRUE(rows.front().ends_with(finder_edge));
    EXPECT_TRUE(rows.back().starts_with(finder_edge));
    EXPECT_FALSE(rows.back().ends_with(finder_edge));
    EXPECT_TRUE(rows[3].starts_with(finder_middle));
    EXPECT_TRUE(rows[3].ends_with(finder_middle));
    EXPECT_THROW(qr_rows(std::string(8000, 'x')), std::runtime_error);
}

} // namespace
} // namespace benchpad::server
