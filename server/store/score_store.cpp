// The score table in SQLite, and the thread that writes it in group commits.
#include "score_store.h"

#include "decimal.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <memory>
#include <thread>

namespace benchpad::server {

namespace {

constexpr const char* kCategoryColumn = "\"分数类别\"";
constexpr const char* kContestantColumn = "\"小组名称\"";

using namespace std::chrono_literals;
// Long enough to ride out a checkpoint by another reader; what waits longer is the writer's
// business, so that it can say so and keep order.
constexpr int kBusyTimeoutMs = 200;
constexpr auto kFirstBackoff = 50ms;
constexpr auto kLongestBackoff = 1s;

std::string score_column(int judge) {
    return "\"分数" + std::to_string(judge) + "\"";
}

std::string quoted_name(std::string_view name) {
    std::string quoted = "\"";
    for (const char c : name) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    return quoted + "\"";
}

bool is_busy(int result) {
    return (result & 0xFF) == SQLITE_BUSY || (result & 0xFF) == SQLITE_LOCKED;
}

// The number a score names, when it names one the table keeps exactly.
struct StoredNumber {
    bool whole = false;
    std::int64_t integer = 0;
    double real = 0;
};

std::optional<StoredNumber> stored_number(std::string_view text) {
    if (text.find_first_of("0123456789") == std::string_view::npos) return std::nullopt;
    const auto value = parse_decimal(text);
    if (!value || significant_digits(*value) > kMaxSignificantDigits) return std::nullopt;
    StoredNumber number;
    if (value->scale == 0) {
        number.whole = true;
        number.integer = static_cast<std::int64_t>(value->units);
        return number;
    }
    // The shortest text of the value, read back correctly rounded, so that the double is the
    // one nearest to it and prints as it again.
    const std::string plain = format_decimal(*value);
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(),
                                              number.real, std::chars_format::fixed);
    if (error != std::errc{} || end != plain.data() + plain.size()) return std::nullopt;
    return number;
}

// True when the score went in as a number.
bool bind_score(sqlite3_stmt* statement, int index, std::string_view text) {
    const auto number = stored_number(text);
    if (!number) {
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        return false;
    }
    if (number->whole) {
        sqlite3_bind_int64(statement, index, number->integer);
    } else {
        sqlite3_bind_double(statement, index, number->real);
    }
    return true;
}

// The shortest decimal that reads back as value, in plain notation: 1e-05 as "0.00001", 1e+16
// as "10000000000000000".
std::string plain_number(double value) {
    char buffer[64];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (error != std::errc{}) return "?";
    std::string text(buffer, end);
    const auto exponent_at = text.find('e');
    if (exponent_at == std::string::npos) return text;
    std::string sign;
    std::string mantissa = text.substr(0, exponent_at);
    if (mantissa.starts_with('-')) {
        sign = "-";
        mantissa.erase(0, 1);
    }
    const int exponent = std::stoi(text.substr(exponent_at + 1));
    const auto point = mantissa.find('.');
    const long integer_digits =
        static_cast<long>(point == std::string::npos ? mantissa.size() : point);
    if (point != std::string::npos) mantissa.erase(point, 1);
    const long new_point = integer_digits + exponent;
    const auto digits = static_cast<long>(mantissa.size());
    if (new_point <= 0) {
        return sign + "0." + std::string(static_cast<std::size_t>(-new_point), '0') + mantissa;
    }
    if (new_point >= digits) {
        return sign + mantissa + std::string(static_cast<std::size_t>(new_point - digits), '0');
    }
    return sign + mantissa.substr(0, static_cast<std::size_t>(new_point)) + "." +
           mantissa.substr(static_cast<std::size_t>(new_point));
}

// Declared types SQLite gives text affinity: the columns an earlier version kept scores in.
bool has_text_affinity(std::string type) {
    for (auto& c : type)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (type.find("INT") != std::string::npos) return false;
    return type.find("CHAR") != std::string::npos || type.find("CLOB") != std::string::npos ||
           type.find("TEXT") != std::string::npos;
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
        // Another program (an sqlite3 shell looking at the table) may hold a lock for a moment;
        // once the server runs, the writer waits for it instead (see below).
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
            // Numbers, so that SQL on the table (max, ORDER BY, >) compares values. A score
            // typed in by hand that is no number ("8,5") still stays as its text.
            create += ", " + score_column(judge) + " NUMERIC";
        create += ")";
        exec(create.c_str());
        convert_text_scores();
        // Also when the table came from elsewhere: the writes below rely on one row per pair.
        const std::string index =
            std::string("CREATE UNIQUE INDEX IF NOT EXISTS score_detail_row ON "
                        "score_detail(") +
            kCategoryColumn + ", " + kContestantColumn + ")";
        exec(index.c_str());
        create_history();
        // The contest's course beside the scores, so a restart resumes it: every prompt in the
        // order given, and which judge was asked to score which cell.
        exec("CREATE TABLE IF NOT EXISTS contest_prompts (id INTEGER PRIMARY KEY, "
             "category TEXT NOT NULL, contestant TEXT NOT NULL, "
             "revealed INTEGER NOT NULL DEFAULT 0, "
             "time TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')))");
        exec("CREATE TABLE IF NOT EXISTS contest_asked (judge INTEGER NOT NULL, "
             "category TEXT NOT NULL, contestant TEXT NOT NULL, request INTEGER NOT NULL, "
             "time TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')), "
             "PRIMARY KEY (judge, category, contestant))");
        // Which page submission each score from a page was, so a resend is saved once.
        exec("CREATE TABLE IF NOT EXISTS page_submissions (judge INTEGER NOT NULL, "
             "id TEXT NOT NULL, PRIMARY KEY (judge, id))");
        exec("CREATE TABLE IF NOT EXISTS access_keys (holder TEXT PRIMARY KEY, "
             "key TEXT NOT NULL, "
             "issued TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')))");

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
        m_add_prompt = prepare("INSERT INTO contest_prompts(category, contestant) VALUES (?1, ?2)");
        m_set_revealed = prepare("UPDATE contest_prompts SET revealed = ?1 WHERE id = "
                                 "(SELECT max(id) FROM contest_prompts)");
        // The latest request only: a score answers the organiser's latest question.
        m_add_asked = prepare("INSERT INTO contest_asked(judge, category, contestant, request) "
                              "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(judge, category, contestant) "
                              "DO UPDATE SET request = excluded.request, time = "
                              "strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')");
        m_set_key = prepare("INSERT INTO access_keys(holder, key) VALUES (?1, ?2) ON "
                            "CONFLICT(holder) DO UPDATE SET key = excluded.key, issued = "
                            "strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')");
        m_add_submission =
            prepare("INSERT OR IGNORE INTO page_submissions(judge, id) VALUES (?1, ?2)");
        m_begin = prepare("BEGIN IMMEDIATE");
        m_commit = prepare("COMMIT");
        m_rollback = prepare("ROLLBACK");
        sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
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
        if (is_busy(result)) throw StoreBusy("score table: " + message);
        fail(message);
    }
}

