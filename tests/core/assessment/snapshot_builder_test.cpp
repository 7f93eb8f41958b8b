#include "core/assessment/snapshot_builder.h"

#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "tests/core/assessment/assessment_fixtures.h"

namespace corvane {
namespace {

using testing::hook;
using testing::kNow;  // 2026-01-05T14:05:00Z
using testing::sessionAged;

// Every build may word an all-clear line by the local hour: pin the zone.
class SnapshotBuilderTest : public testing::UtcZoneTest {
protected:
    SnapshotBuilder builder{Board(), HubConfig(), "3.2.0"};
};

// A plan quota at 60% of its five-hour window: a steady watch-level candidate.
Quota watchQuota() { return Quota{.fiveHour = QuotaWindow{.pct = 60}, .at = kNow}; }

TEST_F(SnapshotBuilderTest, EmptyBoardFirstBuild) {
    Snapshot s = builder.build(kNow);
    EXPECT_EQ(s.type, "snapshot");
    EXPECT_EQ(s.v, "3.2.0");
    EXPECT_TRUE(s.sessions.empty());
    EXPECT_TRUE(s.alerts.empty());
    EXPECT_EQ(s.totals, Totals{});
    EXPECT_FALSE(s.quota);
    EXPECT_FALSE(s.paused);
    ASSERT_TRUE(s.verdict);
    EXPECT_EQ(s.verdict->headline, "No sessions running.");
    EXPECT_EQ(s.display, (Snapshot::DisplayPrefs{28.0, "glance"}));
    EXPECT_EQ(builder.lastKey(), "healthy||0/0/0");
    EXPECT_EQ(builder.lastContext(), (VerdictContext{OverallStatus::healthy, {}, Totals{}}));
}

TEST_F(SnapshotBuilderTest, SmallBoardMatchesHandWrittenSnapshot) {
    Board& board = builder.board();
    HookEvent stop = hook("s1", "Stop", kNow - 2700);
    stop.cwd = "/work/payments-api";
    stop.model = "claude-opus-5";
    board.apply(stop, kNow);
    HookEvent notification = hook("s2", "Notification", kNow - 60);
    notification.cwd = "/work/infra";
    notification.pendingTool = "Bash: terraform plan";
    board.apply(notification, kNow);
    HookEvent toolUse = hook("s3", "PostToolUse", kNow - 30);
    toolUse.cwd = "/work/web";
    toolUse.tools = Tools{.calls = 12, .errors = 1};
    toolUse.tokens = HookEvent::HookTokens{.sessionIn = 1000, .sessionOut = 200, .cacheRead = 50, .ctx = 3000};
    board.apply(toolUse, kNow);
    board.applyStatuslineCost("s3", 0.4213);
    builder.setQuota(Quota{.fiveHour = QuotaWindow{.pct = 31, .resetsAt = kNow + 5400},
                           .at = kNow,
                           .hist = {{kNow - 600, 28, std::nullopt}, {kNow, 31, std::nullopt}}});
    builder.setLastEventAt(kNow - 30);

    // By the rules: blocked sessions list first; s2, blocked a minute, is the one
    // (healthy) candidate and so the headline; s1, idle 45 minutes, raises the one
    // alert; the five-hour window climbed 3 points in 10 minutes, so it is rising.
    const Json expected = Json::parse(R"({
      "type": "snapshot",
      "v": "3.2.0",
      "sessions": [
        {"id": "s2", "label": "infra s2", "state": "blocked", "note": "needs your input",
         "block_detail": "Bash: terraform plan",
         "since": "2026-01-05T14:04:00.000Z", "updated": "2026-01-05T14:04:00.000Z"},
        {"id": "s1", "label": "payments-api s1", "state": "idle", "note": "finished responding",
         "model": "claude-opus-5",
         "since": "2026-01-05T13:20:00.000Z", "updated": "2026-01-05T13:20:00.000Z"},
        {"id": "s3", "label": "web s3", "state": "working",
         "since": "2026-01-05T14:04:30.000Z", "updated": "2026-01-05T14:04:30.000Z",
         "tokens": {"sessionIn": 1000, "sessionOut": 200, "cacheRead": 50, "ctx": 3000, "partial": false,
                    "costUSD": 0.4213},
         "tools": {"calls": 12, "errors": 1}}
      ],
      "alerts": [
        {"id": "idle-long-s1-1767621900", "t": "2026-01-05T14:05:00.000Z", "sev": "info", "sid": "s1",
         "label": "payments-api s1", "rule": "idle-long", "text": "payments-api idle 45 min - close it?"}
      ],
      "totals": {"working": 1, "blocked": 1, "idle": 1, "burnPerMin": 0, "sessionOut": 200, "costUSD": 0.42},
      "quota": {
        "at": 1767621900,
        "hist": [[1767621300, 28, null], [1767621900, 31, null]],
        "five_hour": {"pct": 31, "resets_at": 1767627300, "rising": true, "full_at": 1767635700}
      },
      "verdict": {
        "overallStatus": "healthy",
        "headline": "infra is waiting on you.",
        "subhead": "2 others running clean.",
        "featured": [{"id": "s2", "caption": "waiting 60s · Bash: terraform plan", "severity": "healthy"}],
        "nominalCount": 2,
        "source": "template",
        "generatedAt": 1767621900
      },
      "display": {"segmentHold": 28, "boardView": "glance"}
    })");

