// The contest's set-up changed while it runs: checked against what has scores, stored in order
// with the scores, and put in force as a restart would take it up.
#include "server_impl.h"

#include "roster_text.h"
#include "text.h"

#include <filesystem>

namespace benchpad::server {

namespace {

// More than any contest's list of contestants, as a spreadsheet saves it.
constexpr std::size_t kMostContestantsBytes = 2 * 1024 * 1024;

std::string joined(const std::vector<std::string>& lines, const char* between) {
    std::string text;
    for (const auto& line : lines)
        text += (text.empty() ? "" : between) + line;
    return text;
}

// What the database's table and course hold, as at a restart: what no set-up may orphan.
SetupInUse stored_in_use(const std::vector<ScoreSheetRow>& sheet, const ContestCourse& course) {
    SetupInUse in_use;
    for (const auto& row : sheet) {
        for (int judge = wire::kFirstJudge; judge <= wire::kLastJudge; ++judge) {
            const auto& score = row.scores[judge - 1];
            if (!score) continue;
            in_use.categories.insert(row.category);
            in_use.contestants.insert(row.contestant);
            in_use.judges.insert(judge);
            in_use.category_scores.emplace(row.category, *score);
        }
    }
    for (const auto& [category, contestant] : course.prompts) {
        in_use.categories.insert(category);
        in_use.contestants.insert(contestant);
    }
    for (const auto& correction : course.corrections) {
        in_use.categories.insert(correction.category);
        in_use.contestants.insert(correction.contestant);
    }
    return in_use;
}

SetupRecord record_of(const Roster& roster, std::string summary) {
    SetupRecord record;
    record.text = roster_text(roster);
    record.summary = std::move(summary);
    for (const auto& category : roster.categories)
        record.categories.push_back(category.name);
    record.contestants = roster.contestants;
    return record;
}

} // namespace

void Server::Impl::take_up_setup() {
    const bool given = !m_roster->judges.empty() || !m_roster->categories.empty() ||
                       !m_roster->contestants.empty();
    const std::string file =
        m_roster->source_files.empty()
            ? std::string("the roster")
            : std::filesystem::path(m_roster->source_files.front()).filename().string();
    const auto keep = [&](const SetupRecord& record) {
        const StoreRecord stored = record;
        m_store->apply(std::span(&stored, 1));
    };
    const auto text = m_store->setup_text();
    if (!text) {
        if (!given) {
            m_startup_lines.push_back(
                "the contest is empty: set it up on the organiser's page (\"organiser-link\" "
                "shows its link)");
            return;
        }
        try {
            keep(record_of(*m_roster, "从名单文件导入：" + file));
            m_startup_lines.push_back("the set-up from " + file +
                                      " is now kept in the database; the organiser's page can "
                                      "change it");
        } catch (const RosterError& error) {
            m_startup_lines.push_back("the set-up is not kept in the database (" +
                                      std::string(error.what()) + "); " + file + " stays in force");
        }
        return;
    }
    Roster stored;
    try {
        stored = parse_setup(*text);
    } catch (const RosterError& error) {
        throw std::runtime_error("the set-up kept in " + m_options.db_path +
                                 " cannot be read: " + error.what());
    }
    stored.source_files = m_roster->source_files;
    stored.source_encodings = m_roster->source_encodings;
    if (!given) {
        m_roster = std::make_shared<const Roster>(std::move(stored));
        return;
    }
    // The file's entries are matched to the database's by name: a renamed one is one removed
    // and one added, so a rename in the file never takes another entry's scores.
    const SetupDraft draft{*m_roster, {}, {}};
    const auto outcome = check_setup(
        stored, draft, stored_in_use(m_store->score_sheet(), m_store->contest_course()));
    const auto* change = std::get_if<SetupChange>(&outcome);
    if (m_options.setup_from_roster) {
        if (!change) {
            std::string reasons;
            for (const auto& problem : std::get<std::vector<SetupProblem>>(outcome))
                reasons += "\n  " + problem.reason;
            throw std::runtime_error("--setup-from-roster: " + file +
                                     " cannot replace the set-up kept in the database:" + reasons);
        }
        if (!change->summary.empty()) {
            keep(record_of(change->roster,
                           "从名单文件导入：" + file + "\n" + joined(change->summary, "\n")));
        }
        m_roster = std::make_shared<const Roster>(change->roster);
        m_startup_lines.push_back("the set-up from " + file + " is in force (--setup-from-roster)");
        return;
    }
    m_roster = std::make_shared<const Roster>(std::move(stored));
    if (change && change->summary.empty()) return;
    m_startup_lines.push_back("the database keeps its own set-up, which stays in force; " + file +
                              " differs from it:");
    if (change) {
        for (const auto& line : change->summary)
            m_startup_lines.push_back("  " + line);
        m_startup_lines.push_back("  (--setup-from-roster puts " + file + "'s set-up in force)");
    } else {
        for (const auto& problem : std::get<std::vector<SetupProblem>>(outcome))
            m_startup_lines.push_back("  " + problem.reason);
        m_startup_lines.push_back("  (" + file +
                                  "'s set-up cannot be put in force: it would orphan scores)");
    }
}

void Server::Impl::setup(std::string key, std::string address,
                         std::function<void(OrganiserAccess, Roster)> done) {
    asio::dispatch(
        m_io, [this, key = std::move(key), address = std::move(address), done = std::move(done)] {
            const auto access = organiser_access(key, address);
            if (access.outcome != OrganiserAccess::Outcome::allowed) return done(access, {});
            done(access, *m_roster);
        });
}

SetupInUse Server::Impl::setup_in_use() const {
    SetupInUse in_use;
    const auto cell_in_use = [&](const Cell& cell) {
        in_use.categories.insert(m_roster->categories[cell.category].name);
        in_use.contestants.insert(m_roster->contestants[cell.contestant]);
    };
    for (const auto& [given, score] : m_contest.given) {
        const auto& [judge, cell] = given;
        cell_in_use(cell);
        in_use.judges.insert(judge);
        in_use.category_scores.emplace(m_roster->categories[cell.category].name, score);
    }
    // A prompt or a correction names its cell in the course the database keeps.
    for (const auto& cell : m_contest.prompted)
        cell_in_use(cell);
    for (const auto& [judge, cell] : m_contest.corrections)
        cell_in_use(cell);
    return in_use;
}

void Server::Impl::change_setup(std::string key, std::string address, SetupDraft draft,
                                std::function<void(OrganiserAccess, SetupAnswer)> done) {
    asio::dispatch(m_io, [this, key = std::move(key), address = std::move(address),
                          draft = std::move(draft), done = std::move(done)] {
        const auto access = organiser_access(key, address);
        if (access.outcome != OrganiserAccess::Outcome::allowed) return done(access, {});
        const SetupReply reply = [access, done](const SetupAnswer& answer) {
            done(access, answer);
        };
        if (m_setup_changing) {
            return reply({false, {}, "上一次的设置更改还在保存，请稍后再试", false});
        }
        auto outcome = check_setup(*m_roster, draft, setup_in_use());
        if (auto* problems = std::get_if<std::vector<SetupProblem>>(&outcome)) {
            const std::string message =
                problems->size() == 1
                    ? "设置未保存：" + problems->front().reason
                    : "设置未保存：有 " + std::to_string(problems->size()) + " 处需要修改";
            return reply({false, std::move(*problems), message, false});
        }
        auto change = std::get<SetupChange>(std::move(outcome));
        if (change.summary.empty()) return reply({true, {}, "设置没有变化", false});
        store_setup(std::move(change), "organiser's page at " + address, reply);
    });
}

void Server::Impl::store_setup(SetupChange change, std::string from, SetupReply reply) {
    SetupRecord record;
    try {
        record = record_of(change.roster, joined(change.summary, "\n"));
    } catch (const RosterError& error) {
        return reply({false, {}, "设置无法保存：" + std::string(error.what()), false});
    }
    record.category_renames = change.category_renames;
    record.contestant_renames = change.contestant_renames;
    // Until it is in force nothing may be done by the old names: scores wait, commands are
    // refused, so nothing reaches the table under a name the change has just taken away.
    m_setup_changing = change;
    say(from + ": changing the set-up: " + joined(change.summary, "; "));
    // Whoever asked is answered once: when it is in force, or at once if the database is busy.
    auto answered = std::make_shared<bool>(false);
    const SetupReply once = [reply, answered](const SetupAnswer& answer) {
        if (*answered) return;
        *answered = true;
        reply(answer);
    };
    m_writer->record(std::move(record), [this, once, from](const WriteOutcome& written) {
        if (written.kind != WriteOutcome::Kind::saved) {
            asio::post(m_io, [this, once, written] {
                m_setup_changing.reset();
                say("NOT CHANGED: the set-up: " + printable(written.error, 400));
                once({false, {}, "设置未能写入数据库，没有更改：请看服务器控制台", false});
                take_held_scores({}, {});
            });
            return;
        }
        // Read by the writer, which owns the table, once the change is on disk.
        m_writer->run([this, once, from](ScoreStore& store) {
            auto stored = std::make_shared<StoredContest>();
            try {
                stored->sheet = store.score_sheet();
                stored->course = store.contest_course();
                stored->history = store.score_history_as_named_now();
                stored->keys = store.access_keys();
            } catch (const StoreError& error) {
                stored->error = error.what();
            }
            // Reports keep the roster they were asked with; none is asked for while the change
            // is stored (commands and downloads wait), so each reads the table it goes with.
            asio::post(m_io, [this, once, from, stored] {
                if (!m_setup_changing) return;
                const auto change = std::move(*m_setup_changing);
                put_in_force(change, *stored, from, once);
            });
        });
    });
    m_writer->confirm([this, once](const WriteOutcome& written) {
        if (written.kind != WriteOutcome::Kind::held) return;
        asio::post(m_io, [once] {
            once({true, {}, "数据库被其他程序占用：设置的更改写入磁盘后才会生效", true});
        });
    });
}

void Server::Impl::put_in_force(const SetupChange& change, const StoredContest& stored,
                                const std::string& from, const SetupReply& reply) {
    assert(on_network_thread());
    // What the judges were shown, by name, to tell who must be shown it anew.
    std::optional<std::pair<std::string, std::string>> standing_was;
    std::string highest_was;
    if (m_contest.standing) {
        standing_was.emplace(m_roster->categories[m_contest.standing->category].name,
                             m_roster->contestants[m_contest.standing->contestant]);
        highest_was = m_roster->categories[m_contest.standing->category].highest;
    }
    std::map<int, std::pair<std::string, std::string>> corrections_was;
    for (const auto& [judge, cell] : m_contest.corrections) {
        corrections_was[judge] = {m_roster->categories[cell.category].name,
                                  m_roster->contestants[cell.contestant]};
    }

    m_roster = std::make_shared<const Roster>(change.roster);
    // Every request number goes on rising, so a save under way never answers a later request.
    const auto requests = m_contest.request;
    m_contest = {};
    m_contest.request = requests;
    m_scored_count = 0;
    // The contest as a restart takes it up from the table and its course.
    m_startup_lines.clear();
    resume(stored.sheet, stored.course, stored.history);
    m_startup_lines.clear();
    if (!stored.error.empty()) {
        say("the set-up is changed, but the table could not be read back (" +
            printable(stored.error, 400) + "): restart the server to take up its scores");
    }
    keep_link_keys(stored.keys);
    m_setup_changing.reset();
    // Before anything else is told of the contest: what follows refers to the new set-up.
    if (m_options.watcher) m_options.watcher->opened(*m_roster, stored.sheet, live_view());

    // A judge taken off the roster has no scores; its connection and its link end.
    for (int judge = wire::kFirstJudge; judge <= wire::kLastJudge; ++judge) {
        JudgeLink* link = m_judges[judge];
        if (!link || m_roster->judge(judge)) continue;
        if (link->kind() == JudgeLink::Kind::page) {
            static_cast<PageLink&>(*link).end(PageLink::End::revoked, "");
            say("closed " + link->who() + ": taken off the roster");
        } else {
            link->close("dropped " + link->who() + ": taken off the roster");
        }
    }

    const std::string summary = joined(change.summary, "；");
    CommandOutcome outcome =
        carried_out("set-up changed: " + joined(change.summary, "; "), "设置已更改：" + summary);
    say(from + ": " + outcome.console);
    note_activity(outcome, from.starts_with("organiser's page"));
    reply({true, {}, outcome.page, false});

    // Scores that waited for the change, under the names it gives, before anyone is asked anew.
    take_held_scores(change.category_renames, change.contestant_renames);

    // A judge shown a cell under a name it no longer has would send its score under that name.
    if (m_contest.standing && !m_contest.finished) {
        const auto& category = m_roster->categories[m_contest.standing->category];
        const bool moved =
            !standing_was ||
            *standing_was !=
                std::pair(category.name, m_roster->contestants[m_contest.standing->contestant]) ||
            highest_was != category.highest;
        for (JudgeLink* link : m_judges) {
            if (!link || m_contest.corrections.contains(link->judge())) continue;
            const bool asked = m_contest.standing_asked.contains(link->judge());
            // Asked under the old names and still to answer, or logged in while the change was
            // being stored, and so not asked yet.
            if ((asked && moved && !m_contest.round_answered.contains(link->judge())) ||
                (!asked && !m_contest.standing_scores.contains(link->judge())))
                send_prompt(*link, NoticeCode::ScoreNow);
        }
    }
    for (const auto& [judge, cell] : m_contest.corrections) {
        const auto was = corrections_was.find(judge);
        const bool moved = was == corrections_was.end() ||
                           was->second != std::pair(m_roster->categories[cell.category].name,
                                                    m_roster->contestants[cell.contestant]);
        if (moved && m_judges[judge]) send_owed(*m_judges[judge], NoticeCode::ScoreNow);
    }
}

void Server::Impl::take_held_scores(
    const std::vector<std::pair<std::string, std::string>>& categories,
    const std::vector<std::pair<std::string, std::string>>& contestants) {
    const std::map<std::string, std::string> category_names(categories.begin(), categories.end());
    const std::map<std::string, std::string> contestant_names(contestants.begin(),
                                                              contestants.end());
    auto held = std::move(m_scores_on_hold);
    m_scores_on_hold.clear();
    for (auto& score : held) {
        const auto link = score.link.lock();
        if (!link || link->judge() != score.judge) {
            if (score.submission) {
                answer(*score.submission,
                       {PageAnswer::Outcome::failed, "分数未能保存，请重新打分"});
            }
            continue;
        }
        if (const auto renamed = category_names.find(score.line.category);
            renamed != category_names.end())
            score.line.category = renamed->second;
        if (const auto renamed = contestant_names.find(score.line.contestant);
            renamed != contestant_names.end())
            score.line.contestant = renamed->second;
        take_score(*link, score.line, score.submission);
    }
}

bool Server::Impl::hold_during_setup_change(JudgeLink& link, const ScoreLine& received,
                                            const std::optional<SubmissionKey>& submission) {
    if (!m_setup_changing) return false;
    m_scores_on_hold.push_back({link.shared_from_this(), link.judge(), received, submission});
    return true;
}

void Server::Impl::read_contestants(std::string key, std::string address, std::string text,
                                    ContestantsImportOptions options,
                                    std::function<void(OrganiserAccess, ContestantsPreview)> done) {
    asio::dispatch(m_io, [this, key = std::move(key), address = std::move(address),
                          text = std::move(text), options = std::move(options),
                          done = std::move(done)]() mutable {
        const auto access = organiser_access(key, address);
        if (access.outcome != OrganiserAccess::Outcome::allowed) return done(access, {});
        ContestantsPreview preview;
        if (text.size() > kMostContestantsBytes) {
            preview.why = "文件太大（超过 2 MB），不像是参赛者名单";
            preview.why_in_english = "the file is larger than 2 MB";
            return done(access, std::move(preview));
        }
        options.existing = m_roster->contestants;
        // Read off the judges' thread: a long file takes a moment.
        m_reports.post([this, access, text = std::move(text), options = std::move(options),
                        done = std::move(done)] {
            ContestantsPreview preview;
            try {
                preview = preview_contestants(text, options);
            } catch (const CsvError& error) {
                preview = {};
                preview.why = describe_in_chinese(error);
                preview.why_in_english = error.what();
            }
            asio::post(m_io, [access, preview = std::move(preview), done] {
                done(access, std::move(preview));
            });
        });
    });
}

} // namespace benchpad::server
