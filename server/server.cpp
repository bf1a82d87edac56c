// The scoring server: judge connections, logins and scores, and the server's life cycle.
#include "server_impl.h"

#include "decimal.h"
#include "judge_access.h"
#include "judge_lines.h"
#include "results.h"
#include "text.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <tuple>

namespace benchpad::server {

using asio::ip::tcp;

namespace {

// "2026-05-01 14:03:07.250": the organiser's wall clock, to the millisecond, for the history.
// "14:03:07", for the console.
std::string clock_text(std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    return std::string(text, std::strftime(text, sizeof text, "%H:%M:%S", &local));
}

std::string local_time_text(std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::system_clock::to_time_t(when);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()) % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    const auto length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis.count()));
    return std::string(text, length) + fraction;
}

} // namespace

Server::Impl::Impl(ServerOptions options, Roster roster, ConsoleOutput& output)
    : m_options(std::move(options)), m_roster(std::move(roster)),
      m_files(m_options.db_path, m_roster.source_files), m_output(output),
      m_loop(m_options.loop ? m_options.loop : std::make_shared<asio::io_context>()), m_io(*m_loop),
      m_acceptor(m_io), m_accept_retry(m_io), m_eviction_report(m_io), m_wrong_key_report(m_io) {
    m_store = std::make_unique<ScoreStore>(m_options.db_path);
    take_up_setup();
    std::vector<std::string> categories;
    for (const auto& category : m_roster.categories)
        categories.push_back(category.name);
    m_store->add_rows(categories, m_roster.contestants);
    load_link_keys();
    for (auto& saved : m_store->saved_submissions())
        m_saved_submissions.insert(std::move(saved));
    const auto sheet = m_store->score_sheet();
    if (const auto& note = m_store->conversion_note()) {
        // Said once the server runs, as the first lines name where it listens; it quotes text
        // typed into the table by hand, hence printable().
        asio::post(m_io, [this, note = *note] { say(printable(note, 400)); });
    }
    WriterOptions writing;
    writing.overdue_after = m_options.save_patience;
    writing.waiting = [this](std::size_t held) {
        say("waiting for the database: " + std::to_string(held) +
            " scores and records held (locked by another program?)");
    };
    resume(sheet, m_store->contest_course(), m_store->score_history_as_named_now());
    if (m_options.watcher) m_options.watcher->opened(m_roster, sheet, live_view());
    asio::post(m_io, [this] {
        std::string categories;
        for (const auto& category : m_roster.categories)
            categories += (categories.empty() ? "" : ", ") + category.name + " (" +
                          rule_text(category) + ", weight " + category.weight_text + ")";
        say("roster: " + std::to_string(m_roster.judges.size()) + " judges; " +
            std::to_string(m_roster.categories.size()) + " categories: " + categories + "; " +
            std::to_string(m_roster.contestants.size()) + " contestants" +
            (m_roster.source_files.empty() ? "" : "; read " + files_read_as(m_roster)));
        for (const auto& line : m_startup_lines)
            say(line);
    });
    m_writer = std::make_unique<ScoreWriter>(*m_store, std::move(writing));

    boost::system::error_code error;
    const auto address = asio::ip::make_address(m_options.address, error);
    if (error) throw std::runtime_error("not a numeric address: " + m_options.address);
    const tcp::endpoint endpoint(address, m_options.port);
    m_acceptor.open(endpoint.protocol(), error);
    if (!error) m_acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) m_acceptor.bind(endpoint, error);
    if (!error) m_acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        throw std::runtime_error("cannot listen on " + endpoint_text(endpoint) + ": " +
                                 error.message());
    }
    const auto bound = m_acceptor.local_endpoint();
    m_listening_on = endpoint_text(bound);
    m_port = bound.port();
    accept();
}

void Server::Impl::run() {
    m_io.run();
    // Scores still queued are written now; their acknowledgements come back as handlers.
    m_writer->stop();
    m_io.restart();
    m_io.poll();
    // Reports asked for before the end (an export just before quit) still say what they did,
    // while the console is there to print it.
    m_reports.finish();
}

