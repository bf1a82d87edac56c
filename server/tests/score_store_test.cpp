// The SQLite score table and the writer thread's group commits.
#include "score_store.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <thread>
#include <tuple>

namespace benchpad::server {
namespace {

using testing::OpenWrite;
using testing::read_table;
using testing::refuse_scores_of;
using testing::TempDir;

// A score table of its own in a folder removed after the test.
class ScoreStoreTest : public ::testing::Test {
  protected:
    TempDir dir;
    const std::string path = dir.file("scores.db");
};

// The same table open, for the writer that serves it.
class ScoreWriterTest : public ScoreStoreTest {
  protected:
    ScoreStore store{path};
};

// add_rows makes every pairing of the two lists, so two categories and two contestants give four
// rows. The single write for judge 5 on T/H must leave the other three rows empty, fill exactly
// one cell, and survive closing and reopening the file.
TEST_F(ScoreStoreTest, ApplySetsOnlyTheNamedCellAndKeepsItAcrossReopening) {
    {
        // The inner block ends this store's life before read_table looks at the file, so the
        // checks see what reached the database and not anything the store still holds.
        ScoreStore store(path);
        store.add_rows({"T", "U"}, {"G", "H"});
        store.apply(std::vector<ScoreWrite>{{5, "T", "H", "8.5"}});
    }
    const auto table = read_table(path);
    ASSERT_EQ(table.rows.size(), 4u);
    EXPECT_EQ(table.filled_cells(), 1);
    // Index 4 is judge 5's column, because judges are numbered from 1 and these row vectors from
    // 0.
    EXPECT_EQ(table.rows.at({"T", "H"})[4], 8.5);

    ScoreStore reopened(path);
    reopened.add_rows({"T"}, {"H"}); // already there: no duplicate, score kept
    // score_sheet gives scores back as text, so the check compares with "8.5". T/H is the second
    // row, after T/G.
    const auto rows = reopened.score_sheet();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].scores[4], "8.5");
}

// A second connection asks for the journal mode. Write-ahead logging is recorded in the database
// file itself, so a fresh connection reports "wal" only if the store switched the file over.
TEST_F(ScoreStoreTest, UsesTheWriteAheadLog) {
    ScoreStore store(path);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    // sqlite3_column_text returns an unsigned char pointer, hence the cast before the string
    // comparison.
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
    // Finalized before closing, since sqlite3_close refuses with SQLITE_BUSY while a prepared
    // statement is still open.
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

// Both names carry quotes: the category ends in one, and the contestant holds a whole SQL
// statement.
TEST_F(ScoreStoreTest, TextIsStoredAsGivenNeverRunAsSql) {
    const std::string hostile = "x'); drop table score_detail; --";
    {
        ScoreStore store(path);
        store.apply(std::vector<ScoreWrite>{{3, "T'", hostile, "7"}});
    }
    const auto table = read_table(path);
    // The table is still there, so the drop inside the contestant text was stored as characters
    // and not executed.
    ASSERT_TRUE(table.table_exists);
    ASSERT_EQ(table.rows.size(), 1u);
    // The row is found under the exact hostile key, and index 2 holds judge 3's 7.
    EXPECT_EQ(table.rows.at({"T'", hostile})[2], 7);
}

// False (and a failure) when the database could not be opened or the statements failed.
[[nodiscard]] bool run_sql(const std::string& path, const char* sql) {
    // The helper uses EXPECT rather than ASSERT so that it can still return a value. A failure is
    // recorded on the running test, and callers ASSERT on the result to stop there. sqlite3_exec
    // runs every semicolon-separated statement in sql, so one call can create a table and fill it.
    sqlite3* db = nullptr;
    const bool opened = sqlite3_open(path.c_str(), &db) == SQLITE_OK;
    EXPECT_TRUE(opened) << path;
    char* error = nullptr;
    const bool ran = opened && sqlite3_exec(db, sql, nullptr, nullptr, &error) == SQLITE_OK;
    // When opening already failed this check passes, so one problem is reported once. Otherwise
    // SQLite's error text is attached to the failure.
    EXPECT_TRUE(!opened || ran) << (error ? error : "");
    // error stays null on success, and sqlite3_free accepts null.
    sqlite3_free(error);
    // Closed even when opening failed, since sqlite3_open can hand back a handle that must still
    // be released.
    sqlite3_close(db);
    return ran;
}

// Builds a score table as another tool might: two TEXT name columns, then one REAL column per
// judge, with no constraints and no index. For judges = 2 the text is "CREATE TABLE score_detail
// (分数类别 TEXT, 小组名称 TEXT, 分数1 REAL, 分数2 REAL);".
std::string table_sql(int judges) {
    std::string sql = "CREATE TABLE score_detail (分数类别 TEXT, 小组名称 TEXT";
    for (int judge = 1; judge <= judges; ++judge)
        sql += ", 分数" + std::to_string(judge) + " REAL";
    return sql + ");";
}

// The table and its row exist before any store opens the file, so the store must work with what it
// finds. Judge 1's new 9 goes beside the 6 already in judge 2's column.
TEST_F(ScoreStoreTest, AdoptsATableMadeElsewhere) {
    ASSERT_TRUE(
        run_sql(path, (table_sql(20) + "INSERT INTO score_detail(分数类别, 小组名称, 分数2) "
                                       "VALUES ('T', 'G', 6);")
                          .c_str()));
    ScoreStore store(path);
    store.apply(std::vector<ScoreWrite>{{1, "T", "G", "9"}});
    const auto rows = store.score_sheet();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].scores[0], "9");
    EXPECT_EQ(rows[0].scores[1], "6");
}

