// The score table in SQLite, and the thread that writes it in group commits.
#pragma once

#include "score_sheet.h"
#include "serial_worker.h"
#include "sqlite_statement.h"
#include "store_error.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace benchpad::server {

struct ScoreWrite {
    int judge = 0; // 1..20
    std::string category;
    std::string contestant;
    // As keyed ("8.50"); stored as the number it names.
    std::string score;
    // For the history: when and how it came (the time the server received it; the database's
    // clock when empty), and which of this judge's requests it answered.
    std::string time{};
    std::string connection = "terminal";
    std::string address{};
    std::uint64_t request = 0;
    // The page's id for this score, kept with it so that a resend after a lost answer (even
    // after a restart) is known as the same score; empty from a terminal.
    std::string submission{};
};

// The contest's course, recorded beside the scores and in the same order, so that a restart
// resumes exactly what was confirmed: a prompt given, a judge asked to score a cell (with the
// request it answers), the last prompt's scores shown early or hidden again, a page's new key.
struct PromptRecord {
    std::string category;
    std::string contestant;
};
struct AskedRecord {
    int judge = 0;
    std::string category;
    std::string contestant;
    std::uint64_t request = 0;
};
struct RevealRecord {
    bool revealed = false;
};
struct KeyRecord {
    std::string holder;
    std::string key;
};
// The organiser ended the contest (or took the end back): a restart stays ended.
struct FinishRecord {
    bool finished = false;
};
// One judge asked to score a cell again on its own, outside the standing prompt, with the
// request the new score answers: until a score answers it, a restart asks the judge again.
struct CorrectionRecord {
    int judge = 0;
    std::string category;
    std::string contestant;
    std::uint64_t request = 0;
};
// A new version of the contest's set-up, as its roster text, and what it does to the names the
// other tables hold: a renamed category or contestant keeps its scores and course, an entry that
// is new gets its empty rows, and the empty rows of one that is gone go with it.
struct SetupRecord {
    std::string text;    // the roster file's format
    std::string summary; // what changed, one line each
    std::vector<std::pair<std::string, std::string>> category_renames;   // (before, after)
    std::vector<std::pair<std::string, std::string>> contestant_renames; //
    std::vector<std::string> categories;                                 // the new set-up's
    std::vector<std::string> contestants;                                //
};
using StoreRecord = std::variant<ScoreWrite, PromptRecord, AskedRecord, RevealRecord, KeyRecord,
                                 FinishRecord, CorrectionRecord, SetupRecord>;

// One version of the set-up, as it was put in force.
struct SetupVersion {
    std::string time; // local, to the millisecond
    std::string text;
    std::string summary;
};

// What the database remembers of the contest beyond the scores, by names as in the roster.
struct ContestCourse {
    struct Asked {
        int judge = 0;
        std::string category;
        std::string contestant;
        std::uint64_t request = 0; // the judge's request number when last asked
    };
    std::vector<std::pair<std::string, std::string>> prompts; // category, contestant; in order
    std::vector<Asked> asked;
    // The organiser revealed the last prompt's scores before every judge asked had scored.
    bool last_revealed = false;
    bool finished = false;
    // Each judge's last correction, whether answered or not.
    std::vector<Asked> corrections;
};

// Owns one SQLite connection; not thread-safe, so after start-up only the writer thread uses it.
class ScoreStore {
  public:
    // path may be ":memory:". Creates the table and its unique index when missing, and turns
    // scores an earlier version kept as text into numbers; throws StoreError when the file
    // cannot serve as the score table.
    explicit ScoreStore(const std::string& path);
    ~ScoreStore();
    ScoreStore(const ScoreStore&) = delete;
    ScoreStore& operator=(const ScoreStore&) = delete;

    // Adds an empty row for every pair that has none, so the table shows what is to be scored.
    void add_rows(const std::vector<std::string>& categories,
                  const std::vector<std::string>& contestants);