void Server::Impl::stop_on_signals() {
    asio::post(m_io, [this] {
        if (m_stopping || m_signals) return;
        m_signals.emplace(m_io, SIGINT, SIGTERM);
        m_signals->async_wait([this](boost::system::error_code error, int) {
            if (!error) do_stop();
        });
    });
}

void Server::Impl::do_stop() {
    if (m_stopping) return;
    m_stopping = true;
    boost::system::error_code ignored;
    m_acceptor.close(ignored);
    m_accept_retry.cancel();
    m_eviction_report.cancel();
    m_wrong_key_report.cancel();
    if (m_evicted > 0) report_evictions();
    if (m_signals) m_signals->cancel(ignored);
    const auto connections = m_connections;
    for (const auto& connection : connections) {
        // A page is told, so it waits for the server to come back instead of giving up.
        if (connection->kind() == JudgeLink::Kind::page) {
            static_cast<PageLink&>(*connection).end(PageLink::End::stopping, "");
        } else {
            connection->close("");
        }
    }
    say("stopping");
    if (m_options.stopping) m_options.stopping();
}

void Server::Impl::accept() {
    m_acceptor.async_accept([this](boost::system::error_code error, tcp::socket socket) {
        if (m_stopping) return;
        if (error) {
            // Out of file descriptors, for instance: try again shortly instead of spinning.
            say("accepting a connection failed: " + error.message());
            m_accept_retry.expires_after(std::chrono::milliseconds(100));
            m_accept_retry.async_wait([this](boost::system::error_code waited) {
                if (!waited && !m_stopping) accept();
            });
            return;
        }
        admit(std::move(socket));
        accept();
    });
}

// A connection that has not logged in is nobody the contest waits for. When too many of them
// are open the oldest goes, so the newest, which may be a judge, always gets in; judges who have
// logged in are never counted here and never closed for room.
//
// The places are shared by source address: the connection closed is the oldest of the address
// that holds the most, so a flood from one machine pushes out its own connections, not a judge
// from another machine that is about to log in.
void Server::Impl::admit(tcp::socket socket) {
    if (!m_waiting.empty() && m_waiting.size() >= m_options.max_waiting_logins) {
        // One line for a whole flood: the console must not drown in it.
        if (m_evicted++ == 0) {
            m_eviction_report.expires_after(std::chrono::seconds(1));
            m_eviction_report.async_wait([this](boost::system::error_code error) {
                if (!error) report_evictions();
            });
        }
        make_room()->close("");
    }
    const auto connection =
        std::make_shared<JudgeConnection>(static_cast<JudgeLinkOwner&>(*this), std::move(socket),
                                          m_options.line_timeout, m_options.judge_send_timeout);
    m_connections.insert(connection);
    m_waiting.push_back(connection.get());
    connection->start();
}

JudgeConnection* Server::Impl::make_room() const {
    std::map<asio::ip::address, std::size_t> held;
    std::size_t most = 0;
    for (const JudgeConnection* waiting : m_waiting)
        most = std::max(most, ++held[waiting->address()]);
    for (JudgeConnection* waiting : m_waiting) {
        if (held[waiting->address()] == most) return waiting;
    }
    return m_waiting.front();
}

void Server::Impl::report_evictions() {
    say("closed " + std::to_string(m_evicted) +
        " connections that had not logged in, to admit newer ones (at most " +
        std::to_string(m_options.max_waiting_logins) + " may wait to log in)");
    m_evicted = 0;
}

std::string Server::Impl::judge_text(int judge) const {
    const Judge* known = m_roster.judge(judge);
    return "judge " + std::to_string(judge) + (known ? " " + known->name : std::string());
}

std::string Server::Impl::prompt_text(const Cell& key) const {
    const auto& category = m_roster.categories[key.category];
    return m_roster.contestants[key.contestant] + " in " + category.name + " (highest " +
           category.highest + ")";
}

void Server::Impl::on_closed(JudgeLink& link, const std::string& reason) {
    assert(on_network_thread());
    if (!reason.empty()) say(reason);
    const int judge = link.judge();
    if (judge != 0 && m_judges[judge] == &link) {
        m_judges[judge] = nullptr;
        --m_connected;
        publish();
    }
    if (link.kind() == JudgeLink::Kind::page) {
        m_pages.erase(static_cast<PageLink&>(link).page_id());
    } else {
        std::erase(m_waiting, &static_cast<JudgeConnection&>(link));
    }
    m_connections.erase(link.shared_from_this());
}

