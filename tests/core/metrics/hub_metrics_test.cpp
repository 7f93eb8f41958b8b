#include "core/metrics/hub_metrics.h"

#include <cmath>

#include <gtest/gtest.h>

#include "tests/core/assessment/assessment_fixtures.h"

namespace corvane {
namespace {

using testing::kNow;
using testing::sessionAged;

const MetricFamily* findFamily(const std::vector<MetricFamily>& families, const std::string& name) {
    for (const auto& family : families) {
        if (family.name == name) return &family;
    }
    return nullptr;
}

// The value of the sample of `name` with exactly `labels`; NaN when none.
double valueOf(const std::vector<MetricFamily>& families, const std::string& name, const MetricLabels& labels = {}) {
    const MetricFamily* family = findFamily(families, name);
    if (!family) return std::nan("");
    for (const auto& sample : family->samples) {
        if (sample.labels == labels) return sample.value;
    }
    return std::nan("");
}

class HubMetrics : public ::testing::Test {
protected:
    HubMetrics() : builder_(Board(), HubConfig(), "3.2.0") {}

    std::vector<MetricFamily> families(const HubCounts& counts = {}) {
        return hubMetricFamilies(builder_, counts, "3.2.0");
    }

    SnapshotBuilder builder_;
};

TEST_F(HubMetrics, CountsSessionsByStateAndAlertsOnlyForSessionsInSight) {
    Board& board = builder_.board();
    board.setForTesting(sessionAged("a", "api a", SessionState::blocked, 700, 700));
    board.setForTesting(sessionAged("b", "web b", SessionState::blocked, 200, 200));
    board.setForTesting(sessionAged("c", "cli c", SessionState::working, 10, 10));
    builder_.build(kNow);  // raises the alerts of the two blocked sessions
    auto before = families();
    EXPECT_EQ(valueOf(before, "corvane_hub_sessions", {{"state", "blocked"}}), 2);
    EXPECT_EQ(valueOf(before, "corvane_hub_sessions", {{"state", "working"}}), 1);
    EXPECT_EQ(valueOf(before, "corvane_hub_sessions", {{"state", "gone"}}), 0);
    EXPECT_EQ(valueOf(before, "corvane_hub_active_alerts", {{"rule", "blocked-long"}}), 2);
    EXPECT_EQ(valueOf(before, "corvane_hub_active_alerts", {{"rule", "blocked-critical"}}), 1);
    EXPECT_EQ(valueOf(before, "corvane_hub_active_alerts", {{"rule", "error-burst"}}), 0);

    // Out of sight, its episodes stay open in the engine but no longer count.
    Session gone = board.sessions().at("a");
    gone.state = SessionState::gone;
    board.setForTesting(gone);
    auto after = families();
    EXPECT_EQ(valueOf(after, "corvane_hub_sessions", {{"state", "gone"}}), 1);
    EXPECT_EQ(valueOf(after, "corvane_hub_active_alerts", {{"rule", "blocked-long"}}), 1);
    EXPECT_EQ(valueOf(after, "corvane_hub_active_alerts", {{"rule", "blocked-critical"}}), 0);
}

TEST_F(HubMetrics, TheFleetStatusIsOneHot) {
    auto shown = families();
    EXPECT_EQ(valueOf(shown, "corvane_hub_fleet_status", {{"status", "healthy"}}), 1);
    EXPECT_EQ(valueOf(shown, "corvane_hub_fleet_status", {{"status", "watch"}}), 0);
    EXPECT_EQ(valueOf(shown, "corvane_hub_fleet_status", {{"status", "alert"}}), 0);
}

TEST_F(HubMetrics, PerSessionFiguresCarryTheSessionsIdAndLabel) {
    Session s("s1", "api s1", SessionState::working);
    s.tokens = Tokens{.sessionIn = 1200, .sessionOut = 300, .cacheRead = 50, .burnPerMin = 90, .costUSD = 0.75};
    builder_.board().setForTesting(s);
    builder_.board().setForTesting(Session("s2", "web s2", SessionState::idle));  // no telemetry: no samples

    auto all = families();
    const MetricLabels s1 = {{"session_id", "s1"}, {"label", "api s1"}};
    auto typed = [&](const char* type) {
        MetricLabels labels = s1;
        labels.emplace_back("type", type);
        return labels;
    };
    EXPECT_EQ(valueOf(all, "corvane_hub_session_cost_usd_total", s1), 0.75);
    EXPECT_EQ(valueOf(all, "corvane_hub_session_tokens_total", typed("input")), 1200);
    EXPECT_EQ(valueOf(all, "corvane_hub_session_tokens_total", typed("output")), 300);
    EXPECT_EQ(valueOf(all, "corvane_hub_session_tokens_total", typed("cacheRead")), 50);
    EXPECT_EQ(valueOf(all, "corvane_hub_session_burn_rate_tokens_per_second", s1), 1.5);
    EXPECT_EQ(findFamily(all, "corvane_hub_session_cost_usd_total")->samples.size(), 1u);
}

TEST_F(HubMetrics, TheQuotaShowsTheWindowsItHas) {
    EXPECT_TRUE(findFamily(families(), "corvane_hub_quota_used_ratio")->samples.empty());
    builder_.setQuota(Quota{.fiveHour = QuotaWindow{.pct = 42, .resetsAt = 1900000000}, .at = kNow});
    auto all = families();
    EXPECT_EQ(valueOf(all, "corvane_hub_quota_used_ratio", {{"window", "five_hour"}}), 0.42);
    EXPECT_EQ(valueOf(all, "corvane_hub_quota_resets_timestamp_seconds", {{"window", "five_hour"}}), 1900000000);
    EXPECT_EQ(findFamily(all, "corvane_hub_quota_used_ratio")->samples.size(), 1u);
}

TEST_F(HubMetrics, TheHubsOwnCountsKeepTheirLabels) {
    HubCounts counts{.eventsByRoute = {{"/webhooks/claude", 12}, {"/statusline", 3}},
                     .refusalsByStatus = {{403, 2}, {413, 1}},
                     .screens = 2,
                     .framesSent = 40,
                     .framesDropped = 1,
                     .journalBytes = 5120,
                     .journalWriteFailures = 1,
                     .phrasingAccepted = 4,
                     .phrasingFailed = 2,
                     .screenKeyFailures = 7};
    auto all = families(counts);
    EXPECT_EQ(valueOf(all, "corvane_hub_events_received_total", {{"route", "/webhooks/claude"}}), 12);
    EXPECT_EQ(valueOf(all, "corvane_hub_events_received_total", {{"route", "/statusline"}}), 3);
    EXPECT_EQ(valueOf(all, "corvane_hub_refusals_total", {{"status", "403"}}), 2);
    EXPECT_EQ(valueOf(all, "corvane_hub_refusals_total", {{"status", "413"}}), 1);
    EXPECT_EQ(valueOf(all, "corvane_hub_screens_connected"), 2);
    EXPECT_EQ(valueOf(all, "corvane_hub_frames_sent_total"), 40);
    EXPECT_EQ(valueOf(all, "corvane_hub_frames_dropped_total"), 1);
    EXPECT_EQ(valueOf(all, "corvane_hub_journal_bytes"), 5120);
    EXPECT_EQ(valueOf(all, "corvane_hub_journal_write_failures_total"), 1);
    EXPECT_EQ(valueOf(all, "corvane_hub_phrasing_calls_total", {{"outcome", "accepted"}}), 4);
    EXPECT_EQ(valueOf(all, "corvane_hub_phrasing_calls_total", {{"outcome", "failed"}}), 2);
    EXPECT_EQ(valueOf(all, "corvane_hub_screen_key_failures_total"), 7);
    EXPECT_EQ(valueOf(all, "corvane_hub_build_info", {{"version", "3.2.0"}}), 1);
}

}  // namespace
}  // namespace corvane