// One value from the table through a connection of its own.
std::string query(const std::string& path, const std::string& sql) {
    // Each call opens a connection of its own, so results show what was committed to the file and
    // not what a store holds.
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    // Stays empty when there is no row or the first column is NULL, so callers cannot tell these
    // cases from an empty text value.
    std::string result;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0)) {
        // Copied into result before finalizing, because the column text pointer is valid only
        // until then.
        result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return result;
}

// One case: the text a judge keys, the text score_sheet gives back, and the storage class that
// SQLite's typeof() reports.
struct StoredScore {
    const char* keyed;
    const char* read_back; // what score_sheet gives
    const char* type;      // what SQLite holds
};

// Case i goes to judge i + 1, so the ten cases fill columns 1 to 10 of one row. Whole values,
// including "10." and "007", are stored as integers and the rest as reals. The sheet gives back a
// plain decimal: "8.50" reads as "8.5" and ".5" as "0.5".
TEST_F(ScoreStoreTest, StoresEachScoreAsTheNumberItNames) {
    const std::vector<StoredScore> cases{
        {"8.50", "8.5", "real"},
        {".5", "0.5", "real"},
        {"10.", "10", "integer"},
        {"10", "10", "integer"},
        {"007", "7", "integer"},
        {"0.00001", "0.00001", "real"},
        {"0", "0", "integer"},
        {"123456.789012345", "123456.789012345", "real"}, // 15 significant digits, exact
        {"999999999.000001", "999999999.000001", "real"},
        {"0.000000001", "0.000000001", "real"},
    };
    {
        ScoreStore store(path);
        std::vector<ScoreWrite> writes;
        // The cast is needed because the judge number is an int while i is a size_t.
        for (std::size_t i = 0; i < cases.size(); ++i)
            writes.push_back({static_cast<int>(i) + 1, "T", "G", cases[i].keyed});
        store.apply(writes);
    }
    // Reopened so that the read goes through a fresh store, not the one that wrote.
    ScoreStore reopened(path);
    const auto rows = reopened.score_sheet();
    ASSERT_EQ(rows.size(), 1u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(rows[0].scores[i], cases[i].read_back) << cases[i].keyed;
        // Checks the storage class of column i + 1 in the only row.
        EXPECT_EQ(query(path, "SELECT typeof(分数" + std::to_string(i + 1) + ") FROM score_detail"),
                  cases[i].type)
            << cases[i].keyed;
    }
    // scores[10] belongs to judge 11, which no case wrote, so it reads as empty rather than as
    // zero.
    EXPECT_EQ(rows[0].scores[cases.size()], std::nullopt);
}

