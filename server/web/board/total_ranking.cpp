// The ranking by totals, one move at a time.
#include "total_ranking.h"

#include <algorithm>
#include <numeric>

namespace benchpad::server::board {

// The index tiebreak in comes_before already makes every pair strictly ordered, so the sort's
// result does not depend on stability.
void TotalRanking::reset(std::vector<std::optional<Decimal>> totals) {
    m_totals = std::move(totals);
    m_order.resize(m_totals.size());
    std::iota(m_order.begin(), m_order.end(), std::size_t{0});
    std::stable_sort(m_order.begin(), m_order.end(),
                     [this](std::size_t a, std::size_t b) { return comes_before(a, b); });
}

// A strict order over roster indices: differing totals put the higher first, a total goes before a
// blank, and whatever is still equal falls back to roster index, so no two contestants ever tie.
// With totals {5, blank, 5} the order is 0, 2, 1.
bool TotalRanking::comes_before(std::size_t a, std::size_t b) const {
    const auto& ta = m_totals[a];
    const auto& tb = m_totals[b];
    if (ta && tb) {
        const auto order = compare(*ta, *tb);
        if (order != std::strong_ordering::equal) return order == std::strong_ordering::greater;
    } else if (ta || tb) {
        return ta.has_value();
    }
    return a < b;
}

// from is read before the erase and to after the insert, so both count places in the full list.
// lower_bound works because removing one contestant leaves the rest sorted, and it compares the
// contestant under its new total.
TotalRanking::Move TotalRanking::update(std::size_t contestant, std::optional<Decimal> total) {
    m_totals[contestant] = std::move(total);
    const auto from = static_cast<std::size_t>(
        std::find(m_order.begin(), m_order.end(), contestant) - m_order.begin());
    m_order.erase(m_order.begin() + static_cast<std::ptrdiff_t>(from));
    const auto place =
        std::lower_bound(m_order.begin(), m_order.end(), contestant,
                         [this](std::size_t a, std::size_t b) { return comes_before(a, b); });
    const auto to = static_cast<std::size_t>(place - m_order.begin());
    m_order.insert(place, contestant);
    return {from, to};
}

// Steps back over neighbours with the same total, so totals 9, 7, 7 give ranks 1, 2, 2.
std::optional<int> TotalRanking::rank_at(std::size_t position) const {
    const auto& total = m_totals[m_order[position]];
    if (!total) return std::nullopt;
    while (position > 0 && m_totals[m_order[position - 1]] == total)
        --position;
    return static_cast<int>(position) + 1;
}

} // namespace benchpad::server::board