void ScoreStore::convert_text_scores() {
    struct Column {
        std::string name;
        std::string type;
        bool not_null = false;
        bool score = false;
    };
    std::vector<Column> columns;
    bool any_text = false;
    {
        sqlite3_stmt* info = prepare("PRAGMA table_info(score_detail)");
        while (sqlite3_step(info) == SQLITE_ROW) {
            const auto text = [&](int column) {
                const auto* bytes = sqlite3_column_text(info, column);
                return bytes ? std::string(reinterpret_cast<const char*>(bytes)) : std::string();
            };
            Column column{text(1), text(2), sqlite3_column_int(info, 3) != 0, false};
            for (int judge = 1; judge <= wire::kLastJudge; ++judge) {
                if (quoted_name(column.name) == score_column(judge)) column.score = true;
            }
            if (column.score && has_text_affinity(column.type)) {
                any_text = true;
                column.type = "NUMERIC";
            }
            columns.push_back(std::move(column));
        }
        sqlite3_reset(info);
    }
    if (!any_text) return;

    // SQLite cannot change a column's type: the table is built anew beside the old one, row by
    // row in the same order, and takes its name, all in one transaction.
    std::string create = "CREATE TABLE score_detail_numbers (";
    std::string names = "rowid";
    std::string values = "?1";
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto& column = columns[i];
        if (i > 0) create += ", ";
        create +=
            quoted_name(column.name) + " " + column.type + (column.not_null ? " NOT NULL" : "");
        names += ", " + quoted_name(column.name);
        values += ", ?" + std::to_string(i + 2);
    }
    create += ")";
    exec("BEGIN IMMEDIATE");
    std::size_t numbers = 0;
    std::vector<std::string> kept;
    try {
        exec(create.c_str());
        sqlite3_stmt* select = prepare("SELECT " + names + " FROM score_detail ORDER BY rowid");
        sqlite3_stmt* insert =
            prepare("INSERT INTO score_detail_numbers(" + names + ") VALUES (" + values + ")");
        int result = SQLITE_ROW;
        while ((result = sqlite3_step(select)) == SQLITE_ROW) {
            sqlite3_bind_value(insert, 1, sqlite3_column_value(select, 0));
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const int at = static_cast<int>(i) + 1;
                if (columns[i].score && sqlite3_column_type(select, at) == SQLITE_TEXT) {
                    const std::string text(
                        reinterpret_cast<const char*>(sqlite3_column_text(select, at)),
                        static_cast<std::size_t>(sqlite3_column_bytes(select, at)));
                    if (bind_score(insert, at + 1, text)) {
                        ++numbers;
                    } else {
                        kept.push_back(text);
                    }
                } else {
                    sqlite3_bind_value(insert, at + 1, sqlite3_column_value(select, at));
                }
            }
            step_done(insert);
        }
        sqlite3_reset(select);
        if (result != SQLITE_DONE) fail(sqlite3_errmsg(m_db));
        exec("DROP TABLE score_detail");
        exec("ALTER TABLE score_detail_numbers RENAME TO score_detail");
        exec("COMMIT");
    } catch (...) {
        if (!sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
    std::string note = "the score table kept scores as text (an earlier version made it): " +
                       std::to_string(numbers) + " scores are now stored as numbers";
    if (!kept.empty()) {
        note += "; " + std::to_string(kept.size()) +
                " that are not numbers stay as they were, as text, e.g. \"" + kept.front() + "\"";
    }
    m_conversion_note = note;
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
    std::vector<StoreRecord> records(writes.begin(), writes.end());
    apply(std::span<const StoreRecord>(records));
}

void ScoreStore::apply(std::span<const StoreRecord> records) {
    if (records.empty()) return;
    step_done(m_begin);
    try {
        for (const auto& record : records)
            apply_one(record);
    } catch (...) {
        if (!sqlite3_get_autocommit(m_db)) {
            sqlite3_step(m_rollback);
            sqlite3_reset(m_rollback);
        }
        throw;
    }
    step_done(m_commit);
}

void ScoreStore::apply_one(const StoreRecord& record) {
    const auto bind = [](sqlite3_stmt* statement, int index, const std::string& text) {
        sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    };
    if (const auto* write = std::get_if<ScoreWrite>(&record)) return apply_score(*write);
    if (const auto* prompt = std::get_if<PromptRecord>(&record)) {
        bind(m_add_prompt, 1, prompt->category);
        bind(m_add_prompt, 2, prompt->contestant);
        return step_done(m_add_prompt);
    }
    if (const auto* asked = std::get_if<AskedRecord>(&record)) {
        sqlite3_bind_int(m_add_asked, 1, asked->judge);
        bind(m_add_asked, 2, asked->category);
        bind(m_add_asked, 3, asked->contestant);
        sqlite3_bind_int64(m_add_asked, 4, static_cast<sqlite3_int64>(asked->request));
        return step_done(m_add_asked);
    }
    if (const auto* reveal = std::get_if<RevealRecord>(&record)) {
        sqlite3_bind_int(m_set_revealed, 1, reveal->revealed ? 1 : 0);
        return step_done(m_set_revealed);
    }
    const auto& key = std::get<KeyRecord>(record);
    bind(m_set_key, 1, key.holder);
    bind(m_set_key, 2, key.key);
    step_done(m_set_key);
}

void ScoreStore::apply_score(const ScoreWrite& write) {
    if (write.judge < 1 || write.judge > wire::kLastJudge) {
        fail("no column for judge " + std::to_string(write.judge));
    }
    add_history(write);
    sqlite3_stmt* statement = m_set_score[write.judge - 1];
    sqlite3_bind_text(statement, 1, write.category.data(), static_cast<int>(write.category.size()),
                      SQLITE_TRANSIENT);
    sqlite3_bind_text(statement, 2, write.contestant.data(),
                      static_cast<int>(write.contestant.size()), SQLITE_TRANSIENT);
    bind_score(statement, 3, write.score);
    step_done(statement);
    if (write.submission.empty()) return;
    sqlite3_bind_int(m_add_submission, 1, write.judge);
    sqlite3_bind_text(m_add_submission, 2, write.submission.data(),
                      static_cast<int>(write.submission.size()), SQLITE_TRANSIENT);
    step_done(m_add_submission);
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
                // SQLite's own rendering may use an exponent or more digits than were keyed.
                row.scores[judge - 1] = plain_number(sqlite3_column_double(m_select, column));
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

std::size_t ScoreStore::backup_to(const std::string& path) {
    struct Close {
        void operator()(sqlite3* db) const { sqlite3_close(db); }
    };
    sqlite3* opened = nullptr;
    const int open_result = sqlite3_open_v2(path.c_str(), &opened, SQLITE_OPEN_READWRITE, nullptr);
    std::unique_ptr<sqlite3, Close> copy(opened);
    if (open_result != SQLITE_OK) {
        fail("cannot open " + path + ": " +
             (copy ? sqlite3_errmsg(copy.get()) : std::string("out of memory")));
    }
    // One read transaction for the count and the copy, so the number said is the copy's.
    exec("BEGIN");
    try {
        std::string count = "SELECT 0";
        for (int judge = 1; judge <= wire::kLastJudge; ++judge)
            count += " + count(" + score_column(judge) + ")";
        count += " FROM score_detail";
        sqlite3_stmt* counting = nullptr;
        if (sqlite3_prepare_v2(m_db, count.c_str(), -1, &counting, nullptr) != SQLITE_OK ||
            sqlite3_step(counting) != SQLITE_ROW) {
            const std::string message = sqlite3_errmsg(m_db);
            sqlite3_finalize(counting);
            fail(message);
        }
        const auto scores = static_cast<std::size_t>(sqlite3_column_int64(counting, 0));
        sqlite3_finalize(counting);

        sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", m_db, "main");
        if (!backup) fail("cannot copy the database: " + std::string(sqlite3_errmsg(copy.get())));
        int result = SQLITE_OK;
        for (int attempt = 0; attempt < 100; ++attempt) {
            result = sqlite3_backup_step(backup, -1);
            if (!is_busy(result)) break;
            std::this_thread::sleep_for(kFirstBackoff);
        }
        sqlite3_backup_finish(backup);
        if (result != SQLITE_DONE) {
            fail("cannot copy the database: " + std::string(sqlite3_errmsg(copy.get())));
        }
        if (sqlite3_close(copy.release()) != SQLITE_OK) fail("cannot finish the copy " + path);
        exec("COMMIT");
        return scores;
    } catch (...) {
        if (!sqlite3_get_autocommit(m_db))
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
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
    // In the form the table keeps, so old and new read alike ("8.5", not "8.50").
    bind_score(statement, 7, write.score);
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

void ScoreStore::record_prompt(const std::string& category, const std::string& contestant) {
    const StoreRecord record = PromptRecord{category, contestant};
    apply(std::span(&record, 1));
}

void ScoreStore::record_revealed(bool revealed) {
    const StoreRecord record = RevealRecord{revealed};
    apply(std::span(&record, 1));
}

void ScoreStore::record_asked(int judge, const std::string& category, const std::string& contestant,
                              std::uint64_t request) {
    const StoreRecord record = AskedRecord{judge, category, contestant, request};
    apply(std::span(&record, 1));
}

ContestCourse ScoreStore::contest_course() {
    ContestCourse course;
    const auto text = [](sqlite3_stmt* statement, int column) {
        const auto* bytes = sqlite3_column_text(statement, column);
        return bytes
                   ? std::string(reinterpret_cast<const char*>(bytes),
                                 static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
                   : std::string();
    };
    sqlite3_stmt* prompts = nullptr;
    sqlite3_prepare_v2(m_db,
                       "SELECT category, contestant, revealed FROM contest_prompts ORDER BY id", -1,
                       &prompts, nullptr);
    while (prompts && sqlite3_step(prompts) == SQLITE_ROW) {
        course.prompts.emplace_back(text(prompts, 0), text(prompts, 1));
        course.last_revealed = sqlite3_column_int(prompts, 2) != 0;
    }
    sqlite3_finalize(prompts);
    sqlite3_stmt* asked = nullptr;
    sqlite3_prepare_v2(m_db, "SELECT judge, category, contestant, request FROM contest_asked", -1,
                       &asked, nullptr);
    while (asked && sqlite3_step(asked) == SQLITE_ROW) {
        course.asked.push_back({sqlite3_column_int(asked, 0), text(asked, 1), text(asked, 2),
                                static_cast<std::uint64_t>(sqlite3_column_int64(asked, 3))});
    }
    sqlite3_finalize(asked);
    return course;
}

std::map<std::string, std::string> ScoreStore::access_keys() {
    std::map<std::string, std::string> keys;
    sqlite3_stmt* select = nullptr;
    sqlite3_prepare_v2(m_db, "SELECT holder, key FROM access_keys", -1, &select, nullptr);
    while (select && sqlite3_step(select) == SQLITE_ROW) {
        const auto* holder = sqlite3_column_text(select, 0);
        const auto* key = sqlite3_column_text(select, 1);
        if (holder && key) {
            keys[reinterpret_cast<const char*>(holder)] = reinterpret_cast<const char*>(key);
        }
    }
    sqlite3_finalize(select);
    return keys;
}

void ScoreStore::set_access_key(const std::string& holder, const std::string& key) {
    const StoreRecord record = KeyRecord{holder, key};
    apply(std::span(&record, 1));
}

std::vector<std::pair<int, std::string>> ScoreStore::saved_submissions() {
    std::vector<std::pair<int, std::string>> saved;
    sqlite3_stmt* select = prepare("SELECT judge, id FROM page_submissions");
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(select)) == SQLITE_ROW) {
        const auto* id = sqlite3_column_text(select, 1);
        if (id)
            saved.emplace_back(sqlite3_column_int(select, 0), reinterpret_cast<const char*>(id));
    }
    sqlite3_reset(select);
    if (result != SQLITE_DONE) fail(sqlite3_errmsg(m_db));
    return saved;
}

ScoreWriter::ScoreWriter(ScoreStore& store, WriterOptions options)
    : m_store(store), m_options(std::move(options)), m_backoff(kFirstBackoff),
      m_worker("score writer", [this](std::deque<Job>& jobs) { handle(jobs); }) {}

ScoreWriter::~ScoreWriter() {
    stop();
}

void ScoreWriter::submit(ScoreWrite write, Done done) {
    m_worker.post(Job{StoreRecord(std::move(write)), std::move(done), {}});
}

void ScoreWriter::record(StoreRecord record, Done done) {
    m_worker.post(Job{std::move(record), std::move(done), {}});
}

void ScoreWriter::confirm(Done done) {
    m_worker.post(Job{std::nullopt, std::move(done), {}});
}

void ScoreWriter::run(Task task) {
    m_worker.post(Job{std::nullopt, {}, std::move(task)});
}

void ScoreWriter::stop() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopping) {
            m_stopping = true;
            m_stop_deadline = Clock::now() + m_options.stop_grace;
        }
    }
    m_wake.notify_all();
    m_worker.finish();
}

