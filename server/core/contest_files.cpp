// The files the organiser takes away (results, scores, history, the printed sheet, the judges'
// report, cards, the roster), made once for both roads out: the console's export writes one to a
// path, the organiser's page downloads it. Made off the judges' thread, from the table as the
// writer holds it after every score before.
#include "server_impl.h"

#include "judge_cards.h"
#include "judges_report.h"
#include "judges_report_files.h"
#include "results.h"
#include "results_sheet.h"
#include "roster_text.h"
#include "spreadsheets.h"
#include "text.h"

#include <ctime>

namespace benchpad::server {

namespace {

// These content types travel with each ContestFile, alongside its file name and body.
constexpr const char* kCsv = "text/csv; charset=utf-8";
constexpr const char* kHtml = "text/html; charset=utf-8";

// When a sheet was made, to the minute, as printed at its foot.
std::string sheet_time() {
    // localtime_r fills the caller's own tm. strftime returns the number of characters it wrote,
    // or 0 if they do not fit, so the string holds exactly what was written. For example,
    // "2026-05-01 14:03" is 16 characters, which fits the 32-byte buffer.
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32] = {};
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local));
}

} // namespace

// what picks the file, and judge matters only for judge-cards, where 0 means every judge. Each
// outcome ends in exactly one call: done with the file, or refused with the reason in English and
// in Chinese. Table-based files come through report, while the roster and the cards are built here
// and handed to m_reports to finish.
void Server::Impl::make_file(const std::string& what, int judge,
                             std::function<void(ContestFile)> done,
                             std::function<void(Refusal)> refused) {
    // Wraps a maker that takes the roster and computed Results. asked_counts is copied now, so the
    // results reflect who had been asked when the file was requested, not when the report runs.
    const auto from_results = [this, done](auto make) {
        report([done, make, asked = m_contest.asked_counts](
                   const Roster& roster, const std::vector<ScoreSheetRow>& rows) {
            const auto results = results_with_asked(roster, rows, asked);
            done(make(roster, results));
        });
    };
    // Results and scores share one road: the same Results, with the bool choosing which CSV is
    // written.
    if (what == "results" || what == "scores") {
        const bool scores = what == "scores";
        return from_results([scores](const Roster& roster, const Results& results) {
            if (scores) {
                return ContestFile{"scores.csv", kCsv, scores_csv(roster, results),
                                   "every judge's scores"};
            }
            // The summary counts the contestants in the results, for example "the results of 12
            // contestants".
            return ContestFile{"results.csv", kCsv, results_csv(roster, results),
                               "the results of " + std::to_string(results.contestants.size()) +
                                   " contestants"};
        });
    }
    if (what == "sheet") {
        return from_results([](const Roster& roster, const Results& results) {
            // The fingerprint is taken over the results CSV text, not over the HTML sheet. A
            // results.csv made from the same table therefore gives the same fingerprint, which
            // "verify" compares.
            const auto fingerprint = results_fingerprint(results_csv(roster, results));
            return ContestFile{"results-sheet.html", kHtml,
                               results_sheet_html(roster, results, {fingerprint, sheet_time()}),
                               "the results sheet",
                               " (fingerprint " + fingerprint + "; \"verify FILE " + fingerprint +
                                   "\" checks a results file against it)"};
        });
    }
    if (what == "judges-report" || what == "judges-report-data") {
        // The JSON form is only reached through make_file: export_file turns that name away.
        const bool data = what == "judges-report-data";
        // The corridor is copied into the maker, which captures no this and so reads no option
        // later.
        const int corridor = m_options.corridor_percent;
        return from_results([data, corridor](const Roster& roster, const Results& results) {
            const auto figures = judges_report(roster, results, corridor);
            if (data) {
                return ContestFile{"judges-report.json", "application/json",
                                   judges_report_json(roster, figures), "the judges' report"};
            }
            return ContestFile{"judges-report.csv", kCsv, judges_report_csv(roster, figures),
                               "the judges' report (corridor " + std::to_string(corridor) +
                                   "% of the highest score)"};
        });
    }
    // History reads the change log through ScoreStore::score_history rather than the score rows.
    if (what == "history") {
        return report(
            [done](const Roster& roster, const std::vector<ScoreChange>& changes) {
                done({"history.csv", kCsv, history_csv(roster, changes),
                      std::to_string(changes.size()) + " score changes"});
            },
            &ScoreStore::score_history);
    }
    // The roster is written from m_roster here and now; only the done call is posted.
    if (what == "roster") {
        // A roster file names at least one judge, category and contestant: an empty set-up
        // written out could not be read back.
        if (m_roster->judges.empty() || m_roster->categories.empty() ||
            m_roster->contestants.empty()) {
            return refused({"export: the set-up has no judges, categories or contestants yet, "
                            "which a roster file needs; nothing was written",
                            "比赛设置还不完整（缺少评委、评分项目或参赛者），无法导出名单文件"});
        }
        std::string text;
        try {
            // roster_text throws RosterError for a judge or category name the format cannot carry
            // back.
            text = roster_text(*m_roster);
        } catch (const RosterError& problem) {
            // The thrown text is cut to 400 characters by printable before it is shown.
            return refused({printable(problem.what(), 400) + "; nothing was written",
                            "名单中有无法写入名单文件的名称"});
        }
        return m_reports.post([done, text = std::move(text)] {
            done({"roster.txt", "text/plain; charset=utf-8", text, "the roster"});
        });
    }
    // Links need a web address: with none configured there is nothing to put on a card.
    if (what == "judge-cards") {
        if (m_options.web_urls.empty()) {
            return refused({"the web part is off (--web off), so there are no links to print",
                            "网页功能已关闭，没有评委链接"});
        }
        // For a single card the judge must be on the roster; 0 asks for all of them.
        if (judge != 0 && !m_roster->judge(judge))
            return refused({"no such judge", "这位评委不在名单上"});
        std::vector<JudgeCard> cards;
        for (const auto& entry : m_roster->judges) {
            if (judge != 0 && entry.number != judge) continue;
            // Each link is the first web address, then "judge#k=", then that judge's key from
            // m_link_keys, which is indexed by judge number.
            cards.push_back({entry.number, entry.name,
                             m_options.web_urls.front() + "judge#k=" + m_link_keys[entry.number],
                             m_roster->wifi});
        }
        // All judges give judge-cards.html; judge 4 alone gives judge-card-4.html.
        const std::string name = judge == 0 ? std::string("judge-cards.html")
                                            : "judge-card-" + std::to_string(judge) + ".html";
        const std::string summary = std::to_string(cards.size()) + " judges' cards with links to " +
                                    m_options.web_urls.front();
        return m_reports.post([cards = std::move(cards), name, summary, done] {
            ContestFile file{name, kHtml, judge_cards_html(cards), summary,
                             "; keep them as safe as passwords"};
            // The secret flag makes export_file write the cards readable by the owner only.
            file.secret = true;
            done(std::move(file));
        });
    }
    // Any other name, such as a misspelling, ends here.
    refused({"export: give results, scores, history, judge-cards, roster, sheet or judges-report, "
             "then a file name",
             "没有这种下载"});
}