// Scores stored as numbers compare as numbers. Descending, B 10, A 9.5, D 9.25 and C 8.5 give
// "BADC". As text, "9.5" > "9.25" > "8.50" > "10" would give "ADCB", and max would be "9.5".
TEST_F(ScoreStoreTest, OrdinarySqlComparesTheScoresAsNumbers) {
    {
        ScoreStore store(path);
        store.apply(std::vector<ScoreWrite>{{1, "T", "A", "9.5"},
                                            {1, "T", "B", "10"},
                                            {1, "T", "C", "8.50"},
                                            {1, "T", "D", "9.25"}});
    }
    EXPECT_EQ(query(path, "SELECT max(分数1) FROM score_detail"), "10");
    EXPECT_EQ(query(path, "SELECT group_concat(小组名称, '') FROM (SELECT 小组名称 FROM "
                          "score_detail ORDER BY 分数1 DESC)"),
              "BADC");
    // Comparing with 9 keeps A, B and D in insertion order and leaves out C's 8.5.
    EXPECT_EQ(query(path, "SELECT group_concat(小组名称, '') FROM (SELECT 小组名称 FROM "
                          "score_detail WHERE 分数1 > 9 ORDER BY rowid)"),
              "ABD");
}

TEST_F(ScoreStoreTest, TurnsAnEarlierVersionsTextScoresIntoNumbersOnceKeepingTheRest) {
    // The table as the earlier version made it, with what it and a hand in the shell left.
    std::string old = "CREATE TABLE score_detail (\"分数类别\" TEXT NOT NULL, \"小组名称\" TEXT "
                      "NOT NULL";
    for (int judge = 1; judge <= 20; ++judge)
        old += ", \"分数" + std::to_string(judge) + "\" TEXT";
    old += "); CREATE UNIQUE INDEX score_detail_row ON score_detail(分数类别, 小组名称);"
           "INSERT INTO score_detail(分数类别, 小组名称, 分数1, 分数2, 分数3, 分数4) VALUES "
           "('T', 'G', '8.50', '.5', '10.', '8,5'), ('T', 'H', NULL, '9', NULL, NULL),"
           "('U', 'G', NULL, NULL, NULL, NULL);";
    // Built through a separate connection before any store exists, so the store meets the old
    // layout when it opens.
    ASSERT_TRUE(run_sql(path, old.c_str()));
    {
        ScoreStore store(path);
        // Only the open that converted sets the note. Its text is checked piece by piece, so the
        // wording around the counts may differ.
        ASSERT_TRUE(store.conversion_note());
        EXPECT_NE(store.conversion_note()->find("4 scores are now stored as numbers"),
                  std::string::npos)
            << *store.conversion_note();
        EXPECT_NE(store.conversion_note()->find("1 that are not numbers stay as they were"),
                  std::string::npos)
            << *store.conversion_note();
        const auto rows = store.score_sheet();
        // The rows come back as inserted: T/G, then T/H, then U/G.
        ASSERT_EQ(rows.size(), 3u); // in their order
        EXPECT_EQ(rows[0].contestant, "G");
        EXPECT_EQ(rows[0].scores[0], "8.5");
        EXPECT_EQ(rows[0].scores[1], "0.5");
        EXPECT_EQ(rows[0].scores[2], "10");
        // The value that is not a number comes back exactly as it was typed.
        EXPECT_EQ(rows[0].scores[3], "8,5");
        EXPECT_EQ(rows[1].scores[1], "9");
        EXPECT_EQ(rows[2].category, "U");
        // The new column type takes new scores as numbers, and the index still holds.
        store.apply(std::vector<ScoreWrite>{{5, "T", "H", "7.5"}});
        // Still three rows, because the write for T/H updated the existing row instead of adding
        // one.
        EXPECT_EQ(store.score_sheet().size(), 3u);
    }
    // Concatenating the two typeof() results checks both columns in one query: the converted 8.50
    // is real, and the comma text stays text.
    EXPECT_EQ(query(path, "SELECT typeof(分数1) || typeof(分数4) FROM score_detail WHERE "
                          "小组名称 = 'G' AND 分数类别 = 'T'"),
              "realtext");
    // Only G has a value in judge 3's column. Getting "10" rather than "10." shows that the old
    // text was replaced by the number.
    EXPECT_EQ(query(path, "SELECT max(分数3) FROM score_detail"), "10");
    ScoreStore again(path);
    EXPECT_FALSE(again.conversion_note()); // said once
}

