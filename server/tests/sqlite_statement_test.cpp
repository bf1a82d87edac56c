// The store's handles on SQLite: what a transaction leaves behind however it ends, and what one
// use of a statement leaves for the next.
#include "sqlite_statement.h"
#include "store_error.h"
#include "temp_dir.h"

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace benchpad::server {
namespace {

using sqlite::Statement;
using sqlite::Transaction;
using testing::TempDir;

// A connection to a table of names with an optional note, its transaction statements prepared
// once as the store prepares its own, and a child table whose reference is checked only at the
// commit.
struct Names {
    // Foreign keys are turned on for this connection. child's reference is deferred, so inserting
    // an orphan succeeds and only COMMIT fails.
    explicit Names(const std::string& path) {
        sqlite3* opened = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &opened), SQLITE_OK);
        database.reset(opened);
        EXPECT_EQ(sqlite3_exec(db(),
                               "PRAGMA foreign_keys = ON;"
                               "CREATE TABLE names (name TEXT NOT NULL, note TEXT);"
                               "CREATE TABLE parents (id INTEGER PRIMARY KEY);"
                               "CREATE TABLE child (parent INTEGER REFERENCES parents(id) "
                               "DEFERRABLE INITIALLY DEFERRED);",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK)
            << sqlite3_errmsg(db());
        // The statements are prepared once and reused for every transaction and insert. That is
        // what lets the tests see whether a use leaves state for the next.
        begin = Statement(db(), "BEGIN IMMEDIATE");
        commit = Statement(db(), "COMMIT");
        rollback = Statement(db(), "ROLLBACK");
        insert_name = Statement(db(), "INSERT INTO names(name, note) VALUES (?1, ?2)");
        insert_orphan = Statement(db(), "INSERT INTO child(parent) VALUES (999)");
        select_names = Statement(db(), "SELECT name, note FROM names ORDER BY rowid");
        // Each Statement converts to false when its SQL failed to prepare.
        EXPECT_TRUE(begin && commit && rollback && insert_name && insert_orphan && select_names);
    }

    sqlite3* db() const { return database.get(); }
    Transaction transaction() { return Transaction(begin, commit, rollback); }
    // Binds only the name, leaving ?2 alone. The note reads as NULL only if no earlier binding
    // survives.
    void add(const std::string& name) {
        auto insert = insert_name.use();
        insert.bind(1, name);
        insert.run();
    }
    // "name" or "name:note", in order.
    std::vector<std::string> rows() {
        std::vector<std::string> rows;
        auto select = select_names.use();
        while (select.next_row()) {
            // A NULL note gives the bare name, so "a" and "a:" stay distinct.
            rows.push_back(select.text(0) +
                           (select.type(1) == SQLITE_NULL ? "" : ":" + select.text(1)));
        }
        return rows;
    }

    sqlite::Database database; // first: closed after the statements
    Statement begin;
    Statement commit;
    Statement rollback;
    Statement insert_name;
    Statement insert_orphan;
    Statement select_names;
};

// body runs inside an open transaction. kept is the rows expected afterwards, and error is a
// fragment of the escaped message.
struct TransactionCase {
    const char* name;
    std::function<void(Names&, Transaction&)> body;
    std::vector<std::string> kept;
    const char* error; // part of what escaped, empty when nothing did
};

// Lets gtest print a case by its name, since the function member has no readable form.
void PrintTo(const TransactionCase& given, std::ostream* out) {
    *out << given.name;
}

class TransactionEnds : public ::testing::TestWithParam<TransactionCase> {};

TEST_P(TransactionEnds, KeepsOnlyWhatWasCommittedAndLeavesTheConnectionFree) {
    const auto& given = GetParam();
    TempDir dir;
    Names names(dir.file("names.db"));
    std::string escaped;
    // The transaction lives inside the try, so it is destroyed while the exception leaves, before
    // the catch runs.
    try {
        auto transaction = names.transaction();
        given.body(names, transaction);
    } catch (const std::exception& error) {
        escaped = error.what();
    }
    if (*given.error == '\0') {
        EXPECT_EQ(escaped, "");
    } else {
        EXPECT_NE(escaped.find(given.error), std::string::npos) << escaped;
    }
    // A nonzero autocommit means no transaction is still open on the connection.
    EXPECT_TRUE(sqlite3_get_autocommit(names.db())) << "a transaction was left open";
    EXPECT_EQ(names.rows(), given.kept);
    // The next transaction on the connection begins and commits as usual.
    {
        auto transaction = names.transaction();
        names.add("next");
        transaction.commit();
    }
    auto with_next = given.kept;
    with_next.push_back("next");
    EXPECT_EQ(names.rows(), with_next);
}

INSTANTIATE_TEST_SUITE_P(
    Sqlite, TransactionEnds,
    ::testing::Values(
        TransactionCase{"Committed",
                        [](Names& names, Transaction& transaction) {
                            names.add("a");
                            names.add("b");
                            transaction.commit();
                        },
                        {"a", "b"},
                        ""},
        TransactionCase{
            "LeftWithoutACommit", [](Names& names, Transaction&) { names.add("a"); }, {}, ""},
        TransactionCase{"AnExceptionOnTheWay",
                        [](Names& names, Transaction&) {
                            names.add("a");
                            throw std::runtime_error("stopped half-way");
                        },
                        {},
                        "stopped half-way"},
        TransactionCase{"AStatementRefused",
                        [](Names& names, Transaction& transaction) {
                            // Binding nullptr to the NOT NULL name makes run throw, so the commit
                            // is never reached and "a" is discarded with the rest.
                            names.add("a");
                            auto insert = names.insert_name.use();
                            insert.bind(1, nullptr);
                            insert.run();
                            transaction.commit();
                        },
                        {},
                        "score table: NOT NULL constraint failed"},
        // SQLite leaves the transaction open when its commit is refused: the guard ends it.
        TransactionCase{"ACommitRefused",
                        [](Names& names, Transaction& transaction) {
                            // The orphan insert itself succeeds. The deferred foreign key makes
                            // the COMMIT fail, and the guard must then roll back.
                            names.add("a");
                            names.insert_orphan.use().run();
                            transaction.commit();
                        },
                        {},
                        "score table: FOREIGN KEY constraint failed"}),
    [](const auto& info) { return std::string(info.param.name); });

// A use abandoned by an exception after binding both parameters.
TEST(SqliteStatement, AUseLeftHalfWayLeavesNoBindingForTheNext) {
    TempDir dir;
    Names names(dir.file("names.db"));
    try {
        auto insert = names.insert_name.use();
        insert.bind(1, "first");
        insert.bind(2, "a note for the first only");
        throw std::runtime_error("left before it ran");
    } catch (const std::runtime_error&) {
    }
    names.add("second"); // binds the name alone
    // If the note binding had outlived its use, this would read "second:a note for the first
    // only".
    EXPECT_EQ(names.rows(), std::vector<std::string>{"second"});
}

TEST(SqliteStatement, AReadLeftHalfWayHoldsNothingOpen) {
    TempDir dir;
    Names names(dir.file("names.db"));
    names.add("a");
    names.add("b");
    {
        // Stops after one of two rows, so the statement still has a row pending when the use ends.
        auto select = names.select_names.use();
        ASSERT_TRUE(select.next_row());
        EXPECT_EQ(select.text(0), "a");
    }
    // sqlite3_stmt_busy is true for a statement stepped but not yet reset. Every statement of the
    // connection is checked, the transaction ones included.
    for (sqlite3_stmt* statement = sqlite3_next_stmt(names.db(), nullptr); statement;
         statement = sqlite3_next_stmt(names.db(), statement)) {
        EXPECT_FALSE(sqlite3_stmt_busy(statement)) << sqlite3_sql(statement);
    }
    // A read still open would lock the table against this.
    EXPECT_EQ(
        sqlite3_exec(names.db(), "DROP TABLE child; DROP TABLE names", nullptr, nullptr, nullptr),
        SQLITE_OK)
        << sqlite3_errmsg(names.db());
}

} // namespace
} // namespace benchpad::server
