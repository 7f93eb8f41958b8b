#include "core/assessment/status_rollup.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/core/assessment/assessment_fixtures.h"

namespace corvane {
namespace {

using testing::hook;
using testing::kNow;
using testing::sessionAged;
using Reason = Candidate::Reason;

constexpr auto kHealthy = OverallStatus::healthy;
constexpr auto kWatch = OverallStatus::watch;
constexpr auto kAlert = OverallStatus::alert;

std::vector<std::string> idsOf(const std::vector<Candidate>& candidates) {
    std::vector<std::string> ids;
    for (const auto& c : candidates) ids.push_back(c.id);
    return ids;
}

// Applies `calls` tool calls to `id` that all fail, ending at `rx`.
void failCalls(Board& board, const std::string& id, std::int64_t calls, double rx) {
    HookEvent first = hook(id, "PostToolUse", rx - 1);
    first.tools = Tools{.calls = 0, .errors = 0};
    board.apply(first, rx);
    HookEvent failed = hook(id, "PostToolUse", rx);
    failed.tools = Tools{.calls = calls, .errors = calls};
    board.apply(failed, rx);
}

TEST(StatusRollupEvaluate, EmptyBoardIsHealthyWithoutCandidates) {
    StatusRollup rollup{HubConfig()};
    auto result = rollup.evaluate(Board(), std::nullopt, kNow - 3600, kNow);
    EXPECT_EQ(result.raw, kHealthy);
    EXPECT_TRUE(result.candidates.empty());  // an empty board never reports a stale feed
}

TEST(StatusRollupEvaluate, BlockedSessionSeverityAndFacts) {
    const std::string longDetail(100, 'x');
    struct Case {
        const char* name;
        std::optional<double> blockedFor;
        std::optional<std::string> detail;
        OverallStatus severity;
        std::vector<std::string> facts;
    } cases[] = {
        {"fresh", 119, std::nullopt, kHealthy, {"waiting 1m"}},
        {"at the warning threshold", 120, std::nullopt, kWatch, {"waiting 2m"}},
        {"at the critical threshold", 600, "Edit", kAlert, {"waiting 10m", "Edit"}},
        {"detail cut to 80 characters", 30, longDetail, kHealthy, {"waiting 30s", std::string(80, 'x')}},
        {"empty detail adds no fact", 30, "", kHealthy, {"waiting 30s"}},
        {"unreadable since counts 0 s", std::nullopt, std::nullopt, kHealthy, {"waiting 0s"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        Session s = sessionAged("s1", "api s1", SessionState::blocked, c.blockedFor, 0);
        s.blockDetail = c.detail;
        board.setForTesting(s);
        auto result = StatusRollup(HubConfig()).evaluate(board, std::nullopt, std::nullopt, kNow);
        ASSERT_EQ(result.candidates.size(), 1u);
        EXPECT_EQ(result.candidates[0], (Candidate{"s1", "api", Reason::blocked, c.severity, c.facts}));
        EXPECT_EQ(result.raw, c.severity);
    }
}

TEST(StatusRollupEvaluate, FailingAndStuckSessions) {
    Board board;
    failCalls(board, "s1", 3, kNow - 5);
    StatusRollup rollup{HubConfig()};
    auto failing = rollup.evaluate(board, std::nullopt, std::nullopt, kNow);
    ASSERT_EQ(failing.candidates.size(), 1u);
    EXPECT_EQ(failing.candidates[0],
              (Candidate{"s1", "s1", Reason::failing, kWatch, {"3 failed tool calls in a row"}}));

    board.apply(hook("s1", "Notification", kNow - 5), kNow);  // now also blocked: two candidates, one id
    auto both = rollup.evaluate(board, std::nullopt, std::nullopt, kNow);
    ASSERT_EQ(both.candidates.size(), 2u);
    EXPECT_EQ(both.candidates[0].reason, Reason::blocked);  // rank 50 before 1
    EXPECT_EQ(both.candidates[1].reason, Reason::failing);
    EXPECT_EQ(idsOf(both.candidates), (std::vector<std::string>{"s1", "s1"}));

    failCalls(board, "s2", 8, kNow - 5);
    auto bad = rollup.evaluate(board, std::nullopt, std::nullopt, kNow);
    EXPECT_EQ(bad.raw, kAlert);
    EXPECT_EQ(bad.candidates[0].facts, std::vector<std::string>{"8 failed tool calls in a row"});

    struct Case {
        const char* name;
        std::optional<double> silentFor;
        bool stuck;
    } cases[] = {{"silent exactly 180 s", 180, true}, {"silent 179 s", 179, false}, {"no updated", std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board quiet;
        quiet.setForTesting(sessionAged("s3", "web s3", SessionState::working, 900, c.silentFor));
        auto result = rollup.evaluate(quiet, std::nullopt, std::nullopt, kNow);
        EXPECT_EQ(result.candidates.size(), c.stuck ? 1u : 0u);
        if (c.stuck) {
            EXPECT_EQ(result.candidates[0],
                      (Candidate{"s3", "web", Reason::stuck, kWatch, {"claims working, silent 3m"}}));
        }
    }
}

TEST(StatusRollupEvaluate, StuckNeedsATurnWithNoCallOpenAndNothingHeard) {
    for (const auto& c : testing::quietCases()) {
        SCOPED_TRACE(c.name);
        Board board;
        c.play(board);
        ASSERT_EQ(board.sessions().at("s1").state, SessionState::working);
        auto result = StatusRollup(HubConfig()).evaluate(board, std::nullopt, std::nullopt, kNow);
        if (!c.stuck) {
            EXPECT_TRUE(result.candidates.empty());
            continue;
        }
        ASSERT_EQ(result.candidates.size(), 1u);
        EXPECT_EQ(result.candidates[0], (Candidate{"s1", "s1", Reason::stuck, kWatch, {"claims working, silent 3m"}}));
    }
}

TEST(StatusRollupEvaluate, AStopOnAnAPIErrorIsWorthWatchingUntilTheNextPrompt) {
    Board board;
    HookEvent failed = hook("s1", "StopFailure", kNow - 90);
    failed.error = "rate_limit";
    failed.errorDetails = "Claude AI usage limit reached";
    board.apply(failed, kNow);
    StatusRollup rollup{HubConfig()};
    auto stopped = rollup.evaluate(board, std::nullopt, std::nullopt, kNow);
    EXPECT_EQ(stopped.raw, kWatch);  // not "all nominal", and not an alert: nothing burns
    ASSERT_EQ(stopped.candidates.size(), 1u);
    EXPECT_EQ(stopped.candidates[0],
              (Candidate{"s1", "s1", Reason::stopped, kWatch, {"stopped: usage limit", "idle 1m"}}));

    // The idle prompt a minute later keeps it; the next prompt clears it.
    HookEvent idle = hook("s1", "Notification", kNow - 30);
    idle.notificationType = "idle_prompt";
    board.apply(idle, kNow);
    EXPECT_EQ(rollup.evaluate(board, std::nullopt, std::nullopt, kNow).candidates.size(), 1u);
    board.apply(hook("s1", "UserPromptSubmit", kNow - 10), kNow);
    EXPECT_TRUE(rollup.evaluate(board, std::nullopt, std::nullopt, kNow).candidates.empty());
}

TEST(StatusRollupEvaluate, QuotaWindows) {
    const std::vector<QuotaRow> climbing = {{kNow - 1200, 40, std::nullopt}, {kNow, 52, std::nullopt}};
    struct Case {
        const char* name;
        std::optional<QuotaWindow> fiveHour;
        std::optional<QuotaWindow> sevenDay;
        std::vector<QuotaRow> hist;
        std::vector<std::pair<OverallStatus, std::vector<std::string>>> expected;
    } cases[] = {
        {"below watch", QuotaWindow{.pct = 49.9}, std::nullopt, {}, {}},
        {"79.6 shows 80% at watch", QuotaWindow{.pct = 79.6}, std::nullopt, {}, {{kWatch, {"5-hour window at 80%"}}}},
        {"80 is alert", QuotaWindow{.pct = 80}, std::nullopt, {}, {{kAlert, {"5-hour window at 80%"}}}},
        {"both windows, five-hour first",
         QuotaWindow{.pct = 60},
         QuotaWindow{.pct = 55},
         {},
         {{kWatch, {"5-hour window at 60%"}}, {kWatch, {"7-day window at 55%"}}}},
        {"projection before the reset",
         QuotaWindow{.pct = 52, .resetsAt = kNow + 3 * 3600},
         std::nullopt,
         climbing,
         {{kWatch, {"5-hour window at 52%", "at this pace, full in ~1h20m", "resets in 3h00m"}}}},
        {"reset before the projection",
         QuotaWindow{.pct = 52, .resetsAt = kNow + 3600},
         std::nullopt,
         climbing,
         {{kWatch, {"5-hour window at 52%", "resets in 1h00m"}}}},
        {"no reset time",
         QuotaWindow{.pct = 52},
         std::nullopt,
         climbing,
         {{kWatch, {"5-hour window at 52%", "at this pace, full in ~1h20m"}}}},
        {"reset time passed", QuotaWindow{.pct = 52, .resetsAt = kNow - 10}, std::nullopt, climbing,
         {{kWatch, {"5-hour window at 52%"}}}},
        {"seven-day reads its own column",
         std::nullopt,
         QuotaWindow{.pct = 52},
         climbing,
         {{kWatch, {"7-day window at 52%"}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Quota quota{.fiveHour = c.fiveHour, .sevenDay = c.sevenDay, .at = kNow, .hist = c.hist};
        auto result = StatusRollup(HubConfig()).evaluate(Board(), quota, std::nullopt, kNow);
        ASSERT_EQ(result.candidates.size(), c.expected.size());
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(result.candidates[i], (Candidate{"quota", "plan quota", Reason::quota, c.expected[i].first,
                                                       c.expected[i].second}));
        }
    }
}

TEST(StatusRollupEvaluate, StaleFeedOnlyWhileASessionWorksWithNoCallOpen) {
    auto inCall = [](Session s) {
        s.callSince = isoTimeText(kNow - 3600);
        return s;
    };
    const Session idle = sessionAged("i", "idle i", SessionState::idle, 3600, 3600);
    const Session blocked = sessionAged("b", "blocked b", SessionState::blocked, 3600, 3600);
    const Session talking = sessionAged("w", "web w", SessionState::working, 3600, 60);
    const Session calling = inCall(sessionAged("c", "deploy c", SessionState::working, 3600, 3600));
    struct Case {
        const char* name;
        std::vector<Session> sessions;
        std::optional<double> quietFor;
        std::optional<std::string> fact;  // none: no feed candidate
    } cases[] = {
        {"an empty board", {}, 3600, std::nullopt},
        {"an idle fleet, an hour", {idle}, 3600, std::nullopt},
        {"a blocked fleet, an hour", {blocked, idle}, 3600, std::nullopt},
        {"every working session in a call, an hour", {calling, idle}, 3600, std::nullopt},
        {"working with no call open, 5 min", {talking}, 301, "no events for 5 min"},
        {"working with no call open, beside the others", {idle, blocked, calling, talking}, 3600,
         "no events for 60 min"},
        {"working with no call open, 299 s", {talking}, 299, std::nullopt},
        {"never heard from", {talking}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        for (const Session& s : c.sessions) board.setForTesting(s);
        const std::optional<double> lastEventAt = c.quietFor ? std::optional(kNow - *c.quietFor) : std::nullopt;
        auto result = StatusRollup(HubConfig()).evaluate(board, std::nullopt, lastEventAt, kNow);
        auto feed = std::find_if(result.candidates.begin(), result.candidates.end(),
                                 [](const Candidate& candidate) { return candidate.reason == Reason::feedStale; });
        if (!c.fact) {
            EXPECT_EQ(feed, result.candidates.end());
            continue;
        }
        ASSERT_NE(feed, result.candidates.end());
        EXPECT_EQ(*feed, (Candidate{"feed", "telemetry feed", Reason::feedStale, kAlert, {*c.fact}}));
        EXPECT_EQ(result.raw, kAlert);
    }
}

TEST(StatusRollupEvaluate, RanksByTableThenLabel) {
    Board board;
    board.setForTesting(sessionAged("b", "b", SessionState::blocked, 700, 700));   // alert, blocked: 101
    board.setForTesting(sessionAged("a", "a", SessionState::blocked, 700, 700));   // alert, blocked: 101
    board.setForTesting(sessionAged("c", "c", SessionState::blocked, 10, 10));     // healthy, blocked: 50
    board.setForTesting(sessionAged("d", "d", SessionState::working, 600, 200));   // watch, stuck: 1
    board.setForTesting(sessionAged("e", "e", SessionState::blocked, 200, 200));   // watch, blocked: 51
    board.setForTesting(sessionAged("f", "f", SessionState::working, 600, 10));    // no candidate
    Quota quota{.fiveHour = QuotaWindow{.pct = 60}, .at = kNow};                    // watch, "plan quota": 1
    auto result = StatusRollup(HubConfig()).evaluate(board, quota, kNow - 400, kNow);  // feed: alert, 100
    EXPECT_EQ(result.raw, kAlert);
    EXPECT_EQ(idsOf(result.candidates), (std::vector<std::string>{"a", "b", "feed", "e", "c", "d", "quota"}));
}

TEST(StatusRollupTexts, Durations) {
    struct Case {
        double seconds;
        const char* shortText;
        const char* hoursMinutesText;
    } cases[] = {
        {-5, "0s", "0m"},       {0, "0s", "0m"},         {89.9, "89s", "1m"},         {90, "1m", "1m"},
        {3599, "59m", "59m"},   {3600, "1h00m", "1h00m"}, {3900, "1h05m", "1h05m"},  {172799, "47h59m", "47h59m"},
        {172800, "2d0h", "2d0h"}, {266400, "3d2h", "3d2h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(StatusRollup::shortDuration(c.seconds), c.shortText);
        EXPECT_EQ(StatusRollup::hoursMinutes(c.seconds), c.hoursMinutesText);
    }
}

TEST(StatusRollupTexts, ProseLabel) {
    struct Case {
        const char* id;
        const char* label;
        const char* prose;
    } cases[] = {
        {"3f2a9c1d-77aa", "api-server 3f2a9c1d", "api-server"},
        {"s1", "payments-api s1", "payments-api"},
        {"3f2a9c1d-77aa", "api-server", "api-server"},
        {"3f2a9c1d-77aa", "api-server 3f2a9c1e", "api-server 3f2a9c1e"},
        {"s1", "payments-apis1", "payments-apis1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(StatusRollup::proseLabel(Session(c.id, c.label, SessionState::idle)), c.prose);
    }
}

TEST(StatusRollupTexts, ProjectFull) {
    struct Case {
        const char* name;
        std::vector<QuotaRow> hist;
        double pct;
        std::optional<double> eta;
    } cases[] = {
        {"40 to 52 over 20 minutes", {{0, 40, 1}, {600, 45, 1}, {1200, 52, 1}}, 52, 4800},
        {"rows without the column are passed over", {{0, 40, 1}, {1200, 52, 1}, {1300, std::nullopt, 1}}, 52, 4800},
        {"span under 600 s", {{0, 40, 1}, {599, 52, 1}}, 52, std::nullopt},
        {"rise of 0.5 points", {{0, 40, 1}, {1200, 40.5, 1}}, 40.5, std::nullopt},
        {"already full", {{0, 40, 1}, {1200, 100, 1}}, 100, std::nullopt},
        {"further off than 48 hours", {{0, 10, 1}, {36000, 11, 1}}, 11, std::nullopt},
        {"no samples", {}, 50, std::nullopt},
        // The rows before a reset (the percentage fell) belong to the window before.
        {"a fresh window with nothing consuming",
         {{0, 0, 1}, {600, 97, 1}, {650, std::nullopt, 1}, {700, 3, 1}, {1300, 3, 1}}, 3, std::nullopt},
        {"only the current window's pace", {{0, 50, 1}, {1200, 95, 1}, {1800, 1, 1}, {2824, 65, 1}}, 65, 560},
        {"a fresh window under 600 s", {{0, 2, 1}, {1200, 95, 1}, {1800, 1, 1}, {2300, 9, 1}}, 9, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StatusRollup::projectFull(c.hist, 1, c.pct, kNow), c.eta);
        EXPECT_EQ(StatusRollup::projectFull(c.hist, 2, 1, kNow), std::nullopt) << "the other column stays flat";
    }
}

TEST(StatusRollupSmooth, HysteresisSequences) {
    struct Step {
        OverallStatus raw;
        double at;
        OverallStatus shown;
        std::optional<double> changedSince = std::nullopt;  // the first change since the last sample
    };
    struct Case {
        const char* name;
        std::optional<OverallStatus> primed;  // primed at time 0
        std::vector<Step> steps;
    } cases[] = {
        {"healthy stays healthy", std::nullopt, {{kHealthy, 0, kHealthy}, {kHealthy, 1, kHealthy}}},
        {"watch held for three of the clock's samples escalates",
         std::nullopt,
         {{kWatch, 0, kHealthy}, {kWatch, 5, kHealthy}, {kWatch, 10, kWatch}}},
        {"a burst of samples counts as one",
         std::nullopt,
         {{kWatch, 0, kHealthy}, {kWatch, 1, kHealthy}, {kWatch, 2, kHealthy}, {kWatch, 9.9, kHealthy},
          {kWatch, 10, kWatch}}},
        {"a flip restarts the hold",
         std::nullopt,
         {{kWatch, 0, kHealthy}, {kAlert, 5, kHealthy}, {kWatch, 10, kHealthy}, {kWatch, 15, kHealthy},
          {kWatch, 20, kWatch}}},
        {"alert holds for the downgrade cooldown", kAlert, {{kWatch, 89, kAlert}, {kWatch, 90, kWatch}}},
        {"the cooldown counts from the last alert-level sample",
         kAlert,
         {{kAlert, 50, kAlert}, {kWatch, 100, kAlert}, {kWatch, 139, kAlert}, {kWatch, 140, kWatch}}},
        {"watch clears after the clear cooldown", kWatch, {{kHealthy, 19, kWatch}, {kHealthy, 20, kHealthy}}},
        {"alert falls straight to healthy", kAlert, {{kHealthy, 10, kAlert}, {kHealthy, 20, kHealthy}}},
        {"priming shows at once and holds", kAlert, {{kAlert, 1, kAlert}, {kHealthy, 5, kAlert}}},
        {"escalation from watch to alert also waits",
         kWatch,
         {{kAlert, 1, kWatch}, {kAlert, 6, kWatch}, {kAlert, 11, kAlert}}},
        {"a new status begins with the first change since the last sample",
         std::nullopt,
         {{kHealthy, 0, kHealthy}, {kWatch, 10.25, kHealthy, 10}, {kWatch, 20, kWatch}}},
        {"a status that held on keeps its start",
         std::nullopt,
         {{kWatch, 0, kHealthy}, {kWatch, 5, kHealthy, 4}, {kWatch, 10, kWatch}}},
        {"a change dated after the sample counts from the sample",
         std::nullopt,
         {{kWatch, 5, kHealthy, 9}, {kWatch, 14.9, kHealthy}, {kWatch, 15, kWatch}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StatusRollup rollup{HubConfig()};
        if (c.primed) {
            rollup.prime(*c.primed, 0);
            EXPECT_EQ(rollup.current(), *c.primed);
        }
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rollup.smooth(c.steps[i].raw, c.steps[i].at, c.steps[i].changedSince), c.steps[i].shown);
            EXPECT_EQ(rollup.current(), c.steps[i].shown);
        }
    }
}

TEST(StatusRollupSmooth, SaysWhenTheShownStatusWouldChangeWithNothingNew) {
    StatusRollup rollup{HubConfig()};
    EXPECT_FALSE(rollup.nextChangeAt()) << "settled";
    rollup.smooth(kWatch, 100);
    EXPECT_EQ(rollup.nextChangeAt(), 100 + rollup.escalationHold());
    rollup.smooth(kWatch, 110);
    EXPECT_EQ(rollup.current(), kWatch);
    EXPECT_FALSE(rollup.nextChangeAt());
    rollup.smooth(kHealthy, 115);
    EXPECT_EQ(rollup.nextChangeAt(), 110 + HubConfig().clearCooldown) << "the cooldown from the last watch sample";
}

TEST(StatusRollupEvaluate, SaysWhenACandidateOrAFactMovesWithNothingNew) {
    const HubConfig config;
    struct Case {
        const char* name;
        Session session;
        std::optional<double> severityIn;  // seconds from now
        std::optional<double> factsIn;
    } cases[] = {
        {"blocked 30 s: warning ahead, seconds tick", sessionAged("s1", "api s1", SessionState::blocked, 30, 30),
         config.blockedWarnAfter - 30, 1},
        {"blocked 5 min: critical ahead, minutes tick", sessionAged("s1", "api s1", SessionState::blocked, 330, 330),
         config.blockedCriticalAfter - 330, 30},
        {"blocked long: only the minutes", sessionAged("s1", "api s1", SessionState::blocked, 3630, 3630),
         std::nullopt, 30},
        {"working, heard 1 min ago: stuck ahead", sessionAged("s1", "api s1", SessionState::working, 60, 60),
         config.workingButSilentAfter - 60, std::nullopt},
        {"idle: nothing moves", sessionAged("s1", "api s1", SessionState::idle, 60, 60), std::nullopt,
         std::nullopt},
    };
    StatusRollup rollup{config};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        board.setForTesting(c.session);
        auto result = rollup.evaluate(board, std::nullopt, std::nullopt, kNow);
        auto in = [](std::optional<double> at) { return at ? std::optional<double>(*at - kNow) : std::nullopt; };
        EXPECT_EQ(in(result.severityChangesAt), c.severityIn);
        EXPECT_EQ(in(result.factsChangeAt), c.factsIn);
    }
}

TEST(CandidateJson, AllKeysAndTexts) {
    Candidate c{"feed", "telemetry feed", Reason::feedStale, kAlert, {"no events for 5 min"}};
    EXPECT_EQ(toJson(c), Json::parse(R"({"id":"feed","label":"telemetry feed","reason":"feedStale",
                                         "severity":"alert","facts":["no events for 5 min"]})"));
    EXPECT_EQ(candidateFromJson(toJson(c)), c);
    EXPECT_FALSE(candidateFromJson(Json::parse(R"({"id":"x","label":"x","reason":"bored","severity":"alert","facts":[]})")));
}

}  // namespace
}  // namespace corvane
