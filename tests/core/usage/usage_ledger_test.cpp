// The usage ledger's roll-up from scripted events: one table of cases, each a
// script and the rows it must give.
#include "core/usage/usage_ledger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace corvane {
namespace {

// The user's zone for these cases: five hours behind UTC, so local midnight is 05:00Z.
constexpr double kOffset = -5 * 3600;

std::string dayAt(double t) {
    const std::time_t shifted = static_cast<std::time_t>(t + kOffset);
    std::tm tm{};
    gmtime_r(&shifted, &tm);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return text;
}

// 2026-03-10 local, at the given hour (may run past 24 into the next day).
double localHour(double hour) { return 1773118800.0 + hour * 3600; }  // 2026-03-10T05:00:00Z

HookEvent hook(const std::string& name, const std::string& session = "s1") {
    return HookEvent{.sessionID = session, .hookEventName = name, .cwd = "/home/dev/shop-api"};
}

StatuslinePayload statusline(double total, const std::string& model, const std::string& session = "s1") {
    StatuslinePayload p;
    p.sessionID = session;
    p.cost = StatuslinePayload::Cost{.totalCostUSD = total};
    p.model = StatuslinePayload::Model{.id = model};
    p.projectDir = "/home/dev/shop-api";
    return p;
}

OTLPPoint otlpCost(double value, bool delta = true, const std::string& model = "opus") {
    return {.sessionID = "s1", .metric = std::string(kCostMetric), .value = value, .delta = delta, .model = model};
}

OTLPPoint otlpTokens(const std::string& type, double value) {
    return {.sessionID = "s1", .metric = std::string(kTokenMetric), .tokenType = type, .value = value, .delta = true,
            .model = "opus"};
}

using Step = std::function<void(UsageLedger&)>;

Step atHour(double hour, HookEvent event) {
    return [=](UsageLedger& l) { l.noteHook(event, localHour(hour)); };
}
Step atHour(double hour, StatuslinePayload payload) {
    return [=](UsageLedger& l) { l.noteStatusline(payload, localHour(hour)); };
}
Step atHour(double hour, OTLPPoint point) {
    return [=](UsageLedger& l) { l.noteOTLP(point, localHour(hour)); };
}

const std::string kProject = "/home/dev/shop-api";

struct Case {
    const char* name;
    std::vector<SessionSummary> restored;
    std::vector<Step> script;
    std::map<UsageKey, UsageFigures> rows;
};

std::vector<Case> cases() {
    HookEvent start = hook("SessionStart");
    start.model = "opus";
    HookEvent interrupted = hook("PostToolUseFailure");
    interrupted.isInterrupt = true;
    HookEvent subagentPrompt = hook("UserPromptSubmit");
    subagentPrompt.agentID = "a1";
    HookEvent permissionNote = hook("Notification");
    permissionNote.notificationType = "permission_prompt";
    return {
        {"turns, calls, failures and API-error stops of one day",
         {},
         {atHour(10, start), atHour(10.1, hook("UserPromptSubmit")), atHour(10.2, hook("PreToolUse")),
          atHour(10.3, hook("PreToolUse")), atHour(10.4, hook("PostToolUseFailure")), atHour(10.5, interrupted),
          atHour(10.6, subagentPrompt), atHour(10.7, hook("StopFailure"))},
         {{{"2026-03-10", kProject, "opus"},
           {.sessions = 1, .turns = 1, .toolCalls = 2, .failedCalls = 1, .apiErrorStops = 1}}}},
        {"the day turns at the user's midnight, not UTC's",
         {},
         {atHour(23.5, hook("UserPromptSubmit")), atHour(24.5, hook("UserPromptSubmit"))},
         {{{"2026-03-10", kProject, ""}, {.sessions = 1, .turns = 1}},
          {{"2026-03-11", kProject, ""}, {.sessions = 1, .turns = 1}}}},
        {"a wait on the user that crosses midnight is split between the days",
         {},
         {atHour(23 + 50.0 / 60, hook("PermissionRequest")), atHour(23 + 55.0 / 60, permissionNote),
          atHour(24 + 20.0 / 60, hook("PostToolUse"))},
         {{{"2026-03-10", kProject, ""}, {.sessions = 1, .waitSeconds = 600}},
          {{"2026-03-11", kProject, ""}, {.sessions = 1, .waitSeconds = 1200}}}},
        {"a session's cost crossing midnight goes to the day each rise arrived",
         {},
         {atHour(22, statusline(1.25, "opus")), atHour(25, statusline(2.0, "opus"))},
         {{{"2026-03-10", kProject, "opus"}, {.cost = 1.25, .sessions = 1}},
          {{"2026-03-11", kProject, "opus"}, {.cost = 0.75, .sessions = 1}}}},
        {"a model switch: each model has the cost it added, and the session in each",
         {},
         {atHour(9, statusline(1.0, "opus")), atHour(9.5, statusline(1.5, "sonnet"))},
         {{{"2026-03-10", kProject, "opus"}, {.cost = 1.0, .sessions = 1}},
          {{"2026-03-10", kProject, "sonnet"}, {.cost = 0.5, .sessions = 1}}}},
        {"OTLP deltas and status line totals of one session count once: the larger",
         {},
         {atHour(9, statusline(0.1, "opus")), atHour(9.1, otlpCost(0.4)), atHour(9.2, otlpCost(0.3)),
          atHour(9.3, statusline(0.6, "opus")), atHour(9.4, statusline(1.0, "opus")), atHour(9.5, otlpCost(0.2)),
          atHour(9.6, otlpTokens("input", 100)), atHour(9.7, otlpTokens("output", 50)),
          atHour(9.8, otlpTokens("cacheRead", 1000)), atHour(9.9, otlpTokens("cacheCreation", 10))},
         {{{"2026-03-10", kProject, "opus"},
           {.cost = 1.0, .inputTokens = 100, .outputTokens = 50, .cacheReadTokens = 1000, .cacheCreationTokens = 10,
            .sessions = 1}}}},
        {"a cumulative cost series counts its rises",
         {},
         {atHour(9, otlpCost(0.5, false)), atHour(9.1, otlpCost(0.8, false)), atHour(9.2, otlpCost(0.8, false))},
         {{{"2026-03-10", "", "opus"}, {.cost = 0.8, .sessions = 1}}}},
        {"after a restart a restored session counts only what it adds",
         {{.id = "s1", .firstSeen = localHour(8), .lastSeen = localHour(9), .project = kProject, .model = "opus",
           .cost = 2.0, .statuslineCost = 2.0, .otlpCost = 1.5, .turns = 3}},
         {atHour(10, statusline(2.0, "opus")), atHour(10.1, otlpCost(0.3)), atHour(10.2, statusline(2.5, "opus")),
          atHour(10.3, otlpCost(1.5, false))},
         {{{"2026-03-10", kProject, "opus"}, {.cost = 0.5}}}},
    };
}

TEST(UsageLedger, RollsUpScriptedEvents) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        UsageLedger ledger(dayAt);
        ledger.restore(c.restored);
        for (const Step& step : c.script) step(ledger);
        UsageBatch batch = ledger.takeBatch(localHour(30));
        ASSERT_EQ(batch.rows.size(), c.rows.size());
        for (const auto& [key, expected] : c.rows) {
            SCOPED_TRACE(key.day + " " + key.model);
            ASSERT_TRUE(batch.rows.contains(key));
            const UsageFigures& got = batch.rows.at(key);
            EXPECT_NEAR(got.cost, expected.cost, 1e-9);
            EXPECT_NEAR(got.waitSeconds, expected.waitSeconds, 1.0);
            UsageFigures counts = got;
            counts.cost = expected.cost;
            counts.waitSeconds = expected.waitSeconds;
            EXPECT_EQ(counts, expected);
            // Each session a row counts is named for it, so that a sum of rows can count it once.
            const auto named = std::count_if(batch.rowSessions.begin(), batch.rowSessions.end(),
                                             [&](const RowSession& worked) { return worked.key == key; });
            EXPECT_EQ(named, expected.sessions);
        }
    }
}