    // All writes in one transaction: every one of them is durable when this returns, or none is
    // applied and it throws StoreError (StoreBusy when another program holds the database).
    // A score that is a decimal number is stored as that number, anything else as its text.
    void apply(std::span<const ScoreWrite> writes);
    // The same for scores and records of the contest's course, applied in the order given.
    void apply(std::span<const StoreRecord> records);

    // Every row. A stored number comes back as the shortest plain decimal that names it ("8.5",
    // "10", "0.00001"): exactly as keyed, but for zeros that do not change the value. Text (a
    // score typed in by hand, "8,5") comes back as stored.
    std::vector<ScoreSheetRow> score_sheet();

    // What opening did to the table, for the console to say once: set when scores kept as text
    // by an earlier version were turned into numbers.
    const std::optional<std::string>& conversion_note() const { return m_conversion_note; }

    // Copies the whole database as committed into the file at path (new or empty) and returns
    // how many scores the copy holds. Throws StoreError.
    std::size_t backup_to(const std::string& path);
    // The contest's course, each part durable when the call returns: a prompt given, a judge
    // asked to score a cell.
    void record_prompt(const std::string& category, const std::string& contestant);
    void record_asked(int judge, const std::string& category, const std::string& contestant,
                      std::uint64_t request);
    // Whether the last prompt's scores are shown early (reveal), or hidden again (asked anew).
    void record_revealed(bool revealed);
    ContestCourse contest_course();
    // The ids pages gave the scores saved from them, by judge.
    std::vector<std::pair<int, std::string>> saved_submissions();

    // The keys of the private links to the web pages ("judge 3", "organiser"), kept so that
    // printed links stay valid across restarts. set_access_key replaces a holder's key durably.
    std::map<std::string, std::string> access_keys();
    void set_access_key(const std::string& holder, const std::string& key);

    // Every change apply() has made, oldest first. The history is only ever added to.
    std::vector<ScoreChange> score_history();

    // The same, each change under the names its category and contestant have now: the set-up's
    // renames since, applied. What a restart needs to know which request a score answered.
    std::vector<ScoreChange> score_history_as_named_now();

    // The set-up in force: the text of its latest version; none before the first is kept.
    std::optional<std::string> setup_text();
    // Every version of the set-up, oldest first; only ever added to.
    std::vector<SetupVersion> setup_history();

  private:
    // The steps of opening, in order.
    void choose_journal();
    void prepare_transactions();
    void create_tables();
    void create_course_tables();
    void prepare_statements();

    sqlite::Statement prepare(const std::string& sql);
    void exec(const char* sql);
    sqlite::Transaction begin_writing();
    void convert_text_scores();
    void create_history();
    void prepare_history();
    void add_history(const ScoreWrite& write);
    void apply_one(const StoreRecord& record);
    void apply_score(const ScoreWrite& write);
    void apply_setup(const SetupRecord& setup);
    // Renames in every table that holds names of the kind (column, the tables' own and the
    // score table's), through names no entry may hold, so that two entries may swap names.
    void rename(const std::vector<std::pair<std::string, std::string>>& renames, bool category);
    void create_setup_table();

    sqlite::Database m_db; // first, so that it is closed after every statement is finalized
    std::optional<std::string> m_conversion_note;
    sqlite::Statement m_begin;
    sqlite::Statement m_begin_reading;
    sqlite::Statement m_commit;
    sqlite::Statement m_rollback;
    std::array<sqlite::Statement, wire::kLastJudge> m_set_score{};
    sqlite::Statement m_add_row;
    sqlite::Statement m_set_key;
    sqlite::Statement m_select;
    sqlite::Statement m_add_history;
    sqlite::Statement m_add_prompt;
    sqlite::Statement m_set_revealed;
    sqlite::Statement m_add_asked;
    sqlite::Statement m_add_submission;
    sqlite::Statement m_set_finished;
    sqlite::Statement m_set_correction;
    sqlite::Statement m_select_history;
};

