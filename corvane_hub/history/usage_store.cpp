// The usage history's SQLite file: opening, migrations, the batched write and
// the reads, each on a statement prepared once.
#include "corvane_hub/history/usage_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "corvane_hub/history/session_key.h"
#include "corvane_hub/store/private_file.h"

namespace corvane {
namespace {

// Quota percentages are kept in tenths.
constexpr double kTenths = 10;

// Each migration takes the schema from its index to the next version. Only
// ever appended to: a file written by an older hub runs the ones it lacks.
constexpr const char* kMigrations[] = {
    // 0 → 1: the first schema.
    "CREATE TABLE usage_day ("
    "  day TEXT NOT NULL, project TEXT NOT NULL, model TEXT NOT NULL,"
    "  cost REAL NOT NULL DEFAULT 0,"
    "  input_tokens INTEGER NOT NULL DEFAULT 0, output_tokens INTEGER NOT NULL DEFAULT 0,"
    "  cache_read_tokens INTEGER NOT NULL DEFAULT 0, cache_creation_tokens INTEGER NOT NULL DEFAULT 0,"
    "  sessions INTEGER NOT NULL DEFAULT 0, turns INTEGER NOT NULL DEFAULT 0,"
    "  tool_calls INTEGER NOT NULL DEFAULT 0, failed_calls INTEGER NOT NULL DEFAULT 0,"
    "  api_error_stops INTEGER NOT NULL DEFAULT 0, wait_seconds REAL NOT NULL DEFAULT 0,"
    "  PRIMARY KEY (day, project, model)) WITHOUT ROWID;"
    "CREATE TABLE session ("
    "  id TEXT PRIMARY KEY, first_seen REAL NOT NULL, last_seen REAL NOT NULL,"
    "  project TEXT NOT NULL, model TEXT NOT NULL, cost REAL NOT NULL,"
    "  statusline_cost REAL NOT NULL, otlp_cost REAL NOT NULL, turns INTEGER NOT NULL);"
    "CREATE INDEX session_last_seen ON session (last_seen);"
    "CREATE TABLE quota_sample ("
    "  at REAL PRIMARY KEY, five_hour REAL, five_hour_resets_at REAL,"
    "  seven_day REAL, seven_day_resets_at REAL) WITHOUT ROWID;",
    // 1 → 2: which sessions worked in each row, so that a sum of rows counts a
    // session once. Older rows have none and keep their own counts.
    "CREATE TABLE usage_day_session ("
    "  day TEXT NOT NULL, project TEXT NOT NULL, model TEXT NOT NULL, session TEXT NOT NULL,"
    "  PRIMARY KEY (day, project, model, session)) WITHOUT ROWID;",
    // 2 → 3: quota samples as whole seconds and tenths of a percent, keyed by
    // the row id, and one an hour once older than a week: a year's samples
    // took more room than everything else together.
    "CREATE TABLE quota_sample_2 ("
    "  at INTEGER PRIMARY KEY, five_hour INTEGER, five_hour_resets_at INTEGER,"
    "  seven_day INTEGER, seven_day_resets_at INTEGER);"
    "INSERT OR REPLACE INTO quota_sample_2 SELECT CAST(round(at) AS INTEGER), CAST(round(five_hour * 10) AS INTEGER),"
    "  CAST(round(five_hour_resets_at) AS INTEGER), CAST(round(seven_day * 10) AS INTEGER),"
    "  CAST(round(seven_day_resets_at) AS INTEGER) FROM quota_sample ORDER BY at;"
    "DELETE FROM quota_sample_2 WHERE at < CAST(strftime('%s', 'now') AS INTEGER) - 604800 AND at NOT IN"
    "  (SELECT min(at) FROM quota_sample_2 WHERE at < CAST(strftime('%s', 'now') AS INTEGER) - 604800"
    "   GROUP BY at / 3600);"
    "DROP TABLE quota_sample;"
    "ALTER TABLE quota_sample_2 RENAME TO quota_sample;",
    // 3 → 4: a busy year in a third of the room. Projects and models are named
    // once, in usage_label; a row has an id of its own (declared, so a VACUUM
    // keeps it) that its sessions refer to instead of repeating its day,
    // project and model; sessions are keyed by their id, a UUID as its 16
    // bytes (session_key), without a second copy in an index.
    "CREATE TABLE usage_label (id INTEGER PRIMARY KEY, text TEXT NOT NULL UNIQUE);"
    "INSERT INTO usage_label (text) SELECT project FROM usage_day UNION SELECT model FROM usage_day"
    "  UNION SELECT project FROM session UNION SELECT model FROM session;"
    "CREATE TABLE usage_day_4 ("
    "  id INTEGER PRIMARY KEY, day TEXT NOT NULL, project INTEGER NOT NULL, model INTEGER NOT NULL,"
    "  cost REAL NOT NULL DEFAULT 0,"
    "  input_tokens INTEGER NOT NULL DEFAULT 0, output_tokens INTEGER NOT NULL DEFAULT 0,"
    "  cache_read_tokens INTEGER NOT NULL DEFAULT 0, cache_creation_tokens INTEGER NOT NULL DEFAULT 0,"
    "  sessions INTEGER NOT NULL DEFAULT 0, turns INTEGER NOT NULL DEFAULT 0,"
    "  tool_calls INTEGER NOT NULL DEFAULT 0, failed_calls INTEGER NOT NULL DEFAULT 0,"
    "  api_error_stops INTEGER NOT NULL DEFAULT 0, wait_seconds REAL NOT NULL DEFAULT 0,"
    "  UNIQUE (day, project, model));"
    "INSERT INTO usage_day_4 (day, project, model, cost, input_tokens, output_tokens, cache_read_tokens,"
    "  cache_creation_tokens, sessions, turns, tool_calls, failed_calls, api_error_stops, wait_seconds)"
    "  SELECT d.day, p.id, m.id, d.cost, d.input_tokens, d.output_tokens, d.cache_read_tokens,"
    "  d.cache_creation_tokens, d.sessions, d.turns, d.tool_calls, d.failed_calls, d.api_error_stops, d.wait_seconds"
    "  FROM usage_day d JOIN usage_label p ON p.text = d.project JOIN usage_label m ON m.text = d.model"
    "  ORDER BY d.day, d.project, d.model;"
    "CREATE TABLE usage_day_session_4 ("
    "  row INTEGER NOT NULL, session NOT NULL, PRIMARY KEY (row, session)) WITHOUT ROWID;"
    "INSERT OR IGNORE INTO usage_day_session_4 (row, session) SELECT r.id, session_key(s.session)"
    "  FROM usage_day_session s JOIN usage_label p ON p.text = s.project JOIN usage_label m ON m.text = s.model"
    "  JOIN usage_day_4 r ON r.day = s.day AND r.project = p.id AND r.model = m.id;"
    "CREATE TABLE session_4 ("
    "  id NOT NULL PRIMARY KEY, first_seen REAL NOT NULL, last_seen REAL NOT NULL,"
    "  project INTEGER NOT NULL, model INTEGER NOT NULL, cost REAL NOT NULL,"
    "  statusline_cost REAL NOT NULL, otlp_cost REAL NOT NULL, turns INTEGER NOT NULL) WITHOUT ROWID;"
    "INSERT OR REPLACE INTO session_4 (id, first_seen, last_seen, project, model, cost, statusline_cost, otlp_cost,"
    "  turns) SELECT session_key(s.id), s.first_seen, s.last_seen, p.id, m.id, s.cost, s.statusline_cost,"
    "  s.otlp_cost, s.turns FROM session s JOIN usage_label p ON p.text = s.project JOIN usage_label m"
    "  ON m.text = s.model;"
    "DROP TABLE usage_day_session;"
    "DROP TABLE usage_day;"
    "DROP TABLE session;"
    "ALTER TABLE usage_day_4 RENAME TO usage_day;"
    "ALTER TABLE usage_day_session_4 RENAME TO usage_day_session;"
    "ALTER TABLE session_4 RENAME TO session;"
    "CREATE INDEX session_last_seen ON session (last_seen);",
};
static_assert(std::size(kMigrations) == UsageStore::kSchemaVersion);

// Names a project or model once; rows and sessions refer to it by its id.
constexpr const char* kAddLabel = "INSERT OR IGNORE INTO usage_label (text) VALUES (?1)";
constexpr const char* kAddRow =
    "INSERT INTO usage_day (day, project, model, cost, input_tokens, output_tokens, cache_read_tokens,"
    " cache_creation_tokens, sessions, turns, tool_calls, failed_calls, api_error_stops, wait_seconds)"
    " VALUES (?1, (SELECT id FROM usage_label WHERE text = ?2), (SELECT id FROM usage_label WHERE text = ?3),"
    " ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)"
    " ON CONFLICT (day, project, model) DO UPDATE SET cost = cost + ?4, input_tokens = input_tokens + ?5,"
    " output_tokens = output_tokens + ?6, cache_read_tokens = cache_read_tokens + ?7,"
    " cache_creation_tokens = cache_creation_tokens + ?8, sessions = sessions + ?9, turns = turns + ?10,"
    " tool_calls = tool_calls + ?11, failed_calls = failed_calls + ?12,"
    " api_error_stops = api_error_stops + ?13, wait_seconds = wait_seconds + ?14";
constexpr const char* kPutSession =
    "INSERT OR REPLACE INTO session (id, first_seen, last_seen, project, model, cost, statusline_cost, otlp_cost,"
    " turns) VALUES (session_key(?1), ?2, ?3, (SELECT id FROM usage_label WHERE text = ?4),"
    " (SELECT id FROM usage_label WHERE text = ?5), ?6, ?7, ?8, ?9)";
constexpr const char* kAddQuota =
    "INSERT OR REPLACE INTO quota_sample (at, five_hour, five_hour_resets_at, seven_day, seven_day_resets_at)"
    " VALUES (?1, ?2, ?3, ?4, ?5)";
// A session is named only in a row that exists: the batch writes its rows first.
constexpr const char* kAddRowSession =
    "INSERT OR IGNORE INTO usage_day_session (row, session) SELECT id, session_key(?4) FROM usage_day"
    " WHERE day = ?1 AND project = (SELECT id FROM usage_label WHERE text = ?2)"
    " AND model = (SELECT id FROM usage_label WHERE text = ?3)";
constexpr const char* kDropOldRowSessions =
    "DELETE FROM usage_day_session WHERE row IN (SELECT id FROM usage_day WHERE day < ?1)";
constexpr const char* kDropOldRows = "DELETE FROM usage_day WHERE day < ?1";
constexpr const char* kDropOldSessions = "DELETE FROM session WHERE last_seen < ?1";
constexpr const char* kDropOldQuota = "DELETE FROM quota_sample WHERE at < ?1";
// Run only when rows or sessions were dropped: names nothing refers to any more go.
constexpr const char* kDropUnusedLabels =
    "DELETE FROM usage_label WHERE id NOT IN (SELECT project FROM usage_day UNION SELECT model FROM usage_day"
    " UNION SELECT project FROM session UNION SELECT model FROM session)";
// The first sample of each hour from ?1 to ?2 stays (both on the hour).
constexpr const char* kThinQuota =
    "DELETE FROM quota_sample WHERE at >= ?1 AND at < ?2 AND at NOT IN"
    " (SELECT min(at) FROM quota_sample WHERE at >= ?1 AND at < ?2 GROUP BY at / 3600)";
// The span a write thins: samples that grew past kQuotaFineFor since the
// last writes, with room for a hub that was stopped a while.
constexpr double kThinSpan = 2 * 86400;
constexpr const char* kReadRows =
    "SELECT d.day, p.text, m.text, d.cost, d.input_tokens, d.output_tokens, d.cache_read_tokens,"
    " d.cache_creation_tokens, d.sessions, d.turns, d.tool_calls, d.failed_calls, d.api_error_stops,"
    " d.wait_seconds, d.id FROM usage_day d JOIN usage_label p ON p.id = d.project JOIN usage_label m"
    " ON m.id = d.model WHERE d.day >= ?1 AND d.day <= ?2 ORDER BY d.day, p.text, m.text";
constexpr const char* kReadRowSessions =
    "SELECT s.row, session_id(s.session) FROM usage_day d JOIN usage_day_session s ON s.row = d.id"
    " WHERE d.day >= ?1 AND d.day <= ?2";
constexpr const char* kReadQuota =
    "SELECT at, five_hour, five_hour_resets_at, seven_day, seven_day_resets_at FROM quota_sample"
    " WHERE at >= ?1 AND at <= ?2 ORDER BY at";
constexpr const char* kReadSessions =
    "SELECT session_id(s.id), s.first_seen, s.last_seen, p.text, m.text, s.cost, s.statusline_cost, s.otlp_cost,"
    " s.turns FROM session s JOIN usage_label p ON p.id = s.project JOIN usage_label m ON m.id = s.model"
    " WHERE s.last_seen >= ?1";

struct StatementDeleter {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementDeleter>;

std::string failureOf(sqlite3* db, const char* what) { return std::string(what) + ": " + sqlite3_errmsg(db); }

bool run(sqlite3* db, const char* sql, std::string& failure) {
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    failure = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    return false;
}

// A value kept as a whole number, `parts` of them to one (seconds: 1; tenths: 10).
std::optional<double> columnOptional(sqlite3_stmt* statement, int index, double parts = 1) {
    if (sqlite3_column_type(statement, index) == SQLITE_NULL) return std::nullopt;
    return static_cast<double>(sqlite3_column_int64(statement, index)) / parts;
}

void bindWhole(sqlite3_stmt* statement, int index, const std::optional<double>& value, double parts = 1) {
    if (value && std::isfinite(*value)) {
        sqlite3_bind_int64(statement, index, std::llround(*value * parts));
    } else {
        sqlite3_bind_null(statement, index);
    }
}

double onTheHour(double at) { return std::floor(at / 3600) * 3600; }

std::string columnText(sqlite3_stmt* statement, int index) {
    const unsigned char* text = sqlite3_column_text(statement, index);
    return text ? std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement, index)) : "";
}

void bindText(sqlite3_stmt* statement, int index, const std::string& text) {
    sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Steps a statement that returns no rows, and readies it for the next use.
bool stepDone(sqlite3_stmt* statement) {
    const bool done = sqlite3_step(statement) == SQLITE_DONE;
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    return done;
}

// The file made first, so that it is this user's alone before SQLite writes a byte
// (its -wal and -shm files take the same mode).
std::string createPrivately(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kOwnerReadWrite);
    if (fd < 0) return "cannot open " + file.string() + ": " + std::strerror(errno);
    ::close(fd);
    restrictToOwner(file);
    return "";
}

int userVersion(sqlite3* db) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &raw, nullptr) != SQLITE_OK) return -1;
    Statement statement(raw);
    return sqlite3_step(raw) == SQLITE_ROW ? sqlite3_column_int(raw, 0) : -1;
}

