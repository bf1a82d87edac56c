// The contestants in order of their totals, kept current one contestant at a time, so a score
// costs one move in the ranking rather than a sort of the whole field.
#pragma once

#include "decimal.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace benchpad::server::board {

class TotalRanking {
  public:
    // Totals per contestant in roster order (blank while a category result is).
    void reset(std::vector<std::optional<Decimal>> totals);

    struct Move {
        std::size_t from = 0; // its place before, counted from 0
        std::size_t to = 0;   // its place now
    };
    // Gives one contestant a new total and moves it to its place: highest first, the blank ones
    // last, and equals in roster order, as the full results order them.
    Move update(std::size_t contestant, std::optional<Decimal> total);

    // The rank shown at a place: equal totals share the first one's, blanks have none.
    std::optional<int> rank_at(std::size_t position) const;

    const std::optional<Decimal>& total(std::size_t contestant) const {
        return m_totals[contestant];
    }
    const std::vector<std::size_t>& order() const { return m_order; }

  private:
    bool comes_before(std::size_t a, std::size_t b) const;

    std::vector<std::optional<Decimal>> m_totals; // per contestant
    std::vector<std::size_t> m_order;             // contestants, best first
};

} // namespace benchpad::server::board