void Server::Impl::on_line(JudgeLink& link, std::string_view line) {
    assert(on_network_thread());
    if (link.judge() == 0) return login(link, line);
    if (line.empty()) return;
    if (line.starts_with(wire::kStatementPrefix)) return score(link, line);
    const std::string why = line.starts_with(wire::kLoginPrefix)
                                ? "a second login on one connection"
                                : "unexpected line \"" + printable(line) + "\"";
    link.close("dropped " + link.who() + ": " + why);
}

void Server::Impl::login(JudgeLink& link, std::string_view line) {
    const auto refuse = [&](const std::string& why) {
        link.close("refused login from " + link.peer() + ": " + why);
    };
    if (!line.starts_with(wire::kLoginPrefix)) {
        return refuse("expected a login line, got \"" + printable(line) + "\"");
    }
    const auto parsed = parse_login(line);
    if (const auto* error = std::get_if<LineError>(&parsed)) return refuse(error->reason);
    if (auto why = log_in(link, std::get<Login>(parsed).judge); !why.empty()) refuse(why);
}

std::string Server::Impl::log_in(JudgeLink& link, int judge) {
    const Judge* known = m_roster.judge(judge);
    if (!known) return "judge " + std::to_string(judge) + " is not on the roster";
    if (!address_allowed(link.address(), known->allowed_from)) {
        std::string allowed;
        for (const auto& entry : known->allowed_from)
            allowed += (allowed.empty() ? "" : ", ") + entry;
        return judge_text(judge) + " may log in only from " + allowed + ", not from " +
               link.address().to_string();
    }
    if (const JudgeLink* other = m_judges[judge]) {
        const char* on = other->kind() == JudgeLink::Kind::page ? " on a page" : "";
        return judge_text(judge) + " is already connected" + on + " from " + other->peer() +
               " since " + clock_text(other->logged_in_at()) + "; if that " +
               (*on ? "phone" : "terminal") + " is gone, \"drop " + std::to_string(judge) +
               "\" frees the number";
    }
    const bool page = link.kind() == JudgeLink::Kind::page;
    link.logged_in(judge, judge_text(judge) + " (" + (page ? "page, " : "") + link.peer() + ")");
    m_judges[judge] = &link;
    if (!page) std::erase(m_waiting, &static_cast<JudgeConnection&>(link));
    ++m_connected;
    link.send_name(known->name);
    say(judge_text(judge) + " logged in from " + (page ? "a page at " : "") + link.peer());
    publish();
    // A judge who comes (back) late still gets what is open: a correction asked for first.
    if (m_finished) {
        link.send_finished(true);
    } else if (const auto correction = m_corrections.find(judge);
               correction != m_corrections.end()) {
        send_owed(link, NoticeCode::ScoreNow);
        say("  sent " + judge_text(judge) + " the request to score " +
            prompt_text(correction->second) + " again");
    } else if (m_standing && !m_standing_scores.contains(judge)) {
        send_prompt(link, NoticeCode::ScoreNow);
        say("  sent " + judge_text(judge) + " the current prompt: " + prompt_text(*m_standing));
    }
    return {};
}

void Server::Impl::score(JudgeLink& link, std::string_view line) {
    auto parsed = parse_score_line(line);
    if (const auto* error = std::get_if<LineError>(&parsed)) {
        return link.close("dropped " + link.who() + ": " + error->reason + ": \"" +
                          printable(line) + "\"");
    }
    take_score(link, std::get<ScoreLine>(parsed), std::nullopt);
}

namespace {

// What a judge on a page reads when a score is refused.
constexpr const char* kNotAsked = "没有请您为这一项打分，分数未送达";
constexpr const char* kBadScore = "分数的写法不对，请重新输入";
constexpr const char* kOverHighest = "您的评分超过了最大值，请重新输入！";
constexpr const char* kFinished = "这一项已评完，分数不能再改；如需改分，请告诉组织者";
constexpr const char* kContestEnded = "比赛已结束，分数未送达";

} // namespace

