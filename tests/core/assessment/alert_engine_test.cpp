#include "core/assessment/alert_engine.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/core/assessment/assessment_fixtures.h"

namespace corvane {
namespace {

using testing::hook;
using testing::kNow;
using testing::sessionAged;

std::string wholeSeconds(double t) { return std::to_string(static_cast<long long>(t)); }

TEST(AlertEngine, BlockedSessionRaisesOncePerRuleAndEpisode) {
    Board board;
    Session s = sessionAged("3f2a9c1d-77aa", "api-server 3f2a9c1d", SessionState::blocked, 0, 0);
    s.blockDetail = "Edit";
    board.setForTesting(s);
    AlertEngine engine;

    EXPECT_FALSE(engine.check(board, kNow + 119));
    EXPECT_TRUE(engine.check(board, kNow + 120));
    ASSERT_EQ(engine.alerts().size(), 1u);
    const Alert& warn = engine.alerts()[0];
    EXPECT_EQ(warn.id, "blocked-long-3f2a9c1d-" + wholeSeconds(kNow + 120));
    EXPECT_EQ(warn.t, isoTimeText(kNow + 120));
    EXPECT_EQ(warn.sev, "warn");
    EXPECT_EQ(warn.sid, "3f2a9c1d-77aa");
    EXPECT_EQ(warn.label, "api-server 3f2a9c1d");  // the stored label keeps its id suffix
    EXPECT_EQ(warn.rule, "blocked-long");
    EXPECT_EQ(warn.text, "api-server blocked 2 min: Edit");

    EXPECT_FALSE(engine.check(board, kNow + 300));
    EXPECT_FALSE(engine.check(board, kNow + 599.5));
    EXPECT_TRUE(engine.check(board, kNow + 600.7));
    ASSERT_EQ(engine.alerts().size(), 2u);
    EXPECT_EQ(engine.alerts()[1].sev, "critical");
    EXPECT_EQ(engine.alerts()[1].id, "blocked-critical-3f2a9c1d-" + wholeSeconds(kNow + 600));
    EXPECT_EQ(engine.alerts()[1].text, "api-server blocked 10 min - it is the bottleneck");
    EXPECT_FALSE(engine.check(board, kNow + 900));
}

TEST(AlertEngine, RuleTable) {
    struct Case {
        const char* name;
        Session session;
        const char* rule;  // null: nothing raised
        const char* sev;
        const char* text;
    };
    auto stopped = [](std::string cause) {
        Session s = sessionAged("s1", "api s1", SessionState::idle, 60, 60);
        s.stopCause = std::move(cause);
        return s;
    };
    auto retrying = [](double forSeconds, std::optional<std::string> note) {
        Session s = sessionAged("s1", "api s1", SessionState::working, 600, 5);
        s.retryingSince = isoTimeText(kNow - forSeconds);
        s.note = std::move(note);
        return s;
    };
    auto blockedWith = [](std::optional<std::string> detail, std::optional<std::string> note) {
        Session s = sessionAged("s1", "api s1", SessionState::blocked, 180, 180);
        s.blockDetail = std::move(detail);
        s.note = std::move(note);
        return s;
    };
    const Case cases[] = {
        {"blocked 1m59s", sessionAged("s1", "api s1", SessionState::blocked, 119, 0), nullptr, "", ""},
        {"blocked, note when no detail", blockedWith(std::nullopt, "needs your input"), "blocked-long", "warn",
         "api blocked 3 min: needs your input"},
        {"blocked, neither detail nor note", blockedWith(std::nullopt, std::nullopt), "blocked-long", "warn",
         "api blocked 3 min: "},
        {"blocked without since", sessionAged("s1", "api s1", SessionState::blocked, std::nullopt, 0), nullptr, "",
         ""},
        {"working silent 3m", sessionAged("s1", "api s1", SessionState::working, 600, 180), "stuck", "warn",
         "api claims working but silent 3 min"},
        {"working without updated", sessionAged("s1", "api s1", SessionState::working, 600, std::nullopt), nullptr,
         "", ""},
        {"working updated in the future", sessionAged("s1", "api s1", SessionState::working, 600, -900), nullptr,
         "", ""},
        {"idle 29m", sessionAged("s1", "api s1", SessionState::idle, 29 * 60 + 59, 0), nullptr, "", ""},
        {"idle 30m", sessionAged("s1", "api s1", SessionState::idle, 30 * 60, 0), "idle-long", "info",
         "api idle 30 min - close it?"},
        {"label without id suffix", sessionAged("s1", "Custom name", SessionState::idle, 3600, 0), "idle-long",
         "info", "Custom name idle 60 min - close it?"},
        {"stopped on an API error: at once", stopped("usage limit"), "api-stopped", "warn", "api stopped: usage limit"},
        {"retrying 1m59s", retrying(119, "retrying: API overloaded, attempt 5"), nullptr, "", ""},
        {"retrying 2 min", retrying(120, "retrying: API overloaded, attempt 6"), "api-retrying", "warn",
         "api has retried API requests for 2 min: API overloaded, attempt 6"},
        {"retrying, another note", retrying(300, "Bash: make"), "api-retrying", "warn",
         "api has retried API requests for 5 min"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        board.setForTesting(c.session);
        AlertEngine engine;
        EXPECT_EQ(engine.check(board, kNow), c.rule != nullptr);
        if (!c.rule) {
            EXPECT_TRUE(engine.alerts().empty());
            continue;
        }
        ASSERT_EQ(engine.alerts().size(), 1u);
        EXPECT_EQ(engine.alerts()[0].rule, c.rule);
        // The short id used whole; the seconds are the alert's own time (a stop's is when it happened).
        EXPECT_EQ(engine.alerts()[0].id,
                  std::string(c.rule) + "-s1-" + wholeSeconds(parseIsoTime(engine.alerts()[0].t).value_or(0)));
        EXPECT_EQ(engine.alerts()[0].sev, c.sev);
        EXPECT_EQ(engine.alerts()[0].text, c.text);
    }
}

TEST(AlertEngine, StuckNeedsATurnWithNoCallOpenAndNothingHeard) {
    for (const auto& c : testing::quietCases()) {
        SCOPED_TRACE(c.name);
        Board board;
        c.play(board);
        AlertEngine engine;
        EXPECT_EQ(engine.check(board, kNow), c.stuck);
        if (c.stuck) {
            ASSERT_EQ(engine.alerts().size(), 1u);
            EXPECT_EQ(engine.alerts()[0].rule, "stuck");
            EXPECT_EQ(engine.alerts()[0].text, "s1 claims working but silent 3 min");
        }
        EXPECT_FALSE(engine.check(board, kNow + 1)) << "once per episode";
    }
}

TEST(AlertEngine, AnOpenCallEndsTheStuckEpisodeAndItsEndStartsTheClock) {
    Board board;
    board.apply(hook("s1", "UserPromptSubmit", kNow - 180), kNow);
    AlertEngine engine;
    ASSERT_TRUE(engine.check(board, kNow));
    board.apply(testing::bashCall("PreToolUse", kNow + 10), kNow);
    EXPECT_FALSE(engine.check(board, kNow + 10));
    EXPECT_FALSE(engine.check(board, kNow + 3600)) << "an hour in one call";
    board.apply(testing::bashCall("PostToolUse", kNow + 3600), kNow);
    EXPECT_FALSE(engine.check(board, kNow + 3600 + 179));
    EXPECT_TRUE(engine.check(board, kNow + 3600 + 180));
    EXPECT_EQ(engine.alerts().back().rule, "stuck");
}

TEST(AlertEngine, EpisodeReopensAfterConditionClears) {
    Board board;
    board.setForTesting(sessionAged("s1", "api s1", SessionState::blocked, 150, 150));
    AlertEngine engine;
    ASSERT_TRUE(engine.check(board, kNow));

    board.setForTesting(sessionAged("s1", "api s1", SessionState::working, -10, -10));
    EXPECT_FALSE(engine.check(board, kNow + 10));  // unblocked: the episode ends

    board.setForTesting(sessionAged("s1", "api s1", SessionState::blocked, -20, -20));
    EXPECT_FALSE(engine.check(board, kNow + 100));
    EXPECT_TRUE(engine.check(board, kNow + 140));
    ASSERT_EQ(engine.alerts().size(), 2u);
    EXPECT_EQ(engine.alerts()[1].id, "blocked-long-s1-" + wholeSeconds(kNow + 140));
}

TEST(AlertEngine, GoneSessionsKeepTheirEpisodes) {
    Board board;
    board.setForTesting(sessionAged("s1", "api s1", SessionState::blocked, 150, 150));
    AlertEngine engine;
    ASSERT_TRUE(engine.check(board, kNow));
    board.setForTesting(sessionAged("s1", "api s1", SessionState::gone, 150, 150));
    EXPECT_FALSE(engine.check(board, kNow + 10));
    board.setForTesting(sessionAged("s1", "api s1", SessionState::blocked, 150, 150));
    EXPECT_FALSE(engine.check(board, kNow + 20));  // still the same episode
}

TEST(AlertEngine, AForgottenSessionStartsAfreshOthersKeepTheirEpisodes) {
    Board board;
    board.setForTesting(sessionAged("s1", "api s1", SessionState::blocked, 150, 150));
    board.setForTesting(sessionAged("s2", "api s2", SessionState::blocked, 150, 150));
    AlertEngine engine;
    ASSERT_TRUE(engine.check(board, kNow));
    ASSERT_EQ(engine.alerts().size(), 2u);
    engine.forgetSession("s1", kNow + 5);
    EXPECT_TRUE(engine.check(board, kNow + 10)) << "s1's episode opens again";
    EXPECT_EQ(engine.alerts().size(), 3u) << "s2's stays open";
}

// What ends an episode, seen by the check at kNow + 10: the alert stays on the
// rail, marked resolved then.
TEST(AlertEngine, AnEndedEpisodeLeavesItsAlertResolved) {
    struct Case {
        const char* name;
        Session raising;
        Session ending;
        std::vector<std::string> rules;  // raised by `raising`, oldest first
    };
    auto stopped = [] {
        Session s = sessionAged("s1", "api s1", SessionState::idle, 60, 60);
        s.stopCause = "usage limit";
        return s;
    };
    auto retrying = [](bool still) {
        Session s = sessionAged("s1", "api s1", SessionState::working, 600, 5);
        if (still) s.retryingSince = isoTimeText(kNow - 150);
        return s;
    };
    const Case cases[] = {
        {"blocked, then working", sessionAged("s1", "api s1", SessionState::blocked, 700, 700),
         sessionAged("s1", "api s1", SessionState::working, -10, -10), {"blocked-long", "blocked-critical"}},
        {"blocked again, its clock starts anew", sessionAged("s1", "api s1", SessionState::blocked, 150, 150),
         sessionAged("s1", "api s1", SessionState::blocked, -10, -10), {"blocked-long"}},
        {"stopped, then a new prompt", stopped(), sessionAged("s1", "api s1", SessionState::working, -10, -10),
         {"api-stopped"}},
        {"silent, then heard from", sessionAged("s1", "api s1", SessionState::working, 600, 200),
         sessionAged("s1", "api s1", SessionState::working, 600, -10), {"stuck"}},
        {"idle, then working", sessionAged("s1", "api s1", SessionState::idle, 1800, 1800),
         sessionAged("s1", "api s1", SessionState::working, -10, -10), {"idle-long"}},
        {"retrying, then a request got through", retrying(true), retrying(false), {"api-retrying"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Board board;
        board.setForTesting(c.raising);
        AlertEngine engine;
        ASSERT_TRUE(engine.check(board, kNow));
        ASSERT_EQ(engine.alerts().size(), c.rules.size());
        EXPECT_FALSE(engine.alerts().front().resolved);
        const std::uint64_t raised = engine.revision();

        board.setForTesting(c.ending);
        EXPECT_FALSE(engine.check(board, kNow + 10));
        ASSERT_EQ(engine.alerts().size(), c.rules.size());
        for (std::size_t i = 0; i < c.rules.size(); ++i) {
            EXPECT_EQ(engine.alerts()[i].rule, c.rules[i]);
            EXPECT_EQ(engine.alerts()[i].resolved, isoTimeText(kNow + 10));
        }
        EXPECT_GT(engine.revision(), raised);
    }
}

// Out of sight (gone, or no longer on the board) its alerts are resolved when a
// check notices; its episodes stay open, so back with the same condition it
// raises nothing new and its alert is open again. Also when the caller passes
// over unchanged sessions, as a build does.
TEST(AlertEngine, ASessionOutOfSightHasItsAlertsResolved) {
    for (bool passOverUnchanged : {false, true}) {
        SCOPED_TRACE(passOverUnchanged ? "passing over unchanged sessions" : "looking at every session");
        Board board;
        const Session blocked = sessionAged("s1", "api s1", SessionState::blocked, 150, 150);
        board.setForTesting(blocked);
        board.setForTesting(sessionAged("s2", "web s2", SessionState::blocked, 150, 150));
        board.setForTesting(sessionAged("s3", "docs s3", SessionState::blocked, 150, 150));
        AlertEngine engine;
        std::optional<std::uint64_t> checkedAt;
        auto check = [&](double at) {
            bool raised = engine.check(board, kNow + at, passOverUnchanged ? checkedAt : std::nullopt);
            checkedAt = board.revision();
            return raised;
        };
        auto resolvedOf = [&](const std::string& sid) {
            auto alert = std::find_if(engine.alerts().begin(), engine.alerts().end(),
                                      [&](const Alert& a) { return a.sid == sid; });
            return alert == engine.alerts().end() ? std::optional<std::string>("no alert") : alert->resolved;
        };
        ASSERT_TRUE(check(0));
        ASSERT_EQ(engine.alerts().size(), 3u);

        board.setForTesting(sessionAged("s1", "api s1", SessionState::gone, 150, 150));
        EXPECT_FALSE(check(10));
        EXPECT_EQ(resolvedOf("s1"), isoTimeText(kNow + 10));
        EXPECT_EQ(resolvedOf("s2"), std::nullopt);
        EXPECT_EQ(engine.openEpisodes().at("s1"), 1) << "blocked-long is still open";

        board.setForTesting(blocked);
        EXPECT_FALSE(check(20));
        EXPECT_EQ(engine.alerts().size(), 3u);
        EXPECT_EQ(resolvedOf("s1"), std::nullopt) << "back, still blocked: open again";

        // Gone again, and back working: resolved from when it went.
        board.setForTesting(sessionAged("s1", "api s1", SessionState::gone, 150, 150));
        EXPECT_FALSE(check(30));
        board.setForTesting(sessionAged("s1", "api s1", SessionState::working, -40, -40));
        EXPECT_FALSE(check(40));
        EXPECT_EQ(resolvedOf("s1"), isoTimeText(kNow + 30));

        // Forgotten by the board, told or not.
        board.forget("s2");
        engine.forgetSession("s2", kNow + 50);
        EXPECT_EQ(resolvedOf("s2"), isoTimeText(kNow + 50));
        board.forget("s3");
        board.setForTesting(sessionAged("s4", "ops s4", SessionState::working, 0, 0));
        EXPECT_FALSE(check(60));
        EXPECT_EQ(resolvedOf("s3"), isoTimeText(kNow + 60));
    }
}

TEST(AlertEngine, ForgettingSessionsNotOnTheBoardResolvesTheirAlerts) {
    Board board;
    board.setForTesting(sessionAged("s1", "api s1", SessionState::blocked, 150, 150));
    board.setForTesting(sessionAged("s2", "web s2", SessionState::blocked, 150, 150));
    AlertEngine engine;
    ASSERT_TRUE(engine.check(board, kNow));
    board.forget("s1");
    engine.forgetSessionsNotOn(board, kNow + 5);
    ASSERT_EQ(engine.alerts().size(), 2u);
    EXPECT_EQ(engine.alerts()[0].sid, "s1");
    EXPECT_EQ(engine.alerts()[0].resolved, isoTimeText(kNow + 5));
    EXPECT_EQ(engine.alerts()[1].resolved, std::nullopt);
    EXPECT_FALSE(engine.openEpisodes().contains("s1"));
}

// The revision says whether the rail changed: a screen that has the rail of
// a revision needs no new one while it stands.
TEST(AlertEngine, RevisionMovesExactlyWhenTheRailChanges) {
    Board board;
    AlertEngine engine;
    std::uint64_t last = engine.revision();
    auto moved = [&] {
        const bool changed = engine.revision() != last;
        last = engine.revision();
        return changed;
    };
    board.setForTesting(sessionAged("s1", "api s1", SessionState::blocked, 0, 0));
    engine.check(board, kNow + 60);
    EXPECT_FALSE(moved()) << "nothing raised yet";
    engine.check(board, kNow + 120);
    EXPECT_TRUE(moved()) << "raised";
    engine.check(board, kNow + 130);
    EXPECT_FALSE(moved()) << "the same rail";
    board.setForTesting(sessionAged("s1", "api s1", SessionState::working, -130, -130));
    engine.check(board, kNow + 130);
    EXPECT_TRUE(moved()) << "resolved";
    board.setForTesting(sessionAged("s1", "api s1", SessionState::gone, -130, -130));
    engine.check(board, kNow + 140);
    EXPECT_FALSE(moved()) << "gone with nothing open";
    engine.forgetSession("s1", kNow + 150);
    EXPECT_FALSE(moved()) << "forgotten with nothing open";
    engine.resetEpisodes();
    EXPECT_TRUE(moved()) << "cleared";
}

// A session that does not change is checked again only when a rule can start
// to hold or a counter change leaves the burst window; these are the checks
// that must still see it, also when the caller passes over the sessions that
// have not changed since its last check, as a build does.
TEST(AlertEngine, UnchangedSessionIsSeenWhenTimeAloneMovesARule) {
    for (bool passOverUnchanged : {false, true}) {
        SCOPED_TRACE(passOverUnchanged ? "passing over unchanged sessions" : "looking at every session");
        Board board;
        Session s = sessionAged("s1", "api s1", SessionState::working, 0, 0);
        s.tools = Tools{.calls = 10, .errors = 1};
        board.setForTesting(s);
        // A second session that changes now and then, as other sessions do.
        Session other = sessionAged("s2", "web s2", SessionState::idle, 0, 0);
        board.setForTesting(other);
        AlertEngine engine;
        std::optional<std::uint64_t> checkedAt;
        auto check = [&](double at) {
            bool raised = engine.check(board, kNow + at, passOverUnchanged ? checkedAt : std::nullopt);
            checkedAt = board.revision();
            return raised;
        };
        auto checkWithErrors = [&](std::int64_t errors, double at) {
            s.tools->errors = errors;
            board.setForTesting(s);
            return check(at);
        };
        EXPECT_FALSE(checkWithErrors(1, 0));
        EXPECT_TRUE(checkWithErrors(4, 20));  // a burst
        EXPECT_FALSE(check(50));
        EXPECT_FALSE(check(80.5));  // both changes left the minute: the episode ends
        EXPECT_EQ(engine.alerts().back().resolved, isoTimeText(kNow + 80.5));
        EXPECT_FALSE(checkWithErrors(7, 85));
        EXPECT_TRUE(checkWithErrors(10, 95)) << "a new burst after the episode ended";
        EXPECT_EQ(engine.alerts().back().rule, "error-burst");

        // Silent since kNow: "stuck" at three minutes, though nothing changed since 95 s.
        board.setForTesting(other);
        EXPECT_FALSE(check(179));
        EXPECT_TRUE(check(180));
        EXPECT_EQ(engine.alerts().back().rule, "stuck");
        EXPECT_FALSE(check(400));

        // A change opens its episode at once, before any clock runs out.
        other.stopCause = "usage limit";
        board.setForTesting(other);
        EXPECT_TRUE(check(401));
        EXPECT_EQ(engine.alerts().back().rule, "api-stopped");
        // And time alone still reaches the unchanged one: idle for 30 minutes.
        EXPECT_FALSE(check(1799));
        EXPECT_TRUE(check(1800));
        EXPECT_EQ(engine.alerts().back().rule, "idle-long");
    }
}

// A stop read again from the journal after a restart is the alert it was: dated and named when it happened.
TEST(AlertEngine, AStopIsTheSameAlertWhenEverItIsChecked) {
    Board board;
    Session s = sessionAged("3f2a9c1d-77aa", "api 3f2a9c1d", SessionState::idle, 90, 90);
    s.stopCause = "usage limit";
    board.setForTesting(s);
    std::vector<Alert> raised;
    for (double restartedAt : {kNow, kNow + 600}) {
        AlertEngine engine;
        EXPECT_TRUE(engine.check(board, restartedAt));
        ASSERT_EQ(engine.alerts().size(), 1u);
        raised.push_back(engine.alerts()[0]);
    }
    EXPECT_EQ(raised[0].id, "api-stopped-3f2a9c1d-" + wholeSeconds(kNow - 90));
    EXPECT_EQ(raised[0].t, isoTimeText(kNow - 90));
    EXPECT_EQ(raised[1], raised[0]);
}

class ErrorBurst : public ::testing::Test {
protected:
    // Shows the session with `errors` failed tool calls and checks at kNow + `at`.
    bool checkWith(std::int64_t errors, double at) {
        Session s = sessionAged("3f2a9c1d-77aa", "api 3f2a9c1d", SessionState::working, 0, -at);
        s.tools = Tools{.calls = 100, .errors = errors};
        board.setForTesting(s);
        return engine.check(board, kNow + at);
    }

    Board board;
    AlertEngine engine;
};

TEST_F(ErrorBurst, RiseOfThreeWithinAMinuteRaisesOnce) {
    EXPECT_FALSE(checkWith(1, 0));
    EXPECT_FALSE(checkWith(2, 20));
    EXPECT_TRUE(checkWith(4, 40));
    ASSERT_EQ(engine.alerts().size(), 1u);
    const Alert& a = engine.alerts()[0];
    EXPECT_EQ(a.id, "errburst-3f2a9c1d-" + wholeSeconds(kNow + 40));
    EXPECT_EQ(a.sev, "critical");
    EXPECT_EQ(a.rule, "error-burst");
    EXPECT_EQ(a.text, "api: 3 tool errors in the last minute");

    EXPECT_FALSE(checkWith(8, 50));   // the burst episode is still open
    EXPECT_FALSE(checkWith(8, 105));  // the change at 50 is within the minute
    EXPECT_FALSE(engine.alerts()[0].resolved);
    EXPECT_FALSE(checkWith(8, 111));  // no change for over a minute: the episode ends
    EXPECT_EQ(engine.alerts()[0].resolved, isoTimeText(kNow + 111));
    EXPECT_FALSE(checkWith(9, 120));
    EXPECT_TRUE(checkWith(12, 130));  // a new burst, a new alert
    EXPECT_EQ(engine.alerts().size(), 2u);
}

TEST_F(ErrorBurst, RiseSpreadOverMoreThanAMinuteRaisesNothing) {
    EXPECT_FALSE(checkWith(1, 0));
    EXPECT_FALSE(checkWith(2, 40));
    EXPECT_FALSE(checkWith(4, 80));
    EXPECT_TRUE(engine.alerts().empty());
}

TEST_F(ErrorBurst, RepeatedCountAddsNoSample) {
    EXPECT_FALSE(checkWith(1, 0));
    EXPECT_FALSE(checkWith(1, 50));  // had this been a sample, 1 -> 4 would lie within the minute at 80
    EXPECT_FALSE(checkWith(2, 70));
    EXPECT_FALSE(checkWith(4, 80));
    EXPECT_FALSE(checkWith(0, 90));  // a counter that goes down raises nothing
    EXPECT_TRUE(engine.alerts().empty());
}

TEST(AlertEngine, RailKeepsTheNewestFifty) {
    Board board;
    for (int i = 0; i < 50; ++i) {
        const std::string id = (i < 10 ? "s0" : "s") + std::to_string(i);
        board.setForTesting(sessionAged(id, "app " + id, SessionState::blocked, 150, 150));
    }
    AlertEngine engine;
    EXPECT_TRUE(engine.check(board, kNow));
    ASSERT_EQ(engine.alerts().size(), 50u);
    EXPECT_EQ(engine.alerts().front().sid, "s00");

    board.setForTesting(sessionAged("s50", "app s50", SessionState::blocked, 150, 150));
    EXPECT_TRUE(engine.check(board, kNow + 1));
    ASSERT_EQ(engine.alerts().size(), 50u);
    EXPECT_EQ(engine.alerts().front().sid, "s01");
    EXPECT_EQ(engine.newestFirst().front().sid, "s50");
    EXPECT_EQ(engine.newestFirst().back().sid, "s01");

    engine.resetEpisodes();
    EXPECT_TRUE(engine.alerts().empty());
    EXPECT_TRUE(engine.check(board, kNow + 2));  // episodes forgotten: every session raises again
    EXPECT_EQ(engine.alerts().size(), 50u);
    EXPECT_EQ(engine.alerts().back().sid, "s50");  // of 51 made in one check, the last 50 stay
}

}  // namespace
}  // namespace corvane