TEST_F(ScoreStoreTest, NumbersInATableMadeElsewhereReadAsPlainDecimals) {
    // The values go in as SQL number literals, so SQLite stores them as numbers. The sheet must
    // write them as plain decimals without an exponent: 1e16 as "10000000000000000", 2.5e-7 as
    // "0.00000025" and 8.0 as "8".
    ASSERT_TRUE(run_sql(path, (table_sql(20) +
                               "INSERT INTO score_detail(分数类别, 小组名称, 分数1, 分数2, "
                               "分数3, 分数5, 分数6) VALUES ('T', 'G', 0.00001, 8.0, 7, 1e16, "
                               "2.5e-7);")
                                  .c_str()));
    ScoreStore store(path);
    // Judge 4's column is the only one written through the store; the rest come from the literal
    // insert.
    store.apply(std::vector<ScoreWrite>{{4, "T", "G", "8.50"}});
    const auto rows = store.score_sheet();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].scores[0], "0.00001");
    EXPECT_EQ(rows[0].scores[1], "8");
    EXPECT_EQ(rows[0].scores[2], "7");
    EXPECT_EQ(rows[0].scores[3], "8.5"); // a REAL column keeps only the value
    EXPECT_EQ(rows[0].scores[4], "10000000000000000");
    EXPECT_EQ(rows[0].scores[5], "0.00000025");
}

TEST_F(ScoreStoreTest, ARowWithoutNamesReadsAsEmptyNames) {
    // Both names are NULL, which a table made with table_sql allows.
    ASSERT_TRUE(
        run_sql(path, (table_sql(20) + "INSERT INTO score_detail(分数类别, 小组名称, 分数2) "
                                       "VALUES (NULL, NULL, 4);")
                          .c_str()));
    {
        ScoreStore store(path);
        const auto rows = store.score_sheet();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].category, "");
        EXPECT_EQ(rows[0].contestant, "");
        EXPECT_EQ(rows[0].scores[1], "4");
    }
    // After the store has closed, the row is still found under empty names, with judge 2's 4 at
    // index 1.
    EXPECT_EQ(read_table(path).rows.at({"", ""})[1], 4);
}

TEST_F(ScoreStoreTest, RefusesATableItCannotServe) {
    // Each database gets its own file so the two refusals do not touch each other.
    const auto short_table = dir.file("short.db");
    ASSERT_TRUE(run_sql(short_table, table_sql(10).c_str())); // no column for judges 11..20
    // The constructor throws rather than open a table that lacks columns for judges 11 to 20. The
    // braces build a temporary only for the check.
    EXPECT_THROW(ScoreStore{short_table}, StoreError);

    const auto duplicates = dir.file("duplicates.db");
    ASSERT_TRUE(
        run_sql(duplicates, (table_sql(20) + "INSERT INTO score_detail(分数类别, 小组名称) VALUES "
                                             "('T', 'G'), ('T', 'G');")
                                .c_str()));
    // Two rows for the same category and contestant are refused as well.
    EXPECT_THROW(ScoreStore{duplicates}, StoreError);
}

