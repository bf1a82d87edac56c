// Small builders for the contest's rules tests.
#pragma once

#include "contest_setup.h"
#include "decimal.h"
#include "score_sheet.h"

#include <string>
#include <vector>

namespace benchpad::server::testing {

// Texts known to be decimals, as values.
inline std::vector<Decimal> decimals(const std::vector<std::string>& texts) {
    std::vector<Decimal> values;
    for (const auto& text : texts)
        values.push_back(*parse_decimal(text));
    return values;
}

// A row with judge N's score at place N - 1; an empty text is no score.
inline ScoreSheetRow row(const std::string& category, const std::string& contestant,
                         const std::vector<std::string>& scores) {
    ScoreSheetRow result{category, contestant, {}};
    for (std::size_t j = 0; j < scores.size(); ++j) {
        if (!scores[j].empty()) result.scores[j] = scores[j];
    }
    return result;
}

// The set-up in force as the organiser's page sends it back: every entry with its own name
// before, so nothing is renamed.
inline SetupDraft unchanged(const Roster& roster) {
    SetupDraft draft{roster, {}, {}};
    for (const auto& category : roster.categories)
        draft.category_was.emplace_back(category.name);
    for (const auto& contestant : roster.contestants)
        draft.contestant_was.emplace_back(contestant);
    return draft;
}

} // namespace benchpad::server::testing
