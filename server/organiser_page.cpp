// The organiser's page: its private link, and its requests, which run the console's own commands
// and downloads on the server's thread.
#include "server_impl.h"

#include "judge_cards.h"
#include "judges_report.h"
#include "judges_report_files.h"
#include "link_keys.h"
#include "results.h"
#include "results_sheet.h"
#include "spreadsheets.h"
#include "text.h"

namespace benchpad::server {

namespace {

using namespace std::chrono_literals;

// Message sent with the wrong_key outcome of organiser_access; it points the organiser to the
// console's organiser-link command for the current link.
constexpr const char* kWrongOrganiserKey =
    "此链接无效或已被更换：请在服务器控制台输入 organiser-link 获取新链接";
constexpr const char* kStopping = "服务器正在停止";

} // namespace

std::vector<std::string> Server::Impl::organiser_links() const {
    std::vector<std::string> links;
    for (const auto& base : m_options.web_urls)
        links.push_back(base + "organiser#k=" + m_organiser_key);
    return links;
}

void Server::Impl::show_organiser_link() {
    // With the web part off there are no bases, so organiser_links would return an empty list;
    // returning early says why instead of printing nothing.
    if (m_options.web_urls.empty()) {
        return say("organiser-link: the web part is off (--web off), so there is no organiser's "
                   "page");
    }
    say("the organiser's page; this link is its password, keep it private (\"revoke organiser\" "
        "makes a new one):");
    for (const auto& link : organiser_links())
        say("    " + link);
}

void Server::Impl::revoke_organiser() {
    std::string key;
    // The new key is made before anything changes, so if it throws, m_organiser_key, the
    // generation and the stored record are all left as they were and the old link keeps working.
    try {
        key = new_link_key();
    } catch (const std::exception& error) {
        return say("revoke: no new key (" + std::string(error.what()) + "); the old link stays");
    }
    m_organiser_key = key;
    // Raised only after the key is replaced, so any access granted before this point carries a
    // smaller generation than organiser_generation() now returns.
    ++m_organiser_generation; // open pages are told and close
    {
        // on_organiser_key_changed sets this callback under the same mutex, so it cannot be
        // replaced while it runs here; an unset callback is skipped.
        std::lock_guard lock(m_key_changed_mutex);
        if (m_organiser_key_changed) m_organiser_key_changed();
    }
    record(KeyRecord{kOrganiserHolder, key}, "the organiser's page's new link");
    // The console's confirmation goes through reply_when_recorded with the new key's record made
    // just above.
    reply_when_recorded(
        console_reply(),
        carried_out("the organiser's page has a new link; the old one no longer works and "
                    "pages opened with it close. \"organiser-link\" shows it",
                    "组织者页面的链接已更换，用旧链接打开的页面已关闭"));
}

// The checks run in a fixed order. Stopping comes first. A throttled address is refused next, even
// with the right key, and gets retry_after set to the remaining wait. Only then is the key
// compared, and only a wrong key reaches count_wrong_key.
OrganiserAccess Server::Impl::organiser_access(const std::string& key, const std::string& address) {
    OrganiserAccess access;
    if (m_stopping) {
        access.outcome = OrganiserAccess::Outcome::stopping;
        access.message = kStopping;
    } else if (const auto wait = throttled(address); wait > 0s) {
        access.outcome = OrganiserAccess::Outcome::throttled;
        access.message = kTooManyTries;
        access.retry_after = wait;
    } else if (!m_organiser_key.empty() && same_key(key, m_organiser_key)) {
        access.outcome = OrganiserAccess::Outcome::allowed;
        access.generation = m_organiser_generation;
    } else {
        count_wrong_key(address);
        access.outcome = OrganiserAccess::Outcome::wrong_key;
        access.message = kWrongOrganiserKey;
    }
    return access;
}

void Server::Impl::check_organiser(std::string key, std::string address,
                                   std::function<void(OrganiserAccess)> done) {
    // Runs on m_io, so organiser_access and the throttle state and key it reads are only touched
    // on the server's thread; dispatch runs the job at once if the caller is already there.
    asio::dispatch(m_io, [this, key = std::move(key), address = std::move(address),
                          done = std::move(done)] { done(organiser_access(key, address)); });
}

void Server::Impl::act(std::string key, std::string address, OrganiserAction action,
                       std::function<void(OrganiserAccess, CommandOutcome)> done) {
    asio::dispatch(m_io, [this, key = std::move(key), address = std::move(address), action,
                          done = std::move(done)] {
        const auto access = organiser_access(key, address);
        // A refused access gets done with an empty CommandOutcome, and no command runs.
        if (access.outcome != OrganiserAccess::Outcome::allowed) return done(access, {});
        // While the set-up is changing, actions are refused rather than queued, so the page must
        // send them again.
        if (m_setup_changing) {
            return done(access, refused("the set-up is being changed; try again in a moment",
                                        "正在保存设置的更改，请稍后再试"));
        }
        // What the page did is said on the console as if typed there, and listed on every page.
        const Reply reply = [this, address, access, done](const CommandOutcome& outcome) {
            // Only a command that was carried out is echoed on the console and passed to
            // note_activity; refusals reach the page alone.
            if (outcome.done) {
                say("organiser's page at " + address + ": " + outcome.console);
                note_activity(outcome, true);
            }
            done(access, outcome);
        };
        const auto on_roster = [this](int judge) { return m_roster.judge(judge) != nullptr; };
        using Kind = OrganiserAction::Kind;
        // Every case that reaches a command returns. A case that breaks out always does so on a
        // judge missing from the roster, and falls through to the refusal below the switch.
        switch (action.kind) {
        case Kind::prompt:
            // Both indices come from the page and are unsigned, so one comparison against each
            // roster size is enough to keep prompt_cell on a real cell.
            if (action.category >= m_roster.categories.size() ||
                action.contestant >= m_roster.contestants.size()) {
                return reply(refused("prompt: no such cell", "没有这个项目或参赛者"));
            }
            // The text counts from 1, as the console's positions do: category 0 and contestant 2
            // give "prompt! #1 #3".
            return prompt_cell({action.category, action.contestant}, action.again,
                               "prompt! #" + std::to_string(action.category + 1) + " #" +
                                   std::to_string(action.contestant + 1),
                               reply);
        case Kind::next_contestant:
        case Kind::next_category:
            // Both kinds share next(); true moves to the next contestant, false to the next
            // category.
            return next(action.kind == Kind::next_contestant, action.again, reply);
        case Kind::again:
            // Judge 0 goes to again() without a roster check; any other number must be on the
            // roster.
            if (action.judge != 0 && !on_roster(action.judge)) break;
            return again(action.judge, reply);
        case Kind::reveal:
            return reveal(reply);
        case Kind::drop:
            if (!on_roster(action.judge)) break;
            return drop(action.judge, reply);
        case Kind::revoke:
            if (!on_roster(action.judge)) break;
            return revoke(action.judge, reply);
        case Kind::finish:
            // The page's again flag is passed negated: set, it gives finish false; unset, it gives
            // true.
            return finish(!action.again, reply);
        case Kind::correct:
            if (!on_roster(action.judge)) break;
            if (action.category >= m_roster.categories.size() ||
                action.contestant >= m_roster.contestants.size()) {
                return reply(refused("again: no such cell", "没有这个项目或参赛者"));
            }
            return correct(action.judge, {action.category, action.contestant}, reply);
        }
        // The number is shown as the page sent it, for example "no judge 7 on the roster".
        reply(refused("no judge " + std::to_string(action.judge) + " on the roster",
                      "评委 " + std::to_string(action.judge) + " 不在名单上"));
    });
}

// The same access check as act comes first. what names the file, and judge matters only for
// "judge-cards", where 0 asks for every card.
void Server::Impl::download(std::string key, std::string address, std::string what, int judge,
                            std::function<void(OrganiserAccess, Download)> done) {
    asio::dispatch(m_io, [this, key = std::move(key), address = std::move(address),
                          what = std::move(what), judge, done = std::move(done)] {
        const auto access = organiser_access(key, address);
        if (access.outcome != OrganiserAccess::Outcome::allowed) return done(access, {});
        // A successful download is logged on the console with its file name. A failure carries
        // only a message and is not logged.
        const auto deliver = [this, access, address, done](Download file) {
            say("organiser's page at " + address + " downloaded " + file.file_name);
            done(access, std::move(file));
        };
        const auto fail = [access, done](std::string message) {
            Download none;
            none.message = std::move(message);
            done(access, std::move(none));
        };
        constexpr const char* kCsv = "text/csv; charset=utf-8";
        if (what == "results" || what == "scores") {
            // The same bytes as the console's export: the same table, the same writer.
            const bool scores = what == "scores";
            // The asked counts are copied into the capture here on the server thread, so the
            // report thread works from that copy and never from the live map.
            return report([this, scores, deliver,
                           asked = m_asked_counts](const std::vector<ScoreSheetRow>& rows) {
                auto results = compute_results(m_roster, rows);
                note_asked(results, asked);
                deliver({true,
                         scores ? "scores.csv" : "results.csv",
                         kCsv,
                         scores ? scores_csv(m_roster, results) : results_csv(m_roster, results),
                         {}});
            });
        }
        // The corridor percent is captured with the counts; the results are computed once and then
        // go to one of three writers.
        if (what == "sheet" || what == "judges-report" || what == "judges-report-data") {
            // Made like the console's exports, from the same results, off the judges' thread.
            return report([this, what, deliver, corridor = m_options.corridor_percent,
                           asked = m_asked_counts](const std::vector<ScoreSheetRow>& rows) {
                auto results = compute_results(m_roster, rows);
                note_asked(results, asked);
                if (what == "sheet") {
                    return deliver({true,
                                    "results-sheet.html",
                                    "text/html; charset=utf-8",
                                    results_sheet(m_roster, results, sheet_time()),
                                    {}});
                }
                // judges_report is computed once for both report files. Any what reaching its last
                // branch is "judges-report-data", which gets the JSON.
                const auto figures = judges_report(m_roster, results, corridor);
                if (what == "judges-report") {
                    return deliver({true,
                                    "judges-report.csv",
                                    kCsv,
                                    judges_report_csv(m_roster, figures),
                                    {}});
                }
                deliver({true,
                         "judges-report.json",
                         "application/json",
                         judges_report_json(m_roster, figures),
                         {}});
            });
        }
        if (what == "history") {
            // This call to report is passed &ScoreStore::score_history, so its job receives the
            // score changes rather than the score sheet.
            return report(
                [this, deliver](const std::vector<ScoreChange>& changes) {
                    deliver({true, "history.csv", kCsv, history_csv(m_roster, changes), {}});
                },
                &ScoreStore::score_history);
        }
        if (what == "judge-cards") {
            // Card links are built from the first web base, so none can be made when the web part
            // is off.
            if (m_options.web_urls.empty()) return fail("网页功能已关闭，没有评委链接");
            if (judge != 0 && !m_roster.judge(judge)) return fail("这位评委不在名单上");
            // The cards are built here, on the server thread, because they read the roster and
            // m_link_keys; only the HTML rendering is posted to the report thread.
            std::vector<JudgeCard> cards;
            for (const auto& entry : m_roster.judges) {
                if (judge != 0 && entry.number != judge) continue;
                cards.push_back(
                    {entry.number, entry.name,
                     m_options.web_urls.front() + "judge#k=" + m_link_keys[entry.number],
                     m_roster.wifi});
            }
            const std::string name = judge == 0 ? std::string("judge-cards.html")
                                                : "judge-card-" + std::to_string(judge) + ".html";
            m_reports.post([cards = std::move(cards), name, deliver] {
                deliver({true, name, "text/html; charset=utf-8", judge_cards_html(cards), {}});
            });
            // Without this return the request would also fall through to the "no such download"
            // failure at the end.
            return;
        }
        if (what == "backup") {
            // On the writer's thread, so the copy holds every score acknowledged before it.
            return m_writer->run([this, deliver, fail](ScoreStore& store) {
                std::size_t scores = 0;
                std::string bytes;
                try {
                    // A consistent copy, through a private temporary file of the guard's.
                    bytes = FileGuard::bytes_of(
                        [&](const std::string& copy) { scores = store.backup_to(copy); });
                } catch (const std::exception& failure) {
                    // The full error goes to the console, trimmed to 400 characters by printable;
                    // the page gets only a short message.
                    say("backup for the organiser's page: " + printable(failure.what(), 400));
                    return fail("无法备份数据库：请看服务器控制台");
                }
                deliver({true, "backup.db", "application/vnd.sqlite3", std::move(bytes), {}});
            });
        }
        // Reached only when what matched none of the names above, since every branch returns.
        fail("没有这种下载");
    });
}

std::uint64_t Server::Impl::organiser_generation() const {
    return m_organiser_generation;
}

// Replacing the callback discards the previous one. The mutex is the one revoke_organiser holds
// while calling it, so a replacement cannot race a call.
void Server::Impl::on_organiser_key_changed(std::function<void()> changed) {
    std::lock_guard lock(m_key_changed_mutex);
    m_organiser_key_changed = std::move(changed);
}

} // namespace benchpad::server