// Four threads submit at once. Each acts as judge t + 1 over contestants G0 to G49 with score i,
// so every write hits a distinct cell: 50 rows, 200 filled cells and 200 saved acknowledgements.
TEST_F(ScoreWriterTest, EveryWriteFromManyThreadsLandsAndIsAcknowledgedOnce) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    std::atomic<int> acknowledged{0};
    std::atomic<int> failed{0};
    {
        ScoreWriter writer(store);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    // The counters are atomic because the test reads them from its own thread. Any
                    // kind other than saved counts as a failure.
                    writer.submit({t + 1, "T", "G" + std::to_string(i), std::to_string(i)},
                                  [&](const WriteOutcome& outcome) {
                                      (outcome.kind == WriteOutcome::Kind::saved ? acknowledged
                                                                                 : failed)++;
                                  });
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        // A task queued after the writes sees all of them.
        std::promise<std::size_t> counted;
        // run queues the task on the writer's thread behind every write submitted earlier, and the
        // promise carries its answer back.
        writer.run([&](ScoreStore& s) { counted.set_value(s.score_sheet().size()); });
        // Fifty rows, not two hundred, because the four judges share the same fifty contestants.
        EXPECT_EQ(counted.get_future().get(), std::size_t{kPerThread});
    }
    // Checked after the inner block, once the writer has been destroyed and no callback can still
    // run.
    EXPECT_EQ(acknowledged, kThreads * kPerThread);
    EXPECT_EQ(failed, 0);
    const auto table = read_table(path);
    EXPECT_EQ(table.filled_cells(), kThreads * kPerThread);
    // Index 3 is judge 4, written by thread 3, and contestant G49 got the score 49.
    EXPECT_EQ(table.rows.at({"T", "G49"})[3], 49);
}

// Twenty judges each write their own column of the same row. stop must commit all twenty queued
// writes and acknowledge each one before it returns.
TEST_F(ScoreWriterTest, StopFinishesWhatWasQueued) {
    int acknowledged = 0;
    {
        ScoreWriter writer(store);
        for (int i = 0; i < 20; ++i) {
            writer.submit({i + 1, "T", "G", "1"}, [&](const WriteOutcome& outcome) {
                // Only the writer thread touches it.
                if (outcome.kind == WriteOutcome::Kind::saved) ++acknowledged;
            });
        }
        writer.stop();
    }
    // Read only after the writer is gone.
    EXPECT_EQ(acknowledged, 20);
    EXPECT_EQ(read_table(path).filled_cells(), 20);
}

// Outcomes as the writer thread reports them, for the test's thread to wait on.
class Outcomes {
  public:
    // The name is captured by value and the Outcomes object by pointer. The object must therefore
    // outlive the writer that holds the callback, and each test declares it before its writer so
    // the writer is destroyed first.
    ScoreWriter::Done record(std::string name) {
        return [this, name](const WriteOutcome& outcome) {
            // The writer thread appends while the test thread reads, hence the lock.
            std::lock_guard lock(m_mutex);
            m_seen.push_back(name + ":" + kind(outcome.kind));
        };
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(m_mutex);
        // Returns a copy so that callers can search it without holding the lock.
        return m_seen;
    }
    bool has(const std::string& entry) {
        // Polls through eventually, which succeeds once an entry matches exactly.
        return testing::eventually([&] {
            const auto all = seen();
            return std::find(all.begin(), all.end(), entry) != all.end();
        });
    }

  private:
    static std::string kind(WriteOutcome::Kind kind) {
        // Gives each kind the word that tests expect after the colon. "?" is reached only for a
        // value outside the six named kinds.
        switch (kind) {
        case WriteOutcome::Kind::saved:
            return "saved";
        case WriteOutcome::Kind::failed:
            return "failed";
        case WriteOutcome::Kind::replaced:
            return "replaced";
        case WriteOutcome::Kind::overdue:
            return "overdue";
        case WriteOutcome::Kind::lost:
            return "lost";
        case WriteOutcome::Kind::held:
            return "held";
        }
        return "?";
    }
    std::mutex m_mutex;
    std::vector<std::string> m_seen;
};

