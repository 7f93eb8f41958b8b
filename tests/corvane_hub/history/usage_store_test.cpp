// The usage history's SQLite file: writes add up, reads by day, the schema,
// the file's mode, and the failures that must leave the hub alone.
#include "corvane_hub/history/usage_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cmath>
#include <ctime>
#include <fstream>

#include "core/usage/session_tally.h"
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

bool runSql(const std::filesystem::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    const bool ran = sqlite3_open(file.c_str(), &db) == SQLITE_OK &&
                     sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ran;
}

constexpr const char* kUuidA = "7f3c2a9e-5b1d-4e8a-9c0f-2d6b8e4a1c37";
constexpr const char* kUuidB = "0a91c4d2-33e7-4b6f-8d21-5c9e0f7b2a64";

// A file as a hub of schema 3 left it: two projects over two days, session A
// in both projects on the first day and again on the second, a session with an
// id of another form, and a row from before rows named their sessions.
void writeThirdSchemaFile(const std::filesystem::path& file) {
    const std::string a = kUuidA, b = kUuidB;
    ASSERT_TRUE(runSql(file,
        "CREATE TABLE usage_day (day TEXT NOT NULL, project TEXT NOT NULL, model TEXT NOT NULL,"
        " cost REAL NOT NULL DEFAULT 0, input_tokens INTEGER NOT NULL DEFAULT 0, output_tokens INTEGER NOT NULL"
        " DEFAULT 0, cache_read_tokens INTEGER NOT NULL DEFAULT 0, cache_creation_tokens INTEGER NOT NULL DEFAULT 0,"
        " sessions INTEGER NOT NULL DEFAULT 0, turns INTEGER NOT NULL DEFAULT 0, tool_calls INTEGER NOT NULL"
        " DEFAULT 0, failed_calls INTEGER NOT NULL DEFAULT 0, api_error_stops INTEGER NOT NULL DEFAULT 0,"
        " wait_seconds REAL NOT NULL DEFAULT 0, PRIMARY KEY (day, project, model)) WITHOUT ROWID;"
        "CREATE TABLE session (id TEXT PRIMARY KEY, first_seen REAL NOT NULL, last_seen REAL NOT NULL,"
        " project TEXT NOT NULL, model TEXT NOT NULL, cost REAL NOT NULL, statusline_cost REAL NOT NULL,"
        " otlp_cost REAL NOT NULL, turns INTEGER NOT NULL);"
        "CREATE INDEX session_last_seen ON session (last_seen);"
        "CREATE TABLE quota_sample (at INTEGER PRIMARY KEY, five_hour INTEGER, five_hour_resets_at INTEGER,"
        " seven_day INTEGER, seven_day_resets_at INTEGER);"
        "CREATE TABLE usage_day_session (day TEXT NOT NULL, project TEXT NOT NULL, model TEXT NOT NULL,"
        " session TEXT NOT NULL, PRIMARY KEY (day, project, model, session)) WITHOUT ROWID;"
        "INSERT INTO usage_day (day, project, model, cost, sessions, turns) VALUES"
        " ('2026-03-09', '/home/dev/old', 'opus', 4, 3, 9),"
        " ('2026-03-10', '/home/dev/shop-api', 'opus', 1.5, 2, 3),"
        " ('2026-03-10', '/home/dev/web', '', 0.5, 1, 1),"
        " ('2026-03-11', '/home/dev/shop-api', 'opus', 2, 1, 4);"
        "INSERT INTO usage_day_session VALUES"
        " ('2026-03-10', '/home/dev/shop-api', 'opus', '" + a + "'), ('2026-03-10', '/home/dev/shop-api', 'opus', 's2'),"
        " ('2026-03-10', '/home/dev/web', '', '" + a + "'), ('2026-03-11', '/home/dev/shop-api', 'opus', '" + a + "');"
        "INSERT INTO session VALUES ('" + a + "', 100, 300, '/home/dev/shop-api', 'opus', 4, 4, 0, 8),"
        " ('s2', 100, 200, '/home/dev/shop-api', 'opus', 0, 0, 0, 0),"
        " ('" + b + "', 100, 250, '/home/dev/web', '', 0, 0, 0, 0);"
        "INSERT INTO quota_sample VALUES (250, 125, 9000, NULL, NULL);"
        "PRAGMA user_version = 3;"));
}

std::int64_t sessionsCountedOnce(const std::vector<UsageRow>& rows) {
    SessionTally tally;
    for (const UsageRow& row : rows) tally.add(row);
    return tally.count();
}

