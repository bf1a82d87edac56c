// How each judge's scores lie against the panel's results: deviations, a corridor round each
// result, and how far the judge's order of contestants agrees with the panel's.
#include "judges_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace benchpad::server {

namespace {

// Shares of the highest score are summed at this many places of a per cent before the mean is
// rounded to one: categories with different highest scores have no common denominator worth
// carrying, and twelve places cannot move a mean's first decimal but at an exact half.
constexpr int kShareScale = 12;

DecimalUnits magnitude(DecimalUnits value) {
    return value < 0 ? -value : value;
}

// numerator / denominator rounded half away from zero; the denominator is positive.
DecimalUnits signed_divide(DecimalUnits numerator, DecimalUnits denominator) {
    const DecimalUnits quotient = divide_half_up(magnitude(numerator), denominator);
    return numerator < 0 ? -quotient : quotient;
}

std::string signed_text(DecimalUnits units, int scale) {
    if (units == 0) return format_decimal(0, scale);
    return (units < 0 ? "-" : "+") + format_decimal(magnitude(units), scale);
}

struct Sums {
    int count = 0;
    DecimalUnits points = 0;   // at points_scale
    DecimalUnits absolute = 0; // at points_scale
    DecimalUnits share = 0;    // per cent at kShareScale
    DecimalUnits absolute_share = 0;
};

} // namespace

bool corridor_percent_ok(int percent) {
    return percent >= 1 && percent <= 100;
}

std::optional<double> kendall_tau(const std::vector<Decimal>& a, const std::vector<Decimal>& b) {
    const std::size_t n = std::min(a.size(), b.size());
    long long concordant = 0;
    long long discordant = 0;
    long long tied_a_only = 0;
    long long tied_b_only = 0;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            const auto x = compare(a[i], a[j]);
            const auto y = compare(b[i], b[j]);
            const bool tie_x = x == std::strong_ordering::equal;
            const bool tie_y = y == std::strong_ordering::equal;
            if (tie_x && tie_y) continue;
            if (tie_x) {
                ++tied_a_only;
            } else if (tie_y) {
                ++tied_b_only;
            } else if (x == y) {
                ++concordant;
            } else {
                ++discordant;
            }
        }
    }
    const long long untied_a = concordant + discordant + tied_b_only;
    const long long untied_b = concordant + discordant + tied_a_only;
    if (untied_a == 0 || untied_b == 0) return std::nullopt;
    // A statistic of counts, not a score: the one place this module leaves whole numbers.
    return static_cast<double>(concordant - discordant) /
           std::sqrt(static_cast<double>(untied_a) * static_cast<double>(untied_b));
}

JudgesReport judges_report(const Roster& roster, const Results& results, int corridor_percent) {
    JudgesReport report;
    report.corridor_percent = corridor_percent;
    // Every deviation in points is summed at the finest place any score or result has.
    int points_scale = 0;
    for (const auto& contestant : results.contestants) {
        for (const auto& cell : contestant.categories) {
            if (!cell.value) continue;
            points_scale = std::max(points_scale, cell.value->scale);
            for (const auto& score : cell.scores) {
                if (!score.text) continue;
                if (const auto value = parse_decimal(*score.text))
                    points_scale = std::max(points_scale, value->scale);
            }
        }
    }

    for (std::size_t j = 0; j < roster.judges.size(); ++j) {
        const Judge& judge = roster.judges[j];
        JudgeFigures figures;
        figures.judge = judge.number;
        figures.name = judge.name;
        Sums sums;
        for (std::size_t k = 0; k < roster.categories.size(); ++k) {
            const Category& category = roster.categories[k];
            std::vector<Decimal> given;
            std::vector<Decimal> panel;
            for (std::size_t c = 0; c < results.contestants.size(); ++c) {
                const CategoryResult& cell = results.contestants[c].categories[k];
                if (!cell.value || j >= cell.scores.size() || !cell.scores[j].text) continue;
                const auto score = parse_decimal(*cell.scores[j].text);
                if (!score) continue;
                given.push_back(*score);
                panel.push_back(*cell.value);

                const int scale =
                    std::max({score->scale, cell.value->scale, category.highest_exact.scale});
                const DecimalUnits deviation = score->at_scale(scale) - cell.value->at_scale(scale);
                const DecimalUnits highest = category.highest_exact.at_scale(scale);
                ReportedScore reported;
                reported.category = k;
                reported.contestant = c;
                reported.score = *cell.scores[j].text;
                reported.result = *cell.result;
                reported.deviation =
                    signed_text(deviation, std::max(score->scale, cell.value->scale));
                reported.deviation_percent =
                    signed_text(signed_divide(deviation * 1000, highest), 1);
                reported.outside = magnitude(deviation) * 100 > highest * corridor_percent;
                figures.cells.push_back(std::move(reported));

                ++sums.count;
                const DecimalUnits in_points = deviation * power_of_ten(points_scale - scale);
                sums.points += in_points;
                sums.absolute += magnitude(in_points);
                const DecimalUnits share =
                    signed_divide(deviation * power_of_ten(kShareScale + 2), highest);
                sums.share += share;
                sums.absolute_share += magnitude(share);
                if (figures.cells.back().outside) ++figures.outside;
            }
            const auto tau = kendall_tau(given, panel);
            char text[16] = "";
            if (tau) std::snprintf(text, sizeof text, "%.2f", *tau + 0.0);
            // "-0.00" would read as a disagreement that is not there.
            figures.agreement.push_back(std::string(text) == "-0.00" ? "0.00" : text);
        }
        figures.scores = sums.count;
        if (sums.count > 0) {
            const DecimalUnits count = sums.count;
            const auto points = [&](DecimalUnits sum) {
                return signed_divide(sum * 100, count * power_of_ten(points_scale));
            };
            const auto share = [&](DecimalUnits sum) {
                return signed_divide(sum, count * power_of_ten(kShareScale - 1));
            };
            figures.mean_deviation = signed_text(points(sums.points), 2);
            figures.mean_absolute = format_decimal(points(sums.absolute), 2);
            figures.mean_deviation_percent = signed_text(share(sums.share), 1);
            figures.mean_absolute_percent = format_decimal(share(sums.absolute_share), 1);
        }
        report.judges.push_back(std::move(figures));
    }
    return report;
}

} // namespace benchpad::server
