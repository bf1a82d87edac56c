// Owning handles for SQLite: the connection, a statement prepared once, one use of it, and a
// transaction that rolls back unless it was committed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_value;

namespace benchpad::server::sqlite {

// SQLite's answer when another connection holds the database.
bool is_busy(int result);

// Throws the store's error: whatever the score table refuses reads "score table: ...".
[[noreturn]] void fail(const std::string& what);

struct CloseDatabase {
    void operator()(sqlite3* db) const;
};
// Closed last: every Statement on it must be gone first.
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

class Statement {
  public:
    // One use of the statement: bound, stepped and read. Whatever happens meanwhile, it is reset
    // and its bindings cleared when the use ends, so no read stays open on the connection and the
    // next use binds afresh, even after an error.
    class Use {
      public:
        explicit Use(sqlite3_stmt* statement) : m_statement(statement) {}
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;

        // Parameters by position, from 1. Text is copied.
        void bind(int index, std::string_view text);
        void bind(int index, int value);
        void bind(int index, std::int64_t value);
        void bind(int index, double value);
        void bind(int index, std::nullptr_t);
        // A value read from another statement's row, as it is.
        void bind(int index, sqlite3_value* value);

        // Runs a statement that writes to its end. Throws StoreBusy when another program holds
        // the database, StoreError for any other refusal; the Transaction around it rolls back.
        void run();
        // Steps to the next row; false once there is none. Throws StoreError when the read fails:
        // only writes are held and tried again for a busy database.
        bool next_row();
        // sqlite3_step's own result, for the few that judge it themselves.
        int step();

        // The current row's columns, from 0.
        int type(int column) const;
        std::string text(int column) const; // empty for NULL
        int integer(int column) const;
        std::int64_t integer64(int column) const;
        double real(int column) const;
        sqlite3_value* value(int column) const;

      private:
        sqlite3_stmt* m_statement;
    };

    Statement() = default;
    // Prepares sql once; empty (false) when SQLite refuses it, and sqlite3_errmsg(db) says why.
    Statement(sqlite3* db, std::string_view sql);
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    explicit operator bool() const { return m_statement != nullptr; }
    [[nodiscard]] Use use() { return Use(m_statement); }
    // One use that binds values to ?1, ?2, ... in order and runs the statement, as Use::run().
    template <class... Values> void run(const Values&... values) {
        auto statement = use();
        int index = 0;
        (statement.bind(++index, values), ...);
        statement.run();
    }
    sqlite3* database() const;

  private:
    sqlite3_stmt* m_statement = nullptr;
};

// Begins a transaction on construction and ends it with commit(). One that is left without a
// commit (a refusal, an exception) is rolled back when the guard goes, unless SQLite has already
// ended it.
class Transaction {
  public:
    // The statements are the connection's own, prepared once: begin ("BEGIN IMMEDIATE" to write,
    // "BEGIN" to read), commit and rollback. Throws as Use::run() does when begin is refused.
    Transaction(Statement& begin, Statement& commit, Statement& rollback);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // Throws as Use::run() does; the transaction is then rolled back with the guard.
    void commit();

  private:
    Statement& m_commit;
    Statement& m_rollback;
    bool m_committed = false;
};

} // namespace benchpad::server::sqlite
