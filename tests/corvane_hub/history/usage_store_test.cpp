// The usage history's SQLite file: writes add up, reads by day, the schema,
// the file's mode, and the failures that must leave the hub alone.
#include "corvane_hub/history/usage_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/full_disk.h"
#include "tests/support/temp_folder.h"

namespace corvane {
namespace {

UsageBatch batchOf(const std::string& day, double cost, std::int64_t turns) {
    UsageBatch batch;
    batch.rows[{day, "/home/dev/shop-api", "opus"}] = {.cost = cost, .inputTokens = 10, .sessions = 1, .turns = turns};
    batch.sessions.push_back({.id = "s1", .firstSeen = 100, .lastSeen = 200, .project = "/home/dev/shop-api",
                              .model = "opus", .cost = cost, .statuslineCost = cost, .turns = turns});
    batch.quota.push_back({.at = 200, .fiveHour = 12.5, .fiveHourResetsAt = 9000});
    return batch;
}

TEST(UsageStore, WritesAddUpAndReadBackByDay) {
    TempFolder temp;
    const auto file = temp.path() / "usage.sqlite3";
    {
        auto opened = UsageStore::open(file);
        ASSERT_TRUE(opened.store) << opened.failure;
        EXPECT_EQ(opened.store->schemaVersion(), UsageStore::kSchemaVersion);
        ASSERT_EQ(opened.store->write(batchOf("2026-03-10", 1.5, 2), "2025-01-01", 0), "");
        ASSERT_EQ(opened.store->write(batchOf("2026-03-10", 0.25, 1), "2025-01-01", 0), "");
        ASSERT_EQ(opened.store->write(batchOf("2026-03-11", 2.0, 4), "2025-01-01", 0), "");
    }
    struct stat info{};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Reopened: what was written is there, each day's increments summed.
    auto opened = UsageStore::open(file);
    ASSERT_TRUE(opened.store) << opened.failure;
    auto rows = opened.store->rows("2026-03-10", "2026-03-11");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].key.day, "2026-03-10");
    EXPECT_DOUBLE_EQ(rows[0].figures.cost, 1.75);
    EXPECT_EQ(rows[0].figures.turns, 3);
    EXPECT_EQ(rows[0].figures.inputTokens, 20);
    EXPECT_EQ(rows[0].figures.sessions, 2);
    EXPECT_EQ(opened.store->rows("2026-03-11", "2026-03-11").size(), 1u);
    EXPECT_TRUE(opened.store->rows("2026-03-12", "2026-04-01").empty());

    // A session's summary is replaced, not added to.
    auto sessions = opened.store->sessionsSeenSince(150);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_DOUBLE_EQ(sessions[0].cost, 2.0);
    EXPECT_TRUE(opened.store->sessionsSeenSince(201).empty());
    auto quota = opened.store->quota(0, 1000);
    ASSERT_EQ(quota.size(), 1u);
    EXPECT_EQ(quota[0].fiveHour, 12.5);
    EXPECT_EQ(quota[0].sevenDay, std::nullopt);
}