void Server::Impl::export_file(std::string_view arguments) {
    // The first word is the kind and the rest is the path, so a path may hold blanks. For example,
    // "results my results.csv" writes to "my results.csv".
    const auto [what, path_text] = split_word(arguments);
    // A missing path and the page-only JSON report get the same usage line.
    if (path_text.empty() || what == "judges-report-data") {
        return say("export: give results, scores, history, judge-cards, roster, sheet or "
                   "judges-report, then a file name");
    }
    make_file(
        std::string(what), 0,
        [this, path = std::string(path_text)](ContestFile file) {
            // A write failure is caught and reported with its reason; the success line is then
            // skipped.
            try {
                // Cards carry the judges' keys: only the organiser may read them.
                m_files.write(path, file.body,
                              file.secret ? FileGuard::Readers::owner_only
                                          : FileGuard::Readers::as_umask_allows);
            } catch (const std::exception& failure) {
                return say("export: " + printable(failure.what(), 400) + "; nothing was written");
            }
            // file.note is empty, or begins with its own separator, so it is appended as it is.
            say("exported " + file.summary + " to " + printable(path, 400) + file.note);
        },
        [this](const Refusal& refusal) {
            // The roster refusals already start with "export: ", while the others do not. The
            // prefix is added only where it is missing.
            say(refusal.console.starts_with("export: ") ? refusal.console
                                                        : "export: " + refusal.console);
        });
}

} // namespace benchpad::server
