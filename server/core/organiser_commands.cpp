// The organiser's commands: prompts, repeats, and what the console shows of the contest.
#include "server_impl.h"

#include "results.h"

#include "judge_lines.h"
#include "text.h"

#include <algorithm>
#include <ctime>

namespace benchpad::server {

// The writer's callback may come more than once for one confirmation, for example held and then
// saved later. The shared flag sends the first call to whoever asked; every later call goes to the
// console and the activity list.
void Server::Impl::reply_when_recorded(Reply reply, CommandOutcome outcome) {
    // The writer keeps its records in order, so once this confirmation is through, every record
    // queued before it (the prompt, who was asked, a new key) is on disk: what is said to be
    // done survives a crash. Whoever asked is answered once; what comes later is said on the
    // console and listed on every page.
    auto answered = std::make_shared<bool>(false);
    m_writer->confirm([this, reply = std::move(reply), outcome = std::move(outcome),
                       answered](const WriteOutcome& written) {
        // Posted to m_io, so the outcome is handled on the network thread, which owns the contest
        // state.
        asio::post(m_io, [this, reply, outcome, answered, written] {
            using Kind = WriteOutcome::Kind;
            CommandOutcome told = outcome;
            // Held means queued behind a locked database: the action stands in memory but is not
            // yet durable.
            if (written.kind == Kind::held) {
                told.pending = true;
                told.console += "; NOT YET ON DISK: another program holds the database, so a "
                                "restart now would not keep this (said again once it is written)";
                told.page +=
                    "。但数据库被其他程序占用，此操作尚未写入磁盘：此时重启服务器将不会保留"
                    "它；写入后会在活动记录中确认";
            } else if (written.kind != Kind::saved) {
                told.pending = true;
                told.console += "; NOT RECORDED: " + printable(written.error, 400) +
                                "; a restart would not keep this";
                told.page += "。但此操作未能写入数据库，重启服务器后不会保留，请看服务器控制台";
            } else if (*answered) {
                told.console = "now on disk: " + outcome.console;
                told.page = "已写入磁盘：" + outcome.page;
            }
            if (!*answered) {
                *answered = true;
                return reply(told);
            }
            say(told.console);
            note_activity(told, false);
        });
    });
}

// Only failed and lost writes are reported here. A held or saved record says nothing, since quit
// reports held records.
void Server::Impl::record(StoreRecord record, std::string what) {
    m_writer->record(std::move(record), [this,
                                         what = std::move(what)](const WriteOutcome& written) {
        if (written.kind != WriteOutcome::Kind::failed && written.kind != WriteOutcome::Kind::lost)
            return;
        asio::post(m_io, [this, what, error = written.error] {
            say("NOT RECORDED: " + what + ": " + printable(error, 400) +
                "; a restart would not know it");
        });
    });
}

// refused leaves done false and carried_out sets it; both leave the second flag false and the last
// field empty.
CommandOutcome Server::Impl::refused(std::string console, std::string page) {
    return {false, false, std::move(console), std::move(page), {}};
}

CommandOutcome Server::Impl::carried_out(std::string console, std::string page) {
    return {true, false, std::move(console), std::move(page), {}};
}

// Only an outcome that was carried out reaches the activity list; refusals are only said.
Server::Impl::Reply Server::Impl::console_reply() {
    return [this](const CommandOutcome& outcome) {
        say(outcome.console);
        if (outcome.done) note_activity(outcome, false);
    };
}

// Without a watcher there is nowhere to note activity. "HH:MM:SS" is 8 characters and fits the
// 16-byte buffer.
void Server::Impl::note_activity(const CommandOutcome& outcome, bool from_page) {
    if (!m_options.watcher) return;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char time[16] = {};
    std::strftime(time, sizeof time, "%H:%M:%S", &local);
    m_options.watcher->noted({time, from_page, outcome.page});
}

// Page wording, for example " Team A · Vocals（满分 10）", with a leading space so it can follow other
// words directly.
std::string Server::Impl::prompt_words(const Cell& key) const {
    const auto& category = m_roster->categories[key.category];
    return " " + m_roster->contestants[key.contestant] + " · " + category.name + "（满分 " +
           category.highest + "）";
}

std::string Server::Impl::judge_words(int judge) const {
    const Judge* known = m_roster->judge(judge);
    return "评委 " + std::to_string(judge) + (known ? " " + known->name : std::string()) + " ";
}

// Records only when a reveal is actually undone. It dereferences the standing prompt, which reveal
// ensures exists whenever revealed is set.
void Server::Impl::forget_reveal() {
    if (!m_contest.revealed) return;
    m_contest.revealed = false;
    record(RevealRecord{false},
           "that the scores of " + prompt_text(*m_contest.standing) + " are hidden");
}

// Every judge's request number moves on, so a save already under way answers the old round. This
// round's scores and answers are cleared, and the count restarts at 0. standing_asked is left for
// the caller: prompt_cell clears it, while again(0) keeps it.
void Server::Impl::ask_everyone_anew() {
    for (auto& round : m_contest.request)
        ++round;
    m_contest.standing_scores.clear();
    m_contest.round_answered.clear();
    forget_reveal();
    m_scored_count = 0;
}

// Without "anyway", quit stops only when the writer holds nothing. Otherwise it says how many
// records wait.
void Server::Impl::quit(bool anyway) {
    const std::size_t held = m_writer->held();
    if (held == 0 || anyway) return do_stop();
    say("quit: " + std::to_string(held) +
        " scores and records are held, waiting for the database (locked by another program?); they "
        "are "
        "saved once it is free. \"quit!\" stops anyway and loses what it cannot save within a "
        "few seconds");
}

// The suggested repeat is the typed line with a bang: "prompt Vocals 3" suggests "prompt! Vocals
// 3".
void Server::Impl::prompt(std::string_view arguments, bool again_if_finished, const Reply& reply) {
    if (const auto cell = named_cell(arguments, "prompt", reply)) {
        prompt_cell(*cell, again_if_finished, "prompt! " + std::string(arguments), reply);
    }
}

// Every failure is answered through reply before nothing is returned, so callers just return.
std::optional<Cell> Server::Impl::named_cell(std::string_view arguments, const char* command,
                                             const Reply& reply) const {
    const auto no = [&](const std::string& why) -> std::optional<Cell> {
        reply(refused(std::string(command) + ": " + why,
                      "找不到这个项目和参赛者：" + printable(arguments, 80)));
        return std::nullopt;
    };
    if (m_roster->categories.empty() || m_roster->contestants.empty()) {
        reply(refused(std::string(command) +
                          ": the contest has no categories or no contestants yet; set it up on "
                          "the organiser's page",
                      "比赛还没有评分项目或参赛者：请先在“比赛设置”中添加"));
        return std::nullopt;
    }
    // Names may hold blanks, so try every split and accept the one that names both.
    std::vector<Cell> matches;
    std::string ambiguity;
    // Each blank or tab is tried as the split point. For example, "Solo dance 3" tries "Solo" with
    // "dance 3", and "Solo dance" with "3".
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        if (arguments[at] != ' ' && arguments[at] != '\t') continue;
        std::string category_why;
        std::string contestant_why;
        const auto category = m_roster->find_category(trim(arguments.substr(0, at)), &category_why);
        const auto contestant =
            m_roster->find_contestant(trim(arguments.substr(at)), &contestant_why);
        // A word that could mean two entries is only worth mentioning when the rest makes sense.
        if ((category || !category_why.empty()) && (contestant || !contestant_why.empty())) {
            if (!category_why.empty()) ambiguity = category_why;
            if (!contestant_why.empty()) ambiguity = contestant_why;
        }
        if (category && contestant) {
            const Cell key{*category, *contestant};
            // Consecutive blanks trim to the same halves, so the same cell is counted once.
            if (std::find(matches.begin(), matches.end(), key) == matches.end()) {
                matches.push_back(key);
            }
        }
    }
    // An ambiguous word refuses the line even if another split named a single cell.
    if (!ambiguity.empty()) return no(printable(ambiguity, 400));
    if (matches.empty()) return no(not_found_text(arguments));
    // Two different splits named two different cells, for example a category whose name ends in a
    // contestant's name.
    if (matches.size() > 1) {
        return no("\"" + std::string(arguments) +
                  "\" can be read more than one way; give positions (see \"roster\")");
    }
    return matches.front();
}

