// Exact decimal numbers for scores and results: scaled integers, never binary floating point.
#include "decimal.h"

#include <algorithm>

namespace benchpad::server {

// Computes 10^exponent by repeated multiplication; an exponent of zero or below leaves the loop
// unrun and gives 1.
DecimalUnits power_of_ten(int exponent) {
    DecimalUnits result = 1;
    for (int i = 0; i < exponent; ++i)
        result *= 10;
    return result;
}

// Multiplies by 10^(target - scale). A target below this scale gives a factor of 1 through
// power_of_ten, so the units come back unchanged.
DecimalUnits Decimal::at_scale(int target) const {
    return units * power_of_ten(target - scale);
}

// Brings both values to the finer of the two scales before comparing: 8.5 (85, scale 1) against
// 8.50 (850, scale 2) becomes 850 against 850, so they are equal.
std::strong_ordering compare(const Decimal& a, const Decimal& b) {
    const int scale = std::max(a.scale, b.scale);
    const DecimalUnits left = a.at_scale(scale);
    const DecimalUnits right = b.at_scale(scale);
    if (left < right) return std::strong_ordering::less;
    if (left > right) return std::strong_ordering::greater;
    return std::strong_ordering::equal;
}

std::optional<Decimal> parse_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    // Splits at the first "."; a second "." lands in the fraction, fails the digit check and so
    // fails the parse.
    const auto point = text.find('.');
    std::string_view integer = text.substr(0, point);
    std::string_view fraction =
        point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    const auto all_digits = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!all_digits(integer) || !all_digits(fraction)) return std::nullopt;
    // Zeros are stripped before the digit limits are checked, so "007.500" counts 1 integer and 1
    // fraction digit and reads as 75 at scale 1.
    while (!integer.empty() && integer.front() == '0')
        integer.remove_prefix(1);
    while (!fraction.empty() && fraction.back() == '0')
        fraction.remove_suffix(1);
    if (integer.size() > kMaxIntegerDigits || fraction.size() > kMaxFractionDigits) {
        return std::nullopt;
    }
    Decimal value;
    // Integer and fraction digits run together into the units: "12.05" gives 1205 at scale 2.
    for (const char c : integer)
        value.units = value.units * 10 + (c - '0');
    for (const char c : fraction)
        value.units = value.units * 10 + (c - '0');
    value.scale = static_cast<int>(fraction.size());
    return value;
}

// Trailing zeros of the units are dropped first, so 1200 counts 2 digits and 0 counts 1.
int significant_digits(const Decimal& value) {
    DecimalUnits units = value.units;
    // Zeros that end a whole number (the 0 of 10) are exact in any binary form.
    while (units != 0 && units % 10 == 0)
        units /= 10;
    int digits = 1;
    while (units >= 10) {
        units /= 10;
        ++digits;
    }
    return digits;
}

std::string score_text_problem(std::string_view text) {
    if (text.find_first_of("0123456789") == std::string_view::npos) return "has no digits";
    // For text of only zeros, find_first_not_of gives npos, so the count is capped at the text's
    // length.
    const auto leading_zeros = std::min(text.find_first_not_of('0'), text.size());
    if (leading_zeros > static_cast<std::size_t>(kMaxLeadingZeros)) {
        return "starts with more than " + std::to_string(kMaxLeadingZeros) + " zeros";
    }
    const auto value = parse_decimal(text);
    if (!value) {
        // Telling a digit-limit overflow from malformed text picks the message: "1234567890" is
        // keypad form, "1.2.3" is not.
        const bool keypad_form = text.find_first_not_of("0123456789.") == std::string_view::npos &&
                                 text.find('.') == text.rfind('.');
        return keypad_form ? "has more than 9 digits before or after the \".\""
                           : "is not digits with at most one \".\"";
    }
    if (significant_digits(*value) > kMaxSignificantDigits) {
        return "has more than " + std::to_string(kMaxSignificantDigits) + " significant digits";
    }
    return {};
}

// 7 / 2 gives (14 + 2) / 4 = 4; 5 / 4 gives (10 + 4) / 8 = 1.
DecimalUnits divide_half_up(DecimalUnits numerator, DecimalUnits denominator) {
    // floor((2n + d) / 2d): adds one half before cutting off.
    return (2 * numerator + denominator) / (2 * denominator);
}

Decimal round_half_up(const Decimal& value, int decimals) {
    if (value.scale <= decimals) return {value.at_scale(decimals), decimals};
    // 8.345 to 2 places: 8345 / 10 half up gives (16690 + 10) / 20 = 835, read as 8.35.
    return {divide_half_up(value.units, power_of_ten(value.scale - decimals)), decimals};
}

std::string format_decimal(DecimalUnits units, int scale) {
    std::string digits;
    // The do-while writes at least one digit, so zero units give "0".
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(units % 10)));
        units /= 10;
    } while (units > 0);
    if (scale <= 0) return digits;
    const auto needed = static_cast<std::size_t>(scale) + 1;
    // Padding to scale + 1 digits keeps a digit before the point: 5 at scale 2 becomes "005", then
    // "0.05".
    if (digits.size() < needed) digits.insert(0, needed - digits.size(), '0');
    digits.insert(digits.size() - static_cast<std::size_t>(scale), 1, '.');
    return digits;
}

} // namespace benchpad::server