// Runs the migrations the file lacks, each with its new version in one transaction.
std::string migrate(sqlite3* db) {
    const int version = userVersion(db);
    if (version < 0) return failureOf(db, "cannot read the schema version");
    if (version > UsageStore::kSchemaVersion) {
        return "the file has schema " + std::to_string(version) + ", newer than this hub's " +
               std::to_string(UsageStore::kSchemaVersion);
    }
    for (int step = version; step < UsageStore::kSchemaVersion; ++step) {
        std::string failure;
        // The version is a number of this build, never text from outside.
        const std::string setVersion = "PRAGMA user_version = " + std::to_string(step + 1);
        if (!run(db, "BEGIN IMMEDIATE", failure) || !run(db, kMigrations[step], failure) ||
            !run(db, setVersion.c_str(), failure) || !run(db, "COMMIT", failure)) {
            std::string ignored;
            run(db, "ROLLBACK", ignored);
            return "cannot bring the schema to version " + std::to_string(step + 1) + ": " + failure;
        }
    }
    return "";
}

// Why the file cannot be read as it is, or empty: a read needs this build's
// tables, and must not migrate.
std::string unreadableSchema(sqlite3* db) {
    const int version = userVersion(db);
    if (version < 0) return failureOf(db, "cannot read the schema version");
    const std::string schemas = "the file has schema " + std::to_string(version) + ", ";
    const std::string ours = "this hub's " + std::to_string(UsageStore::kSchemaVersion);
    if (version > UsageStore::kSchemaVersion) return schemas + "newer than " + ours;
    if (version < UsageStore::kSchemaVersion) {
        return schemas + "older than " + ours + ": starting the hub once brings it up to date";
    }
    return "";
}

}  // namespace