void ScoreWriter::handle(std::deque<Job>& jobs) {
    for (auto& job : jobs) {
        if (job.retry) continue;
        if (job.record || job.done) {
            hold(job);
            continue;
        }
        // The task sees every score submitted before it that the database took.
        save_held();
        try {
            job.task(m_store);
        } catch (const std::exception&) {
            // A task reports its own failures; the writer must outlive them.
        }
    }
    save_held();
    if (!m_held.empty()) wait_then_retry();
}

void ScoreWriter::hold(Job& job) {
    if (const auto* write = job.record ? std::get_if<ScoreWrite>(&*job.record) : nullptr) {
        // Only a score that already met a busy database is replaced: in ordinary times every
        // score is saved and acknowledged in turn.
        const auto older = std::find_if(m_held.begin(), m_held.end(), [&](const Held& held) {
            if (!held.tried || !is_score(held)) return false;
            const auto& other = std::get<ScoreWrite>(*held.record);
            return other.judge == write->judge && other.category == write->category &&
                   other.contestant == write->contestant;
        });
        if (older != m_held.end()) {
            older->done(WriteOutcome{WriteOutcome::Kind::replaced, {}});
            m_held.erase(older);
        }
    }
    m_held.push_back(Held{std::move(job.record), std::move(job.done), Clock::now()});
}

