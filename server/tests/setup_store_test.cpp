// The contest's set-up kept in the database: its versions, and the renames they make in every
// table that holds names.
#include "score_store.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <future>
#include <sqlite3.h>

namespace benchpad::server {
namespace {

using testing::TempDir;

using Rows = std::vector<std::pair<std::string, std::string>>;

// The names of one table's rows, by a query on its own connection.
Rows names_in(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    Rows rows;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return rows;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            rows.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                              reinterpret_cast<const char*>(sqlite3_column_text(statement, 1)));
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

int run_sql(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    const int result = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return result;
}

SetupRecord setup(std::string text, std::vector<std::string> categories,
                  std::vector<std::string> contestants) {
    SetupRecord record;
    record.text = std::move(text);
    record.summary = "新增参赛者：丙";
    record.categories = std::move(categories);
    record.contestants = std::move(contestants);
    return record;
}

void apply(ScoreStore& store, StoreRecord record) {
    store.apply(std::span<const StoreRecord>(&record, 1));
}

TEST(SetupStore, EveryVersionIsKeptAndTheLatestIsInForce) {
    TempDir dir;
    const auto path = dir.file("scores.db");
    {
        ScoreStore store(path);
        EXPECT_FALSE(store.setup_text());
        apply(store, setup("first", {"唱功"}, {"甲"}));
        apply(store, setup("second", {"唱功"}, {"甲", "丙"}));
    }
    ScoreStore reopened(path);
    EXPECT_EQ(reopened.setup_text(), "second");
    const auto versions = reopened.setup_history();
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(versions[0].text, "first");
    EXPECT_EQ(versions[1].summary, "新增参赛者：丙");
    EXPECT_FALSE(versions[1].time.empty());
    // Nothing may rewrite the set-up's history, this program included.
    EXPECT_NE(run_sql(path, "UPDATE contest_setup SET text = 'x'"), SQLITE_OK);
    EXPECT_NE(run_sql(path, "DELETE FROM contest_setup"), SQLITE_OK);
    EXPECT_EQ(reopened.setup_history().size(), 2u);
}

TEST(SetupStore, RenamesReachEveryTableButTheScoresHistory) {
    TempDir dir;
    const auto path = dir.file("scores.db");
    ScoreStore store(path);
    store.add_rows({"唱功", "台风"}, {"甲", "乙"});
    const std::vector<StoreRecord> course = {
        PromptRecord{"唱功", "甲"},           AskedRecord{1, "唱功", "甲", 1},
        ScoreWrite{1, "唱功", "甲", "8.5"},   PromptRecord{"台风", "乙"},
        AskedRecord{1, "台风", "乙", 2},      ScoreWrite{1, "台风", "乙", "7"},
        CorrectionRecord{1, "唱功", "甲", 3},
    };
    store.apply(std::span(course));
    // 甲 and 乙 swap names, 唱功 becomes 演唱: every score stays with its entry.
    auto record = setup("text", {"演唱", "台风"}, {"乙", "甲"});
    record.category_renames = {{"唱功", "演唱"}};
    record.contestant_renames = {{"甲", "乙"}, {"乙", "甲"}};
    apply(store, record);

    std::map<std::pair<std::string, std::string>, std::string> scores;
    for (const auto& row : store.score_sheet()) {
        if (row.scores[0]) scores[{row.category, row.contestant}] = *row.scores[0];
    }
    EXPECT_EQ(scores, (std::map<std::pair<std::string, std::string>, std::string>{
                          {{"演唱", "乙"}, "8.5"}, {{"台风", "甲"}, "7"}}));
    EXPECT_EQ(store.score_sheet().size(), 4u);
    const auto course_now = store.contest_course();
    EXPECT_EQ(course_now.prompts, (Rows{{"演唱", "乙"}, {"台风", "甲"}}));
    ASSERT_EQ(course_now.corrections.size(), 1u);
    EXPECT_EQ(course_now.corrections[0].category, "演唱");
    EXPECT_EQ(course_now.corrections[0].contestant, "乙");
    EXPECT_EQ(names_in(path, "SELECT category, contestant FROM contest_asked ORDER BY request"),
              (Rows{{"演唱", "乙"}, {"台风", "甲"}}));
    // The scores' history says what was given under which name; the set-up's says the rename.
    const auto history = store.score_history();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].category, "唱功");
    EXPECT_EQ(history[0].contestant, "甲");
    // Read as named now, for a restart: the renames apply to what came before them only, and
    // the two that swapped names at once stay swapped.
    store.apply(std::vector<ScoreWrite>{{2, "台风", "乙", "6"}});
    Rows named;
    for (const auto& change : store.score_history_as_named_now())
        named.emplace_back(change.category, change.contestant);
    EXPECT_EQ(named, (Rows{{"演唱", "乙"}, {"台风", "甲"}, {"台风", "乙"}}));
}

