#include "core/assessment/scenario.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "core/assessment/snapshot_builder.h"
#include "tests/core/assessment/assessment_fixtures.h"

namespace corvane {
namespace {

using testing::kNow;

// One tabled demo session as the first snapshot shows it.
struct ExpectedSession {
    const char* id;
    const char* label;
    SessionState state;
    std::optional<std::string> note;
    double sinceAgo;  // seconds
    double updatedAgo;
    std::optional<std::string> blockDetail;
    std::optional<Tools> tools;
    std::optional<Health> health;
};

struct World {
    Scenario scenario;
    OverallStatus status;
    std::vector<std::string> mustHaveCandidates;  // "id:reason"
    std::vector<ExpectedSession> sessions;          // in visible order
};

Tools counts(std::int64_t calls, std::int64_t errors) { return Tools{.calls = calls, .errors = errors}; }

std::string isoAgo(double seconds) { return isoTimeText(kNow - seconds); }

class ScenarioTest : public testing::UtcZoneTest {};

TEST_F(ScenarioTest, EachWorldShowsItsStatusOnTheFirstSnapshot) {
    const auto working = SessionState::working;
    const auto blocked = SessionState::blocked;
    const auto idle = SessionState::idle;
    const World worlds[] = {
        {Scenario::healthy,
         OverallStatus::healthy,
         {},
         {{"s3", "docs-site s3", idle, "finished responding", 720, 720, std::nullopt, std::nullopt, std::nullopt},
          {"s1", "payments-api s1", working, "prompt submitted", 60, 60, std::nullopt, std::nullopt, std::nullopt},
          {"s2", "web-checkout s2", working, std::nullopt, 60, 60, std::nullopt, counts(42, 0), std::nullopt}}},
        {Scenario::watch,
         OverallStatus::watch,
         {"s2:blocked"},
         {{"s2", "infra-terraform s2", blocked, "needs your input", 240, 240, "Bash: terraform plan", std::nullopt,
           std::nullopt},
          {"s3", "mobile-ci s3", working, std::nullopt, 120, 120, std::nullopt, counts(30, 0), std::nullopt},
          {"s1", "payments-api s1", working, "prompt submitted", 540, 540, std::nullopt, std::nullopt,
           std::nullopt}}},
        {Scenario::alert,
         OverallStatus::alert,
         {"s1:blocked", "s2:failing"},
         {{"s1", "payments-api s1", blocked, "needs your input", 840, 840, "Write: src/auth/session.ts",
           std::nullopt, std::nullopt},
          {"s3", "docs-site s3", working, "prompt submitted", 60, 60, std::nullopt, std::nullopt, std::nullopt},
          {"s2", "web-checkout s2", working, std::nullopt, 1200, 60, std::nullopt, counts(18, 8), Health::bad}}},
        {Scenario::staleFeed,
         OverallStatus::alert,
         {"feed:feedStale"},
         {{"s1", "payments-api s1", working, "prompt submitted", 540, 540, std::nullopt, std::nullopt, std::nullopt},
          {"s2", "web-checkout s2", working, std::nullopt, 480, 480, std::nullopt, counts(12, 0), std::nullopt}}},
        {Scenario::quotaPressure,
         OverallStatus::alert,
         {"quota:quota"},
         {{"s1", "payments-api s1", working, "prompt submitted", 120, 120, std::nullopt, std::nullopt, std::nullopt},
          {"s2", "web-checkout s2", working, std::nullopt, 60, 60, std::nullopt, counts(55, 0), std::nullopt}}},
    };
    for (const auto& world : worlds) {
        SCOPED_TRACE(toText(world.scenario));
        SnapshotBuilder builder(Board(), HubConfig(), "3.2.0");
        builder.load(world.scenario, kNow);
        EXPECT_EQ(builder.rollup().current(), world.status);
        Snapshot s = builder.build(kNow);
        ASSERT_TRUE(s.verdict);
        EXPECT_EQ(s.verdict->overallStatus, world.status);
        EXPECT_EQ(s.verdict->generatedAt, kNow);

        std::vector<std::string> found;
        for (const auto& c : builder.lastContext()->candidates) found.push_back(c.id + ":" + std::string(toText(c.reason)));
        for (const auto& wanted : world.mustHaveCandidates) {
            EXPECT_NE(std::find(found.begin(), found.end(), wanted), found.end()) << wanted;
        }

        ASSERT_EQ(s.sessions.size(), world.sessions.size());
        for (std::size_t i = 0; i < s.sessions.size(); ++i) {
            const Session& got = s.sessions[i];
            const ExpectedSession& want = world.sessions[i];
            SCOPED_TRACE(want.id);
            EXPECT_EQ(got.id, want.id);
            EXPECT_EQ(got.label, want.label);
            EXPECT_EQ(got.state, want.state);
            EXPECT_EQ(got.note, want.note);
            EXPECT_EQ(got.since, isoAgo(want.sinceAgo));
            EXPECT_EQ(got.updated, isoAgo(want.updatedAgo));
            EXPECT_EQ(got.blockDetail, want.blockDetail);
            EXPECT_EQ(got.tools, want.tools);
            EXPECT_EQ(got.health, want.health);
            EXPECT_FALSE(got.tokens);
        }
    }
}

TEST_F(ScenarioTest, WorldsCarryTheirQuotaAndFeedTime) {
    SnapshotBuilder builder(Board(), HubConfig(), "3.2.0");
    builder.load(Scenario::quotaPressure, kNow);
    const Quota& quota = *builder.quota();
    EXPECT_EQ(quota.fiveHour, (QuotaWindow{.pct = 86, .resetsAt = kNow + 42 * 60}));
    EXPECT_EQ(quota.sevenDay, (QuotaWindow{.pct = 61, .resetsAt = kNow + 276480}));
    EXPECT_EQ(quota.at, kNow);
    ASSERT_EQ(quota.hist.size(), 25u);
    EXPECT_EQ(quota.hist.front(), (QuotaRow{kNow - 7200, 30, 49}));
    EXPECT_EQ(quota.hist[12], (QuotaRow{kNow - 3600, 58, 55}));  // halfway: 86 x 0.675, 61 x 0.9
    EXPECT_EQ(quota.hist.back(), (QuotaRow{kNow, 86, 61}));
    EXPECT_EQ(builder.lastEventAt(), kNow - 45);

    builder.load(Scenario::staleFeed, kNow);
    EXPECT_EQ(builder.lastEventAt(), kNow - 480);
    EXPECT_EQ(builder.quota()->fiveHour->pct, 33);
}

TEST_F(ScenarioTest, LoadingReplacesTheWorldAndForgetsAlertsAndVerdict) {
    SnapshotBuilder builder(Board(), HubConfig(), "3.2.0");
    builder.board().setForTesting(testing::sessionAged("live", "live", SessionState::working, 10, 10));
    builder.load(Scenario::alert, kNow);
    EXPECT_FALSE(builder.board().sessions().contains("live"));
    Snapshot alert = builder.build(kNow);
    EXPECT_FALSE(alert.alerts.empty());
    ASSERT_TRUE(builder.lastVerdict());

    builder.load(Scenario::healthy, kNow + 5);
    EXPECT_FALSE(builder.lastVerdict());
    EXPECT_TRUE(builder.alertEngine().alerts().empty());
    EXPECT_EQ(builder.board().failStreak("s2"), 0);  // the alert world's streak of 8 is gone
    Snapshot healthy = builder.build(kNow + 5);
    EXPECT_EQ(healthy.verdict->overallStatus, OverallStatus::healthy);
    EXPECT_TRUE(healthy.alerts.empty());
    EXPECT_EQ(healthy.sessions.size(), 3u);
}

TEST(Scenario, FromTextMatchesExactly) {
    EXPECT_EQ(scenarioFromText("watch"), Scenario::watch);
    EXPECT_EQ(scenarioFromText("staleFeed"), Scenario::staleFeed);
    EXPECT_EQ(scenarioFromText("Watch"), std::nullopt);
    EXPECT_EQ(scenarioFromText("stale_feed"), std::nullopt);
    EXPECT_EQ(scenarioFromText(""), std::nullopt);
    std::vector<std::string_view> texts;
    for (auto s : kAllScenarios) texts.push_back(toText(s));
    EXPECT_EQ(texts, (std::vector<std::string_view>{"healthy", "watch", "alert", "staleFeed", "quotaPressure"}));
}

TEST(BoardDemo, ReplacesSessionsAndStreaksOnly) {
    HubConfig tuned;
    tuned.hideAfter = 5400;
    Board board(tuned);
    board.setForTesting(Session("live", "live", SessionState::idle));
    ScenarioWorld world = buildWorld(Scenario::alert, kNow);
    board.replaceForDemo(world.board);
    EXPECT_EQ(board.sessions().size(), 3u);
    EXPECT_EQ(board.failStreak("s2"), 8);
    EXPECT_EQ(board.config().hideAfter, 5400);  // the board keeps its own thresholds
    EXPECT_EQ(world.board.sessions().size(), 3u);  // the world is copied, not taken

    const Board& same = board;
    board.replaceForDemo(same);  // replacing a board with itself keeps it
    EXPECT_EQ(board.sessions().size(), 3u);

    board.removeAllForDemo();
    EXPECT_TRUE(board.sessions().empty());
    EXPECT_EQ(board.failStreak("s2"), std::nullopt);
}

}  // namespace
}  // namespace corvane