WriteOutcome ScoreWriter::confirmation() {
    if (m_record_failure.empty()) return {WriteOutcome::Kind::saved, {}};
    WriteOutcome failed{WriteOutcome::Kind::failed, std::move(m_record_failure)};
    m_record_failure.clear();
    return failed;
}

void ScoreWriter::tell(Held& held, WriteOutcome outcome) {
    if (held.done) held.done(outcome);
}

void ScoreWriter::save_held() {
    if (m_held.empty()) return;
    std::vector<StoreRecord> records;
    records.reserve(m_held.size());
    for (const auto& held : m_held) {
        if (held.record) records.push_back(*held.record);
    }
    bool busy = false;
    try {
        m_store.apply(records);
        for (auto& held : m_held)
            tell(held, held.record ? WriteOutcome{WriteOutcome::Kind::saved, {}} : confirmation());
        m_held.clear();
    } catch (const StoreBusy&) {
        busy = true;
    } catch (const StoreError&) {
        // One bad record must not cost the others theirs: each on its own, in order, until the
        // database is busy; what follows stays held behind it, so the order on disk is kept.
        std::vector<Held> still_held;
        for (auto& held : m_held) {
            if (!still_held.empty()) {
                still_held.push_back(std::move(held));
                continue;
            }
            if (!held.record) {
                tell(held, confirmation());
                continue;
            }
            try {
                m_store.apply(std::span(&*held.record, 1));
                tell(held, WriteOutcome{WriteOutcome::Kind::saved, {}});
            } catch (const StoreBusy&) {
                still_held.push_back(std::move(held));
            } catch (const StoreError& single) {
                // A refused score is its judge's business; a refused record of the course is
                // the organiser's, told with the next confirmation.
                if (!is_score(held)) m_record_failure = single.what();
                tell(held, WriteOutcome{WriteOutcome::Kind::failed, single.what()});
            }
        }
        m_held = std::move(still_held);
        busy = !m_held.empty();
    }
    // Counted before anyone hears of the wait, so that whoever is told can ask.
    m_held_count = static_cast<std::size_t>(std::count_if(
        m_held.begin(), m_held.end(), [](const Held& held) { return held.record.has_value(); }));
    if (busy) {
        after_busy();
    } else {
        m_backoff = kFirstBackoff;
    }
}