void Server::Impl::take_score(JudgeLink& link, const ScoreLine& received,
                              const std::optional<SubmissionKey>& submission) {
    if (hold_during_setup_change(link, received, submission)) return;
    const int judge = link.judge();
    const auto refuse = [&](const std::string& why, const char* for_page = kNotAsked) {
        say("refused a score from " + link.who() + ": " + why);
        if (submission) answer(*submission, {PageAnswer::Outcome::refused, for_page});
    };
    if (m_finished)
        return refuse("the contest has ended (\"finish undo\" lets it go on)", kContestEnded);
    if (received.prefix_judge != judge) {
        return refuse("its id names judge " + std::to_string(received.prefix_judge) +
                      ", but this connection is judge " + std::to_string(judge));
    }
    if (received.column_judge != judge) {
        return refuse("it sets column 分数" + std::to_string(received.column_judge) +
                      ", but this connection is judge " + std::to_string(judge));
    }
    const auto category = m_roster.category_named(received.category);
    const auto contestant = m_roster.contestant_named(received.contestant);
    if (!category || !contestant || !m_prompted.contains({*category, *contestant})) {
        return refuse("nothing was prompted for " + printable(received.contestant) + " in " +
                      printable(received.category));
    }
    const Cell key{*category, *contestant};
    // Scores for earlier prompts are welcome late, but only from judges who were asked.
    if (!m_asked[judge].contains(key)) {
        return refuse("this judge was never asked to score " + printable(received.contestant) +
                      " in " + printable(received.category));
    }
    const auto& highest = m_roster.categories[key.category];
    // The table keeps it as a number, exactly when it has few enough digits.
    if (const auto problem = score_text_problem(received.score_text); !problem.empty()) {
        return refuse("score " + printable(received.score_text, 40) + " " + problem, kBadScore);
    }
    // Compared exactly, as the results will add it up.
    const auto exact = parse_decimal(received.score_text);
    if (compare(*exact, highest.highest_exact) == std::strong_ordering::greater) {
        return refuse("score " + received.score_text + " is above the highest score " +
                          highest.highest + " of " + highest.name,
                      kOverHighest);
    }

    if (const auto why = change_refused(judge, key); !why.empty()) return refuse(why, kFinished);

    std::string note;
    if (m_standing != key) {
        note = " (for an earlier prompt, not the current one)";
    } else if (const auto earlier = m_standing_scores.find(judge);
               earlier != m_standing_scores.end()) {
        note = " (replaces " + earlier->second + ", given unasked)";
    }
    // One form from here on, the form the table gives back: "0008.50" is 8.5 on the console, the
    // board and every export alike.
    const std::string score = format_decimal(*exact);
    ScoreWrite write{judge, received.category, received.contestant, score};
    write.time = local_time_text(std::chrono::system_clock::now());
    write.address = (link.kind() == JudgeLink::Kind::page ? "page " : "") + link.peer();
    write.request = m_request[judge];
    if (submission) write.submission = submission->second;
    m_given[{judge, key}] = score;
    m_open.erase({judge, key});
    if (m_standing == key) m_round_answered.insert(judge);
    std::weak_ptr<JudgeLink> weak = link.shared_from_this();
    link.score_submitted();
    m_writer->submit(write, [this, weak, write, request = m_request[judge], note,
                             submission](const WriteOutcome& outcome) {
        asio::post(m_io, [this, weak, write, request, note, outcome, submission] {
            saved(weak, write, request, note, outcome, submission);
        });
    });
}

bool Server::Impl::complete(const Cell& key) const {
    // The standing prompt is judged by this round's answers: after "prompt!" or "again", a
    // score from the round before says nothing about who has answered now.
    if (m_standing == key) {
        return std::all_of(m_standing_asked.begin(), m_standing_asked.end(),
                           [&](int judge) { return m_round_answered.contains(judge); });
    }
    for (int judge = wire::kFirstJudge; judge <= wire::kLastJudge; ++judge) {
        if (m_asked[judge].contains(key) && !m_given.contains({judge, key})) return false;
    }
    return true;
}