std::optional<CommandOutcome> Server::Impl::refused_when_finished(const char* command) const {
    if (!m_contest.finished) return std::nullopt;
    return refused(std::string(command) + ": the contest has ended; \"finish undo\" lets it go on",
                   "比赛已结束；要继续比赛，请先点“继续比赛”");
}

// The prompt is recorded before the state changes, so the confirmation in reply_when_recorded
// covers it.
void Server::Impl::prompt_cell(const Cell& key, bool again_if_finished,
                               const std::string& again_command, const Reply& reply) {
    if (const auto ended = refused_when_finished("prompt")) return reply(*ended);
    // A slip ("1 1" for "1 11") must not replace a finished cell's scores.
    if (!again_if_finished) {
        if (const auto finished = finished_cell(key)) {
            CommandOutcome outcome =
                refused("prompt: every judge has scored " + prompt_text(key) + " already (" +
                            finished->console + "); \"" + again_command +
                            "\" asks them all again, \"again N\" one judge",
                        "所有评委都已为" + prompt_words(key) + "打过分（" + finished->page +
                            "）。要请所有评委重新打分吗？");
            // Marks this refusal as a question, matching the page's wording, which asks whether to
            // ask everyone again.
            outcome.confirm = true;
            return reply(outcome);
        }
    }
    record(PromptRecord{m_roster->categories[key.category].name,
                        m_roster->contestants[key.contestant]},
           "the prompt " + prompt_text(key));
    m_contest.standing = key;
    m_contest.prompted.insert(key);
    // The new prompt starts with nobody asked; the earlier prompt's asked set does not carry over.
    m_contest.standing_asked.clear();
    ask_everyone_anew();
    broadcast(NoticeCode::ScoreNow);
    publish();
    // The count is read once, for the reply text; when it is 0 the reply says later logins get the
    // prompt.
    const int connected = m_connected.load();
    reply_when_recorded(
        reply,
        carried_out("prompted " + std::to_string(connected) + " connected judges to score " +
                        prompt_text(key) +
                        (connected == 0 ? "; judges who log in later get it then" : std::string()),
                    "已请 " + std::to_string(connected) + " 位在线评委为" + prompt_words(key) +
                        "打分" + (connected == 0 ? "；评委登录后会收到" : std::string())));
}

