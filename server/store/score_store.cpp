// The score table in SQLite, and the thread that writes it in group commits.
#include "score_store.h"

#include <sqlite3.h>

#include <charconv>

namespace benchpad::server {

namespace {

constexpr const char* kCategoryColumn = "\"分数类别\"";
constexpr const char* kContestantColumn = "\"小组名称\"";

std::string score_column(int judge) {
    return "\"分数" + std::to_string(judge) + "\"";
}

} // namespace

ScoreStore::ScoreStore(const std::string& path) {
    const int opened =
        sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (opened != SQLITE_OK) {
        const std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(opened);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw StoreError("cannot open " + path + ": " + message);
    }
    try {
        // Another program (an sqlite3 shell looking at the table) may hold a lock for a moment.
        sqlite3_busy_timeout(m_db, 5000);
        sqlite3_stmt* mode = prepare("PRAGMA journal_mode=WAL");
        if (sqlite3_step(mode) != SQLITE_ROW) fail("cannot choose the journal mode");
        const auto* journal_text = sqlite3_column_text(mode, 0);
        const std::string journal = journal_text ? reinterpret_cast<const char*>(journal_text) : "";
        sqlite3_reset(mode);
        if (journal != "wal" && journal != "memory") fail("the file refuses the WAL journal");
        // FULL syncs the log at every commit: an acknowledged score survives a power cut, not
        // only a crash of this process.
        exec("PRAGMA synchronous=FULL");

        std::string create = "CREATE TABLE IF NOT EXISTS score_detail (";
        create += kCategoryColumn;
        create += " TEXT NOT NULL, ";
        create += kContestantColumn;
        create += " TEXT NOT NULL";
        for (int judge = 1; judge <= wire::kLastJudge; ++judge)
            // TEXT keeps the score as keyed ("8.50"); REAL would turn it into a binary double.
            create += ", " + score_column(judge) + " TEXT";
        create += ")";
        exec(create.c_str());
        // Also when the table came from elsewhere: the writes below rely on one row per pair.
        const std::string index =
            std::string("CREATE UNIQUE INDEX IF NOT EXISTS score_detail_row ON "
                        "score_detail(") +
            kCategoryColumn + ", " + kContestantColumn + ")";
        exec(index.c_str());
        create_history();

        // Column names cannot be bound, so there is one fixed statement per judge; received
        // text only ever reaches SQLite as a bound value.
        for (int judge = 1; judge <= wire::kLastJudge; ++judge) {
            const std::string column = score_column(judge);
            m_set_score[judge - 1] =
                prepare(std::string("INSERT INTO score_detail(") + kCategoryColumn + ", " +
                        kContestantColumn + ", " + column + ") VALUES (?1, ?2, ?3) ON CONFLICT(" +
                        kCategoryColumn + ", " + kContestantColumn + ") DO UPDATE SET " + column +
                        " = excluded." + column);
        }
        m_add_row = prepare(std::string("INSERT OR IGNORE INTO score_detail(") + kCategoryColumn +
                            ", " + kContestantColumn + ") VALUES (?1, ?2)");
        std::string select = std::string("SELECT ") + kCategoryColumn + ", " + kContestantColumn;
        for (int judge = 1; judge <= wire::kLastJudge; ++judge)
            select += ", " + score_column(judge);
        select += " FROM score_detail ORDER BY rowid";
        m_select = prepare(select);
        prepare_history();
        m_begin = prepare("BEGIN IMMEDIATE");
        m_commit = prepare("COMMIT");
        m_rollback = prepare("ROLLBACK");
    } catch (...) {
        for (auto* statement : m_statements)
            sqlite3_finalize(statement);
        sqlite3_close(m_db);
        throw;
    }
}

ScoreStore::~ScoreStore() {
    for (auto* statement : m_statements)
        sqlite3_finalize(statement);
    sqlite3_close(m_db);
}

sqlite3_stmt* ScoreStore::prepare(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(m_db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) !=
        SQLITE_OK) {
        fail("the score table does not fit (" + std::string(sqlite3_errmsg(m_db)) + ")");
    }
    m_statements.push_back(statement);
    return statement;
}

void ScoreStore::exec(const char* sql) {
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(sqlite3_errmsg(m_db));
    }
}

void ScoreStore::fail(const std::string& what) {
    throw StoreError("score table: " + what);
}