TEST(UsageStore, AFileOfTheThirdSchemaKeepsItsRowsAndSessions) {
    TempFolder temp;
    const auto file = temp.path() / "usage.sqlite3";
    writeThirdSchemaFile(file);
    auto opened = UsageStore::open(file);
    ASSERT_TRUE(opened.store) << opened.failure;
    EXPECT_EQ(opened.store->schemaVersion(), UsageStore::kSchemaVersion);

    auto rows = opened.store->rows("2026-03-01", "2026-03-31");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1].key, (UsageKey{"2026-03-10", "/home/dev/shop-api", "opus"}));
    EXPECT_DOUBLE_EQ(rows[1].figures.cost, 1.5);
    EXPECT_EQ(rows[1].figures.sessions, 2);
    EXPECT_EQ(rows[1].sessionIDs, (std::vector<std::string>{"s2", kUuidA}));
    EXPECT_EQ(rows[2].key.model, "");
    EXPECT_TRUE(rows[0].sessionIDs.empty());  // from before rows named them
    EXPECT_EQ(countOf(file, "SELECT count(*) FROM usage_day_session"), 4);

    // Summed over the two days and projects, session A counts once: A and s2,
    // and the old row's own 3.
    EXPECT_EQ(sessionsCountedOnce({rows[1], rows[2], rows[3]}), 2);
    EXPECT_EQ(sessionsCountedOnce(rows), 5);

    auto sessions = opened.store->sessionsSeenSince(250);
    ASSERT_EQ(sessions.size(), 2u);
    const auto& a = sessions[0].id == kUuidA ? sessions[0] : sessions[1];
    EXPECT_EQ(a, (SessionSummary{.id = kUuidA, .firstSeen = 100, .lastSeen = 300, .project = "/home/dev/shop-api",
                                 .model = "opus", .cost = 4, .statuslineCost = 4, .turns = 8}));
    EXPECT_EQ((sessions[0].id == kUuidA ? sessions[1] : sessions[0]).id, kUuidB);
    EXPECT_EQ(opened.store->quota(0, 1000).size(), 1u);

    // A migrated session is the same session to the writes that follow.
    UsageBatch again;
    again.rows[{"2026-03-11", "/home/dev/shop-api", "opus"}] = {.cost = 1};
    again.rowSessions = {{{"2026-03-11", "/home/dev/shop-api", "opus"}, kUuidA}};
    again.sessions.push_back(a);
    ASSERT_EQ(opened.store->write(again, "2025-01-01", 0), "");
    EXPECT_EQ(opened.store->rows("2026-03-11", "2026-03-11")[0].sessionIDs, (std::vector<std::string>{kUuidA}));
    EXPECT_EQ(countOf(file, "SELECT count(*) FROM session"), 3);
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
    EXPECT_EQ(countOf(file, "SELECT count(*) FROM usage_label"), 0);  // and the names only they used
}

TEST(UsageStore, ReadOnlyItNeitherCreatesNorMigratesNorWrites) {
    TempFolder temp;
    const auto file = temp.path() / "usage.sqlite3";
    auto missing = UsageStore::openToRead(file);
    EXPECT_FALSE(missing.store);
    EXPECT_NE(missing.failure.find("does not exist"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(file));

    // A file of an older schema, as an older hub left it.
    writeThirdSchemaFile(file);
    auto older = UsageStore::openToRead(file);
    EXPECT_FALSE(older.store);
    EXPECT_NE(older.failure.find("older"), std::string::npos) << older.failure;
    EXPECT_EQ(countOf(file, "PRAGMA user_version"), 3);

    // The hub migrates it; then it reads, its sessions named, and never writes.
    ASSERT_TRUE(UsageStore::open(file).store);
    auto reader = UsageStore::openToRead(file);
    ASSERT_TRUE(reader.store) << reader.failure;
    auto rows = reader.store->rows("2026-03-10", "2026-03-10");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].figures.sessions, 2);
    EXPECT_EQ(rows[0].sessionIDs, (std::vector<std::string>{"s2", kUuidA}));
    EXPECT_EQ(reader.store->sessionsSeenSince(300).at(0).id, kUuidA);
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

// The quota samples of `hours` hours from `from`, every 5 minutes.
std::vector<QuotaSample> samplesOf(double from, int hours) {
    std::vector<QuotaSample> samples;
    for (int k = 0; k < hours * 12; ++k) {
        samples.push_back({.at = from + k * 300, .fiveHour = 10 + k * 0.25, .fiveHourResetsAt = from + 18000,
                           .sevenDay = 33.34});
    }
    return samples;
}

