// Exact decimal numbers: reading the keypad's form, rounding half up once, writing fixed text.
#include "decimal.h"

#include <gtest/gtest.h>

namespace benchpad::server {
namespace {

struct Parsed {
    const char* text;
    // nullopt means the text must be refused.
    std::optional<std::string> value; // as format_decimal writes it at its own scale
};

class DecimalParsing : public ::testing::TestWithParam<Parsed> {};

TEST_P(DecimalParsing, ReadsTheKeypadForm) {
    const auto parsed = parse_decimal(GetParam().text);
    // Checked first with ASSERT, so the expected value is read only when both sides hold one.
    ASSERT_EQ(parsed.has_value(), GetParam().value.has_value()) << GetParam().text;
    if (parsed) {
        EXPECT_EQ(format_decimal(*parsed), *GetParam().value) << GetParam().text;
    }
}

// The limits are on the value, not the digit count. Thirteen leading digits with zeros read as 1,
// and ten fraction digits that are zeros read as 1. Yet 1000000000 and 0.0000000001 are refused,
// while 999999999.999999999 is accepted. A lone point reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Texts, DecimalParsing,
    ::testing::Values(Parsed{"8.5", "8.5"}, Parsed{"8.50", "8.5"}, Parsed{"08.5", "8.5"},
                      Parsed{"10", "10"}, Parsed{"10.", "10"}, Parsed{".5", "0.5"},
                      Parsed{".", "0"}, Parsed{"0", "0"}, Parsed{"0.000000001", "0.000000001"},
                      Parsed{"999999999.999999999", "999999999.999999999"},
                      Parsed{"0000000000001", "1"}, Parsed{"1.0000000000", "1"},
                      // Beyond the limits, and anything that is not the keypad's form.
                      Parsed{"1000000000", std::nullopt}, Parsed{"0.0000000001", std::nullopt},
                      Parsed{"", std::nullopt}, Parsed{"1.2.3", std::nullopt},
                      Parsed{"-1", std::nullopt}, Parsed{"+1", std::nullopt},
                      Parsed{"1e3", std::nullopt}, Parsed{" 1", std::nullopt},
                      Parsed{"1,5", std::nullopt}));

struct Rounded {
    const char* text;
    int decimals;
    const char* expected;
};

class DecimalRounding : public ::testing::TestWithParam<Rounded> {};

TEST_P(DecimalRounding, HalfGoesUp) {
    const auto value = parse_decimal(GetParam().text);
    ASSERT_TRUE(value);
    // The rounded value is written with exactly that many places: 7 at 3 places gives 7.000. At 2
    // places, 9.995 carries into a new integer digit, giving 10.00.
    EXPECT_EQ(format_decimal(round_half_up(*value, GetParam().decimals)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Values, DecimalRounding,
                         ::testing::Values(Rounded{"8.345", 2, "8.35"},
                                           Rounded{"8.3449", 2, "8.34"},
                                           Rounded{"0.005", 2, "0.01"},
                                           Rounded{"0.0049", 2, "0.00"},
                                           Rounded{"9.995", 2, "10.00"}, Rounded{"2.5", 0, "3"},
                                           Rounded{"7", 3, "7.000"}, Rounded{"0.5", 1, "0.5"},
                                           Rounded{"1.23456", 4, "1.2346"}));

TEST(Decimal, ComparesAcrossScales) {
    // Equality and comparison ignore scale, so 8.5 equals 8.50 and 10 is above 9.999.
    EXPECT_EQ(*parse_decimal("8.5"), *parse_decimal("8.50"));
    EXPECT_EQ(compare(*parse_decimal("8.49"), *parse_decimal("8.5")), std::strong_ordering::less);
    EXPECT_EQ(compare(*parse_decimal("10"), *parse_decimal("9.999")),
              std::strong_ordering::greater);
}

TEST(Decimal, DividesHalfUp) {
    EXPECT_EQ(static_cast<long>(divide_half_up(16689, 2)), 8345); // 8344.5
    EXPECT_EQ(static_cast<long>(divide_half_up(16687, 2)), 8344); // 8343.5 -> 8344
    // 10 / 3 is 3.33, below the half, so it rounds down.
    EXPECT_EQ(static_cast<long>(divide_half_up(10, 3)), 3);
    EXPECT_EQ(static_cast<long>(divide_half_up(0, 7)), 0);
}

} // namespace
} // namespace benchpad::server