TEST_F(ScoreWriterTest, HoldsScoresWhileAnotherProgramWritesAndSavesThemInOrderAfterwards) {
    Outcomes outcomes;
    std::atomic<std::size_t> last_held{0};
    WriterOptions options;
    // With the file write-locked through OpenWrite, scores stay held in the writer. After 300 ms a
    // held score is reported overdue, and waiting receives the count still held.
    options.overdue_after = std::chrono::milliseconds(300);
    // Called from the writer's side, so last_held is atomic.
    options.waiting = [&](std::size_t held) { last_held = held; };
    ScoreWriter writer(store, options);
    OpenWrite shell(path);
    writer.submit({1, "T", "G", "7"}, outcomes.record("first"));
    writer.submit({2, "T", "G", "8"}, outcomes.record("other judge"));
    // Both writes are held, and neither can be written while the lock stays.
    ASSERT_TRUE(testing::eventually([&] { return writer.held() == 2; }));
    // The first report may come while only the first score was in; the next a second later.
    EXPECT_TRUE(testing::eventually([&] { return last_held == 2; }));
    // The same judge changes its mind while the first score waits: only the newer one is kept.
    writer.submit({1, "T", "G", "9"}, outcomes.record("newer"));
    // A newer score for the same judge and cell takes the place of the held one. The held score's
    // callback is told replaced, and it is never saved.
    EXPECT_TRUE(outcomes.has("first:replaced"));
    // Judge 2's score has been held for more than 300 ms.
    EXPECT_TRUE(outcomes.has("other judge:overdue"));
    // Nothing reached the file while it was locked.
    EXPECT_EQ(read_table(path).filled_cells(), 0);

    // Releasing the lock lets the held scores be committed.
    shell.end();
    EXPECT_TRUE(outcomes.has("newer:saved"));
    EXPECT_TRUE(outcomes.has("other judge:saved"));
    writer.stop();
    const auto seen = outcomes.seen();
    // Overdue is not final: the same callback later hears saved, exactly once.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "other judge:saved"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "newer:saved"), 1);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), "first:saved"), 0);
    EXPECT_EQ(writer.held(), 0u);
    const auto table = read_table(path);
    EXPECT_EQ(table.filled_cells(), 2);
    // Judge 1's cell holds the newer 9 and judge 2's holds 8.
    EXPECT_EQ(table.rows.at({"T", "G"})[0], 9);
    EXPECT_EQ(table.rows.at({"T", "G"})[1], 8);
}

TEST_F(ScoreWriterTest, StopGivesUpOnADatabaseThatStaysLockedAndSaysWhatWasLost) {
    Outcomes outcomes;
    WriterOptions options;
    // stop_grace limits how long stop waits on a lock that is never released. After 300 ms the
    // held score is given up, and its callback hears lost and nothing else.
    options.stop_grace = std::chrono::milliseconds(300);
    ScoreWriter writer(store, options);
    OpenWrite shell(path);
    writer.submit({1, "T", "G", "7"}, outcomes.record("held"));
    ASSERT_TRUE(testing::eventually([&] { return writer.held() == 1; }));
    writer.stop(); // returns although the database is still locked
    EXPECT_EQ(outcomes.seen(), std::vector<std::string>{"held:lost"});
}

