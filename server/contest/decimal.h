// Exact decimal numbers for scores and results: scaled integers, never binary floating point.
#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace benchpad::server {

// Wide enough for the sum of every judge's score scaled to the finest score, times the rounding
// factor, and for a weighted total over many categories.
__extension__ typedef __int128 DecimalUnits;

// Limits that keep every sum, mean and weighted total well inside DecimalUnits.
inline constexpr int kMaxIntegerDigits = 9;
inline constexpr int kMaxFractionDigits = 9;

// units / 10^scale. Never negative: scores, weights and results are all at least 0.
struct Decimal {
    DecimalUnits units = 0;
    int scale = 0;

    // Same value at a finer scale; scale must not be below this one's.
    DecimalUnits at_scale(int scale) const;
};

// Compares values, whatever the scales.
std::strong_ordering compare(const Decimal& a, const Decimal& b);
inline bool operator==(const Decimal& a, const Decimal& b) {
    return compare(a, b) == std::strong_ordering::equal;
}

DecimalUnits power_of_ten(int exponent);

// Reads the keypad's form: decimal digits with at most one ".", which may stand first or last;
// a lone "." is 0. Trailing zeros after the point do not count towards the scale. Fails beyond
// kMaxIntegerDigits significant integer digits or kMaxFractionDigits significant decimals.
std::optional<Decimal> parse_decimal(std::string_view text);

// A score travels through the table as a binary double, which keeps every decimal of up to 15
// significant digits exactly; a few leading zeros are a slip, more are padding.
inline constexpr int kMaxSignificantDigits = 15;
inline constexpr int kMaxLeadingZeros = 3;

// Digits from the first non-zero one to the last non-zero one (1 for zero).
int significant_digits(const Decimal& value);

// Why text cannot be taken as a score or a highest score ("has no digits", ...), or empty
// when parse_decimal reads it and it fits the table exactly.
std::string score_text_problem(std::string_view text);

// numerator / denominator rounded half up to a whole number; both must be positive or zero
// (denominator above zero).
DecimalUnits divide_half_up(DecimalUnits numerator, DecimalUnits denominator);

// The value rounded half up to `decimals` places.
Decimal round_half_up(const Decimal& value, int decimals);

// Fixed notation with exactly `scale` decimals ("8.35", "17", "0.050"); "." as separator
// whatever the locale.
std::string format_decimal(DecimalUnits units, int scale);
inline std::string format_decimal(const Decimal& value) {
    return format_decimal(value.units, value.scale);
}

} // namespace benchpad::server