TEST(UsageLedger, BatchesAreTakenOnceAndSummariesFollow) {
    UsageLedger ledger(dayAt);
    ledger.noteHook(hook("UserPromptSubmit"), localHour(9));
    ledger.noteStatusline(statusline(3.0, "opus"), localHour(9.5));
    ASSERT_TRUE(ledger.pending());
    UsageBatch first = ledger.takeBatch(localHour(10));
    ASSERT_EQ(first.sessions.size(), 1u);
    EXPECT_EQ(first.sessions[0].project, kProject);
    EXPECT_EQ(first.sessions[0].model, "opus");
    EXPECT_EQ(first.sessions[0].turns, 1);
    EXPECT_DOUBLE_EQ(first.sessions[0].cost, 3.0);
    EXPECT_DOUBLE_EQ(first.sessions[0].firstSeen, localHour(9));
    EXPECT_FALSE(ledger.pending());
    EXPECT_TRUE(ledger.takeBatch(localHour(10)).empty());

    // The same total again adds nothing to any row, and a session on the same day is not counted again.
    ledger.noteStatusline(statusline(3.0, "opus"), localHour(11));
    UsageBatch second = ledger.takeBatch(localHour(11));
    for (const auto& [key, figures] : second.rows) EXPECT_EQ(figures, UsageFigures()) << key.day;
}

TEST(UsageLedger, QuotaIsSampledEveryFewMinutesAndAtEachReset) {
    UsageLedger ledger(dayAt);
    auto quota = [](double pct, double resets) {
        return Quota{.fiveHour = QuotaWindow{.pct = pct, .resetsAt = resets}};
    };
    ledger.noteQuota(quota(10, 5000), 1000);
    ledger.noteQuota(quota(12, 5000), 1100);  // too soon
    ledger.noteQuota(quota(14, 5000), 1300);  // five minutes on
    ledger.noteQuota(quota(1, 23000), 1350);  // a reset: at once
    ledger.noteQuota(quota(1, 23000), 2000);  // nothing new
    const UsageBatch batch = ledger.takeBatch(2000);
    ASSERT_EQ(batch.quota.size(), 3u);
    EXPECT_EQ(batch.quota[1].fiveHour, 14);
    EXPECT_EQ(batch.quota[2].fiveHourResetsAt, 23000);
}

}  // namespace
}  // namespace corvane
