// Inside the scoring server: the contest state on the network thread. Private to the library.
#pragma once

#include "contest_watch.h"
#include "file_guard.h"
#include "judge_connection.h"
#include "judge_desk.h"
#include "judge_lines.h"
#include "judge_listener.h"
#include "live_contest.h"
#include "organiser_desk.h"
#include "report_runner.h"
#include "score_store.h"
#include "serial_worker.h"
#include "server.h"
#include "wrong_key_throttle.h"

#include <boost/asio.hpp>

#include <array>
#include <atomic>
#include <cassert>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace benchpad::server {

namespace asio = boost::asio;

// Who holds the organiser's key in the database's access_keys.
inline constexpr const char* kOrganiserHolder = "organiser";
// For a browser throttled after too many wrong keys, a judge's or the organiser's.
inline constexpr const char* kTooManyTries = "尝试次数过多，请稍后再试";

class Server::Impl final : private JudgeLinkOwner, public JudgeDesk, public OrganiserDesk {
  public:
    // The commands the console and the organiser's page share answer through a Reply: the
    // console says the English line, the page shows the Chinese text.
    using Reply = std::function<void(const CommandOutcome&)>;

    Impl(ServerOptions options, Roster roster, ConsoleOutput& output);

    // The organiser's commands by name, and the lines help shows for each (command_table.cpp).
    struct Command {
        std::string_view name;
        std::vector<std::string_view> help;
        // Empty: the console runs it itself, and it is listed only for help.
        std::function<void(Impl& server, std::string_view arguments, const Reply& reply)> run;
    };
    static const std::vector<Command>& commands();

    void run();
    void stop() {
        asio::post(m_io, [this] { do_stop(); });
    }
    void stop_on_signals();
    void command(std::string line) {
        asio::post(m_io, [this, line = std::move(line)] { execute(line); });
    }

    // Reads the table (the score sheet unless told otherwise) on the writer thread, after every
    // score submitted before, and makes the report with it on the report thread, with the roster
    // in force when it was asked for; see ReportRunner.
    template <class Make, class Read = decltype(&ScoreStore::score_sheet)>
    void report(Make make, Read read = &ScoreStore::score_sheet) {
        m_reports.run(m_roster, std::move(make), read);
    }
    const Roster& roster() const { return *m_roster; }
    std::vector<std::string> organiser_links() const;

    // Judges' pages, from the web part's threads; handled on the network thread.
    void open_page(std::string key, std::string address, std::uint16_t port,
                   std::function<void(PageOpening)> done) override;
    void submit_from_page(std::string key, std::string address, PageSubmission submission,
                          std::function<void(PageAnswer)> done) override;
    void page_gone(std::string page) override;

    // The organiser's page, from the web part's threads; handled on the network thread.
    void check_organiser(std::string key, std::string address,
                         std::function<void(OrganiserAccess)> done) override;
    std::uint64_t organiser_generation() const override;
    void on_organiser_key_changed(std::function<void()> changed) override;
    void act(std::string key, std::string address, OrganiserAction action,
             std::function<void(OrganiserAccess, CommandOutcome)> done) override;
    void download(std::string key, std::string address, std::string what, int judge,
                  std::function<void(OrganiserAccess, Download)> done) override;

    // The contest's set-up, seen and changed from the organiser's page while the contest runs
    // (setup_commands.cpp). A change is stored by the writer in order with the scores, then put
    // in force as a restart would take it up, and every page is sent the contest anew.
    void setup(std::string key, std::string address,
               std::function<void(OrganiserAccess, Roster)> done) override;
    void change_setup(std::string key, std::string address, SetupDraft draft,
                      std::function<void(OrganiserAccess, SetupAnswer)> done) override;
    void read_contestants(std::string key, std::string address, std::string text,
                          ContestantsImportOptions options,
                          std::function<void(OrganiserAccess, ContestantsPreview)> done) override;

    // Fixed once bound, so any thread may ask without touching the acceptor.
    const std::string& listening_on() const { return m_listener->listening_on(); }
    std::uint16_t port() const { return m_listener->port(); }

    std::atomic<int> m_connected{0};
    std::atomic<int> m_scored_count{0};
    std::atomic<std::uint64_t> m_saved{0};

  private:
    // Connections and judges' lines (server.cpp).
    void on_line(JudgeLink& link, std::string_view line) override;
    void on_closed(JudgeLink& link, const std::string& reason) override;
    void do_stop();
    void login(JudgeLink& link, std::string_view line);
    // Logs link in as judge: the same for a terminal and a page. Empty when it is in, otherwise
    // why not (for the console); the caller closes the link then.
    std::string log_in(JudgeLink& link, int judge);
    void score(JudgeLink& link, std::string_view line);
    // Identifies a page's confirmed score: its judge and the page's id for it.
    using SubmissionKey = std::pair<int, std::string>;
    // Takes a score from a judge, whichever way it came: the checks, the durable save and the
    // acknowledgement. A page's score carries its submission, which is answered.
    void take_score(JudgeLink& link, const ScoreLine& received,
                    const std::optional<SubmissionKey>& submission);
    // Why a change to a saved score may not be taken, or empty when it may.
    std::string change_refused(int judge, const Cell& key) const;
    void saved(const std::weak_ptr<JudgeLink>& link, const ScoreWrite& write, std::uint64_t request,
               const std::string& note, const WriteOutcome& outcome,
               const std::optional<SubmissionKey>& submission);
    void overdue(const ScoreWrite& write);
    // Tells whoever waits for a page's submission how it went; final unless held.
    void answer(const SubmissionKey& submission, PageAnswer answer);