// contestant true moves along the contestants within one category; false moves to the next
// category for the same contestant.
void Server::Impl::next(bool contestant, bool again_if_finished, const Reply& reply) {
    if (!m_contest.standing) {
        return reply(refused(std::string(contestant ? "next" : "next category") +
                                 ": nothing has been prompted yet; \"prompt\" the first one",
                             "还没有出过题：请先点选一个格子"));
    }
    Cell key = *m_contest.standing;
    if (contestant) {
        // With 5 contestants and the prompt at index 4, 4+1 >= 5, so the request is refused rather
        // than wrapping round.
        if (key.contestant + 1 >= m_roster->contestants.size()) {
            return reply(refused(
                "next: " + m_roster->contestants[key.contestant] + " is the last contestant",
                "没有下一位了：" + m_roster->contestants[key.contestant] + " 是最后一位参赛者"));
        }
        ++key.contestant;
    } else {
        if (key.category + 1 >= m_roster->categories.size()) {
            return reply(refused("next category: " + m_roster->categories[key.category].name +
                                     " is the last category",
                                 "没有下一项了：" + m_roster->categories[key.category].name +
                                     " 是最后一个项目"));
        }
        ++key.category;
    }
    prompt_cell(key, again_if_finished, contestant ? "next!" : "next! category", reply);
}

// Gives nothing as soon as a roster judge has no given score for the cell. With no judges on the
// roster, nothing is missing and the cell counts as finished.
std::optional<Server::Impl::FinishedCell> Server::Impl::finished_cell(const Cell& cell) const {
    ScoreSheetRow row;
    FinishedCell finished;
    for (const auto& judge : m_roster->judges) {
        const auto given = m_contest.given.find({judge.number, cell});
        if (given == m_contest.given.end()) return std::nullopt;
        // JudgeScores index 0 is judge 1.
        row.scores[judge.number - 1] = given->second;
        const std::string score = printable(given->second, 40);
        const bool first = finished.console.empty();
        finished.console +=
            (first ? "" : ", ") + std::to_string(judge.number) + " " + judge.name + " " + score;
        finished.page += (first ? "" : "，") + judge.name + " " + score;
    }
    // The result is computed from the scores in given, not from the stored table.
    const auto result =
        category_result(*m_roster, m_roster->categories[cell.category], &row).result;
    finished.console += "; result " + result.value_or("blank");
    finished.page += "；结果 " + result.value_or("空");
    return finished;
}

