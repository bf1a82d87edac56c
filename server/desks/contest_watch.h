// What the server tells an onlooker (the results board) about the contest as it changes.
#pragma once

#include "roster.h"
#include "score_sheet.h"

#include <algorithm>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace benchpad::server {

// The part of the contest that lives only in the server's memory. Small: at most one entry per
// judge, so a copy per change costs the judges' thread next to nothing.
struct LiveView {
    std::optional<Cell> prompt;
    std::vector<int> connected; // judge numbers, ascending
    // How each connected judge is connected: from a page in a browser or a terminal, and from
    // which address ("192.168.1.23:50412").
    struct Device {
        bool page = false;
        std::string address;
    };
    std::map<int, Device> devices;
    // Scores saved for the standing prompt since it was last given or repeated, as keyed.
    std::map<int, std::string> scored;
    // Judges sent the standing prompt, ascending. Its scores are final (and shown) once every
    // one of them has scored; a judge who drops without scoring reveals nothing.
    std::vector<int> asked;
    // The organiser showed the standing prompt's scores before every judge asked had scored.
    bool revealed = false;
    // How many judges were asked to score each cell ever prompted: a result from fewer says so.
    std::map<Cell, int> asked_counts;
    // The organiser ended the contest: no prompt stands and the ranking is final.
    bool finished = false;
    // Earlier cells a judge has been asked to score again, by judge: the cell's scores stand
    // as they are until the new one is saved.
    std::map<int, Cell> corrections;

    // Whether the standing prompt's scores are final and may be shown: revealed, or scored by
    // every judge asked. No prompt, or nobody asked yet, is never final.
    bool scores_final() const {
        if (!prompt) return false;
        if (revealed) return true;
        return !asked.empty() && std::all_of(asked.begin(), asked.end(),
                                             [&](int judge) { return scored.contains(judge); });
    }
};

// A score that has just become durable.
struct SavedScore {
    int judge = 0;
    Cell cell;
    std::string score; // as the judge keyed it
};

// Something the organiser did, from the console or the page, as the organiser's page lists it.
struct Activity {
    std::string time; // local "18:45:01"
    bool from_page = false;
    std::string text; // Chinese
};

// Every call comes from the server's thread and must return at once: an implementation hands the
// news to a thread of its own and never blocks on its readers.
class ContestWatcher {
  public:
    virtual ~ContestWatcher() = default;
    // Once, before any judge is served: the roster, every score already stored, and the contest
    // as a restart resumed it (the standing prompt, who was asked), so that nothing is ever
    // shown of the standing prompt before it is known to stand.
    virtual void opened(const Roster& roster, const std::vector<ScoreSheetRow>& stored,
                        LiveView live) = 0;
    // After every change: a judge came or went, a prompt was given or repeated, a score saved.
    virtual void changed(LiveView live, std::optional<SavedScore> saved) = 0;
    // After every command of the organiser's that did something.
    virtual void noted(Activity) {}
};

} // namespace benchpad::server