TEST_F(ScoreWriterTest, AScoreTheDatabaseRefusesFailsAtOnceWithoutHoldingTheOthers) {
    // The trigger refuses any UPDATE that sets judge 1's column to 7. The rows are added
    // afterwards, so both writes are updates that the trigger inspects.
    ASSERT_TRUE(run_sql(path,
                        "CREATE TRIGGER no_sevens BEFORE UPDATE ON score_detail WHEN NEW.分数1 = 7 "
                        "BEGIN SELECT RAISE(ABORT, 'no sevens'); END;"));
    store.add_rows({"T"}, {"G", "H"});
    Outcomes outcomes;
    ScoreWriter writer(store);
    // One score is refused and the other is fine. Both settle in submission order, and the refusal
    // does not hold the second one back.
    writer.submit({1, "T", "G", "7"}, outcomes.record("refused"));
    writer.submit({1, "T", "H", "6"}, outcomes.record("fine"));
    writer.stop();
    EXPECT_EQ(outcomes.seen(), (std::vector<std::string>{"refused:failed", "fine:saved"}));
}

// A confirmation speaks for the records of the course queued before it: held at once while
// another program holds the database, saved once they are written, failed when one of them was
// refused; a refused score is its judge's business and leaves it saved.
TEST_F(ScoreWriterTest, AConfirmationSpeaksForTheRecordsQueuedBeforeIt) {
    store.add_rows({"T"}, {"G", "H"});
    // The trigger refuses any prompt record for H, and refuse_scores_of stops judge 3's scores.
    // Each failure can then be tied to the confirmation queued after it.
    ASSERT_TRUE(run_sql(
        path, "CREATE TRIGGER no_h BEFORE INSERT ON contest_prompts WHEN NEW.contestant = 'H' "
              "BEGIN SELECT RAISE(ABORT, 'no prompt for H'); END;"));
    ASSERT_TRUE(refuse_scores_of(path, 3));
    Outcomes outcomes;
    ScoreWriter writer(store);
    {
        OpenWrite shell(path);
        // While the lock is held the prompt record waits, and its confirmation is answered held at
        // once.
        writer.record(PromptRecord{"T", "G"});
        writer.confirm(outcomes.record("G prompted"));
        EXPECT_TRUE(outcomes.has("G prompted:held"));
        shell.end();
    }
    // The same callback is called a second time, with saved, once the lock is gone.
    EXPECT_TRUE(outcomes.has("G prompted:saved"));
    writer.record(PromptRecord{"T", "H"});
    writer.confirm(outcomes.record("H prompted"));
    // Judge 3's score is queued between the H confirmation and the reveal. Its refusal goes to its
    // own callback and leaves the reveal saved.
    writer.submit({3, "T", "G", "5"}, outcomes.record("judge 3"));
    writer.record(RevealRecord{true});
    writer.confirm(outcomes.record("revealed"));
    writer.stop();
    EXPECT_EQ(outcomes.seen(),
              (std::vector<std::string>{"G prompted:held", "G prompted:saved", "H prompted:failed",
                                        "judge 3:failed", "revealed:saved"}));
    // Only the G prompt reached the table; the H prompt was refused, and the reveal flag was
    // written.
    const auto course = ScoreStore(path).contest_course();
    ASSERT_EQ(course.prompts.size(), 1u);
    EXPECT_TRUE(course.last_revealed);
}

TEST_F(ScoreStoreTest, BackupCopiesWhatIsStillInTheLog) {
    // In write-ahead mode the writes may still sit in the -wal file and not yet in the main file.
    // backup_to must copy them too, and here it reports 2 scores copied.
    ScoreStore store(path);
    store.add_rows({"T"}, {"G", "H"});
    store.apply(std::vector<ScoreWrite>{{1, "T", "G", "8.5"}, {2, "T", "H", "10"}});
    const auto copy = dir.file("copy.db");
    { std::ofstream create(copy); }
    EXPECT_EQ(store.backup_to(copy), 2u);
    const auto table = read_table(copy);
    EXPECT_EQ(table.filled_cells(), 2);
    EXPECT_EQ(table.rows.at({"T", "G"})[0], 8.5);
    EXPECT_EQ(table.rows.at({"T", "H"})[1], 10);
}