TEST(UsageStore, QuotaSamplesAreThinnedToOneAnHourOnceAWeekOld) {
    TempFolder temp;
    auto opened = UsageStore::open(temp.path() / "usage.sqlite3");
    ASSERT_TRUE(opened.store);
    const double now = 1773100800;  // on the hour
    UsageBatch batch;
    batch.quota = samplesOf(now - 8 * 86400, 3);
    const auto recent = samplesOf(now - 3600, 1);
    batch.quota.insert(batch.quota.end(), recent.begin(), recent.end());
    ASSERT_EQ(opened.store->write(batch, "2025-01-01", 0, now), "");
    const auto old = opened.store->quota(0, now - 7 * 86400);
    ASSERT_EQ(old.size(), 3u);
    EXPECT_EQ(old[1].at, now - 8 * 86400 + 3600);
    EXPECT_EQ(old[1].fiveHour, 13.0);
    EXPECT_EQ(old[1].sevenDay, 33.3);  // kept in tenths
    EXPECT_EQ(opened.store->quota(now - 86400, now).size(), 12u);
}

TEST(UsageStore, AFileOfTheFirstSchemaIsBroughtUpToDate) {
    TempFolder temp;
    const auto file = temp.path() / "usage.sqlite3";
    const double weeksAgo = std::floor(std::time(nullptr) / 3600.0) * 3600 - 14 * 86400;
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    const std::string first =
        "CREATE TABLE usage_day (day TEXT NOT NULL, project TEXT NOT NULL, model TEXT NOT NULL,"
        " cost REAL NOT NULL DEFAULT 0, input_tokens INTEGER NOT NULL DEFAULT 0, output_tokens INTEGER NOT NULL"
        " DEFAULT 0, cache_read_tokens INTEGER NOT NULL DEFAULT 0, cache_creation_tokens INTEGER NOT NULL DEFAULT 0,"
        " sessions INTEGER NOT NULL DEFAULT 0, turns INTEGER NOT NULL DEFAULT 0, tool_calls INTEGER NOT NULL"
        " DEFAULT 0, failed_calls INTEGER NOT NULL DEFAULT 0, api_error_stops INTEGER NOT NULL DEFAULT 0,"
        " wait_seconds REAL NOT NULL DEFAULT 0, PRIMARY KEY (day, project, model)) WITHOUT ROWID;"
        "CREATE TABLE session (id TEXT PRIMARY KEY, first_seen REAL NOT NULL, last_seen REAL NOT NULL,"
        " project TEXT NOT NULL, model TEXT NOT NULL, cost REAL NOT NULL, statusline_cost REAL NOT NULL,"
        " otlp_cost REAL NOT NULL, turns INTEGER NOT NULL);"
        "CREATE INDEX session_last_seen ON session (last_seen);"
        "CREATE TABLE quota_sample (at REAL PRIMARY KEY, five_hour REAL, five_hour_resets_at REAL,"
        " seven_day REAL, seven_day_resets_at REAL) WITHOUT ROWID;"
        "INSERT INTO usage_day (day, project, model, cost, turns) VALUES ('2026-03-10', '/home/dev/shop-api', 'opus', 2.5, 4);"
        "PRAGMA user_version = 1;";
    ASSERT_EQ(sqlite3_exec(db, first.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    for (int k = 0; k < 24; ++k) {  // two hours, every 5 minutes, two weeks ago; and a recent one
        const std::string insert = "INSERT INTO quota_sample VALUES (" + std::to_string(weeksAgo + k * 300 + 0.4) +
                                   ", 41.26, NULL, 7.5, " + std::to_string(weeksAgo + 500000) + ")";
        ASSERT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO quota_sample VALUES (1e10, 50, 1e10, NULL, NULL)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    auto opened = UsageStore::open(file);
    ASSERT_TRUE(opened.store) << opened.failure;
    EXPECT_EQ(opened.store->schemaVersion(), UsageStore::kSchemaVersion);
    auto rows = opened.store->rows("2026-03-10", "2026-03-10");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_DOUBLE_EQ(rows[0].figures.cost, 2.5);
    const auto samples = opened.store->quota(0, 2e10);
    ASSERT_EQ(samples.size(), 3u);  // one an hour once old, the recent one whole
    EXPECT_EQ(samples[0].at, weeksAgo);
    EXPECT_EQ(samples[0].fiveHour, 41.3);
    EXPECT_EQ(samples[0].fiveHourResetsAt, std::nullopt);
    EXPECT_EQ(samples[0].sevenDayResetsAt, weeksAgo + 500000);
    EXPECT_EQ(samples[2].fiveHour, 50);
    EXPECT_EQ(samples[2].sevenDay, std::nullopt);
}

}  // namespace
}  // namespace corvane