struct UsageStore::Statements {
    Statement addRow, putSession, addQuota, dropOldRows, dropOldSessions, dropOldQuota, thinQuota, readRows,
        readQuota, readSessions, begin, commit, rollback;
    Statement addRowSession, dropOldRowSessions, readRowSessions;
    Statement addLabel, dropUnusedLabels;
};

UsageStore::Opened UsageStore::open(const std::filesystem::path& file) {
    if (std::string failure = createPrivately(file); !failure.empty()) return {std::nullopt, failure};
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::string failure = db ? failureOf(db, "cannot open") : "cannot open: out of memory";
        sqlite3_close(db);
        return {std::nullopt, failure};
    }
    // A writer of the hub's own never waits long: the hub's turn must go on.
    sqlite3_busy_timeout(db, 200);
    std::string failure;
    if (!addSessionKeyFunctions(db)) {
        failure = failureOf(db, "cannot set up the file");
        sqlite3_close(db);
        return {std::nullopt, failure};
    }
    // WAL: a write appends, readers never block it; NORMAL syncs at checkpoints,
    // so a crash of the machine may lose the last batches but never the file.
    if (!run(db, "PRAGMA journal_mode = WAL", failure) || !run(db, "PRAGMA synchronous = NORMAL", failure)) {
        sqlite3_close(db);
        return {std::nullopt, "cannot set up the file: " + failure};
    }
    if (failure = migrate(db); !failure.empty()) {
        sqlite3_close(db);
        return {std::nullopt, failure};
    }
    return withStatements(db);
}