    // Judges' pages (judge_pages.cpp).
    void load_link_keys();
    // The judge whose link key this is, or 0. Counts a wrong key against address.
    int judge_for_key(const std::string& key, const std::string& address);
    std::string link_text(int judge) const;
    void show_links(std::string_view arguments);
    void revoke(int judge, const Reply& reply);
    void quit(bool anyway);

    // The organiser's page (organiser_page.cpp).
    void show_organiser_link();
    void revoke_organiser();
    OrganiserAccess organiser_access(const std::string& key, const std::string& address);

    void execute(std::string_view line);

    // The organiser's commands (organiser_commands.cpp).
    Reply console_reply();
    static CommandOutcome refused(std::string console, std::string page);
    static CommandOutcome carried_out(std::string console, std::string page);
    // Answers once everything the writer was given before is on disk, or at once if a busy
    // database keeps it waiting (and says so), and says on the console when it is written.
    void reply_when_recorded(Reply reply, CommandOutcome outcome);
    // Hands a record of the contest's course to the writer, which holds it in order with the
    // scores; what: how the console names it if it cannot be written.
    void record(StoreRecord record, std::string what);
    // Lists what was done on every organiser's page.
    void note_activity(const CommandOutcome& outcome, bool from_page);
    // again_if_finished: "prompt!", which asks again for a cell every judge has scored.
    void prompt(std::string_view arguments, bool again_if_finished, const Reply& reply);
    // again_command: what asks again for the cell once every judge has scored it.
    void prompt_cell(const Cell& key, bool again_if_finished, const std::string& again_command,
                     const Reply& reply);
    // The next contestant in the standing prompt's category, or the next category for the same
    // contestant.
    void next(bool contestant, bool again_if_finished, const Reply& reply);
    // Why nothing matched: the nearest names, for a typo.
    std::string not_found_text(std::string_view arguments) const;
    // Every judge on the roster has scored the cell: "1 张伟 8, 3 李娜 9; result 8.50" and the
    // same in the page's words.
    struct FinishedCell {
        std::string console;
        std::string page;
    };
    std::optional<FinishedCell> finished_cell(const Cell& cell) const;
    // judge 0: every judge.
    void again(int judge, const Reply& reply);
    // The cell that arguments name ("CATEGORY CONTESTANT", names or positions), or empty after
    // telling reply why not; command names the command in that answer.
    std::optional<Cell> named_cell(std::string_view arguments, const char* command,
                                   const Reply& reply) const;
    // Asks one judge to score an earlier cell again, leaving everyone else where they are.
    void correct(int judge, const Cell& cell, const Reply& reply);
    // Sends the judge what is owed first: a correction, else the standing prompt if not scored.
    void send_owed(JudgeLink& link, NoticeCode code);
    // finished: end the contest; otherwise take the end back.
    void finish(bool finished, const Reply& reply);
    // Why the organiser's command cannot run now that the contest has ended, or empty.
    std::optional<CommandOutcome> refused_when_finished(const char* command) const;
    void show_judges();
    void show_roster();
    void show_table();
    void drop(int judge, const Reply& reply);
    void reveal(const Reply& reply);
    // Asked anew, the standing prompt's scores are hidden again until final.
    void forget_reveal();
    // Takes up the contest where the database left it: prompts, who was asked, the standing
    // prompt and who has scored it.
    void resume(const std::vector<ScoreSheetRow>& sheet, const ContestCourse& course,
                const std::vector<ScoreChange>& history);
    std::vector<std::string> m_startup_lines;

    // Results, progress and exports (results_commands.cpp).
    void show_results(std::string_view arguments);
    void show_progress();

    // A file for the organiser to take away, as the console writes it and the page downloads it
    // (contest_files.cpp).
    struct ContestFile {
        std::string file_name;
        std::string content_type;
        std::string body;
        std::string summary; // what the console says it exported: "the results of 12 contestants"
        std::string note{};  // said after the path
        bool secret = false; // holds the judges' keys
    };
    struct Refusal {
        std::string console;
        std::string page;
    };
    // what: results, scores, history, sheet, judges-report, judges-report-data, roster or
    // judge-cards (judge: one card, 0: all). done runs on the report thread.
    void make_file(const std::string& what, int judge, std::function<void(ContestFile)> done,
                   std::function<void(Refusal)> refused);
    void export_file(std::string_view arguments);
    void verify(std::string_view arguments);
    void backup(std::string_view arguments);
    void show_history(std::string_view arguments);

