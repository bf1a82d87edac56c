// The organiser's results, progress and exports. The table is read on the writer thread (its
// owner); computing and writing happen on the report thread, so judges never wait for them.
#include "server_impl.h"

#include "judges_report.h"
#include "judges_report_files.h"
#include "results.h"
#include "results_sheet.h"
#include "results_text.h"
#include "roster_text.h"
#include "spreadsheets.h"
#include "text.h"

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace benchpad::server {

// Wraps done in a make for report that turns the roster and score rows into Results with
// compute_results, so the caller only sees finished results and never the rows.
void Server::results(std::function<void(const Results&)> done) {
    m_impl->report(
        [done = std::move(done)](const Roster& roster, const std::vector<ScoreSheetRow>& rows) {
            done(compute_results(roster, rows));
        });
}

const Roster& Server::roster() const {
    return m_impl->roster();
}

// With no arguments every category is listed; otherwise the text must resolve to exactly one
// category, by name or position, and an ambiguous match is reported, cut to 400 characters,
// instead of picking one.
void Server::Impl::show_results(std::string_view arguments) {
    std::optional<std::size_t> category;
    if (!arguments.empty()) {
        std::string ambiguity;
        category = m_roster->find_category(arguments, &ambiguity);
        if (!ambiguity.empty()) return say("results: " + printable(ambiguity, 400));
        if (!category) {
            return say("results: no category \"" + printable(arguments) +
                       "\"; give its name or position (see \"roster\")");
        }
    }
    // The asked counts and the chosen category are captured by value, so the report uses them as
    // they stood when asked and never touches m_contest itself.
    report([this, category, asked = m_contest.asked_counts](
               const Roster& roster, const std::vector<ScoreSheetRow>& rows) {
        const auto results = results_with_asked(roster, rows, asked);
        const auto lines =
            category ? category_lines(roster, results, *category) : results_lines(roster, results);
        for (const auto& line : lines)
            say(line);
    });
}

// Copies the standing prompt and the judges who have already scored it, so the progress lines can
// mark who is still due without the report reading m_contest.
void Server::Impl::show_progress() {
    std::optional<StandingPrompt> standing;
    if (m_contest.standing) {
        std::vector<int> scored;
        for (const auto& [judge, score] : m_contest.standing_scores)
            scored.push_back(judge);
        standing = StandingPrompt{*m_contest.standing, std::move(scored)};
    }
    report([this, standing, asked = m_contest.asked_counts](
               const Roster& roster, const std::vector<ScoreSheetRow>& rows) {
        const auto results = results_with_asked(roster, rows, asked);
        for (const auto& line : progress_lines(roster, results, standing))
            say(line);
    });
}

void Server::Impl::show_history(std::string_view arguments) {
    // Names may hold blanks: the whole text as a category, else the one split that names both.
    std::string ambiguity;
    // The whole text is tried as a category first; only if that fails is it split.
    std::optional<std::size_t> category = m_roster->find_category(arguments, &ambiguity);
    std::optional<std::size_t> contestant;
    if (!arguments.empty() && !category) {
        // Splits are tried at each blank from the left and the loop stops at the first one where
        // both halves match. For example, "Senior Solo Ann Lee" tries "Senior" with "Solo Ann
        // Lee", then "Senior Solo" with "Ann Lee".
        for (std::size_t at = 0; at < arguments.size() && !category; ++at) {
            if (arguments[at] != ' ' && arguments[at] != '\t') continue;
            const auto named = m_roster->find_category(trim(arguments.substr(0, at)), &ambiguity);
            const auto who = m_roster->find_contestant(trim(arguments.substr(at)), &ambiguity);
            if (named && who) category = named, contestant = who;
        }
        // An ambiguity is reported only when no split matched both a category and a contestant.
        if (!category && !ambiguity.empty()) return say("history: " + printable(ambiguity, 400));
        if (!category) {
            return say("history: \"" + printable(arguments) +
                       "\" names no category, or no category and contestant (see \"roster\")");
        }
    }
    // Filtering works by name, so the indexes are turned into names now; an empty name means that
    // field is not filtered.
    const std::string category_name = category ? m_roster->categories[*category].name : "";
    const std::string contestant_name = contestant ? m_roster->contestants[*contestant] : "";
    report(
        [this, category_name, contestant_name](const Roster&, const std::vector<ScoreChange>& all) {
            std::size_t shown = 0;
            for (const auto& change : all) {
                if (!category_name.empty() && change.category != category_name) continue;
                if (!contestant_name.empty() && change.contestant != contestant_name) continue;
                // The header is printed once, just before the first change that passes both
                // filters.
                if (shown++ == 0)
                    say("score history (time, judge, from, cell: old -> new, request):");
                say("  " + printable(change.time, 40) + " " + judge_text(change.judge) + " (" +
                    printable(change.connection, 40) + " " + printable(change.address, 80) + ") " +
                    printable(change.category) + " / " + printable(change.contestant) + ": " +
                    (change.old_score.empty() ? "-" : printable(change.old_score, 40)) + " -> " +
                    printable(change.new_score, 40) + " (request " +
                    std::to_string(change.request) + ")");
            }
            // "there" is added only when a category was given, so the message reads right for a
            // filtered and an unfiltered history.
            if (shown == 0)
                say("score history: no score has been given" +
                    std::string(category_name.empty() ? "" : " there"));
        },
        &ScoreStore::score_history);
}

void Server::Impl::verify(std::string_view arguments) {
    // The fingerprint comes last, as one word or as its three groups read off the paper with
    // blanks between them; whatever stands before it is the file's name, blanks and all.
    std::string typed;
    std::string path;
    std::size_t start = arguments.size();
    // Tries the last one, then the last two, then the last three words as the fingerprint, and
    // stops at the first that typed_fingerprint accepts. Each pass moves start back to the blank
    // before the next word; whatever comes before it, trimmed, becomes the path.
    for (int words = 1; words <= 3 && typed.empty() && start > 0; ++words) {
        const auto blank = arguments.find_last_of(" \t", start - 1);
        start = blank == std::string_view::npos ? 0 : blank;
        typed = typed_fingerprint(arguments.substr(start));
        if (!typed.empty()) path = std::string(trim(arguments.substr(0, start)));
        // Skips runs of blanks so the next find_last_of lands on the blank before the previous
        // word, not inside the same gap.
        while (start > 0 && (arguments[start - 1] == ' ' || arguments[start - 1] == '\t'))
            --start;
    }
    if (typed.empty()) {
        return say("verify: give a results file and the fingerprint printed on the sheet "
                   "(12 hex digits, e.g. 3f2a-9b1c-0d4e), or the fingerprint alone to check the "
                   "results as they are now");
    }
    // Groups the digits as four, four and the rest, e.g. 3f2a9b1c0d4e becomes 3f2a-9b1c-0d4e.
    const std::string shown = typed.substr(0, 4) + "-" + typed.substr(4, 4) + "-" + typed.substr(8);
    const auto tell = [this, typed, shown](const std::string& what, const std::string& found) {
        // The found fingerprint goes through typed_fingerprint too, so both sides are compared in
        // the same normalised form.
        if (typed_fingerprint(found) == typed) {
            say("verify: " + what + ": matches the fingerprint " + shown +
                ": the results the sheet was printed with");
        } else {
            say("verify: " + what + ": does NOT match the fingerprint " + shown + " (its own is " +
                found + "): a score, a name or the file differs from the printed sheet's");
        }
    };
    if (path.empty()) {
        // With no path, the check is against the CSV of the live results, including the asked
        // counts, rather than against a file.
        return report([tell, asked = m_contest.asked_counts](
                          const Roster& roster, const std::vector<ScoreSheetRow>& rows) {
            const auto results = results_with_asked(roster, rows, asked);
            tell("the results now", results_fingerprint(results_csv(roster, results)));
        });
    }
    // Read on the reports thread: a large or slow file never holds the judges up.
    m_reports.post([this, path, tell] {
        // 64 << 20 bytes is 64 MiB, the cap before the whole file is read into memory.
        constexpr std::uintmax_t kLargest = 64u << 20;
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        // A missing file, a size error or anything that is not a regular file, such as a
        // directory, all get the same reply.
        if (error || !std::filesystem::is_regular_file(path, error)) {
            return say("verify: cannot read " + printable(path, 400) + " as a file");
        }
        if (size > kLargest) {
            return say("verify: " + printable(path, 400) +
                       " is larger than 64 MiB; a results "
                       "file is far smaller");
        }
        std::ifstream file(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        // A failure that is not just reaching the end of the file counts as unreadable.
        if (!file && !file.eof()) return say("verify: cannot read " + printable(path, 400));
        tell(printable(path, 400), results_fingerprint(bytes.str()));
    });
}

void Server::Impl::backup(std::string_view arguments) {
    const std::string path(trim(arguments));
    if (path.empty()) return say("backup: give a file name");
    // On the writer's thread, so the copy holds every score acknowledged before it.
    m_writer->run([this, path](ScoreStore& store) {
        std::size_t scores = 0;
        try {
            // m_files.write hands the callback a temporary path, and backup_to writes the copy
            // there, readable by the owner only, and returns the count of scores copied.
            m_files.write(
                path, [&](const std::string& temporary) { scores = store.backup_to(temporary); },
                FileGuard::Readers::owner_only);
        } catch (const std::exception& failure) {
            // Any exception from the file write or from backup_to ends the job here, so the count
            // is said only when the write returned normally.
            return say("backup: " + printable(failure.what(), 400) + "; nothing was written");
        }
        say("backed up " + std::to_string(scores) + " scores to " + printable(path, 400));
    });
}

} // namespace benchpad::server
