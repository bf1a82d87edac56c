// The score table in SQLite, and the thread that writes it in group commits.
#include "score_store.h"

#include "decimal.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <thread>

namespace benchpad::server {

using sqlite::fail;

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
bool bind_score(sqlite::Statement::Use& statement, int index, std::string_view text) {
    const auto number = stored_number(text);
    if (!number) {
        statement.bind(index, text);
        return false;
    }
    if (number->whole) {
        statement.bind(index, number->integer);
    } else {
        statement.bind(index, number->real);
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

sqlite::Database open_database(const std::string& path) {
    sqlite3* opened = nullptr;
    const int result =
        sqlite3_open_v2(path.c_str(), &opened, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    sqlite::Database db(opened);
    if (result != SQLITE_OK) {
        const std::string message = db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(result);
        throw StoreError("cannot open " + path + ": " + message);
    }
    return db;
}

// Every row of a query; one SQLite refuses, or that fails on the way, reads as fewer rows.
template <class Row> void for_each_row(sqlite3* db, const char* sql, Row row) {
    sqlite::Statement statement(db, sql);
    if (!statement) return;
    auto rows = statement.use();
    while (rows.step() == SQLITE_ROW)
        row(rows);
}

} // namespace

ScoreStore::ScoreStore(const std::string& path) : m_db(open_database(path)) {
    // Another program (an sqlite3 shell looking at the table) may hold a lock for a moment;
    // once the server runs, the writer waits for it instead (see below).
    sqlite3_busy_timeout(m_db.get(), 5000);
    choose_journal();
    prepare_transactions();
    create_tables();
    prepare_statements();
    sqlite3_busy_timeout(m_db.get(), kBusyTimeoutMs);
}

ScoreStore::~ScoreStore() = default;

void ScoreStore::choose_journal() {
    std::string journal;
    {
        auto statement = prepare("PRAGMA journal_mode=WAL");
        auto mode = statement.use();
        if (mode.step() != SQLITE_ROW) fail("cannot choose the journal mode");
        journal = mode.text(0);
    }
    if (journal != "wal" && journal != "memory") fail("the file refuses the WAL journal");
    // FULL syncs the log at every commit: an acknowledged score survives a power cut, not
    // only a crash of this process.
    exec("PRAGMA synchronous=FULL");
}

void ScoreStore::prepare_transactions() {
    m_begin = prepare("BEGIN IMMEDIATE");
    m_begin_reading = prepare("BEGIN");
    m_commit = prepare("COMMIT");
    m_rollback = prepare("ROLLBACK");
}

void ScoreStore::create_tables() {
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
    const std::string index = std::string("CREATE UNIQUE INDEX IF NOT EXISTS score_detail_row ON "
                                          "score_detail(") +
                              kCategoryColumn + ", " + kContestantColumn + ")";
    exec(index.c_str());
    create_history();
    create_course_tables();
    create_setup_table();
}

void ScoreStore::create_course_tables() {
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
    // The contest's state beyond its prompts: whether it has ended.
    exec("CREATE TABLE IF NOT EXISTS contest_flags (name TEXT PRIMARY KEY, "
         "value INTEGER NOT NULL)");
    // One judge at a time may be asked to correct an earlier cell; the latest request only.
    exec("CREATE TABLE IF NOT EXISTS contest_corrections (judge INTEGER PRIMARY KEY, "
         "category TEXT NOT NULL, contestant TEXT NOT NULL, request INTEGER NOT NULL, "
         "time TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')))");
    // Which page submission each score from a page was, so a resend is saved once.
    exec("CREATE TABLE IF NOT EXISTS page_submissions (judge INTEGER NOT NULL, "
         "id TEXT NOT NULL, PRIMARY KEY (judge, id))");
    exec("CREATE TABLE IF NOT EXISTS access_keys (holder TEXT PRIMARY KEY, "
         "key TEXT NOT NULL, "
         "issued TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')))");
}

void ScoreStore::prepare_statements() {
    // Column names cannot be bound, so there is one fixed statement per judge; received
    // text only ever reaches SQLite as a bound value.
    for (int judge = 1; judge <= wire::kLastJudge; ++judge) {
        const std::string column = score_column(judge);
        m_set_score[judge - 1] = prepare(
            std::string("INSERT INTO score_detail(") + kCategoryColumn + ", " + kContestantColumn +
            ", " + column + ") VALUES (?1, ?2, ?3) ON CONFLICT(" + kCategoryColumn + ", " +
            kContestantColumn + ") DO UPDATE SET " + column + " = excluded." + column);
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
    m_set_finished = prepare("INSERT INTO contest_flags(name, value) VALUES ('finished', ?1) "
                             "ON CONFLICT(name) DO UPDATE SET value = excluded.value");
    m_set_correction =
        prepare("INSERT INTO contest_corrections(judge, category, contestant, request) "
                "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(judge) DO UPDATE SET category = "
                "excluded.category, contestant = excluded.contestant, request = "
                "excluded.request, time = strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')");
    // The latest request only: a score answers the organiser's latest question.
    m_add_asked = prepare("INSERT INTO contest_asked(judge, category, contestant, request) "
                          "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(judge, category, contestant) "
                          "DO UPDATE SET request = excluded.request, time = "
                          "strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')");
    m_set_key = prepare("INSERT INTO access_keys(holder, key) VALUES (?1, ?2) ON "
                        "CONFLICT(holder) DO UPDATE SET key = excluded.key, issued = "
                        "strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')");
    m_add_submission = prepare("INSERT OR IGNORE INTO page_submissions(judge, id) VALUES (?1, ?2)");
}

sqlite::Statement ScoreStore::prepare(const std::string& sql) {
    sqlite::Statement statement(m_db.get(), sql);
    if (!statement) {
        fail("the score table does not fit (" + std::string(sqlite3_errmsg(m_db.get())) + ")");
    }
    return statement;
}

void ScoreStore::exec(const char* sql) {
    if (sqlite3_exec(m_db.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        fail(sqlite3_errmsg(m_db.get()));
    }
}

sqlite::Transaction ScoreStore::begin_writing() {
    return sqlite::Transaction(m_begin, m_commit, m_rollback);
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
        auto statement = prepare("PRAGMA table_info(score_detail)");
        auto info = statement.use();
        while (info.step() == SQLITE_ROW) {
            Column column{info.text(1), info.text(2), info.integer(3) != 0, false};
            for (int judge = 1; judge <= wire::kLastJudge; ++judge) {
                if (quoted_name(column.name) == score_column(judge)) column.score = true;
            }
            if (column.score && has_text_affinity(column.type)) {
                any_text = true;
                column.type = "NUMERIC";
            }
            columns.push_back(std::move(column));
        }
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
    auto transaction = begin_writing();
    std::size_t numbers = 0;
    std::vector<std::string> kept;
    {
        exec(create.c_str());
        auto selecting = prepare("SELECT " + names + " FROM score_detail ORDER BY rowid");
        auto inserting =
            prepare("INSERT INTO score_detail_numbers(" + names + ") VALUES (" + values + ")");
        auto select = selecting.use();
        while (select.next_row()) {
            auto insert = inserting.use();
            insert.bind(1, select.value(0));
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const int at = static_cast<int>(i) + 1;
                if (columns[i].score && select.type(at) == SQLITE_TEXT) {
                    const std::string text = select.text(at);
                    if (bind_score(insert, at + 1, text)) {
                        ++numbers;
                    } else {
                        kept.push_back(text);
                    }
                } else {
                    insert.bind(at + 1, select.value(at));
                }
            }
            insert.run();
        }
    }
    exec("DROP TABLE score_detail");
    exec("ALTER TABLE score_detail_numbers RENAME TO score_detail");
    transaction.commit();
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
    auto transaction = begin_writing();
    for (const auto& category : categories) {
        for (const auto& contestant : contestants) {
            m_add_row.run(category, contestant);
        }
    }
    transaction.commit();
}

void ScoreStore::apply(std::span<const ScoreWrite> writes) {
    std::vector<StoreRecord> records(writes.begin(), writes.end());
    apply(std::span<const StoreRecord>(records));
}

void ScoreStore::apply(std::span<const StoreRecord> records) {
    if (records.empty()) return;
    auto transaction = begin_writing();
    for (const auto& record : records)
        apply_one(record);
    transaction.commit();
}

void ScoreStore::apply_one(const StoreRecord& record) {
    if (const auto* write = std::get_if<ScoreWrite>(&record)) return apply_score(*write);
    if (const auto* prompt = std::get_if<PromptRecord>(&record)) {
        return m_add_prompt.run(prompt->category, prompt->contestant);
    }
    if (const auto* asked = std::get_if<AskedRecord>(&record)) {
        return m_add_asked.run(asked->judge, asked->category, asked->contestant,
                               static_cast<std::int64_t>(asked->request));
    }
    if (const auto* reveal = std::get_if<RevealRecord>(&record)) {
        return m_set_revealed.run(reveal->revealed ? 1 : 0);
    }
    if (const auto* finish = std::get_if<FinishRecord>(&record)) {
        return m_set_finished.run(finish->finished ? 1 : 0);
    }
    if (const auto* correction = std::get_if<CorrectionRecord>(&record)) {
        return m_set_correction.run(correction->judge, correction->category, correction->contestant,
                                    static_cast<std::int64_t>(correction->request));
    }
    if (const auto* setup = std::get_if<SetupRecord>(&record)) return apply_setup(*setup);
    const auto& key = std::get<KeyRecord>(record);
    m_set_key.run(key.holder, key.key);
}

void ScoreStore::apply_score(const ScoreWrite& write) {
    if (write.judge < 1 || write.judge > wire::kLastJudge) {
        fail("no column for judge " + std::to_string(write.judge));
    }
    add_history(write);
    {
        auto set = m_set_score[write.judge - 1].use();
        set.bind(1, write.category);
        set.bind(2, write.contestant);
        bind_score(set, 3, write.score);
        set.run();
    }
    if (!write.submission.empty()) m_add_submission.run(write.judge, write.submission);
}

std::vector<ScoreSheetRow> ScoreStore::score_sheet() {
    std::vector<ScoreSheetRow> rows;
    auto select = m_select.use();
    while (select.next_row()) {
        ScoreSheetRow row;
        row.category = select.text(0);
        row.contestant = select.text(1);
        for (int judge = 1; judge <= wire::kLastJudge; ++judge) {
            const int column = judge + 1;
            const int type = select.type(column);
            if (type == SQLITE_NULL) continue;
            if (type == SQLITE_FLOAT) {
                // SQLite's own rendering may use an exponent or more digits than were keyed.
                row.scores[judge - 1] = plain_number(select.real(column));
            } else {
                row.scores[judge - 1] = select.text(column);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::size_t ScoreStore::backup_to(const std::string& path) {
    sqlite3* opened = nullptr;
    const int open_result = sqlite3_open_v2(path.c_str(), &opened, SQLITE_OPEN_READWRITE, nullptr);
    sqlite::Database copy(opened);
    if (open_result != SQLITE_OK) {
        fail("cannot open " + path + ": " +
             (copy ? sqlite3_errmsg(copy.get()) : std::string("out of memory")));
    }
    // One read transaction for the count and the copy, so the number said is the copy's.
    sqlite::Transaction reading(m_begin_reading, m_commit, m_rollback);
    std::string count = "SELECT 0";
    for (int judge = 1; judge <= wire::kLastJudge; ++judge)
        count += " + count(" + score_column(judge) + ")";
    count += " FROM score_detail";
    std::size_t scores = 0;
    {
        sqlite::Statement counting(m_db.get(), count);
        if (!counting) fail(sqlite3_errmsg(m_db.get()));
        auto counted = counting.use();
        if (counted.step() != SQLITE_ROW) fail(sqlite3_errmsg(m_db.get()));
        scores = static_cast<std::size_t>(counted.integer64(0));
    }

    sqlite3_backup* backup = sqlite3_backup_init(copy.get(), "main", m_db.get(), "main");
    if (!backup) fail("cannot copy the database: " + std::string(sqlite3_errmsg(copy.get())));
    int result = SQLITE_OK;
    for (int attempt = 0; attempt < 100; ++attempt) {
        result = sqlite3_backup_step(backup, -1);
        if (!sqlite::is_busy(result)) break;
        std::this_thread::sleep_for(kFirstBackoff);
    }
    sqlite3_backup_finish(backup);
    if (result != SQLITE_DONE) {
        fail("cannot copy the database: " + std::string(sqlite3_errmsg(copy.get())));
    }
    if (sqlite3_close(copy.release()) != SQLITE_OK) fail("cannot finish the copy " + path);
    reading.commit();
    return scores;
}

std::string ScoreStore::backup_bytes() {
    sqlite::Transaction reading(m_begin_reading, m_commit, m_rollback);
    sqlite3_int64 size = 0;
    unsigned char* image = sqlite3_serialize(m_db.get(), "main", &size, 0);
    if (!image) fail("cannot copy the database: " + std::string(sqlite3_errmsg(m_db.get())));
    std::string bytes(reinterpret_cast<const char*>(image), static_cast<std::size_t>(size));
    sqlite3_free(image);
    reading.commit();
    return bytes;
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
    auto add = m_add_history.use();
    if (write.time.empty()) {
        add.bind(1, nullptr);
    } else {
        add.bind(1, write.time);
    }
    add.bind(2, write.judge);
    add.bind(3, write.connection);
    add.bind(4, write.address);
    add.bind(5, write.category);
    add.bind(6, write.contestant);
    // In the form the table keeps, so old and new read alike ("8.5", not "8.50").
    bind_score(add, 7, write.score);
    add.bind(8, static_cast<std::int64_t>(write.request));
    add.run();
}

std::vector<ScoreChange> ScoreStore::score_history() {
    std::vector<ScoreChange> changes;
    auto select = m_select_history.use();
    while (select.next_row()) {
        ScoreChange change;
        change.time = select.text(0);
        change.judge = select.integer(1);
        change.connection = select.text(2);
        change.address = select.text(3);
        change.category = select.text(4);
        change.contestant = select.text(5);
        change.old_score = select.text(6);
        change.new_score = select.text(7);
        change.request = static_cast<std::uint64_t>(select.integer64(8));
        changes.push_back(std::move(change));
    }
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
    for_each_row(m_db.get(),
                 "SELECT category, contestant, revealed FROM contest_prompts ORDER BY id",
                 [&](const sqlite::Statement::Use& row) {
                     course.prompts.emplace_back(row.text(0), row.text(1));
                     course.last_revealed = row.integer(2) != 0;
                 });
    const auto asked = [](const sqlite::Statement::Use& row) {
        return ContestCourse::Asked{row.integer(0), row.text(1), row.text(2),
                                    static_cast<std::uint64_t>(row.integer64(3))};
    };
    for_each_row(m_db.get(), "SELECT judge, category, contestant, request FROM contest_asked",
                 [&](const sqlite::Statement::Use& row) { course.asked.push_back(asked(row)); });
    for_each_row(m_db.get(), "SELECT value FROM contest_flags WHERE name = 'finished'",
                 [&](const sqlite::Statement::Use& row) { course.finished = row.integer(0); });
    for_each_row(
        m_db.get(), "SELECT judge, category, contestant, request FROM contest_corrections",
        [&](const sqlite::Statement::Use& row) { course.corrections.push_back(asked(row)); });
    return course;
}

std::map<std::string, std::string> ScoreStore::access_keys() {
    std::map<std::string, std::string> keys;
    for_each_row(m_db.get(), "SELECT holder, key FROM access_keys",
                 [&](const sqlite::Statement::Use& row) {
                     if (row.type(0) != SQLITE_NULL && row.type(1) != SQLITE_NULL)
                         keys[row.text(0)] = row.text(1);
                 });
    return keys;
}

void ScoreStore::set_access_key(const std::string& holder, const std::string& key) {
    const StoreRecord record = KeyRecord{holder, key};
    apply(std::span(&record, 1));
}

std::vector<std::pair<int, std::string>> ScoreStore::saved_submissions() {
    std::vector<std::pair<int, std::string>> saved;
    auto statement = prepare("SELECT judge, id FROM page_submissions");
    auto select = statement.use();
    while (select.next_row()) {
        if (select.type(1) != SQLITE_NULL) saved.emplace_back(select.integer(0), select.text(1));
    }
    return saved;
}

// Each version of the set-up is kept, so the history shows every change made during the contest,
// renames included: score_history keeps the names the scores were given under.
void ScoreStore::create_setup_table() {
    exec("CREATE TABLE IF NOT EXISTS contest_setup (id INTEGER PRIMARY KEY, "
         "time TEXT NOT NULL DEFAULT (strftime('%Y-%m-%d %H:%M:%f', 'now', 'localtime')), "
         "text TEXT NOT NULL, summary TEXT NOT NULL)");
    exec("CREATE TRIGGER IF NOT EXISTS contest_setup_kept BEFORE UPDATE ON contest_setup "
         "BEGIN SELECT RAISE(ABORT, 'contest_setup is only ever added to'); END");
    exec("CREATE TRIGGER IF NOT EXISTS contest_setup_not_deleted BEFORE DELETE ON contest_setup "
         "BEGIN SELECT RAISE(ABORT, 'contest_setup is only ever added to'); END");
    // Each version's renames, with the last change in score_history made before it: the history
    // keeps the names scores were given under, and these say what those names are now.
    exec("CREATE TABLE IF NOT EXISTS contest_renames (setup INTEGER NOT NULL, "
         "history_upto INTEGER NOT NULL, kind TEXT NOT NULL, before TEXT NOT NULL, "
         "after TEXT NOT NULL)");
}

void ScoreStore::rename(const std::vector<std::pair<std::string, std::string>>& renames,
                        bool category) {
    const std::string column = category ? "category" : "contestant";
    const std::string table_column = category ? kCategoryColumn : kContestantColumn;
    std::vector<sqlite::Statement> statements;
    statements.push_back(prepare("UPDATE score_detail SET " + table_column + " = ?2 WHERE " +
                                 table_column + " = ?1"));
    for (const char* table : {"contest_prompts", "contest_asked", "contest_corrections"}) {
        statements.push_back(prepare(std::string("UPDATE ") + table + " SET " + column +
                                     " = ?2 WHERE " + column + " = ?1"));
    }
    // No name holds a control character, so these are free.
    const auto passing = [](std::size_t index) { return "\x01" + std::to_string(index); };
    for (std::size_t i = 0; i < renames.size(); ++i) {
        for (auto& statement : statements)
            statement.run(renames[i].first, passing(i));
    }
    for (std::size_t i = 0; i < renames.size(); ++i) {
        for (auto& statement : statements)
            statement.run(passing(i), renames[i].second);
    }
}

void ScoreStore::apply_setup(const SetupRecord& setup) {
    rename(setup.category_renames, true);
    rename(setup.contestant_renames, false);
    // The empty rows of entries no longer in the set-up: they would show a contest that is gone
    // and take a name a later entry may be given. A row with a score stays: nothing is lost.
    std::string empty = std::string("DELETE FROM score_detail WHERE (") + kCategoryColumn +
                        " NOT IN (SELECT value FROM json_each(?1)) OR " + kContestantColumn +
                        " NOT IN (SELECT value FROM json_each(?2)))";
    for (int judge = 1; judge <= wire::kLastJudge; ++judge)
        empty += " AND " + score_column(judge) + " IS NULL";
    const auto json_list = [](const std::vector<std::string>& names) {
        return nlohmann::json(names).dump();
    };
    prepare(empty).run(json_list(setup.categories), json_list(setup.contestants));
    for (const auto& category : setup.categories) {
        for (const auto& contestant : setup.contestants)
            m_add_row.run(category, contestant);
    }
    prepare("INSERT INTO contest_setup(text, summary) VALUES (?1, ?2)")
        .run(setup.text, setup.summary);
    const std::int64_t version = sqlite3_last_insert_rowid(m_db.get());
    auto named = prepare("INSERT INTO contest_renames(setup, history_upto, kind, before, after) "
                         "VALUES (?1, (SELECT coalesce(max(id), 0) FROM score_history), ?2, ?3, "
                         "?4)");
    for (const auto& [before, after] : setup.category_renames)
        named.run(version, std::string("category"), before, after);
    for (const auto& [before, after] : setup.contestant_renames)
        named.run(version, std::string("contestant"), before, after);
}

std::vector<ScoreChange> ScoreStore::score_history_as_named_now() {
    struct Renaming {
        std::int64_t upto = 0;
        std::map<std::string, std::string> categories;
        std::map<std::string, std::string> contestants;
    };
    std::vector<Renaming> renamings;
    std::int64_t setup = -1;
    for_each_row(m_db.get(),
                 "SELECT setup, history_upto, kind, before, after FROM contest_renames "
                 "ORDER BY setup, rowid",
                 [&](const sqlite::Statement::Use& row) {
                     if (row.integer64(0) != setup) {
                         setup = row.integer64(0);
                         renamings.push_back({row.integer64(1), {}, {}});
                     }
                     auto& names = row.text(2) == "category" ? renamings.back().categories
                                                             : renamings.back().contestants;
                     names[row.text(3)] = row.text(4);
                 });
    auto changes = score_history();
    if (renamings.empty()) return changes;
    std::vector<std::int64_t> ids;
    for_each_row(m_db.get(), "SELECT id FROM score_history ORDER BY id",
                 [&](const sqlite::Statement::Use& row) { ids.push_back(row.integer64(0)); });
    for (std::size_t i = 0; i < changes.size() && i < ids.size(); ++i) {
        // A version's renames apply together, so two entries may have swapped names.
        for (const auto& renaming : renamings) {
            if (ids[i] > renaming.upto) continue;
            if (const auto to = renaming.categories.find(changes[i].category);
                to != renaming.categories.end())
                changes[i].category = to->second;
            if (const auto to = renaming.contestants.find(changes[i].contestant);
                to != renaming.contestants.end())
                changes[i].contestant = to->second;
        }
    }
    return changes;
}

std::optional<std::string> ScoreStore::setup_text() {
    std::optional<std::string> text;
    for_each_row(m_db.get(), "SELECT text FROM contest_setup ORDER BY id DESC LIMIT 1",
                 [&](const sqlite::Statement::Use& row) { text = row.text(0); });
    return text;
}

std::vector<SetupVersion> ScoreStore::setup_history() {
    std::vector<SetupVersion> versions;
    for_each_row(m_db.get(), "SELECT time, text, summary FROM contest_setup ORDER BY id",
                 [&](const sqlite::Statement::Use& row) {
                     versions.push_back({row.text(0), row.text(1), row.text(2)});
                 });
    return versions;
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
