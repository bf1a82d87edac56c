// The organiser's commands: prompts, repeats, and what the console shows of the contest.
#include "server_impl.h"

#include "results.h"

#include "judge_lines.h"
#include "text.h"

#include <algorithm>

namespace benchpad::server {

// The job only posts text back to m_io, so say runs on the io_context's thread and never inside
// the writer's job; the line appears only after every record queued earlier was handled.
void Server::Impl::say_when_recorded(std::string text) {
    // The writer runs its jobs in order, so once this one runs every record queued before it
    // (the prompt, who was asked) is on disk: what the console says was done survives a crash.
    m_writer->run([this, text = std::move(text)](ScoreStore&) {
        asio::post(m_io, [this, text] { say(text); });
    });
}

// Writes to the store only when a reveal is in force, so repeated calls from prompt or again queue
// nothing.
void Server::Impl::forget_reveal() {
    if (!m_revealed) return;
    m_revealed = false;
    m_writer->run([](ScoreStore& store) { store.record_revealed(false); });
}

// Starts a fresh round for every judge: each entry of m_request goes up by one, standing scores
// and the scored count are cleared and any reveal is withdrawn.
void Server::Impl::ask_everyone_anew() {
    for (auto& round : m_request)
        ++round;
    m_standing_scores.clear();
    forget_reveal();
    m_scored_count = 0;
}

// Dispatches one typed line by its first word. Names match exactly, so "prompt!" and "quit!" are
// separate commands. While stopping, every command, quit included, only gets a notice.
void Server::Impl::execute(std::string_view typed) {
    assert(on_network_thread());
    // Full-width digits, brackets and spaces from a Chinese input method read as ASCII.
    const std::string line = fold_typed(typed);
    const auto [name, arguments] = split_word(line);
    // A blank line does nothing.
    if (name.empty()) return;
    if (m_stopping) return say("the server is stopping; \"" + std::string(name) + "\" ignored");
    if (name == "help") {
        for (const auto& text : help())
            say(text);
    } else if (name == "prompt") {
        prompt(arguments, false);
    } else if (name == "prompt!") {
        prompt(arguments, true);
    } else if (name == "again") {
        again(arguments);
    } else if (name == "judges") {
        show_judges();
    } else if (name == "table") {
        show_table();
    } else if (name == "roster") {
        show_roster();
    } else if (name == "results") {
        show_results(arguments);
    } else if (name == "progress") {
        show_progress();
    } else if (name == "export") {
        export_file(arguments);
    } else if (name == "backup") {
        backup(arguments);
    } else if (name == "history") {
        show_history(arguments);
    } else if (name == "drop") {
        drop(arguments);
    } else if (name == "reveal") {
        reveal();
    } else if (name == "links") {
        show_links(arguments);
    } else if (name == "revoke") {
        revoke(arguments);
    } else if (name == "quit") {
        quit(false);
    } else if (name == "quit!") {
        quit(true);
    } else {
        say("unknown command \"" + printable(name) + "\"; \"help\" lists the commands");
    }
}

// Stops at once when the writer holds no scores or when forced; otherwise it only explains and
// keeps running, so the held scores can still be saved.
void Server::Impl::quit(bool anyway) {
    const std::size_t held = m_writer->held();
    if (held == 0 || anyway) return do_stop();
    say("quit: " + std::to_string(held) +
        " scores are held, waiting for the database (locked by another program?); they are "
        "saved once it is free. \"quit!\" stops anyway and loses what it cannot save within a "
        "few seconds");
}

// Tries every blank in arguments as the boundary between category and contestant. Example: "Solo
// Dance Ann Lee" is split three ways; if only "Solo Dance" and "Ann Lee" name entries, that cell
// is prompted. Two blanks side by side give the same cell twice, which the find below keeps once.
void Server::Impl::prompt(std::string_view arguments, bool again_if_finished) {
    // Names may hold blanks, so try every split and accept the one that names both.
    std::vector<Cell> matches;
    std::string ambiguity;
    for (std::size_t at = 0; at < arguments.size(); ++at) {
        if (arguments[at] != ' ' && arguments[at] != '\t') continue;
        std::string category_why;
        std::string contestant_why;
        const auto category = m_roster.find_category(trim(arguments.substr(0, at)), &category_why);
        const auto contestant =
            m_roster.find_contestant(trim(arguments.substr(at)), &contestant_why);
        // A word that could mean two entries is only worth mentioning when the rest makes sense.
        if ((category || !category_why.empty()) && (contestant || !contestant_why.empty())) {
            if (!category_why.empty()) ambiguity = category_why;
            if (!contestant_why.empty()) ambiguity = contestant_why;
        }
        if (category && contestant) {
            const Cell key{*category, *contestant};
            if (std::find(matches.begin(), matches.end(), key) == matches.end()) {
                matches.push_back(key);
            }
        }
    }
    // Checked before matches, so an ambiguous reading is reported even when another split named
    // exactly one cell.
    if (!ambiguity.empty()) return say("prompt: " + printable(ambiguity, 400));
    if (matches.empty()) return say("prompt: " + not_found_text(arguments));
    // Two distinct cells, for example category "A" with contestant "B C" and category "A B" with
    // contestant "C", both on the roster.
    if (matches.size() > 1) {
        return say("prompt: \"" + std::string(arguments) +
                   "\" can be read more than one way; give positions (see \"roster\")");
    }
    const Cell key = matches.front();
    // A slip ("1 1" for "1 11") must not replace a finished cell's scores.
    if (!again_if_finished) {
        if (const auto finished = finished_text(key)) {
            return say("prompt: every judge has scored " + prompt_text(key) + " already (" +
                       *finished + "); \"prompt! " + std::string(arguments) +
                       "\" asks them all again, \"again N\" one judge");
        }
    }
    // The names are copied into the job. The prompt record is queued before say_when_recorded's
    // job, so it is stored when the console reports it.
    m_writer->run([category = m_roster.categories[key.category].name,
                   contestant = m_roster.contestants[key.contestant]](ScoreStore& store) {
        store.record_prompt(category, contestant);
    });
    m_standing = key;
    m_prompted.insert(key);
    m_standing_asked.clear();
    ask_everyone_anew();
    broadcast(NoticeCode::ScoreNow);
    publish();
    // The connected count is read when the line is built, not when it is shown.
    say_when_recorded("prompted " + std::to_string(m_connected.load()) +
                      " connected judges to score " + prompt_text(key) +
                      (m_connected == 0 ? "; judges who log in later get it then" : std::string()));
}

// Returns nullopt at the first roster judge with no given score for cell; otherwise lists every
// score and the category's result. Example: judges 1 Ann and 2 Bo gave 8 and 9, giving "1 Ann 8, 2
// Bo 9; result " and then category_result's value, or "blank" when it has none. With no judges on
// the roster the loop is empty and a text is returned.
std::optional<std::string> Server::Impl::finished_text(const Cell& cell) const {
    ScoreSheetRow row;
    std::string scores;
    for (const auto& judge : m_roster.judges) {
        const auto given = m_given.find({judge.number, cell});
        if (given == m_given.end()) return std::nullopt;
        // The row is indexed by judge number minus one.
        row.scores[judge.number - 1] = given->second;
        scores += (scores.empty() ? "" : ", ") + std::to_string(judge.number) + " " + judge.name +
                  " " + printable(given->second, 40);
    }
    const auto result = category_result(m_roster, m_roster.categories[cell.category], &row).result;
    return scores + "; result " + result.value_or("blank");
}

// Explains why no cell matched. Without a blank it asks for both parts. If the first word is no
// category it lists the nearest categories, otherwise the contestants nearest to the rest.
std::string Server::Impl::not_found_text(std::string_view arguments) const {
    // The words after the first are most often the contestant; the first the category.
    const auto [first, rest] = split_word(arguments);
    std::string text;
    const auto nearest = [&](std::string_view word, const auto& names, const char* kind,
                             std::size_t count) {
        std::vector<std::pair<std::size_t, std::string>> ranked;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // Both sides are folded as typed input and ranked by edit distance. stable_sort keeps
            // roster order among equal distances. At most three are listed with 1-based positions,
            // e.g. "#2 Solo" for "Sollo" at distance 1.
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
    if (first.empty() || rest.empty()) {
        return "give a category and a contestant, by name or by position (see \"roster\")";
    }
    std::vector<std::string> categories;
    for (const auto& category : m_roster.categories)
        categories.push_back(category.name);
    if (!m_roster.find_category(first)) {
        return nearest(first, categories, "category", categories.size());
    }
    return nearest(rest, m_roster.contestants, "contestant", m_roster.contestants.size()) +
           " (a name with blanks may need its position, see \"roster\")";
}

// With no arguments every judge is asked again; with a judge number only that judge, who must be
// on the roster and connected.
void Server::Impl::again(std::string_view arguments) {
    if (!m_standing) return say("again: nothing has been prompted yet");
    if (arguments.empty()) {
        ask_everyone_anew();
        broadcast(NoticeCode::ScoreAgain);
        publish();
        return say_when_recorded("asked " + std::to_string(m_connected.load()) +
                                 " connected judges to score " + prompt_text(*m_standing) +
                                 " again");
    }
    const auto judge = parse_judge_number(arguments);
    if (!judge || !m_roster.judge(*judge)) {
        return say("again: \"" + std::string(arguments) + "\" is not a judge on the roster");
    }
    // m_judges is indexed by judge number and holds null for a judge who is not connected.
    JudgeLink* connection = m_judges[*judge];
    if (!connection) return say("again: " + judge_text(*judge) + " is not connected");
    ++m_request[*judge];
    m_standing_scores.erase(*judge);
    forget_reveal();
    // Recounted from the scores left, so the other judges' scores still count.
    m_scored_count = static_cast<int>(m_standing_scores.size());
    send_prompt(*connection, NoticeCode::ScoreAgainOneJudge);
    publish();
    say_when_recorded("asked " + judge_text(*judge) + " to score " + prompt_text(*m_standing) +
                      " again");
}

// Closes the judge's connection. The judge need only be connected; the roster is not consulted.
void Server::Impl::drop(std::string_view arguments) {
    const auto judge = parse_judge_number(arguments);
    if (!judge) return say("drop: give a judge number from 1 to 20");
    JudgeLink* connection = m_judges[*judge];
    if (!connection) return say("drop: " + judge_text(*judge) + " is not connected");
    connection->close("dropped " + connection->who() + " as asked");
}

// Marks the standing prompt revealed, records it and republishes. Example: judges 1, 2 and 3
// asked, 1 and 3 scored, gives "2 of 3 judges asked have scored; not scored: 2".
void Server::Impl::reveal() {
    if (!m_standing) return say("reveal: nothing has been prompted yet");
    if (m_revealed) return say("reveal: the scores of " + prompt_text(*m_standing) + " are shown");
    m_revealed = true;
    m_writer->run([](ScoreStore& store) { store.record_revealed(true); });
    publish();
    std::string missing;
    // Only judges asked for the standing prompt count, in m_standing_asked's order.
    for (const int judge : m_standing_asked) {
        if (!m_standing_scores.contains(judge)) missing += " " + std::to_string(judge);
    }
    say("revealed the scores of " + prompt_text(*m_standing) + ": " +
        std::to_string(m_standing_scores.size()) + " of " +
        std::to_string(m_standing_asked.size()) + " judges asked have scored" +
        (missing.empty() ? std::string() : "; not scored:" + missing));
}

// Lists every roster judge with connection kind and peer, and while a prompt stands, that judge's
// score for it.
void Server::Impl::show_judges() {
    if (m_standing) {
        say("current prompt: " + prompt_text(*m_standing) + "; " +
            std::to_string(m_standing_scores.size()) + " scored, " +
            std::to_string(m_connected.load()) + " connected");
    } else {
        say("no prompt yet; " + std::to_string(m_connected.load()) + " connected");
    }
    for (const auto& judge : m_roster.judges) {
        std::string text = "  " + judge_text(judge.number) + ": ";
        const JudgeLink* link = m_judges[judge.number];
        text += !link                                   ? std::string("not connected")
                : link->kind() == JudgeLink::Kind::page ? "on a page from " + link->peer()
                                                        : "on a terminal from " + link->peer();
        if (m_standing) {
            const auto score = m_standing_scores.find(judge.number);
            text +=
                score != m_standing_scores.end() ? ", scored " + score->second : ", not scored yet";
        }
        say(text);
    }
}

void Server::Impl::show_roster() {
    say("judges:");
    for (const auto& judge : m_roster.judges)
        say("  " + judge_text(judge.number));
    say("categories:");
    for (std::size_t i = 0; i < m_roster.categories.size(); ++i) {
        say("  " + std::to_string(i + 1) + ". " + m_roster.categories[i].name + " (highest " +
            m_roster.categories[i].highest + ")");
    }
    say("contestants:");
    for (std::size_t i = 0; i < m_roster.contestants.size(); ++i) {
        say("  " + std::to_string(i + 1) + ". " + m_roster.contestants[i]);
    }
}

// report hands the rows to the callback. Each judge number up to wire::kLastJudge is shown: a
// roster judge without a score shows "-", and a number neither on the roster nor scored is left
// out. Example: judges 1 and 2 on the roster, scores from 1 and 5: "1=8 2=- 5=7".
void Server::Impl::show_table() {
    // Exactly what the table holds, as text: a score typed in by hand as "8,5" shows as such.
    report([this](const std::vector<ScoreSheetRow>& rows) {
        say("score_detail: " + std::to_string(rows.size()) +
            " rows (category / contestant: judge=score)");
        for (const auto& row : rows) {
            std::string text =
                "  " + printable(row.category) + " / " + printable(row.contestant) + ":";
            for (int judge = 1; judge <= wire::kLastJudge; ++judge) {
                const auto& score = row.scores[judge - 1];
                if (!score && !m_roster.judge(judge)) continue;
                text += " " + std::to_string(judge) + "=" + (score ? printable(*score, 40) : "-");
            }
            say(text);
        }
    });
}

// Built once on first call and returned by reference.
const std::vector<std::string>& Server::help() {
    static const std::vector<std::string> lines = {
        "commands:",
        "  help                        this list",
        "  roster                      judges, categories and contestants, with positions",
        "  prompt CATEGORY CONTESTANT  ask every judge to score (names, or positions as #N)",
        "  prompt! CATEGORY CONTESTANT ask again for a cell every judge has scored",
        "  again                       ask every judge to score the current prompt again",
        "  again JUDGE                 ask one judge to score the current prompt again",
        "  judges                      who is connected and who has scored the current prompt",
        "  table                       the score table",
        "  results                     the ranking by total, from the score table",
        "  results CATEGORY            one category: every judge's score, dropped, far off",
        "  progress                    who still has to score, prompt by prompt",
        "  export results FILE         the ranking as a spreadsheet (CSV), replaced whole",
        "  export scores FILE          every judge's scores as a spreadsheet (CSV)",
        "  backup FILE                 a consistent copy of the score database, replaced whole",
        "  export history FILE         every change to a score as a spreadsheet (CSV)",
        "  history [CATEGORY [CONTESTANT]]  every change to a score: who, when, from where",
        "  drop JUDGE                  close a judge's connection (a terminal that vanished)",
        "  reveal                      show the current prompt's scores before all have scored",
        "  links [JUDGE]               each judge's private link to the judge's page",
        "  revoke JUDGE                give a judge a new link at once (a lost phone)",
        "  export judge-cards FILE     the judges' links and QR codes, to print (HTML)",
        "  sleep SECONDS               pause the console (for scripts)",
        "  wait judges N [SECONDS]     pause until N judges are connected (default 60 s)",
        "  wait scored N [SECONDS]     pause until N judges have scored the current prompt",
        "  quit                        save what is pending and stop",
        "  quit!                       stop even while a locked database holds scores back",
    };
    return lines;
}

} // namespace benchpad::server