    auto text = builder.build(kNow).encoded();
    ASSERT_TRUE(text);
    EXPECT_EQ(Json::parse(*text), expected);
    EXPECT_EQ(builder.lastKey(), "healthy|s2|1/1/1");
    EXPECT_FALSE(builder.quota()->fiveHour->rising);  // the stored quota is left as it was
}

TEST_F(SnapshotBuilderTest, BuildingOverAnOldSnapshotLeavesNothingOfIt) {
    auto fill = [](SnapshotBuilder& b) {
        b.board().setForTesting(sessionAged("s1", "api s1", SessionState::idle, 60, 60));
        b.board().setForTesting(sessionAged("s2", "web s2", SessionState::blocked, 1, 1));
    };
    SnapshotBuilder fresh{Board(), HubConfig(), "3.2.0"};
    fill(fresh);
    fill(builder);

    Snapshot old;
    old.type = "old";
    old.sessions.assign(3, sessionAged("s9", "old s9", SessionState::working, 5, 5));
    old.sessions[0].tokens = Tokens{.hist = std::vector<BurnPoint>{{kNow, 100}}};
    old.sessions[0].health = Health::bad;
    old.sessions[0].failStreak = 7;
    old.alerts.resize(4);
    old.quota = watchQuota();
    old.paused = true;
    builder.buildInto(kNow, old);
    EXPECT_EQ(old, fresh.build(kNow));

    Snapshot few;  // fewer sessions than the board holds
    builder.buildInto(kNow + 1, few);
    EXPECT_EQ(few, fresh.build(kNow + 1));
}

TEST_F(SnapshotBuilderTest, WatchVerdictStandsWhileTheSituationHolds) {
    builder.board().setForTesting(sessionAged("s1", "api s1", SessionState::idle, 60, 60));
    builder.setQuota(watchQuota());
    builder.build(kNow);
    EXPECT_EQ(builder.lastKey(), "healthy|quota|0/0/1");  // the key moves before the shown status does
    // Worded before the status escalates: an all-clear over it would be untrue.
    EXPECT_EQ(builder.lastContext()->candidates.size(), 1u);
    EXPECT_EQ(builder.lastVerdict()->headline, "Plan quota is climbing.");
    builder.build(kNow + 5);
    Verdict watch = *builder.build(kNow + StatusRollup::kSamplePeriod * 2).verdict;
    EXPECT_EQ(watch.overallStatus, OverallStatus::watch);
    EXPECT_EQ(watch.headline, "Plan quota is climbing.");
    EXPECT_EQ(builder.lastKey(), "watch|quota|0/0/1");

    EXPECT_EQ(builder.build(kNow + 1000).verdict, watch);  // however old it is

    builder.setLLMEnabled(true);
    EXPECT_TRUE(builder.config().useLLMVerdict);
    Verdict reworded = *builder.build(kNow + 1001).verdict;
    EXPECT_EQ(reworded.generatedAt, kNow + 1001);
    EXPECT_EQ(reworded.source, Verdict::Source::template_);
}

TEST_F(SnapshotBuilderTest, HealthyTemplateVerdictIsRewordedAfterTheInterval) {
    builder.board().setForTesting(sessionAged("s1", "api s1", SessionState::working, 10, 10));
    EXPECT_EQ(builder.build(kNow).verdict->generatedAt, kNow);
    EXPECT_EQ(builder.build(kNow + 19).verdict->generatedAt, kNow);
    EXPECT_EQ(builder.build(kNow + 20).verdict->generatedAt, kNow + 20);
}

TEST_F(SnapshotBuilderTest, PhrasedVerdictIsAdoptedOnlyForTheCurrentKey) {
    Verdict phrased{.headline = "All calm.", .source = Verdict::Source::llm, .generatedAt = kNow};
    EXPECT_FALSE(builder.adoptPhrased(phrased, "healthy||0/0/0"));  // nothing built yet

    builder.board().setForTesting(sessionAged("s1", "api s1", SessionState::working, 10, 10));
    builder.build(kNow);
    EXPECT_FALSE(builder.adoptPhrased(phrased, "healthy||0/0/0"));
    EXPECT_EQ(builder.build(kNow + 1).verdict->source, Verdict::Source::template_);

    ASSERT_TRUE(builder.adoptPhrased(phrased, builder.lastKey()));
    EXPECT_EQ(builder.build(kNow + 100).verdict, phrased);  // held past the interval while the key holds

    builder.board().setForTesting(sessionAged("s2", "web s2", SessionState::idle, 10, 10));
    Verdict next = *builder.build(kNow + 101).verdict;
    EXPECT_EQ(next.source, Verdict::Source::template_);
    EXPECT_EQ(next.generatedAt, kNow + 101);
}

TEST_F(SnapshotBuilderTest, SnapshotCarriesAlertsNewestFirstAndDisplayChoices) {
    builder.board().setForTesting(sessionAged("s1", "api s1", SessionState::blocked, 0, 0));
    builder.build(kNow + 120);
    builder.setBoardView("detail");
    builder.setSegmentHold(12);
    Snapshot s = builder.build(kNow + 600);
    ASSERT_EQ(s.alerts.size(), 2u);
    EXPECT_EQ(s.alerts[0].rule, "blocked-critical");
    EXPECT_EQ(s.alerts[1].rule, "blocked-long");
    EXPECT_EQ(s.display, (Snapshot::DisplayPrefs{12, "detail"}));
}

// The build that ages a session to gone resolves its alerts; one that forgets
// it leaves them so.
TEST_F(SnapshotBuilderTest, AlertsOfASessionThatWentQuietAreResolvedByTheBuild) {
    builder.board().setForTesting(sessionAged("s1", "api s1", SessionState::blocked, 0, 0));
    ASSERT_EQ(builder.build(kNow + 120).alerts.size(), 1u);
    const std::uint64_t raised = builder.alertEngine().revision();
    Snapshot s = builder.build(kNow + 3600);
    ASSERT_EQ(s.alerts.size(), 1u);
    EXPECT_EQ(s.alerts[0].rule, "blocked-long");
    EXPECT_EQ(s.alerts[0].resolved, isoTimeText(kNow + 3600));
    EXPECT_GT(builder.alertEngine().revision(), raised);
    s = builder.build(kNow + 3600 + 86400);
    EXPECT_TRUE(builder.board().sessions().empty());
    ASSERT_EQ(s.alerts.size(), 1u);
    EXPECT_EQ(s.alerts[0].resolved, isoTimeText(kNow + 3600));
}

TEST_F(SnapshotBuilderTest, QuotaCopyGetsRisingOnlyForPresentWindows) {
    builder.setQuota(Quota{.fiveHour = QuotaWindow{.pct = 20}, .at = kNow,
                           .hist = {{kNow - 300, 20, std::nullopt}, {kNow - 100, 20, std::nullopt}}});
    Snapshot s = builder.build(kNow);
    ASSERT_TRUE(s.quota);
    EXPECT_EQ(s.quota->fiveHour->rising, std::nullopt);  // 200 seconds of samples give no answer
    EXPECT_FALSE(s.quota->sevenDay);
    builder.setQuota(Quota{.fiveHour = QuotaWindow{.pct = 21}, .at = kNow,
                           .hist = {{kNow - 300, 20, std::nullopt}, {kNow - 50, 21, std::nullopt}}});
    EXPECT_EQ(builder.build(kNow).quota->fiveHour->rising, false);  // 1 point over 250 seconds
}

TEST_F(SnapshotBuilderTest, StaleBoardIsAgedBeforeItIsAssessed) {
    builder.board().setForTesting(sessionAged("s1", "api s1", SessionState::working, 3600, 3600));
    Snapshot s = builder.build(kNow);
    EXPECT_TRUE(s.sessions.empty());
    EXPECT_EQ(builder.board().sessions().at("s1").state, SessionState::gone);
    EXPECT_EQ(s.verdict->headline, "No sessions running.");
}

TEST_F(SnapshotBuilderTest, EachBuildShowsTheBurnOfTheWindowEndingThen) {
    for (int i = 0; i <= 6; ++i) {
        HookEvent toolUse = hook("s1", "PostToolUse", kNow - 60 + 10 * i);
        toolUse.tokens = HookEvent::HookTokens{.sessionOut = 200 * i};
        builder.board().apply(toolUse, kNow);
    }
    Snapshot s = builder.build(kNow);
    EXPECT_EQ(s.totals.burnPerMin, 1200);
    EXPECT_EQ(s.sessions[0].tokens->burnPerMin, 1200);
    s = builder.build(kNow + 120);
    EXPECT_EQ(s.totals.burnPerMin, 400);  // the same 1,200 tokens over the whole window
    s = builder.build(kNow + 180);
    EXPECT_EQ(s.totals.burnPerMin, 0);
    s = builder.build(kNow + 181);
    EXPECT_EQ(s.sessions[0].tokens->hist->back(), (BurnPoint{kNow + 180, 0}));
}

}  // namespace
}  // namespace corvane