void ScoreWriter::after_busy() {
    const auto now = Clock::now();
    for (auto& held : m_held) {
        const bool first = !held.tried;
        held.tried = true;
        // Whoever waits for a confirmation hears at once that it waits; a score's judge only
        // once the wait is long.
        if (!held.record && first) {
            tell(held,
                 WriteOutcome{WriteOutcome::Kind::held, "another program holds the database"});
        }
        if (is_score(held) && !held.overdue_told && now - held.since >= m_options.overdue_after) {
            held.overdue_told = true;
            tell(held, WriteOutcome{WriteOutcome::Kind::overdue,
                                    "another program has held the database for too long"});
        }
    }
    if (m_options.waiting && now - m_last_waiting_report >= 1s) {
        m_last_waiting_report = now;
        m_options.waiting(m_held_count);
    }
}

void ScoreWriter::wait_then_retry() {
    bool stopping = false;
    {
        std::unique_lock lock(m_mutex);
        stopping = m_wake.wait_for(lock, m_backoff, [&] { return m_stopping; });
    }
    m_backoff = std::min<Clock::duration>(m_backoff * 2, kLongestBackoff);
    // While stopping the queue takes nothing new, so the writer cannot wake itself.
    if (stopping || !m_worker.post(Job{std::nullopt, {}, {}, true})) last_attempts();
}

void ScoreWriter::last_attempts() {
    Clock::time_point deadline;
    {
        std::lock_guard lock(m_mutex);
        deadline = m_stop_deadline;
    }
    while (!m_held.empty() && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::min<Clock::duration>(m_backoff, deadline - Clock::now()));
        save_held();
    }
    for (auto& held : m_held) {
        tell(held, WriteOutcome{WriteOutcome::Kind::lost,
                                "the database was still held by another program at the stop"});
    }
    m_held.clear();
    m_held_count = 0;
}

} // namespace benchpad::server