void ScoreStore::step_done(sqlite3_stmt* statement) {
    const int result = sqlite3_step(statement);
    sqlite3_reset(statement);
    if (result != SQLITE_DONE) {
        const std::string message = sqlite3_errmsg(m_db);
        if (!sqlite3_get_autocommit(m_db)) {
            sqlite3_step(m_rollback);
            sqlite3_reset(m_rollback);
        }
        fail(message);
    }
}

void ScoreStore::add_rows(const std::vector<std::string>& categories,
                          const std::vector<std::string>& contestants) {
    step_done(m_begin);
    for (const auto& category : categories) {
        for (const auto& contestant : contestants) {
            sqlite3_bind_text(m_add_row, 1, category.data(), static_cast<int>(category.size()),
                              SQLITE_TRANSIENT);
            sqlite3_bind_text(m_add_row, 2, contestant.data(), static_cast<int>(contestant.size()),
                              SQLITE_TRANSIENT);
            step_done(m_add_row);
        }
    }
    step_done(m_commit);
}

void ScoreStore::apply(std::span<const ScoreWrite> writes) {
    if (writes.empty()) return;
    step_done(m_begin);
    for (const auto& write : writes) {
        if (write.judge < 1 || write.judge > wire::kLastJudge) {
            step_done(m_rollback);
            fail("no column for judge " + std::to_string(write.judge));
        }
        add_history(write);
        sqlite3_stmt* statement = m_set_score[write.judge - 1];
        sqlite3_bind_text(statement, 1, write.category.data(),
                          static_cast<int>(write.category.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 2, write.contestant.data(),
                          static_cast<int>(write.contestant.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(statement, 3, write.score.data(), static_cast<int>(write.score.size()),
                          SQLITE_TRANSIENT);
        step_done(statement);
    }
    step_done(m_commit);
}

std::vector<ScoreSheetRow> ScoreStore::score_sheet() {
    std::vector<ScoreSheetRow> rows;
    int result = SQLITE_ROW;
    const auto text = [&](int column) {
        const auto* bytes = sqlite3_column_text(m_select, column);
        return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                                   static_cast<std::size_t>(sqlite3_column_bytes(m_select, column)))
                     : std::string();
    };
    while ((result = sqlite3_step(m_select)) == SQLITE_ROW) {
        ScoreSheetRow row;
        row.category = text(0);
        row.contestant = text(1);
        for (int judge = 1; judge <= wire::kLastJudge; ++judge) {
            const int column = judge + 1;
            const int type = sqlite3_column_type(m_select, column);
            if (type == SQLITE_NULL) continue;
            if (type == SQLITE_FLOAT) {
                // SQLite's own rendering may use an exponent; this is the shortest plain one.
                char buffer[400];
                const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer,
                                                        sqlite3_column_double(m_select, column),
                                                        std::chars_format::fixed);
                row.scores[judge - 1] =
                    error == std::errc{} ? std::string(buffer, end) : std::string("?");
            } else {
                row.scores[judge - 1] = text(column);
            }
        }
        rows.push_back(std::move(row));
    }
    sqlite3_reset(m_select);
    if (result != SQLITE_DONE) fail(sqlite3_errmsg(m_db));
    return rows;
}

// The history answers "who changed this, when, from where" after the fact, so nothing in it may
// be rewritten: the triggers stop any program (this one included) from editing or deleting it.
void ScoreStore::create_history() {
    exec("CREATE TABLE IF NOT EXISTS score_history ("
         "id INTEGER PRIMARY KEY, time TEXT NOT NULL, judge INTEGER NOT NULL, "
         "connection TEXT NOT NULL, address TEXT NOT NULL, category TEXT NOT NULL, "
         "contestant TEXT NOT NULL, old_score TEXT, new_score TEXT NOT NULL, "
         "request INTEGER NOT NULL)");
    exec("CREATE TRIGGER IF NOT EXISTS score_history_kept BEFORE UPDATE ON score_history "
         "BEGIN SELECT RAISE(ABORT, 'score_history is only ever added to'); END");
    exec("CREATE TRIGGER IF NOT EXISTS score_history_not_deleted BEFORE DELETE ON score_history "
         "BEGIN SELECT RAISE(ABORT, 'score_history is only ever added to'); END");
}

void ScoreStore::prepare_history() {
    // The old score is read inside the transaction that replaces it, so it is the one the table
    // held and not what the server believed it held.
    std::string old_score = std::string("(SELECT CASE ?2");
    for (int judge = 1; judge <= wire::kLastJudge; ++judge)
        old_score += " WHEN " + std::to_string(judge) + " THEN " + score_column(judge);
    old_score += std::string(" END FROM score_detail WHERE ") + kCategoryColumn + " = ?5 AND " +
                 kContestantColumn + " = ?6)";
    m_add_history =
        prepare("INSERT INTO score_history(time, judge, connection, address, category, contestant, "
                "old_score, new_score, request) VALUES (COALESCE(?1, strftime('%Y-%m-%d %H:%M:%f', "
                "'now', 'localtime')), ?2, ?3, ?4, ?5, ?6, " +
                old_score + ", ?7, ?8)");
    m_select_history = prepare("SELECT time, judge, connection, address, category, contestant, "
                               "old_score, new_score, request FROM score_history ORDER BY id");
}

void ScoreStore::add_history(const ScoreWrite& write) {
    sqlite3_stmt* statement = m_add_history;
    const auto bind = [&](int index, const std::string& text) {
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    };
    if (write.time.empty()) {
        sqlite3_bind_null(statement, 1);
    } else {
        bind(1, write.time);
    }
    sqlite3_bind_int(statement, 2, write.judge);
    bind(3, write.connection);
    bind(4, write.address);
    bind(5, write.category);
    bind(6, write.contestant);
    bind(7, write.score);
    sqlite3_bind_int64(statement, 8, static_cast<sqlite3_int64>(write.request));
    step_done(statement);
}

std::vector<ScoreChange> ScoreStore::score_history() {
    std::vector<ScoreChange> changes;
    sqlite3_stmt* statement = m_select_history;
    const auto text = [&](int column) {
        const auto* bytes = sqlite3_column_text(statement, column);
        return bytes
                   ? std::string(reinterpret_cast<const char*>(bytes),
                                 static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                   : std::string();
    };
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        ScoreChange change;
        change.time = text(0);
        change.judge = sqlite3_column_int(statement, 1);
        change.connection = text(2);
        change.address = text(3);
        change.category = text(4);
        change.contestant = text(5);
        change.old_score = text(6);
        change.new_score = text(7);
        change.request = static_cast<std::uint64_t>(sqlite3_column_int64(statement, 8));
        changes.push_back(std::move(change));
    }
    sqlite3_reset(statement);
    if (result != SQLITE_DONE) fail(sqlite3_errmsg(m_db));
    return changes;
}

ScoreWriter::ScoreWriter(ScoreStore& store)
    : m_store(store), m_worker("score writer", [this](std::deque<Job>& jobs) { handle(jobs); }) {}

ScoreWriter::~ScoreWriter() {
    stop();
}

void ScoreWriter::submit(ScoreWrite write, Done done) {
    m_worker.post(Job{std::move(write), std::move(done), {}});
}

void ScoreWriter::run(Task task) {
    m_worker.post(Job{std::nullopt, {}, std::move(task)});
}

void ScoreWriter::stop() {
    m_worker.finish();
}

void ScoreWriter::handle(std::deque<Job>& jobs) {
    std::vector<Job> batch;
    for (auto& job : jobs) {
        if (job.write) {
            batch.push_back(std::move(job));
            continue;
        }
        commit(batch);
        try {
            job.task(m_store);
        } catch (const std::exception&) {
            // A task reports its own failures; the writer must outlive them.
        }
    }
    commit(batch);
}

void ScoreWriter::commit(std::vector<Job>& batch) {
    if (batch.empty()) return;
    std::vector<ScoreWrite> writes;
    writes.reserve(batch.size());
    for (const auto& job : batch)
        writes.push_back(*job.write);
    try {
        m_store.apply(writes);
        for (auto& job : batch)
            job.done({});
    } catch (const StoreError&) {
        // One bad write must not cost the others theirs: retry each on its own.
        for (auto& job : batch) {
            try {
                m_store.apply(std::span(&*job.write, 1));
                job.done({});
            } catch (const StoreError& single) {
                job.done(single.what());
            }
        }
    }
    batch.clear();
}

} // namespace benchpad::server