    // The set-up's changes (setup_commands.cpp).
    // At start: the set-up the database keeps, or the roster given, stored as its first version.
    void take_up_setup();
    // What has scores or was asked for, which no change may orphan.
    SetupInUse setup_in_use() const;
    // What the database holds once a change is stored, read on the writer thread.
    struct StoredContest {
        std::vector<ScoreSheetRow> sheet;
        ContestCourse course;
        std::vector<ScoreChange> history;
        std::map<std::string, std::string> keys;
        std::string error; // why it could not be read
    };
    using SetupReply = std::function<void(const SetupAnswer&)>;
    // Stores the change; once it is on disk, puts it in force.
    void store_setup(SetupChange change, std::string from, SetupReply reply);
    void put_in_force(const SetupChange& change, const StoredContest& stored,
                      const std::string& from, const SetupReply& reply);
    // Judges' link keys for the judges on the roster: kept ones, else new ones, recorded.
    void keep_link_keys(const std::map<std::string, std::string>& stored);
    // Scores that came while a change of set-up was being stored, taken once it is in force
    // under the names it gives.
    struct ScoreOnHold {
        std::weak_ptr<JudgeLink> link;
        int judge = 0;
        ScoreLine line;
        std::optional<SubmissionKey> submission;
    };
    // Takes the scores held while a change was stored, under the names it gave (none when it
    // failed); a page whose judge has gone is told its score was not saved.
    void take_held_scores(const std::vector<std::pair<std::string, std::string>>& categories,
                          const std::vector<std::pair<std::string, std::string>>& contestants);
    bool hold_during_setup_change(JudgeLink& link, const ScoreLine& received,
                                  const std::optional<SubmissionKey>& submission);
    std::optional<SetupChange> m_setup_changing;
    std::vector<ScoreOnHold> m_scores_on_hold;

    void say(const std::string& text) { m_output.line(text); }
    // Handlers that touch the contest state run on the network thread and nowhere else.
    bool on_network_thread() { return m_io.get_executor().running_in_this_thread(); }
    std::string prompt_text(const Cell& cell) const;
    std::string judge_text(int judge) const;
    // The same in the organiser's page's words, with blanks around it: " 第一组 · 唱功（满分 10）".
    std::string prompt_words(const Cell& cell) const;
    std::string judge_words(int judge) const;
    void ask_everyone_anew();
    // Sends the standing prompt's notice to one judge, or to every judge logged in, and notes
    // that they were asked.
    void send_prompt(JudgeLink& link, NoticeCode code);
    void broadcast(NoticeCode code);
    // Tells the watcher (the results board) what changed.
    void publish(std::optional<SavedScore> saved = std::nullopt);
    LiveView live_view() const;

    ServerOptions m_options;
    // Replaced whole when the set-up changes, never changed in place: a report holds on to the
    // one it began with.
    std::shared_ptr<const Roster> m_roster;
    // Every file the server writes goes through it: no export or backup may replace the files it
    // lives on.
    FileGuard m_files;
    ConsoleOutput& m_output;
    // Before the writer, whose tasks post to it, and after what its jobs read.
    ReportRunner m_reports;
    std::shared_ptr<asio::io_context> m_loop; // shared with the web part, when it runs here
    asio::io_context& m_io;
    std::unique_ptr<ScoreStore> m_store;
    std::unique_ptr<ScoreWriter> m_writer;
    // Judges' terminals connect here; bound at the end of construction, once the store is open.
    std::unique_ptr<JudgeListener> m_listener;
    std::optional<asio::signal_set> m_signals;
    bool m_stopping = false;

    std::set<std::shared_ptr<JudgeLink>> m_connections;
    // By judge number; index 0 unused.
    std::array<JudgeLink*, wire::kLastJudge + 1> m_judges{};

    // Each judge's link key, by judge number; empty for judges not on the roster.
    std::array<std::string, wire::kLastJudge + 1> m_link_keys{};
    // Judges' pages logged in, by page id.
    std::map<std::string, PageLink*> m_pages;
    struct Submission {
        bool final = false;
        PageAnswer answer;
        std::vector<std::function<void(PageAnswer)>> waiting;
    };
    // Pages' submissions, so that one sent again after a lost answer is saved once; the oldest
    // answered ones are forgotten beyond a bound.
    std::map<SubmissionKey, Submission> m_submissions;
    std::deque<SubmissionKey> m_submission_order;
    // Every page submission ever saved, from the database and since: a resend whose answer was
    // lost, even across a restart, is answered saved and stored once.
    std::set<SubmissionKey> m_saved_submissions;
    // Wrong link keys, a judge's or the organiser's, per address.
    WrongKeyThrottle m_wrong_keys;
    std::string m_organiser_key;
    std::atomic<std::uint64_t> m_organiser_generation{1};
    std::mutex m_key_changed_mutex; // the web part sets it from its thread
    std::function<void()> m_organiser_key_changed;

    // Who was asked what, and what they gave: the contest as it stands.
    LiveContest m_contest;
};

} // namespace benchpad::server