// Once every judge asked has scored a cell its scores are shown, and once its prompt is gone
// nobody is watching it: a judge who could change a score then could change it unseen, so only
// a fresh request from the organiser reopens it.
std::string Server::Impl::change_refused(int judge, const Cell& key) const {
    const auto given = m_given.find({judge, key});
    if (given == m_given.end() || m_open.contains({judge, key})) return {};
    if (m_standing == key && !complete(key)) return {};
    const std::string why =
        m_standing != key ? "its prompt no longer stands" : "every judge asked has scored it";
    return "it would change the saved score " + printable(given->second, 40) + " for " +
           prompt_text(key) + ", and " + why + "; \"again " + std::to_string(judge) +
           "\" lets this judge change it";
}

void Server::Impl::saved(const std::weak_ptr<JudgeLink>& link, const ScoreWrite& write,
                         std::uint64_t request, const std::string& note,
                         const WriteOutcome& outcome,
                         const std::optional<SubmissionKey>& submission) {
    assert(on_network_thread());
    using Kind = WriteOutcome::Kind;
    if (outcome.kind == Kind::overdue) {
        if (submission) {
            answer(*submission, {PageAnswer::Outcome::held, "数据库正忙，分数已暂存，正在保存…"});
        }
        return overdue(write);
    }
    const std::string& score_text = write.score;
    if (const auto alive = link.lock()) alive->score_settled();
    const std::string what = judge_text(write.judge) + " gave " + score_text + " to " +
                             write.contestant + " in " + write.category;
    switch (outcome.kind) {
    case Kind::failed:
        if (submission) {
            answer(*submission, {PageAnswer::Outcome::failed, "分数未能保存，请重新打分"});
        }
        return say("NOT SAVED: " + what + ": " + outcome.error + "; ask this judge to score again");
    case Kind::lost:
        if (submission) answer(*submission, {PageAnswer::Outcome::failed, "分数未能保存"});
        return say("LOST: " + what + ": " + outcome.error);
    case Kind::replaced: // the newer score is acknowledged when it is saved
        if (submission) {
            answer(*submission, {PageAnswer::Outcome::refused, "这个分数已被您随后打的分数取代"});
        }
        return;
    case Kind::overdue:
    case Kind::held: // told only to confirmations, never of a score
        return;
    case Kind::saved:
        break;
    }
    ++m_saved;
    const auto key = Cell{*m_roster.category_named(write.category),
                          *m_roster.contestant_named(write.contestant)};
    if (m_standing == key && m_request[write.judge] == request) {
        m_standing_scores[write.judge] = score_text;
        m_scored_count = static_cast<int>(m_standing_scores.size());
    }
    if (submission) {
        m_saved_submissions.insert(*submission);
        answer(*submission, {PageAnswer::Outcome::saved, "已保存"});
    }
    // A correction answered: the judge is asked next for what still waits, the standing prompt.
    const auto correction = m_corrections.find(write.judge);
    const bool corrected = correction != m_corrections.end() && correction->second == key;
    if (corrected) m_corrections.erase(correction);
    publish(SavedScore{write.judge, key, write.score});
    if (corrected && m_judges[write.judge]) send_owed(*m_judges[write.judge], NoticeCode::ScoreNow);
    say("saved: " + judge_text(write.judge) + " gave " + score_text + " to " + write.contestant +
        " in " + write.category + note);
}

// The judge's terminal showed the score as sent; only a new prompt tells the judge that it is not
// in the table yet.
void Server::Impl::overdue(const ScoreWrite& write) {
    const std::string what =
        judge_text(write.judge) + " gave " + write.score + " to " + write.contestant + " in " +
        write.category + ": the database has been locked by another program for " +
        format_number(static_cast<double>(m_options.save_patience.count()) / 1000.0) + " s";
    const auto category = m_roster.category_named(write.category);
    const auto contestant = m_roster.contestant_named(write.contestant);
    JudgeLink* link = m_judges[write.judge];
    if (!category || !contestant || !link || m_stopping) {
        return say("NOT SAVED YET: " + what + "; the judge is not connected to be asked again");
    }
    const auto& named = m_roster.categories[*category];
    link->send_notice(NoticeCode::ScoreAgainOneJudge, named.name, named.highest,
                      m_roster.contestants[*contestant], write.judge);
    // Asked again, so the judge's next score for this cell is welcome, as after "again N".
    mark_asked(write.judge, Cell{*category, *contestant});
    m_open.insert({write.judge, Cell{*category, *contestant}});
    if (m_standing == Cell{*category, *contestant}) m_round_answered.erase(write.judge);
    say("NOT SAVED YET: " + what +
        "; asked the judge to score again (the score stays held and is saved once the database "
        "is free)");
}