UsageStore::Opened UsageStore::openToRead(const std::filesystem::path& file) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return {std::nullopt, file.string() + " does not exist"};
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        std::string failure = db ? failureOf(db, "cannot open") : "cannot open: out of memory";
        sqlite3_close(db);
        return {std::nullopt, failure};
    }
    sqlite3_busy_timeout(db, 200);
    if (!addSessionKeyFunctions(db)) {
        std::string failure = failureOf(db, "cannot set up the file");
        sqlite3_close(db);
        return {std::nullopt, failure};
    }
    if (std::string failure = unreadableSchema(db); !failure.empty()) {
        sqlite3_close(db);
        return {std::nullopt, failure};
    }
    return withStatements(db);
}

UsageStore::Opened UsageStore::withStatements(sqlite3* db) {
    std::string failure;
    auto statements = std::make_unique<Statements>();
    const std::pair<Statement*, const char*> sources[] = {
        {&statements->addRow, kAddRow},
        {&statements->putSession, kPutSession},
        {&statements->addQuota, kAddQuota},
        {&statements->dropOldRows, kDropOldRows},
        {&statements->dropOldSessions, kDropOldSessions},
        {&statements->dropOldQuota, kDropOldQuota},
        {&statements->thinQuota, kThinQuota},
        {&statements->readRows, kReadRows},
        {&statements->readQuota, kReadQuota},
        {&statements->readSessions, kReadSessions},
        {&statements->begin, "BEGIN IMMEDIATE"},
        {&statements->commit, "COMMIT"},
        {&statements->rollback, "ROLLBACK"},
        {&statements->addRowSession, kAddRowSession},
        {&statements->dropOldRowSessions, kDropOldRowSessions},
        {&statements->readRowSessions, kReadRowSessions},
        {&statements->addLabel, kAddLabel},
        {&statements->dropUnusedLabels, kDropUnusedLabels},
    };
    for (const auto& [statement, sql] : sources) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
            failure = failureOf(db, "cannot prepare a statement");
            statements.reset();
            sqlite3_close(db);
            return {std::nullopt, failure};
        }
        statement->reset(raw);
    }
    return {UsageStore(db, std::move(statements)), ""};
}

