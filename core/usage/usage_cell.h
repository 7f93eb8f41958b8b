// What the usage history keeps: a local day's figures for one project and
// model, a session's summary, a sample of the quota windows, and the batch of
// them that is due to be written.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace corvane {

// One row of the history: a day in the user's time zone ("2026-01-05"), the
// project (the folder the agent reports) and the model ("" when unknown).
struct UsageKey {
    std::string day;
    std::string project;
    std::string model;

    auto operator<=>(const UsageKey&) const = default;
};

// Figures that add up: a batch holds increments, a read holds sums.
struct UsageFigures {
    double cost = 0;  // US dollars
    std::int64_t inputTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t cacheReadTokens = 0;
    std::int64_t cacheCreationTokens = 0;
    // Sessions that worked in the row: one that spans two days or two models
    // counts in each.
    std::int64_t sessions = 0;
    std::int64_t turns = 0;
    std::int64_t toolCalls = 0;
    std::int64_t failedCalls = 0;
    std::int64_t apiErrorStops = 0;  // turns that ended on an API error
    double waitSeconds = 0;          // waiting on the user's answer

    void add(const UsageFigures& more);
    std::int64_t tokens() const { return inputTokens + outputTokens + cacheReadTokens + cacheCreationTokens; }
    bool operator==(const UsageFigures&) const = default;
};

struct UsageRow {
    UsageKey key;
    UsageFigures figures;
    // The sessions the history names as working in the row, so that a line
    // summing rows counts each once. Rows kept before the history named them
    // name fewer than `figures.sessions`, or none.
    std::vector<std::string> sessionIDs;

    bool operator==(const UsageRow&) const = default;
};

// A session as the history remembers it; the costs let a restart go on
// without counting a session's cost again.
struct SessionSummary {
    std::string id;
    double firstSeen = 0;  // seconds since 1970
    double lastSeen = 0;
    std::string project;
    std::string model;        // the latest
    double cost = 0;          // counted into the rows so far
    double statuslineCost = 0;  // the status line's highest total
    double otlpCost = 0;        // the exporter's sum
    std::int64_t turns = 0;

    bool operator==(const SessionSummary&) const = default;
};

// The two quota windows at one moment, in percent used.
struct QuotaSample {
    double at = 0;
    std::optional<double> fiveHour;
    std::optional<double> fiveHourResetsAt;
    std::optional<double> sevenDay;
    std::optional<double> sevenDayResetsAt;

    bool operator==(const QuotaSample&) const = default;
};

// A session that worked in a row.
struct RowSession {
    UsageKey key;
    std::string sessionID;

    auto operator<=>(const RowSession&) const = default;
};

// What changed since the last write: increments per row, the sessions newly
// counted in a row, the sessions whose summary changed (their latest form),
// the quota samples taken.
struct UsageBatch {
    std::map<UsageKey, UsageFigures> rows;
    std::set<RowSession> rowSessions;
    std::vector<SessionSummary> sessions;
    std::vector<QuotaSample> quota;

    bool empty() const { return rows.empty() && rowSessions.empty() && sessions.empty() && quota.empty(); }
};

}  // namespace corvane