void Server::Impl::publish(std::optional<SavedScore> saved) {
    if (m_options.watcher) m_options.watcher->changed(live_view(), std::move(saved));
}

LiveView Server::Impl::live_view() const {
    LiveView live;
    live.prompt = m_finished ? std::nullopt : m_standing;
    live.finished = m_finished;
    live.corrections = m_corrections;
    for (int judge = wire::kFirstJudge; judge <= wire::kLastJudge; ++judge) {
        if (const JudgeLink* link = m_judges[judge]) {
            live.connected.push_back(judge);
            live.devices[judge] = {link->kind() == JudgeLink::Kind::page, link->peer()};
        }
    }
    live.scored = m_standing_scores;
    live.asked.assign(m_standing_asked.begin(), m_standing_asked.end());
    live.revealed = m_revealed;
    live.asked_counts = m_asked_counts;
    return live;
}

void Server::Impl::send_prompt(JudgeLink& link, NoticeCode code) {
    const int judge = link.judge();
    const auto& category = m_roster.categories[m_standing->category];
    // A judge correcting an earlier cell finishes that first, then is sent this (send_owed).
    if (!m_corrections.contains(judge)) {
        link.send_notice(code, category.name, category.highest,
                         m_roster.contestants[m_standing->contestant],
                         code == NoticeCode::ScoreAgainOneJudge ? judge : 0);
    }
    mark_asked(judge, *m_standing);
    // Remembered beside the scores, before any score this judge gives for it can be saved, with
    // the request it answers, so a restart knows who still owes an answer.
    record(AskedRecord{judge, category.name, m_roster.contestants[m_standing->contestant],
                       m_request[judge]},
           "that " + judge_text(judge) + " was asked to score " + prompt_text(*m_standing));
    m_standing_asked.insert(judge);
    m_open.insert({judge, *m_standing});
}

