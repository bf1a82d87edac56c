// The organiser's results, progress and exports. The table is read on the writer thread (its
// owner); computing and writing happen on the report thread, so judges never wait for them.
#include "server_impl.h"

#include "atomic_file.h"
#include "export_target.h"
#include "results.h"
#include "results_text.h"
#include "spreadsheets.h"
#include "text.h"

namespace benchpad::server {

// Works in two hops: the score sheet is read on the writer thread, which owns the store, and then
// make runs on the report thread. A StoreError is caught, and its message is said in place of
// calling make, so make never sees rows from a failed read.
void Server::Impl::report(std::function<void(const std::vector<ScoreSheetRow>&)> make) {
    m_writer->run([this, make = std::move(make)](ScoreStore& store) {
        std::vector<ScoreSheetRow> rows;
        std::string error;
        try {
            rows = store.score_sheet();
        } catch (const StoreError& failure) {
            error = failure.what();
        }
        // The rows are moved into the job and the error text copied, so nothing in the job refers
        // back to the store.
        m_reports.post([this, rows = std::move(rows), error, make] {
            if (!error.empty()) return say(error);
            make(rows);
        });
    });
}

void Server::results(std::function<void(const Results&)> done) {
    // The roster is captured by reference, not copied, so done works with the live roster when the
    // report thread runs it.
    m_impl->report([&roster = m_impl->roster(),
                    done = std::move(done)](const std::vector<ScoreSheetRow>& rows) {
        done(compute_results(roster, rows));
    });
}

const Roster& Server::roster() const {
    return m_impl->roster();
}

void Server::Impl::show_results(std::string_view arguments) {
    std::optional<std::size_t> category;
    // No argument lists every category. Otherwise find_category takes a name or a position counted
    // from 1: "2" picks the second category unless one is named "2".
    if (!arguments.empty()) {
        category = m_roster.find_category(arguments);
        if (!category) {
            return say("results: no category \"" + printable(arguments) +
                       "\"; give its name or position (see \"roster\")");
        }
    }
    report([this, category, asked = asked_counts()](const std::vector<ScoreSheetRow>& rows) {
        auto results = compute_results(m_roster, rows);
        note_asked(results, asked);
        const auto lines = category ? category_lines(m_roster, results, *category)
                                    : results_lines(m_roster, results);
        for (const auto& line : lines)
            say(line);
    });
}

void Server::Impl::show_progress() {
    // Only the numbers of judges who have scored the standing prompt are taken, copied on the
    // server thread before the report thread uses them.
    std::optional<StandingPrompt> standing;
    if (m_standing) {
        std::vector<int> scored;
        for (const auto& [judge, score] : m_standing_scores)
            scored.push_back(judge);
        standing = StandingPrompt{*m_standing, std::move(scored)};
    }
    report([this, standing, asked = asked_counts()](const std::vector<ScoreSheetRow>& rows) {
        auto results = compute_results(m_roster, rows);
        note_asked(results, asked);
        for (const auto& line : progress_lines(m_roster, results, standing))
            say(line);
    });
}

void Server::Impl::export_file(std::string_view arguments) {
    // The first word picks the table and the rest is the path; both must be present.
    const auto [what, path_text] = split_word(arguments);
    if ((what != "results" && what != "scores") || path_text.empty()) {
        return say("export: give results or scores, then a file name");
    }
    const bool scores = what == "scores";
    report([this, scores, path = std::string(path_text),
            asked = asked_counts()](const std::vector<ScoreSheetRow>& rows) {
        auto results = compute_results(m_roster, rows);
        note_asked(results, asked);
        const std::string content =
            scores ? scores_csv(m_roster, results) : results_csv(m_roster, results);
        // The target is checked on the report thread just before writing, so a refused path leaves
        // no file.
        if (const auto problem = export_target_problem(path, m_protected); !problem.empty()) {
            return say("export: " + printable(problem, 400) + "; nothing was written");
        }
        try {
            write_file_atomically(path, content);
        } catch (const std::exception& failure) {
            return say("export: " + printable(failure.what(), 400) + "; nothing was written");
        }
        say(scores ? "exported every judge's scores to " + printable(path, 400)
                   : "exported the results of " + std::to_string(results.contestants.size()) +
                         " contestants to " + printable(path, 400));
    });
}

void Server::Impl::backup(std::string_view arguments) {
    const std::string path(trim(arguments));
    if (path.empty()) return say("backup: give a file name");
    // On the writer's thread, so the copy holds every score acknowledged before it.
    m_writer->run([this, path](ScoreStore& store) {
        if (const auto problem = export_target_problem(path, m_protected); !problem.empty()) {
            return say("backup: " + printable(problem, 400) + "; nothing was written");
        }
        std::size_t scores = 0;
        try {
            // backup_to writes to the temporary path given by replace_file_atomically; any
            // exception is reported with "nothing was written".
            replace_file_atomically(
                path, [&](const std::string& temporary) { scores = store.backup_to(temporary); });
        } catch (const std::exception& failure) {
            return say("backup: " + printable(failure.what(), 400) + "; nothing was written");
        }
        say("backed up " + std::to_string(scores) + " scores to " + printable(path, 400));
    });
}

} // namespace benchpad::server
