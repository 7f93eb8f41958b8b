// The usage history's file: an SQLite database in the settings folder (mode
// 0600, WAL journal), holding a row per local day, project and model (and
// which sessions worked in it, by the row's id and the session's), a summary
// per session, each project's and model's name once, and the quota windows
// sampled (whole seconds and tenths of a percent; one sample an hour once a
// week old). Every statement is prepared once and takes its values bound,
// never spliced into its text.
// A schema version (PRAGMA user_version) says which migrations ran; each
// runs once, in order, in the transaction that records it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/usage/usage_cell.h"

struct sqlite3;
struct sqlite3_stmt;

namespace corvane {

class UsageStore {
public:
    // The schema this build writes.
    static constexpr int kSchemaVersion = 4;
    // Quota samples older than this (seconds) are thinned to one an hour:
    // the history view draws a week of them.
    static constexpr double kQuotaFineFor = 7 * 86400;

    struct Opened;
    // Opens or creates the file and brings its schema up to date. None, with
    // the reason, when it cannot be opened, read or migrated (a file from a
    // newer hub is left as it is).
    static Opened open(const std::filesystem::path& file);
    // Opens the file only to read it, for when no hub has it open: it is never
    // created, migrated or written (SQLite may leave its -wal and -shm files
    // beside it). None, with the reason, when it is missing, unreadable or of
    // another schema than this build's.
    static Opened openToRead(const std::filesystem::path& file);

    UsageStore(UsageStore&&) noexcept;
    UsageStore& operator=(UsageStore&&) noexcept;
    ~UsageStore();

    // Adds the batch's increments to their rows, replaces the sessions'
    // summaries, adds the quota samples and drops what is older than
    // `keepFromDay` (rows) and `keepFrom` (sessions, samples); with `now`,
    // thins the samples that have just grown older than kQuotaFineFor. One
    // transaction, all or nothing. Empty on success, else why not.
    std::string write(const UsageBatch& batch, const std::string& keepFromDay, double keepFrom,
                      std::optional<double> now = std::nullopt);

    // The rows of the days from `fromDay` to `toDay` (both included), in day
    // order; an unreadable file reads as none.
    std::vector<UsageRow> rows(const std::string& fromDay, const std::string& toDay);
    // The quota samples taken from `from` to `to`, oldest first.
    std::vector<QuotaSample> quota(double from, double to);
    // The sessions last seen at `since` or later.
    std::vector<SessionSummary> sessionsSeenSince(double since);
    int schemaVersion();

    // Why the last read failed; empty when it did not.
    const std::string& readFailure() const { return readFailure_; }

private:
    struct Statements;
    UsageStore(sqlite3* db, std::unique_ptr<Statements> statements);
    // The store on an open database, its statements prepared; closes it on failure.
    static Opened withStatements(sqlite3* db);

    // Parts of write's transaction: the sessions newly counted in a row; a
    // project's or model's name, kept once; what is no longer kept dropped.
    bool writeRowSessions(const std::set<RowSession>& rowSessions);
    bool addLabel(const std::string& text);
    bool dropOld(const std::string& keepFromDay, double keepFrom);
    // Each row read (found by its id in `readAt`) gets the sessions kept for it.
    void nameRowSessions(std::vector<UsageRow>& rows, const std::unordered_map<std::int64_t, std::size_t>& readAt,
                         const std::string& fromDay, const std::string& toDay);

    sqlite3* db_ = nullptr;
    std::unique_ptr<Statements> statements_;
    std::string readFailure_;
};

struct UsageStore::Opened {
    std::optional<UsageStore> store;
    std::string failure;
};

}  // namespace corvane