void Server::Impl::resume(const std::vector<ScoreSheetRow>& sheet, const ContestCourse& course,
                          const std::vector<ScoreChange>& history) {
    // The request each judge was last asked for each cell, and the requests their saved scores
    // answered: a score answers the standing prompt only if it answers the latest request.
    std::map<std::pair<int, Cell>, std::uint64_t> asked_request;
    // The latest request each judge's saved scores for each cell answered: a score given after
    // the judge was asked answers, whatever else the judge was asked between.
    std::map<std::pair<int, Cell>, std::uint64_t> answered;
    const auto cell_named = [&](const std::string& category,
                                const std::string& contestant) -> std::optional<Cell> {
        const auto k = m_roster.category_named(category);
        const auto c = m_roster.contestant_named(contestant);
        if (!k || !c) return std::nullopt;
        return Cell{*k, *c};
    };
    for (const auto& asked : course.asked) {
        const auto cell = cell_named(asked.category, asked.contestant);
        if (!cell || !m_roster.judge(asked.judge)) continue;
        mark_asked(asked.judge, *cell);
        m_prompted.insert(*cell);
        asked_request[{asked.judge, *cell}] = asked.request;
        m_request[asked.judge] = std::max(m_request[asked.judge], asked.request);
    }
    for (const auto& change : history) {
        const auto cell = cell_named(change.category, change.contestant);
        if (!cell || change.judge < wire::kFirstJudge || change.judge > wire::kLastJudge) continue;
        auto& latest = answered[{change.judge, *cell}];
        latest = std::max(latest, change.request);
        m_request[change.judge] = std::max(m_request[change.judge], change.request);
    }
    for (auto it = course.prompts.rbegin(); it != course.prompts.rend() && !m_standing; ++it) {
        const auto category = m_roster.category_named(it->first);
        const auto contestant = m_roster.contestant_named(it->second);
        if (category && contestant) m_standing = Cell{*category, *contestant};
        // Only the last prompt's word counts: an older one that names no cell now shows nothing.
        if (m_standing && it == course.prompts.rbegin()) m_revealed = course.last_revealed;
    }
    // A score stored before a restart is as saved as one given since.
    std::size_t stored = 0;
    for (const auto& row : sheet) {
        const auto cell = cell_named(row.category, row.contestant);
        for (int judge = wire::kFirstJudge; judge <= wire::kLastJudge; ++judge) {
            const auto& score = row.scores[judge - 1];
            if (!score) continue;
            ++stored;
            if (cell) m_given[{judge, *cell}] = *score;
        }
    }
    m_startup_lines.push_back("the database holds " + std::to_string(stored) + " scores and " +
                              std::to_string(course.prompts.size()) + " prompts");
    // A correction no score has answered yet is asked again when the judge logs in.
    for (const auto& correction : course.corrections) {
        const auto cell = cell_named(correction.category, correction.contestant);
        if (!cell || !m_roster.judge(correction.judge)) continue;
        const auto latest = answered.find({correction.judge, *cell});
        if (latest != answered.end() && latest->second >= correction.request) continue;
        m_corrections[correction.judge] = *cell;
        mark_asked(correction.judge, *cell);
        m_open.insert({correction.judge, *cell});
        m_startup_lines.push_back("resumed the request that " + judge_text(correction.judge) +
                                  " score " + prompt_text(*cell) + " again");
    }
    m_finished = course.finished;
    if (m_finished) {
        m_startup_lines.push_back("the contest has ended (\"finish undo\" lets it go on)");
    }
    if (!m_standing) return;
    // The standing prompt stands again: who was asked, and who has a score for it on disk.
    std::string scored;
    std::string waiting;
    for (const auto& judge : m_roster.judges) {
        if (!m_asked[judge.number].contains(*m_standing)) continue;
        m_standing_asked.insert(judge.number);
        const auto score = m_given.find({judge.number, *m_standing});
        const auto request = asked_request.find({judge.number, *m_standing});
        const auto latest = answered.find({judge.number, *m_standing});
        const bool answers_latest = request != asked_request.end() && latest != answered.end() &&
                                    latest->second >= request->second;
        if (score != m_given.end() && answers_latest) {
            m_standing_scores[judge.number] = score->second;
            m_round_answered.insert(judge.number);
            scored += " " + std::to_string(judge.number);
        } else {
            m_open.insert({judge.number, *m_standing});
            waiting += " " + std::to_string(judge.number);
        }
    }
    m_scored_count = static_cast<int>(m_standing_scores.size());
    m_startup_lines.push_back("resumed the standing prompt " + prompt_text(*m_standing) +
                              ": scored" + (scored.empty() ? " none" : scored) +
                              "; still to score" + (waiting.empty() ? " none" : waiting) +
                              " (they get it when they log in)");
}

void Server::Impl::mark_asked(int judge, const Cell& cell) {
    if (m_asked[judge].insert(cell).second) ++m_asked_counts[cell];
}

void Server::Impl::broadcast(NoticeCode code) {
    for (JudgeLink* link : m_judges) {
        if (link) send_prompt(*link, code);
    }
}

Server::Server(ServerOptions options, Roster roster, ConsoleOutput& output)
    : m_impl(std::make_unique<Impl>(std::move(options), std::move(roster), output)) {}

Server::~Server() = default;

std::string Server::listening_on() const {
    return m_impl->listening_on();
}
std::uint16_t Server::port() const {
    return m_impl->port();
}
void Server::run() {
    m_impl->run();
}
void Server::stop() {
    m_impl->stop();
}
void Server::stop_on_signals() {
    m_impl->stop_on_signals();
}
void Server::command(std::string line) {
    m_impl->command(std::move(line));
}
int Server::judges_connected() const {
    return m_impl->m_connected;
}
int Server::judges_scored() const {
    return m_impl->m_scored_count;
}
JudgeDesk& Server::judge_desk() {
    return *m_impl;
}
OrganiserDesk& Server::organiser_desk() {
    return *m_impl;
}
std::vector<std::string> Server::organiser_links() const {
    return m_impl->organiser_links();
}
std::uint64_t Server::scores_saved() const {
    return m_impl->m_saved;
}

} // namespace benchpad::server
