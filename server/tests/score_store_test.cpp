// The SQLite score table and the writer thread's group commits.
#include "score_store.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <thread>

namespace benchpad::server {
namespace {

using testing::read_table;
using testing::refuse_scores_of;
using testing::TempDir;

TEST(ScoreStore, ApplySetsOnlyTheNamedCellAndKeepsItAcrossReopening) {
    TempDir dir;
    const auto path = dir.file("scores.db");
    {
        ScoreStore store(path);
        store.add_rows({"T", "U"}, {"G", "H"});
        store.apply(std::vector<ScoreWrite>{{5, "T", "H", "8.5"}});
    }
    const auto table = read_table(path);
    ASSERT_EQ(table.rows.size(), 4u);
    EXPECT_EQ(table.filled_cells(), 1);
    EXPECT_EQ(table.rows.at({"T", "H"})[4], 8.5);

    ScoreStore reopened(path);
    reopened.add_rows({"T"}, {"H"}); // already there: no duplicate, score kept
    const auto rows = reopened.score_sheet();
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].scores[4], "8.5");
}

TEST(ScoreStore, UsesTheWriteAheadLog) {
    TempDir dir;
    const auto path = dir.file("scores.db");
    ScoreStore store(path);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode", -1, &statement, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)), "wal");
    sqlite3_finalize(statement);
    sqlite3_close(db);
}

TEST(ScoreStore, TextIsStoredAsGivenNeverRunAsSql) {
    TempDir dir;
    const auto path = dir.file("scores.db");
    const std::string hostile = "x'); drop table score_detail; --";
    {
        ScoreStore store(path);
        store.apply(std::vector<ScoreWrite>{{3, "T'", hostile, "7"}});
    }
    const auto table = read_table(path);
    ASSERT_TRUE(table.table_exists);
    ASSERT_EQ(table.rows.size(), 1u);
    EXPECT_EQ(table.rows.at({"T'", hostile})[2], 7);
}

void run_sql(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

std::string table_sql(int judges) {
    std::string sql = "CREATE TABLE score_detail (分数类别 TEXT, 小组名称 TEXT";
    for (int judge = 1; judge <= judges; ++judge)
        sql += ", 分数" + std::to_string(judge) + " REAL";
    return sql + ");";
}

TEST(ScoreStore, AdoptsATableMadeElsewhere) {
    TempDir dir;
    const auto path = dir.file("scores.db");
    run_sql(path, (table_sql(20) + "INSERT INTO score_detail(分数类别, 小组名称, 分数2) "
                                   "VALUES ('T', 'G', 6);")
                      .c_str());
    ScoreStore store(path);
    store.apply(std::vector<ScoreWrite>{{1, "T", "G", "9"}});
    const auto rows = store.score_sheet();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].scores[0], "9");
    EXPECT_EQ(rows[0].scores[1], "6");
}

TEST(ScoreStore, KeepsTheScoreAsKeyed) {
    TempDir dir;
    const auto path = dir.file("scores.db");
    {
        ScoreStore store(path);
        store.apply(std::vector<ScoreWrite>{
            {1, "T", "G", "8.50"}, {2, "T", "G", ".5"}, {3, "T", "G", "10."}});
    }
    ScoreStore reopened(path);
    const auto rows = reopened.score_sheet();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].scores[0], "8.50");
    EXPECT_EQ(rows[0].scores[1], ".5");
    EXPECT_EQ(rows[0].scores[2], "10.");
    EXPECT_EQ(rows[0].scores[3], std::nullopt);
    EXPECT_EQ(read_table(path).rows.at({"T", "G"})[0], 8.5); // still a number to SQLite
}

TEST(ScoreStore, NumbersInATableMadeElsewhereReadAsPlainDecimals) {
    TempDir dir;
    const auto path = dir.file("scores.db");
    run_sql(path, (table_sql(20) + "INSERT INTO score_detail(分数类别, 小组名称, 分数1, 分数2, "
                                   "分数3) VALUES ('T', 'G', 0.00001, 8.0, 7);")
                      .c_str());
    ScoreStore store(path);
    store.apply(std::vector<ScoreWrite>{{4, "T", "G", "8.50"}});
    const auto rows = store.score_sheet();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].scores[0], "0.00001");
    EXPECT_EQ(rows[0].scores[1], "8");
    EXPECT_EQ(rows[0].scores[2], "7");
    EXPECT_EQ(rows[0].scores[3], "8.5"); // a REAL column keeps only the value
}