// Three writes reach the writer while it is busy and are committed as one group. Judge 3's write
// is refused, while judges 1 and 5 are saved.
TEST_F(ScoreWriterTest, OneRefusedWriteInABatchCostsTheOthersNothing) {
    store.add_rows({"T"}, {"G", "H"});
    ASSERT_TRUE(refuse_scores_of(path, 3));
    std::map<int, std::string> outcome; // judge: error, empty when saved
    {
        std::promise<void> started;
        auto has_started = started.get_future();
        std::promise<void> release;
        auto released = release.get_future();
        ScoreWriter writer(store);
        // Held up by a task, so that the writes below queue up and are committed as one batch.
        writer.run([&](ScoreStore&) {
            // Tells the test thread that the writer is now inside this task.
            started.set_value();
            released.wait();
        });
        // The writes are submitted only once the writer thread is blocked, so all three are
        // waiting together when it is released.
        has_started.wait();
        for (const int judge : {1, 3, 5}) {
            // Judges 1 and 3 write G and judge 5 writes H, each giving its own number as the
            // score.
            writer.submit({judge, "T", judge == 5 ? "H" : "G", std::to_string(judge)},
                          [&, judge](const WriteOutcome& settled) {
                              // An empty string marks saved; otherwise the writer's error text is
                              // kept.
                              outcome[judge] = settled.kind == WriteOutcome::Kind::saved
                                                   ? std::string()
                                                   : settled.error;
                          });
        }
        release.set_value();
    } // only the writer thread touched outcome, and it has ended
    ASSERT_EQ(outcome.size(), 3u);
    EXPECT_EQ(outcome[1], "");
    EXPECT_EQ(outcome[5], "");
    EXPECT_NE(outcome[3].find("judge 3 may not score"), std::string::npos) << outcome[3];
    const auto table = read_table(path);
    EXPECT_EQ(table.filled_cells(), 2);
    EXPECT_EQ(table.rows.at({"T", "G"})[0], 1);
    EXPECT_EQ(table.rows.at({"T", "H"})[4], 5);
    // Judge 3's cell stays empty even though its write was in the same group as the two that were
    // saved.
    EXPECT_EQ(table.rows.at({"T", "G"})[2], std::nullopt);
}

TEST_F(ScoreStoreTest, KeepsTheContestsCourseForARestart) {
    {
        // The store keeps the course of the contest: prompts in order, which judge was asked for
        // which cell under which request number, and whether the last prompt was revealed.
        ScoreStore store(path);
        store.record_prompt("T", "G");
        store.record_asked(5, "T", "G", 1);
        store.record_prompt("T", "H");
        store.record_asked(5, "T", "H", 2);
        store.record_asked(6, "T", "H", 2);
        store.record_asked(5, "T", "H", 3); // asked again: only the latest request counts
        store.record_revealed(true);
    }
    ScoreStore reopened(path);
    const auto course = reopened.contest_course();
    using Prompt = std::pair<std::string, std::string>;
    // Prompts come back in the order they were recorded.
    EXPECT_EQ(course.prompts, (std::vector<Prompt>{{"T", "G"}, {"T", "H"}}));
    EXPECT_TRUE(course.last_revealed);
    // Keyed by judge, category and contestant, so a later record overwrites an earlier one and (5,
    // T, H) keeps request 3.
    std::map<std::tuple<int, std::string, std::string>, std::uint64_t> asked;
    for (const auto& row : course.asked)
        asked[{row.judge, row.category, row.contestant}] = row.request;
    EXPECT_EQ(asked, (std::map<std::tuple<int, std::string, std::string>, std::uint64_t>{
                         {{5, "T", "G"}, 1}, {{5, "T", "H"}, 3}, {{6, "T", "H"}, 2}}));
    // A new prompt is not revealed, whatever the one before was.
    reopened.record_prompt("T", "G");
    EXPECT_FALSE(reopened.contest_course().last_revealed);
}

} // namespace
} // namespace benchpad::server
