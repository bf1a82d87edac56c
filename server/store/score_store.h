// The score table in SQLite, and the thread that writes it in group commits.
#pragma once

#include "score_sheet.h"
#include "serial_worker.h"

#include <array>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace benchpad::server {

class StoreError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct ScoreWrite {
    int judge = 0; // 1..20
    std::string category;
    std::string contestant;
    // As keyed ("8.50"): results are computed from the exact decimal, never from a double.
    std::string score;
    // For the history: when and how it came (the time the server received it; the database's
    // clock when empty), and which of this judge's requests it answered.
    std::string time{};
    std::string connection = "terminal";
    std::string address{};
    std::uint64_t request = 0;
};

// Owns one SQLite connection; not thread-safe, so after start-up only the writer thread uses it.
class ScoreStore {
  public:
    // path may be ":memory:". Creates the table and its unique index when missing; throws
    // StoreError when the file cannot serve as the score table.
    explicit ScoreStore(const std::string& path);
    ~ScoreStore();
    ScoreStore(const ScoreStore&) = delete;
    ScoreStore& operator=(const ScoreStore&) = delete;

    // Adds an empty row for every pair that has none, so the table shows what is to be scored.
    void add_rows(const std::vector<std::string>& categories,
                  const std::vector<std::string>& contestants);

    // All writes in one transaction: every one of them is durable when this returns, or none is
    // applied and it throws StoreError.
    void apply(std::span<const ScoreWrite> writes);

    // Every row, each score as the text stored; a number stored by another program (a REAL
    // column) comes back in plain decimal notation.
    std::vector<ScoreSheetRow> score_sheet();

    // Every change apply() has made, oldest first. The history is only ever added to.
    std::vector<ScoreChange> score_history();

  private:
    sqlite3_stmt* prepare(const std::string& sql);
    void exec(const char* sql);
    [[noreturn]] void fail(const std::string& what);
    void step_done(sqlite3_stmt* statement);
    void create_history();
    void prepare_history();
    void add_history(const ScoreWrite& write);

    sqlite3* m_db = nullptr;
    std::vector<sqlite3_stmt*> m_statements; // finalized on destruction
    std::array<sqlite3_stmt*, wire::kLastJudge> m_set_score{};
    sqlite3_stmt* m_add_row = nullptr;
    sqlite3_stmt* m_begin = nullptr;
    sqlite3_stmt* m_commit = nullptr;
    sqlite3_stmt* m_rollback = nullptr;
    sqlite3_stmt* m_select = nullptr;
    sqlite3_stmt* m_add_history = nullptr;
    sqlite3_stmt* m_select_history = nullptr;
};

// Runs the store on its own thread. Scores that arrive while a commit is under way are gathered
// into the next transaction, so one disk sync serves many judges.
class ScoreWriter {
  public:
    // Called on the writer thread once the write is durable (error empty) or has failed.
    using Done = std::function<void(const std::string& error)>;
    using Task = std::function<void(ScoreStore&)>;

    explicit ScoreWriter(ScoreStore& store);
    ~ScoreWriter(); // finishes every queued job first
    ScoreWriter(const ScoreWriter&) = delete;
    ScoreWriter& operator=(const ScoreWriter&) = delete;

    void submit(ScoreWrite write, Done done);
    // Runs after every write submitted before it.
    void run(Task task);
    // Finishes every queued job, then ends the thread. Idempotent.
    void stop();

  private:
    struct Job {
        std::optional<ScoreWrite> write;
        Done done;
        Task task;
    };
    void handle(std::deque<Job>& jobs);
    void commit(std::vector<Job>& batch);

    ScoreStore& m_store;
    SerialWorker<Job> m_worker; // last: its thread uses the store
};

} // namespace benchpad::server