TEST(SetupStore, EntriesAddedGetRowsAndEmptyRowsOfEntriesGoneGo) {
    TempDir dir;
    const auto path = dir.file("scores.db");
    ScoreStore store(path);
    store.add_rows({"唱功"}, {"甲", "乙", "丙"});
    store.apply(std::vector<ScoreWrite>{{2, "唱功", "丙", "9"}});
    // 乙 goes; 丁 comes, and takes over nothing.
    apply(store, setup("text", {"唱功", "台风"}, {"甲", "丁"}));
    EXPECT_EQ(
        names_in(path, "SELECT \"分数类别\", \"小组名称\" FROM score_detail ORDER BY "
                       "\"分数类别\", \"小组名称\""),
        (Rows{{"台风", "丁"}, {"台风", "甲"}, {"唱功", "丁"}, {"唱功", "丙"}, {"唱功", "甲"}}));
}

TEST(SetupStore, ARefusedRenameChangesNothing) {
    TempDir dir;
    const auto path = dir.file("scores.db");
    ScoreStore store(path);
    store.add_rows({"唱功"}, {"甲", "乙"});
    store.apply(std::vector<ScoreWrite>{{1, "唱功", "甲", "8"}, {1, "唱功", "乙", "9"}});
    // Onto a name whose row holds a score: the table's one row per cell refuses it, and the
    // version is not kept either.
    auto record = setup("text", {"唱功"}, {"乙"});
    record.contestant_renames = {{"甲", "乙"}};
    EXPECT_THROW(apply(store, record), StoreError);
    EXPECT_FALSE(store.setup_text());
    EXPECT_EQ(names_in(path, "SELECT \"小组名称\", \"分数1\" FROM score_detail ORDER BY rowid"),
              (Rows{{"甲", "8"}, {"乙", "9"}}));
}

TEST(SetupStore, TheWriterKeepsTheChangeInOrderWithTheScores) {
    TempDir dir;
    const auto path = dir.file("scores.db");
    ScoreStore store(path);
    store.add_rows({"唱功"}, {"甲"});
    {
        ScoreWriter writer(store);
        std::promise<void> done;
        writer.submit({1, "唱功", "甲", "8"}, [](const WriteOutcome&) {});
        auto record = setup("text", {"唱功"}, {"甲一"});
        record.contestant_renames = {{"甲", "甲一"}};
        writer.record(record);
        // Given under the new name once the change is queued: the same row.
        writer.submit({2, "唱功", "甲一", "9"}, [](const WriteOutcome&) {});
        writer.confirm([&](const WriteOutcome&) { done.set_value(); });
        done.get_future().wait();
    }
    const auto rows = store.score_sheet();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].contestant, "甲一");
    EXPECT_EQ(rows[0].scores[0], "8");
    EXPECT_EQ(rows[0].scores[1], "9");
}

} // namespace
} // namespace benchpad::server