TEST(ScoreStore, ARowWithoutNamesReadsAsEmptyNames) {
    TempDir dir;
    const auto path = dir.file("scores.db");
    run_sql(path, (table_sql(20) + "INSERT INTO score_detail(分数类别, 小组名称, 分数2) "
                                   "VALUES (NULL, NULL, 4);")
                      .c_str());
    {
        ScoreStore store(path);
        const auto rows = store.score_sheet();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].category, "");
        EXPECT_EQ(rows[0].contestant, "");
        EXPECT_EQ(rows[0].scores[1], "4");
    }
    EXPECT_EQ(read_table(path).rows.at({"", ""})[1], 4);
}

TEST(ScoreStore, RefusesATableItCannotServe) {
    TempDir dir;
    const auto short_table = dir.file("short.db");
    run_sql(short_table, table_sql(10).c_str()); // no column for judges 11..20
    EXPECT_THROW(ScoreStore{short_table}, StoreError);

    const auto duplicates = dir.file("duplicates.db");
    run_sql(duplicates, (table_sql(20) + "INSERT INTO score_detail(分数类别, 小组名称) VALUES "
                                         "('T', 'G'), ('T', 'G');")
                            .c_str());
    EXPECT_THROW(ScoreStore{duplicates}, StoreError);
}

TEST(ScoreWriter, EveryWriteFromManyThreadsLandsAndIsAcknowledgedOnce) {
    TempDir dir;
    const auto path = dir.file("scores.db");
    ScoreStore store(path);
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
                    writer.submit({t + 1, "T", "G" + std::to_string(i), std::to_string(i)},
                                  [&](const std::string& error) {
                                      (error.empty() ? acknowledged : failed)++;
                                  });
                }
            });
        }
        for (auto& thread : threads)
            thread.join();
        // A task queued after the writes sees all of them.
        std::promise<std::size_t> counted;
        writer.run([&](ScoreStore& s) { counted.set_value(s.score_sheet().size()); });
        EXPECT_EQ(counted.get_future().get(), std::size_t{kPerThread});
    }
    EXPECT_EQ(acknowledged, kThreads * kPerThread);
    EXPECT_EQ(failed, 0);
    const auto table = read_table(path);
    EXPECT_EQ(table.filled_cells(), kThreads * kPerThread);
    EXPECT_EQ(table.rows.at({"T", "G49"})[3], 49);
}

TEST(ScoreWriter, StopFinishesWhatWasQueued) {
    TempDir dir;
    const auto path = dir.file("scores.db");
    ScoreStore store(path);
    int acknowledged = 0;
    {
        ScoreWriter writer(store);
        for (int i = 0; i < 20; ++i) {
            writer.submit({i + 1, "T", "G", "1"}, [&](const std::string& error) {
                if (error.empty()) ++acknowledged; // only the writer thread touches it
            });
        }
        writer.stop();
    }
    EXPECT_EQ(acknowledged, 20);
    EXPECT_EQ(read_table(path).filled_cells(), 20);
}

TEST(ScoreWriter, OneRefusedWriteInABatchCostsTheOthersNothing) {
    TempDir dir;
    const auto path = dir.file("scores.db");
    ScoreStore store(path);
    store.add_rows({"T"}, {"G", "H"});
    refuse_scores_of(path, 3);
    std::map<int, std::string> outcome; // judge: error, empty when saved
    {
        std::promise<void> started;
        auto has_started = started.get_future();
        std::promise<void> release;
        auto released = release.get_future();
        ScoreWriter writer(store);
        // Held up by a task, so that the writes below queue up and are committed as one batch.
        writer.run([&](ScoreStore&) {
            started.set_value();
            released.wait();
        });
        has_started.wait();
        for (const int judge : {1, 3, 5}) {
            writer.submit({judge, "T", judge == 5 ? "H" : "G", std::to_string(judge)},
                          [&, judge](const std::string& error) { outcome[judge] = error; });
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
    EXPECT_EQ(table.rows.at({"T", "G"})[2], std::nullopt);
}

} // namespace
} // namespace benchpad::server
