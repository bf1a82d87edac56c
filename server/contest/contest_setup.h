// The contest's set-up as the organiser edits it in the page: the whole set-up proposed at once,
// checked against the one in force and the scores already given, with every reason in Chinese.
#pragma once

#include "roster.h"

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace benchpad::server {

// What the organiser proposes: the whole set-up, as the page's form holds it. Contestants and
// categories carry the name they had before, so a renamed entry keeps its scores; a new entry
// has none.
//
// Of each category the check reads name, highest (as text), rule, trim (for a trimmed mean),
// decimals, weight_text and sum_keeps_keyed_places (a sum that takes its places from its highest
// score, as a roster line without decimals= does; decimals is then not read); highest_exact and
// weight are made from the text. Blanks around names are dropped. A *_was list may be empty (every
// entry matched by its name) or hold one entry per roster entry; an entry without one is the
// entry in force of the same name, if no other entry names it as its name before, else new.
struct SetupDraft {
    Roster roster; // title, wifi, date, place, awards, judges, categories, contestants, in order
    std::vector<std::optional<std::string>> category_was;   // one per roster.categories
    std::vector<std::optional<std::string>> contestant_was; // one per roster.contestants
};

// What already has scores (or was asked for), so that no change orphans them.
struct SetupInUse {
    std::set<std::string> categories;  // names with any score or prompt
    std::set<std::string> contestants; //
    std::set<int> judges;              // numbers with any score
    // Categories whose highest score may no longer change: their highest given score, as keyed.
    std::set<std::pair<std::string, std::string>> category_scores; // (category, score)
};

// One reason the draft is refused, and where: "contestants.3.name", "categories.0.highest",
// "judges.2.number", "title"; counted from 0 as the draft lists them.
struct SetupProblem {
    std::string field;
    std::string reason; // Chinese
};

// The draft, accepted: the set-up to put in force and what it does to the stored scores.
struct SetupChange {
    Roster roster;
    std::vector<std::pair<std::string, std::string>> category_renames;   // (before, after)
    std::vector<std::pair<std::string, std::string>> contestant_renames; //
    // What changed, one line per change, in Chinese, for the history and the page's activity:
    // "新增参赛者：第十三组", "唱功：计分方式改为去掉最高最低分后平均".
    std::vector<std::string> summary;
    // The results change (a rule, weight or decimals): every page is sent the contest anew.
    bool results_change = false;
};

using SetupOutcome = std::variant<SetupChange, std::vector<SetupProblem>>;

// Checks every field with the roster file's rules (names, duplicates after normalisation,
// lengths, judge numbers, highest scores, trims, decimals, weights) and refuses a change that
// would orphan what is in use: a category, contestant or judge removed while it has scores, a
// highest score lowered below one given. Nothing in the draft is trusted.
SetupOutcome check_setup(const Roster& current, const SetupDraft& draft, const SetupInUse& in_use);

} // namespace benchpad::server