// What became of a submitted score. Every score ends in exactly one of saved, failed, replaced
// or lost; overdue may come before the end, once.
struct WriteOutcome {
    enum class Kind {
        saved,    // durable
        failed,   // the database refused it (a constraint, a trigger): trying again is no use
        replaced, // a newer score from the same judge for the same cell took its place unsaved
        overdue,  // still held for a busy database after WriterOptions::overdue_after
        lost,     // still held when stop() gave up on the busy database
        // A confirmation (ScoreWriter::confirm) found the database busy: it stays held, and is
        // told once more when it ends.
        held,
    };
    Kind kind = Kind::saved;
    std::string error; // why, for failed, overdue and lost
};

struct WriterOptions {
    // A score held this long for a busy database is reported overdue, and stays held.
    std::chrono::milliseconds overdue_after{60000};
    // How long stop() keeps trying a busy database before it gives the held scores up.
    std::chrono::milliseconds stop_grace{3000};
    // Told on the writer thread, at most once a second, how many scores and records wait for a
    // busy database.
    std::function<void(std::size_t held)> waiting;
};

// Runs the store on its own thread. Scores that arrive while a commit is under way are gathered
// into the next transaction, so one disk sync serves many judges. While another program holds
// the database, scores are held in order and tried again, waiting longer each time, never
// dropped: a received score is kept until it is on disk.
class ScoreWriter {
  public:
    // Called on the writer thread.
    using Done = std::function<void(const WriteOutcome& outcome)>;
    using Task = std::function<void(ScoreStore&)>;

    explicit ScoreWriter(ScoreStore& store, WriterOptions options = {});
    ~ScoreWriter(); // stop()
    ScoreWriter(const ScoreWriter&) = delete;
    ScoreWriter& operator=(const ScoreWriter&) = delete;

    void submit(ScoreWrite write, Done done);
    // A record of the contest's course, held and retried in order with the scores; done (which
    // may be empty) hears only of its end: saved, failed or lost.
    void record(StoreRecord record, Done done = {});
    // Done is told saved once every score and record submitted before it is on disk, failed if
    // one of them could not be written (error says which), held the first time a busy database
    // keeps them waiting, and lost if the stop gave them up.
    void confirm(Done done);
    // Runs after every write submitted before it has been saved, or found the database busy.
    void run(Task task);
    // Finishes every queued job, then ends the thread; scores a busy database still holds after
    // WriterOptions::stop_grace are given up as lost. Idempotent.
    void stop();

    // Scores and records waiting for a busy database; any thread may ask.
    std::size_t held() const { return m_held_count; }

  private:
    using Clock = std::chrono::steady_clock;
    struct Job {
        // What to save, or, for a confirmation (with done set), nothing.
        std::optional<StoreRecord> record;
        Done done;
        Task task;
        bool retry = false; // only wakes the writer to try the held scores again
    };
    struct Held {
        std::optional<StoreRecord> record; // empty: a confirmation
        Done done;
        Clock::time_point since;
        bool tried = false; // found the database busy at least once
        bool overdue_told = false;
    };
    static bool is_score(const Held& held) {
        return held.record && std::holds_alternative<ScoreWrite>(*held.record);
    }
    void handle(std::deque<Job>& jobs);
    void hold(Job& job);
    static void tell(Held& held, WriteOutcome outcome);
    // What a confirmation is told now that everything before it is through: saved, or failed
    // with the last record of the course refused since the confirmation before.
    WriteOutcome confirmation();
    // Tries to save every held score; the ones a busy database refused stay held.
    void save_held();
    void after_busy();
    void wait_then_retry();
    void last_attempts();

    ScoreStore& m_store;
    WriterOptions m_options;
    // Only the writer thread touches these.
    std::vector<Held> m_held;
    std::string m_record_failure;
    Clock::duration m_backoff;
    Clock::time_point m_last_waiting_report{};

    std::atomic<std::size_t> m_held_count{0};
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;             // guarded by m_mutex
    Clock::time_point m_stop_deadline{}; // guarded by m_mutex

    SerialWorker<Job> m_worker; // last: its thread uses the members above
};

} // namespace benchpad::server
