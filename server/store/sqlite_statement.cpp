// Owning handles for SQLite: the connection, a statement prepared once, one use of it, and a
// transaction that rolls back unless it was committed.
#include "sqlite_statement.h"

#include "store_error.h"

#include <sqlite3.h>

#include <utility>

namespace benchpad::server::sqlite {

// Only the low byte, the primary result code, is compared, so extended busy or locked codes are
// also caught and sent to the retry path rather than treated as failures.
bool is_busy(int result) {
    return (result & 0xFF) == SQLITE_BUSY || (result & 0xFF) == SQLITE_LOCKED;
}

void fail(const std::string& what) {
    throw StoreError("score table: " + what);
}

void CloseDatabase::operator()(sqlite3* db) const {
    sqlite3_close(db);
}

// If preparing fails, any handle left over is finalized and the pointer is nulled, so operator
// bool reports false.
Statement::Statement(sqlite3* db, std::string_view sql) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_statement, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

Statement::~Statement() {
    sqlite3_finalize(m_statement);
}

Statement::Statement(Statement&& other) noexcept
    : m_statement(std::exchange(other.m_statement, nullptr)) {}

// The self-check matters because finalizing first would otherwise destroy the handle this object
// is about to take back from itself.
Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(m_statement);
        m_statement = std::exchange(other.m_statement, nullptr);
    }
    return *this;
}

sqlite3* Statement::database() const {
    return sqlite3_db_handle(m_statement);
}

// An empty Statement gives a Use with a null handle, so there is nothing to reset.
Statement::Use::~Use() {
    if (!m_statement) return;
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the viewed text may end before the step.
void Statement::Use::bind(int index, std::string_view text) {
    sqlite3_bind_text(m_statement, index, text.data(), static_cast<int>(text.size()),
                      SQLITE_TRANSIENT);
}

void Statement::Use::bind(int index, int value) {
    sqlite3_bind_int(m_statement, index, value);
}

void Statement::Use::bind(int index, std::int64_t value) {
    sqlite3_bind_int64(m_statement, index, value);
}

void Statement::Use::bind(int index, double value) {
    sqlite3_bind_double(m_statement, index, value);
}

void Statement::Use::bind(int index, std::nullptr_t) {
    sqlite3_bind_null(m_statement, index);
}

void Statement::Use::bind(int index, sqlite3_value* value) {
    sqlite3_bind_value(m_statement, index, value);
}

// The reset right after the step means a write leaves no statement active on the connection. Busy
// or locked results become StoreBusy, which the writer holds and retries; every other result
// except done becomes StoreError.
void Statement::Use::run() {
    const int result = sqlite3_step(m_statement);
    sqlite3_reset(m_statement);
    if (result == SQLITE_DONE) return;
    const std::string message = sqlite3_errmsg(sqlite3_db_handle(m_statement));
    if (is_busy(result)) throw StoreBusy("score table: " + message);
    fail(message);
}

// While rows remain, the statement stays open. If reading stops early, the Use destructor resets
// it.
bool Statement::Use::next_row() {
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW) return true;
    sqlite3_reset(m_statement);
    if (result == SQLITE_DONE) return false;
    fail(sqlite3_errmsg(sqlite3_db_handle(m_statement)));
}

int Statement::Use::step() {
    return sqlite3_step(m_statement);
}

int Statement::Use::type(int column) const {
    return sqlite3_column_type(m_statement, column);
}

// A NULL column gives a null pointer, which becomes an empty string. The length is taken from
// column_bytes, so embedded zero bytes are kept.
std::string Statement::Use::text(int column) const {
    const auto* bytes = sqlite3_column_text(m_statement, column);
    return bytes ? std::string(reinterpret_cast<const char*>(bytes),
                               static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)))
                 : std::string();
}

int Statement::Use::integer(int column) const {
    return sqlite3_column_int(m_statement, column);
}

std::int64_t Statement::Use::integer64(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

double Statement::Use::real(int column) const {
    return sqlite3_column_double(m_statement, column);
}

sqlite3_value* Statement::Use::value(int column) const {
    return sqlite3_column_value(m_statement, column);
}

// If begin throws, the constructor never completes, so no rollback is attempted.
Transaction::Transaction(Statement& begin, Statement& commit, Statement& rollback)
    : m_commit(commit), m_rollback(rollback) {
    begin.use().run();
}

// The rollback is skipped once committed, or when the connection is back in autocommit, meaning
// SQLite has already ended the transaction itself. It uses step() and ignores the result rather
// than run(), so this destructor never throws, even while unwinding from another exception.
Transaction::~Transaction() {
    if (m_committed || sqlite3_get_autocommit(m_rollback.database())) return;
    auto use = m_rollback.use();
    use.step();
}

// m_committed is set only after the commit succeeds. If the commit throws, the destructor rolls
// back.
void Transaction::commit() {
    m_commit.use().run();
    m_committed = true;
}

} // namespace benchpad::server::sqlite