std::int64_t countOf(const std::filesystem::path& file, const char* sql) {
    sqlite3* db = nullptr;
    sqlite3_stmt* statement = nullptr;
    std::int64_t count = -1;
    if (sqlite3_open(file.c_str(), &db) == SQLITE_OK && sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        count = sqlite3_column_int64(statement, 0);
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

TEST(UsageStore, RowsNameTheSessionsThatWorkedInThem) {
    TempFolder temp;
    const auto file = temp.path() / "usage.sqlite3";
    auto opened = UsageStore::open(file);
    ASSERT_TRUE(opened.store) << opened.failure;
    const UsageKey opus{"2026-03-10", "/home/dev/shop-api", "opus"};
    const UsageKey sonnet{"2026-03-10", "/home/dev/shop-api", "sonnet"};
    UsageBatch first;
    first.rows[opus] = {.sessions = 2};
    first.rows[sonnet] = {.sessions = 1};
    first.rowSessions = {{opus, "s1"}, {opus, "s2"}, {sonnet, "s1"}};
    ASSERT_EQ(opened.store->write(first, "2025-01-01", 0), "");
    UsageBatch again;
    again.rowSessions = {{opus, "s1"}};  // named once however often it is told
    ASSERT_EQ(opened.store->write(again, "2025-01-01", 0), "");

    auto rows = opened.store->rows("2026-03-10", "2026-03-10");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].sessionIDs, (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(rows[1].sessionIDs, (std::vector<std::string>{"s1"}));

    // They go with their rows when the day ages out.
    ASSERT_EQ(opened.store->write(UsageBatch(), "2026-03-11", 0), "");
    EXPECT_EQ(countOf(file, "SELECT count(*) FROM usage_day_session"), 0);
}

TEST(UsageStore, ReadOnlyItNeitherCreatesNorMigratesNorWrites) {
    TempFolder temp;
    const auto file = temp.path() / "usage.sqlite3";
    auto missing = UsageStore::openToRead(file);
    EXPECT_FALSE(missing.store);
    EXPECT_NE(missing.failure.find("does not exist"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(file));

    // A file of the first schema, as an older hub left it.
    {
        auto opened = UsageStore::open(file);
        ASSERT_TRUE(opened.store);
        ASSERT_EQ(opened.store->write(batchOf("2026-03-10", 1.5, 2), "2025-01-01", 0), "");
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "DROP TABLE usage_day_session; PRAGMA user_version = 1", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    auto older = UsageStore::openToRead(file);
    EXPECT_FALSE(older.store);
    EXPECT_NE(older.failure.find("older"), std::string::npos) << older.failure;
    EXPECT_EQ(countOf(file, "PRAGMA user_version"), 1);

    // The hub migrates it; its rows keep their counts, naming no sessions.
    ASSERT_TRUE(UsageStore::open(file).store);
    auto reader = UsageStore::openToRead(file);
    ASSERT_TRUE(reader.store) << reader.failure;
    auto rows = reader.store->rows("2026-03-10", "2026-03-10");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].figures.sessions, 1);
    EXPECT_TRUE(rows[0].sessionIDs.empty());
    EXPECT_NE(reader.store->write(batchOf("2026-03-10", 1, 1), "2025-01-01", 0), "");
    EXPECT_DOUBLE_EQ(reader.store->rows("2026-03-10", "2026-03-10")[0].figures.cost, 1.5);
}

TEST(UsageStore, OldRowsAreDroppedAsTheyAgeOut) {
    TempFolder temp;
    auto opened = UsageStore::open(temp.path() / "usage.sqlite3");
    ASSERT_TRUE(opened.store);
    ASSERT_EQ(opened.store->write(batchOf("2025-01-01", 1, 1), "2024-01-01", 0), "");
    ASSERT_EQ(opened.store->write(batchOf("2026-03-10", 1, 1), "2025-02-01", 300), "");
    auto rows = opened.store->rows("2000-01-01", "2100-01-01");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].key.day, "2026-03-10");
    EXPECT_TRUE(opened.store->quota(0, 1000).empty());
}

TEST(UsageStore, FilesThatCannotServeSayWhy) {
    TempFolder temp;
    {
        std::ofstream(temp.path() / "garbage.sqlite3") << "this is no database, only text long enough to be read";
    }
    auto garbage = UsageStore::open(temp.path() / "garbage.sqlite3");
    EXPECT_FALSE(garbage.store);
    EXPECT_FALSE(garbage.failure.empty());

    auto missingFolder = UsageStore::open(temp.path() / "no" / "such" / "usage.sqlite3");
    EXPECT_FALSE(missingFolder.store);
    EXPECT_NE(missingFolder.failure.find("cannot open"), std::string::npos);

    // A file from a newer hub is left alone.
    {
        auto opened = UsageStore::open(temp.path() / "newer.sqlite3");
        ASSERT_TRUE(opened.store);
    }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((temp.path() / "newer.sqlite3").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "PRAGMA user_version = 99", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    auto newer = UsageStore::open(temp.path() / "newer.sqlite3");
    EXPECT_FALSE(newer.store);
    EXPECT_NE(newer.failure.find("newer"), std::string::npos);
}

TEST(UsageStore, AFullDiskCostsOnlyTheBatchItCouldNotWrite) {
    TempFolder temp;
    test::FullDisk disk(test::FullDisk::Kind::fileSizeLimit, temp.path());
    ASSERT_TRUE(disk.ready());
    const auto file = temp.path() / "usage.sqlite3";
    auto opened = UsageStore::open(file);
    ASSERT_TRUE(opened.store);
    ASSERT_EQ(opened.store->write(batchOf("2026-03-10", 1, 1), "2025-01-01", 0), "");

    UsageBatch big;
    for (int i = 0; i < 2000; ++i) {
        big.rows[{"2026-03-11", "/home/dev/project-" + std::to_string(i), "opus"}] = {.cost = 1, .turns = 1};
    }
    disk.fill(file);
    EXPECT_NE(opened.store->write(big, "2025-01-01", 0), "");
    disk.free();

    ASSERT_EQ(opened.store->write(batchOf("2026-03-12", 3, 1), "2025-01-01", 0), "");
    auto rows = opened.store->rows("2026-03-10", "2026-03-12");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].key.day, "2026-03-10");
    EXPECT_EQ(rows[1].key.day, "2026-03-12");
}

}  // namespace
}  // namespace corvane