std::string Server::Impl::not_found_text(std::string_view arguments) const {
    // The words after the first are most often the contestant; the first the category.
    const auto [first, rest] = split_word(arguments);
    std::string text;
    // Ranks names by edit distance between folded forms. The stable sort keeps roster order among
    // ties, and the first three are listed with their positions, for example "#2 Vocals".
    const auto nearest = [&](std::string_view word, const auto& names, const char* kind,
                             std::size_t count) {
        std::vector<std::pair<std::size_t, std::string>> ranked;
        for (std::size_t i = 0; i < names.size(); ++i) {
            ranked.emplace_back(edit_distance(fold_typed(word), fold_typed(names[i])),
                                "#" + std::to_string(i + 1) + " " + names[i]);
        }
        std::stable_sort(ranked.begin(), ranked.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string list;
        for (std::size_t i = 0; i < ranked.size() && i < 3; ++i)
            list += (i == 0 ? "" : ", ") + ranked[i].second;
        return "no " + std::string(kind) + " \"" + printable(word, 80) + "\" among the " +
               std::to_string(count) + " " + kind + (count == 1 ? "" : "s") + "; nearest: " + list;
    };
    // Fewer than two words cannot name both a category and a contestant.
    if (first.empty() || rest.empty()) {
        return "give a category and a contestant, by name or by position (see \"roster\")";
    }
    std::vector<std::string> categories;
    for (const auto& category : m_roster->categories)
        categories.push_back(category.name);
    // If the first word is a category, the contestant part must be what failed.
    if (!m_roster->find_category(first)) {
        return nearest(first, categories, "category", categories.size());
    }
    return nearest(rest, m_roster->contestants, "contestant", m_roster->contestants.size()) +
           " (a name with blanks may need its position, see \"roster\")";
}

void Server::Impl::again(int judge, const Reply& reply) {
    if (const auto ended = refused_when_finished("again")) return reply(*ended);
    if (!m_contest.standing) {
        return reply(refused("again: nothing has been prompted yet", "还没有出过题，无法重评"));
    }
    if (judge == 0) {
        ask_everyone_anew();
        broadcast(NoticeCode::ScoreAgain);
        publish();
        const int connected = m_connected.load();
        return reply_when_recorded(
            reply,
            carried_out("asked " + std::to_string(connected) + " connected judges to score " +
                            prompt_text(*m_contest.standing) + " again",
                        "已请 " + std::to_string(connected) + " 位在线评委重新为" +
                            prompt_words(*m_contest.standing) + "打分"));
    }
    // m_judges is indexed by judge number and is null for a judge who is not connected.
    JudgeLink* connection = m_judges[judge];
    if (!connection) {
        return reply(refused("again: " + judge_text(judge) + " is not connected",
                             judge_words(judge) + "未连接，无法请其重评"));
    }
    // Only this judge's request moves on. Its score and answer leave the round so that complete()
    // waits for it again, and the scored count is recomputed from what remains.
    ++m_contest.request[judge];
    m_contest.standing_scores.erase(judge);
    m_contest.round_answered.erase(judge);
    forget_reveal();
    m_scored_count = static_cast<int>(m_contest.standing_scores.size());
    send_prompt(*connection, NoticeCode::ScoreAgainOneJudge);
    publish();
    reply_when_recorded(reply, carried_out("asked " + judge_text(judge) + " to score " +
                                               prompt_text(*m_contest.standing) + " again",
                                           "已请" + judge_words(judge) + "重新为" +
                                               prompt_words(*m_contest.standing) + "打分"));
}

void Server::Impl::correct(int judge, const Cell& cell, const Reply& reply) {
    if (const auto ended = refused_when_finished("again")) return reply(*ended);
    // The standing prompt's own repeat keeps its counts and reveal in step.
    if (m_contest.standing == cell) return again(judge, reply);
    JudgeLink* connection = m_judges[judge];
    if (!connection) {
        return reply(refused("again: " + judge_text(judge) +
                                 " is not connected; ask again once the judge is back",
                             judge_words(judge) + "未连接，无法请其重评；请等评委重新连线后再试"));
    }
    // Only a cell once prompted can be corrected. An unprompted cell needs "prompt", which asks
    // everyone.
    if (!m_contest.prompted.contains(cell)) {
        return reply(refused("again: " + prompt_text(cell) +
                                 " was never prompted; \"prompt\" asks every judge for it",
                             prompt_words(cell) + "还没有出过题，无法请评委重评"));
    }
    const auto& category = m_roster->categories[cell.category];
    const auto& contestant = m_roster->contestants[cell.contestant];
    // A request of its own, so the history tells the new score apart from the one it replaces;
    // the standing prompt and the other judges are left as they are.
    ++m_contest.request[judge];
    m_contest.mark_asked(judge, cell);
    m_contest.open.insert({judge, cell});
    m_contest.corrections[judge] = cell;
    // The asked record is queued before the correction, and both carry the new request number.
    record(AskedRecord{judge, category.name, contestant, m_contest.request[judge]},
           "that " + judge_text(judge) + " was asked to score " + prompt_text(cell) + " again");
    record(CorrectionRecord{judge, category.name, contestant, m_contest.request[judge]},
           "that " + judge_text(judge) + " corrects " + prompt_text(cell));
    connection->send_notice(NoticeCode::ScoreAgainOneJudge, category.name, category.highest,
                            contestant, judge);
    publish();
    // The old score comes from given and is shown only when the judge had scored the cell.
    const auto given = m_contest.given.find({judge, cell});
    const std::string old_score =
        given == m_contest.given.end() ? std::string() : printable(given->second, 40);
    reply_when_recorded(
        reply,
        carried_out("asked " + judge_text(judge) + " to score " + prompt_text(cell) + " again" +
                        (old_score.empty() ? "" : " (now " + old_score + ")") +
                        "; the other scores and the ranking stand until the new score is saved",
                    "已请" + judge_words(judge) + "重新为" + prompt_words(cell) + "打分" +
                        (old_score.empty() ? "" : "（原分数 " + old_score + "）") +
                        "；新分数保存前，其他评委的分数和排名不变"));
}

// What a judge is owed, in order of priority: the end of the contest, then its pending correction,
// then the standing prompt if it has not scored this round.
void Server::Impl::send_owed(JudgeLink& link, NoticeCode code) {
    const int judge = link.judge();
    if (m_contest.finished) return link.send_finished(true);
    if (const auto correction = m_contest.corrections.find(judge);
        correction != m_contest.corrections.end()) {
        const auto& category = m_roster->categories[correction->second.category];
        return link.send_notice(NoticeCode::ScoreAgainOneJudge, category.name, category.highest,
                                m_roster->contestants[correction->second.contestant], judge);
    }
    if (m_contest.standing && !m_contest.standing_scores.contains(judge)) send_prompt(link, code);
}

void Server::Impl::finish(bool finished, const Reply& reply) {
    // Finishing twice, or undoing when not finished, is refused, and nothing is recorded.
    if (finished == m_contest.finished) {
        return reply(finished ? refused("finish: the contest has ended already", "比赛已经结束")
                              : refused("finish undo: the contest has not ended", "比赛尚未结束"));
    }
    m_contest.finished = finished;
    record(FinishRecord{finished},
           finished ? "that the contest has ended" : "that the contest goes on");
    // Every connected judge is told the new state, whichever way it changed.
    for (JudgeLink* link : m_judges) {
        if (!link) continue;
        link->send_finished(finished);
        // Going on, each judge gets back what was owed: a correction or the standing prompt.
        if (!finished) send_owed(*link, NoticeCode::ScoreNow);
    }
    publish();
    if (finished) {
        return reply_when_recorded(
            reply, carried_out("finished the contest: the board shows the final ranking, the "
                               "judges' pages say it has ended, and no score is taken "
                               "(\"finish undo\" lets it go on)",
                               "比赛已结束：看板显示最终排名，评委页面显示比赛已结束"));
    }
    reply_when_recorded(
        reply,
        carried_out(
            "the contest goes on" +
                (m_contest.standing ? "; the standing prompt is " + prompt_text(*m_contest.standing)
                                    : std::string()),
            "比赛继续" + (m_contest.standing ? "：当前题目为" + prompt_words(*m_contest.standing)
                                             : std::string())));
}

// Only a connected judge can be dropped.
void Server::Impl::drop(int judge, const Reply& reply) {
    JudgeLink* connection = m_judges[judge];
    if (!connection) {
        return reply(refused("drop: " + judge_text(judge) + " is not connected",
                             judge_words(judge) + "未连接"));
    }
    const bool page = connection->kind() == JudgeLink::Kind::page;
    const std::string peer = connection->peer();
    // The outcome text is built before close, and the reply is given after it.
    CommandOutcome outcome = carried_out("dropped " + connection->who() + " as asked",
                                         "已断开" + judge_words(judge) + "的连接（" +
                                             (page ? "网页 " : "终端 ") + peer + "）");
    connection->close("");
    reply(outcome);
}

void Server::Impl::reveal(const Reply& reply) {
    if (const auto ended = refused_when_finished("reveal")) return reply(*ended);
    if (!m_contest.standing)
        return reply(refused("reveal: nothing has been prompted yet", "还没有出过题"));
    if (m_contest.revealed) {
        return reply(
            refused("reveal: the scores of " + prompt_text(*m_contest.standing) + " are shown",
                    "已经公开过" + prompt_words(*m_contest.standing) + "的分数"));
    }
    m_contest.revealed = true;
    record(RevealRecord{true},
           "that the scores of " + prompt_text(*m_contest.standing) + " are shown");
    publish();
    std::string missing;
    std::string missing_words;
    // Lists the asked judges with no score this round, in ascending number order.
    for (const int judge : m_contest.standing_asked) {
        if (m_contest.standing_scores.contains(judge)) continue;
        missing += " " + std::to_string(judge);
        missing_words += (missing_words.empty() ? "" : "、") + judge_words(judge);
    }
    const std::string scored = std::to_string(m_contest.standing_scores.size());
    const std::string asked = std::to_string(m_contest.standing_asked.size());
    reply_when_recorded(
        reply,
        carried_out("revealed the scores of " + prompt_text(*m_contest.standing) + ": " + scored +
                        " of " + asked + " judges asked have scored" +
                        (missing.empty() ? std::string() : "; not scored:" + missing),
                    "已公开" + prompt_words(*m_contest.standing) + "的分数：" + asked +
                        " 位评委中 " + scored + " 位已评分" +
                        (missing_words.empty() ? std::string() : "；未评分：" + missing_words)));
}

// Prints one header line, then one line per roster judge with its connection and, if a prompt
// stands, its score this round.
void Server::Impl::show_judges() {
    if (m_contest.standing) {
        say("current prompt: " + prompt_text(*m_contest.standing) + "; " +
            std::to_string(m_contest.standing_scores.size()) + " scored, " +
            std::to_string(m_connected.load()) + " connected");
    } else {
        say("no prompt yet; " + std::to_string(m_connected.load()) + " connected");
    }
    for (const auto& judge : m_roster->judges) {
        std::string text = "  " + judge_text(judge.number) + ": ";
        const JudgeLink* link = m_judges[judge.number];
        // Each judge is either not connected, on a page or on a terminal; the last two show the
        // peer address.
        text += !link                                   ? std::string("not connected")
                : link->kind() == JudgeLink::Kind::page ? "on a page from " + link->peer()
                                                        : "on a terminal from " + link->peer();
        if (m_contest.standing) {
            const auto score = m_contest.standing_scores.find(judge.number);
            text += score != m_contest.standing_scores.end() ? ", scored " + score->second
                                                             : ", not scored yet";
        }
        say(text);
    }
}

void Server::Impl::show_roster() {
    say("judges:");
    for (const auto& judge : m_roster->judges)
        say("  " + judge_text(judge.number));
    say("categories:");
    for (std::size_t i = 0; i < m_roster->categories.size(); ++i) {
        say("  " + std::to_string(i + 1) + ". " + m_roster->categories[i].name + " (highest " +
            m_roster->categories[i].highest + ")");
    }
    say("contestants:");
    for (std::size_t i = 0; i < m_roster->contestants.size(); ++i) {
        say("  " + std::to_string(i + 1) + ". " + m_roster->contestants[i]);
    }
}

// Reads the rows through report, so the table shown is the one the writer holds.
void Server::Impl::show_table() {
    // Exactly what the table holds, as text: a score typed in by hand as "8,5" shows as such.
    report([this](const Roster& roster, const std::vector<ScoreSheetRow>& rows) {
        say("score_detail: " + std::to_string(rows.size()) +
            " rows (category / contestant: judge=score)");
        for (const auto& row : rows) {
            std::string text =
                "  " + printable(row.category) + " / " + printable(row.contestant) + ":";
            for (int judge = 1; judge <= wire::kLastJudge; ++judge) {
                const auto& score = row.scores[judge - 1];
                // A roster judge with no score shows "-". A judge not on the roster appears only
                // where it has a score.
                if (!score && !roster.judge(judge)) continue;
                text += " " + std::to_string(judge) + "=" + (score ? printable(*score, 40) : "-");
            }
            say(text);
        }
    });
}

} // namespace benchpad::server