UsageStore::UsageStore(sqlite3* db, std::unique_ptr<Statements> statements)
    : db_(db), statements_(std::move(statements)) {}

UsageStore::UsageStore(UsageStore&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      statements_(std::move(other.statements_)),
      readFailure_(std::move(other.readFailure_)) {}

UsageStore& UsageStore::operator=(UsageStore&& other) noexcept {
    if (this == &other) return *this;
    statements_.reset();
    sqlite3_close(db_);
    db_ = std::exchange(other.db_, nullptr);
    statements_ = std::move(other.statements_);
    readFailure_ = std::move(other.readFailure_);
    return *this;
}

UsageStore::~UsageStore() {
    statements_.reset();  // statements go before their database
    sqlite3_close(db_);
}

std::string UsageStore::write(const UsageBatch& batch, const std::string& keepFromDay, double keepFrom,
                              std::optional<double> now) {
    Statements& s = *statements_;
    if (!stepDone(s.begin.get())) return failureOf(db_, "cannot begin a write");
    auto fail = [&](const char* what) {
        std::string failure = failureOf(db_, what);
        stepDone(s.rollback.get());
        return failure;
    };
    for (const auto& [key, f] : batch.rows) {
        if (!addLabel(key.project) || !addLabel(key.model)) return fail("cannot name a row's project or model");
        sqlite3_stmt* st = s.addRow.get();
        bindText(st, 1, key.day);
        bindText(st, 2, key.project);
        bindText(st, 3, key.model);
        sqlite3_bind_double(st, 4, f.cost);
        sqlite3_bind_int64(st, 5, f.inputTokens);
        sqlite3_bind_int64(st, 6, f.outputTokens);
        sqlite3_bind_int64(st, 7, f.cacheReadTokens);
        sqlite3_bind_int64(st, 8, f.cacheCreationTokens);
        sqlite3_bind_int64(st, 9, f.sessions);
        sqlite3_bind_int64(st, 10, f.turns);
        sqlite3_bind_int64(st, 11, f.toolCalls);
        sqlite3_bind_int64(st, 12, f.failedCalls);
        sqlite3_bind_int64(st, 13, f.apiErrorStops);
        sqlite3_bind_double(st, 14, f.waitSeconds);
        if (!stepDone(st)) return fail("cannot write a day's row");
    }
    if (!writeRowSessions(batch.rowSessions)) return fail("cannot write a row's sessions");
    for (const SessionSummary& session : batch.sessions) {
        if (!addLabel(session.project) || !addLabel(session.model)) {
            return fail("cannot name a session's project or model");
        }
        sqlite3_stmt* st = s.putSession.get();
        bindText(st, 1, session.id);
        sqlite3_bind_double(st, 2, session.firstSeen);
        sqlite3_bind_double(st, 3, session.lastSeen);
        bindText(st, 4, session.project);
        bindText(st, 5, session.model);
        sqlite3_bind_double(st, 6, session.cost);
        sqlite3_bind_double(st, 7, session.statuslineCost);
        sqlite3_bind_double(st, 8, session.otlpCost);
        sqlite3_bind_int64(st, 9, session.turns);
        if (!stepDone(st)) return fail("cannot write a session");
    }
    for (const QuotaSample& sample : batch.quota) {
        sqlite3_stmt* st = s.addQuota.get();
        bindWhole(st, 1, sample.at);
        bindWhole(st, 2, sample.fiveHour, kTenths);
        bindWhole(st, 3, sample.fiveHourResetsAt);
        bindWhole(st, 4, sample.sevenDay, kTenths);
        bindWhole(st, 5, sample.sevenDayResetsAt);
        if (!stepDone(st)) return fail("cannot write a quota sample");
    }
    if (!dropOld(keepFromDay, keepFrom)) return fail("cannot drop old rows");
    if (now) {
        const double thinTo = onTheHour(*now - kQuotaFineFor);
        sqlite3_bind_double(s.thinQuota.get(), 1, thinTo - kThinSpan);
        sqlite3_bind_double(s.thinQuota.get(), 2, thinTo);
        if (!stepDone(s.thinQuota.get())) return fail("cannot thin the quota samples");
    }
    if (!stepDone(s.commit.get())) return fail("cannot commit");
    return "";
}

std::vector<UsageRow> UsageStore::rows(const std::string& fromDay, const std::string& toDay) {
    sqlite3_stmt* st = statements_->readRows.get();
    bindText(st, 1, fromDay);
    bindText(st, 2, toDay);
    std::vector<UsageRow> read;
    std::unordered_map<std::int64_t, std::size_t> readAt;  // a row's id → its place in `read`
    int step;
    while ((step = sqlite3_step(st)) == SQLITE_ROW) {
        readAt.emplace(sqlite3_column_int64(st, 14), read.size());
        UsageRow row{.key = {columnText(st, 0), columnText(st, 1), columnText(st, 2)}};
        UsageFigures& f = row.figures;
        f.cost = sqlite3_column_double(st, 3);
        f.inputTokens = sqlite3_column_int64(st, 4);
        f.outputTokens = sqlite3_column_int64(st, 5);
        f.cacheReadTokens = sqlite3_column_int64(st, 6);
        f.cacheCreationTokens = sqlite3_column_int64(st, 7);
        f.sessions = sqlite3_column_int64(st, 8);
        f.turns = sqlite3_column_int64(st, 9);
        f.toolCalls = sqlite3_column_int64(st, 10);
        f.failedCalls = sqlite3_column_int64(st, 11);
        f.apiErrorStops = sqlite3_column_int64(st, 12);
        f.waitSeconds = sqlite3_column_double(st, 13);
        read.push_back(std::move(row));
    }
    readFailure_ = step == SQLITE_DONE ? "" : failureOf(db_, "cannot read the rows");
    stepDone(st);
    if (readFailure_.empty()) nameRowSessions(read, readAt, fromDay, toDay);
    return read;
}

std::vector<QuotaSample> UsageStore::quota(double from, double to) {
    sqlite3_stmt* st = statements_->readQuota.get();
    sqlite3_bind_double(st, 1, from);
    sqlite3_bind_double(st, 2, to);
    std::vector<QuotaSample> read;
    int step;
    while ((step = sqlite3_step(st)) == SQLITE_ROW) {
        read.push_back({.at = sqlite3_column_double(st, 0),
                        .fiveHour = columnOptional(st, 1, kTenths),
                        .fiveHourResetsAt = columnOptional(st, 2),
                        .sevenDay = columnOptional(st, 3, kTenths),
                        .sevenDayResetsAt = columnOptional(st, 4)});
    }
    readFailure_ = step == SQLITE_DONE ? "" : failureOf(db_, "cannot read the quota");
    stepDone(st);
    return read;
}

std::vector<SessionSummary> UsageStore::sessionsSeenSince(double since) {
    sqlite3_stmt* st = statements_->readSessions.get();
    sqlite3_bind_double(st, 1, since);
    std::vector<SessionSummary> read;
    int step;
    while ((step = sqlite3_step(st)) == SQLITE_ROW) {
        read.push_back({.id = columnText(st, 0),
                        .firstSeen = sqlite3_column_double(st, 1),
                        .lastSeen = sqlite3_column_double(st, 2),
                        .project = columnText(st, 3),
                        .model = columnText(st, 4),
                        .cost = sqlite3_column_double(st, 5),
                        .statuslineCost = sqlite3_column_double(st, 6),
                        .otlpCost = sqlite3_column_double(st, 7),
                        .turns = sqlite3_column_int64(st, 8)});
    }
    readFailure_ = step == SQLITE_DONE ? "" : failureOf(db_, "cannot read the sessions");
    stepDone(st);
    return read;
}

bool UsageStore::writeRowSessions(const std::set<RowSession>& rowSessions) {
    sqlite3_stmt* st = statements_->addRowSession.get();
    for (const RowSession& worked : rowSessions) {
        bindText(st, 1, worked.key.day);
        bindText(st, 2, worked.key.project);
        bindText(st, 3, worked.key.model);
        bindText(st, 4, worked.sessionID);
        if (!stepDone(st)) return false;
    }
    return true;
}

bool UsageStore::addLabel(const std::string& text) {
    bindText(statements_->addLabel.get(), 1, text);
    return stepDone(statements_->addLabel.get());
}

bool UsageStore::dropOld(const std::string& keepFromDay, double keepFrom) {
    Statements& s = *statements_;
    // A row's sessions go first, while the row still says its day.
    bindText(s.dropOldRowSessions.get(), 1, keepFromDay);
    bindText(s.dropOldRows.get(), 1, keepFromDay);
    sqlite3_bind_double(s.dropOldSessions.get(), 1, keepFrom);
    sqlite3_bind_double(s.dropOldQuota.get(), 1, keepFrom);
    if (!stepDone(s.dropOldRowSessions.get()) || !stepDone(s.dropOldRows.get())) return false;
    bool dropped = sqlite3_changes(db_) > 0;
    if (!stepDone(s.dropOldSessions.get())) return false;
    dropped = dropped || sqlite3_changes(db_) > 0;
    if (!stepDone(s.dropOldQuota.get())) return false;
    // About once a day, when a day ages out; never on the writes in between.
    return !dropped || stepDone(s.dropUnusedLabels.get());
}

void UsageStore::nameRowSessions(std::vector<UsageRow>& rows, const std::unordered_map<std::int64_t, std::size_t>& readAt,
                                 const std::string& fromDay, const std::string& toDay) {
    sqlite3_stmt* st = statements_->readRowSessions.get();
    bindText(st, 1, fromDay);
    bindText(st, 2, toDay);
    int step;
    while ((step = sqlite3_step(st)) == SQLITE_ROW) {
        // A row written between the two reads is not among those read.
        const auto at = readAt.find(sqlite3_column_int64(st, 0));
        if (at != readAt.end()) rows[at->second].sessionIDs.push_back(columnText(st, 1));
    }
    if (step != SQLITE_DONE) readFailure_ = failureOf(db_, "cannot read the rows' sessions");
    stepDone(st);
}

int UsageStore::schemaVersion() { return userVersion(db_); }

}  // namespace corvane
