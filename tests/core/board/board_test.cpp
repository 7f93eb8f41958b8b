#include "core/board/board.h"

#include <gtest/gtest.h>

#include "core/board/burn_rate.h"
#include "core/text/iso_time.h"

namespace corvane {
namespace {

constexpr double kNow = 1767607200.0;  // 2026-01-05T10:00:00Z

HookEvent event(std::string sid, std::string name, double rx) {
    return HookEvent{.sessionID = std::move(sid), .hookEventName = std::move(name), .rx = rx};
}

TEST(BoardApply, NewSessionsStartWorkingAndFollowTheTable) {
    Board board;
    Session s = board.apply(event("3f2a9c1d-77aa", "PreToolUse", kNow), kNow);
    EXPECT_EQ(s.state, SessionState::working);
    EXPECT_EQ(s.since, isoTimeText(kNow));
    EXPECT_EQ(s.updated, s.since);
    EXPECT_FALSE(s.note);
    EXPECT_EQ(s.label, "session 3f2a9c1d");

    HookEvent start = event("3f2a9c1d-77aa", "SessionStart", kNow + 1);
    start.cwd = "/work/api-server";
    Board fresh;
    s = fresh.apply(start, kNow);
    EXPECT_EQ(s.label, "api-server 3f2a9c1d");
    EXPECT_EQ(s.state, SessionState::idle);
    EXPECT_EQ(s.note, "session started");

    s = fresh.apply(event("3f2a9c1d-77aa", "NoSuchHook", kNow + 2), kNow);
    EXPECT_EQ(s.state, SessionState::idle);
    EXPECT_EQ(s.since, isoTimeText(kNow + 1));
    EXPECT_EQ(s.updated, isoTimeText(kNow + 2));
}

TEST(BoardApply, EventWithoutIdIsFiledUnderUnknown) {
    Board board;
    Session s = board.apply(HookEvent{}, kNow);
    EXPECT_EQ(s.id, "unknown");
    EXPECT_EQ(s.label, "session");
    EXPECT_EQ(s.updated, isoTimeText(kNow));  // no rx: stamped with now
    EXPECT_TRUE(board.sessions().contains("unknown"));
}

TEST(BoardApply, NotificationsBlockAndCarryTheirText) {
    Board board;
    HookEvent note = event("s1", "Notification", kNow);
    note.message = "Approve edit?";
    note.pendingTool = "Edit";
    Session s = board.apply(note, kNow);
    EXPECT_EQ(s.state, SessionState::blocked);
    EXPECT_EQ(s.note, "Approve edit?");
    EXPECT_EQ(s.blockDetail, "Edit");

    s = board.apply(event("s1", "PermissionRequest", kNow + 1), kNow);
    EXPECT_EQ(s.blockDetail, "Edit");
    EXPECT_EQ(s.note, "waiting on permission");
    s = board.apply(event("s1", "PostToolUse", kNow + 2), kNow);
    EXPECT_FALSE(s.blockDetail);

    HookEvent empty = event("s2", "Notification", kNow);
    empty.notificationType = "permission_prompt";
    empty.message = "";
    EXPECT_EQ(board.apply(empty, kNow).note, "needs your input");
}

TEST(BoardApply, NotesFollowActivityAndRepeatsKeepSince) {
    Board board;
    board.apply(event("s1", "UserPromptSubmit", kNow), kNow);
    HookEvent pre = event("s1", "PreToolUse", kNow + 5);
    pre.activity = "Running tests";
    Session s = board.apply(pre, kNow);
    EXPECT_EQ(s.since, isoTimeText(kNow));
    EXPECT_EQ(s.note, "Running tests");
    s = board.apply(event("s1", "PreToolUse", kNow + 9), kNow);
    EXPECT_EQ(s.note, "Running tests");
    EXPECT_EQ(s.since, isoTimeText(kNow));
    HookEvent stop = event("s1", "Stop", kNow + 10);
    stop.activity = "ignored for Stop";
    EXPECT_EQ(board.apply(stop, kNow).note, "finished responding");
}

TEST(BoardApply, GoneSessionsComeBack) {
    Board board;
    board.apply(event("s1", "UserPromptSubmit", kNow), kNow);
    board.sweepStale(kNow + 3600);
    EXPECT_EQ(board.apply(event("s1", "Stop", kNow + 3601), kNow).note, "finished responding");
    board.sweepStale(kNow + 7202);
    Session s = board.apply(event("s1", "Custom", kNow + 7203), kNow);
    EXPECT_EQ(s.state, SessionState::idle);
    EXPECT_EQ(s.note, "back after 60 min quiet");
    EXPECT_EQ(s.since, isoTimeText(kNow + 7203));
}

TEST(BoardApply, AnEndedSessionComesBackOnlyWithAStartOrAPrompt) {
    Board board;
    board.apply(event("s1", "SessionEnd", kNow), kNow);
    for (const char* late : {"Stop", "PostToolUse", "Custom"}) {
        SCOPED_TRACE(late);
        BoardChange change = board.applyHook(event("s1", late, kNow + 1), kNow);
        EXPECT_EQ(change.session.state, SessionState::gone);
        EXPECT_EQ(change.session.updated, isoTimeText(kNow));  // not even stamped
        ASSERT_EQ(change.facts.size(), 1u);
        EXPECT_EQ(change.facts[0].kind, TurnFact::Kind::lateEvent);
    }
    EXPECT_EQ(board.totals().working, 0);
    EXPECT_EQ(board.apply(event("s1", "UserPromptSubmit", kNow + 2), kNow).state, SessionState::working);

    // Gone from the board (a demo took it), the session comes back new, not ended.
    board.apply(event("s1", "SessionEnd", kNow + 3), kNow);
    board.removeAllForDemo();
    Session back = board.apply(event("s1", "Stop", kNow + 4), kNow);
    EXPECT_EQ(back.id, "s1");
    EXPECT_EQ(back.state, SessionState::idle);
}

HookEvent call(const std::string& name, const std::string& id, const std::string& command, double rx) {
    HookEvent e = event("s1", name, rx);
    e.toolName = "Bash";
    e.toolUseID = id;
    e.toolInput = Json{{"command", command}};
    return e;
}

TEST(BoardApply, AWorkingSessionNamesItsNewestOpenCallAndWhenItStarted) {
    Board board;
    board.apply(event("s1", "UserPromptSubmit", kNow), kNow);
    Session s = board.apply(call("PreToolUse", "t1", "terraform apply", kNow + 10), kNow);
    EXPECT_EQ(s.note, "Bash: terraform apply");
    EXPECT_EQ(s.callSince, isoTimeText(kNow + 10));
    s = board.apply(call("PreToolUse", "t2", "tail -f log", kNow + 20), kNow);
    EXPECT_EQ(s.note, "Bash: tail -f log");
    EXPECT_EQ(s.callSince, isoTimeText(kNow + 20));
    // The newer call ends: the older one goes on, and has run since it started.
    s = board.apply(call("PostToolUse", "t2", "tail -f log", kNow + 30), kNow);
    EXPECT_EQ(s.note, "Bash: terraform apply");
    EXPECT_EQ(s.callSince, isoTimeText(kNow + 10));
    s = board.apply(call("PostToolUse", "t1", "terraform apply", kNow + 200), kNow);
    EXPECT_EQ(s.state, SessionState::working);
    EXPECT_EQ(s.note, "Bash: terraform apply");
    EXPECT_FALSE(s.callSince);
    EXPECT_EQ(toJson(s).contains("callSince"), false);

    // Waiting on permission, the call is still open; a stop closes every call.
    board.apply(call("PreToolUse", "t3", "rm -rf build", kNow + 210), kNow);
    HookEvent ask = call("PermissionRequest", "t3", "rm -rf build", kNow + 211);
    ask.toolUseID.reset();
    s = board.apply(ask, kNow);
    EXPECT_EQ(s.state, SessionState::blocked);
    EXPECT_EQ(s.callSince, isoTimeText(kNow + 210));
    EXPECT_EQ(toJson(s)["callSince"], isoTimeText(kNow + 210));
    EXPECT_FALSE(board.apply(event("s1", "Stop", kNow + 220), kNow).callSince);
}

TEST(BoardSignOfLife, MovesTheTimeOfAHeldSessionForwardAndNothingElse) {
    Board board;
    board.apply(event("s1", "UserPromptSubmit", kNow), kNow);
    const Session before = board.sessions().at("s1");
    const auto revision = board.revision();
    EXPECT_TRUE(board.noteSignOfLife("s1", kNow + 60));
    Session after = board.sessions().at("s1");
    EXPECT_EQ(after.updated, isoTimeText(kNow + 60));
    after.updated = before.updated;
    EXPECT_EQ(after, before);
    EXPECT_GT(board.revision(), revision);
    EXPECT_EQ(board.visibleInOrder()[0].clocks.updated, kNow + 60);

    EXPECT_FALSE(board.noteSignOfLife("s1", kNow + 60));  // not past its time
    EXPECT_FALSE(board.noteSignOfLife("s1", kNow + 30));
    EXPECT_EQ(board.sessions().at("s1").updated, isoTimeText(kNow + 60));
    EXPECT_FALSE(board.noteSignOfLife("nobody", kNow + 90));
    EXPECT_FALSE(board.sessions().contains("nobody"));

    // Aged to gone, a session stays gone: a sign of life brings nothing back.
    board.sweepStale(kNow + 7200);
    const Session gone = board.sessions().at("s1");
    ASSERT_EQ(gone.state, SessionState::gone);
    EXPECT_FALSE(board.noteSignOfLife("s1", kNow + 7300));
    EXPECT_EQ(board.sessions().at("s1"), gone);
    board.apply(event("s1", "SessionStart", kNow + 7400), kNow);
    board.apply(event("s1", "SessionEnd", kNow + 7500), kNow);
    EXPECT_FALSE(board.noteSignOfLife("s1", kNow + 7600));
    EXPECT_EQ(board.sessions().at("s1").updated, isoTimeText(kNow + 7500));
}

TEST(BoardSignOfLife, AnEventThatChangesNothingInTheTurnStillMovesTheTime) {
    Board board;
    board.apply(call("PreToolUse", "t1", "make", kNow), kNow);
    const Session before = board.sessions().at("s1");
    auto change = board.applyAgentEvent(AgentEvent{.kind = AgentEventKind::apiRequest, .sessionID = "s1", .rx = kNow + 40}, kNow);
    ASSERT_TRUE(change);
    EXPECT_TRUE(change->facts.empty());
    EXPECT_EQ(change->session.updated, isoTimeText(kNow + 40));
    EXPECT_EQ(change->session.note, before.note);
    EXPECT_EQ(change->session.callSince, before.callSince);
    EXPECT_EQ(change->session, board.sessions().at("s1"));
    // Once more at the same time, or for a session the board does not hold: nothing.
    EXPECT_FALSE(board.applyAgentEvent(AgentEvent{.kind = AgentEventKind::apiRequest, .sessionID = "s1", .rx = kNow + 40}, kNow));
    EXPECT_FALSE(board.applyAgentEvent(AgentEvent{.kind = AgentEventKind::apiRequest, .sessionID = "s2", .rx = kNow + 50}, kNow));
}

TEST(BoardApply, ALongWorkingDirectoryIsCutForTheLabelAndNeverKept) {
    Board board;
    HookEvent e = event("3f2a9c1d-77aa", "SessionStart", kNow);
    e.cwd = "/" + std::string(300, 'd') + "/" + std::string(400, 'n');
    Session s = board.apply(e, kNow);
    EXPECT_EQ(s.label, std::string(kMaxCwdBytes, 'n') + " 3f2a9c1d");
    // The first directory short enough becomes the base; the label stays.
    e.cwd = "/work/api/sub";
    board.apply(e, kNow);
    e.cwd = "/work/api";
    EXPECT_EQ(board.apply(e, kNow).label, "api 3f2a9c1d");
}

TEST(BoardApply, TextsAreCutByCharacters) {
    Board board;
    HookEvent e = event("s1", "Notification", kNow);
    e.notificationType = "permission_prompt";
    std::string flag = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";
    std::string longMessage;
    for (int i = 0; i < 300; ++i) longMessage += flag;
    e.message = longMessage;
    e.model = std::string(60, 'm');
    e.mode = std::string(30, 'x');
    Session s = board.apply(e, kNow);
    EXPECT_EQ(s.note->size(), 140 * flag.size());
    EXPECT_EQ(s.model, std::string(48, 'm'));
    EXPECT_EQ(s.mode, std::string(24, 'x'));
}

TEST(BoardLabel, FolderNameAndIdPrefix) {
    struct Case {
        std::optional<std::string> cwd;
        std::optional<std::string> sid;
        std::string label;
    } cases[] = {
        {"/work/api-server", "3f2a9c1d-77aa", "api-server 3f2a9c1d"},
        {"/work/api-server///", "abc", "api-server abc"},
        {"/", "abc", "/ abc"},
        {"", "abc", "session abc"},
        {std::nullopt, std::nullopt, "session"},
        {"relative", std::nullopt, "relative"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(Board::label(HookEvent{.sessionID = c.sid, .cwd = c.cwd}), c.label);
    }
}

TEST(BoardLabel, OnlyAnAncestorOfTheBaseRelabels) {
    Board board;
    HookEvent e = event("id-12345678", "PreToolUse", kNow);
    EXPECT_EQ(board.apply(e, kNow).label, "session id-12345");
    e.cwd = "/a/b/c";
    EXPECT_EQ(board.apply(e, kNow).label, "session id-12345");  // first cwd becomes the base only
    e.cwd = "/a/b/c/d";
    EXPECT_EQ(board.apply(e, kNow).label, "session id-12345");
    e.cwd = "/x";
    EXPECT_EQ(board.apply(e, kNow).label, "session id-12345");
    e.cwd = "/a/bc";  // a sibling that shares a prefix is not an ancestor
    EXPECT_EQ(board.apply(e, kNow).label, "session id-12345");
    e.cwd = "/a/b";
    EXPECT_EQ(board.apply(e, kNow).label, "b id-12345");
}

TEST(BoardFailStreak, FollowsNewCallsAndFailures) {
    struct Step {
        std::int64_t calls, errors, streak;
    } steps[] = {{10, 0, 0}, {13, 3, 3}, {15, 3, 0}, {15, 4, 0}, {18, 10, 3}, {2, 10, 3}, {3, 11, 4}};
    Board board;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::to_string(step.calls) + "/" + std::to_string(step.errors));
        HookEvent e = event("s1", "PostToolUse", kNow);
        e.tools = Tools{.calls = step.calls, .errors = step.errors};
        Session s = board.apply(e, kNow);
        EXPECT_EQ(board.failStreak("s1"), step.streak);
        EXPECT_EQ(s.tools, (Tools{.calls = step.calls, .errors = step.errors}));
    }
    EXPECT_FALSE(board.failStreak("other"));
}

TEST(BoardFailStreak, HealthByThresholds) {
    Board board;
    std::pair<std::int64_t, std::optional<Health>> cases[] = {
        {0, std::nullopt}, {1, std::nullopt}, {2, Health::warn}, {7, Health::warn}, {8, Health::bad}};
    for (auto [errors, health] : cases) {
        SCOPED_TRACE(errors);
        std::string sid = "s" + std::to_string(errors);
        HookEvent e = event(sid, "PostToolUse", kNow);
        e.tools = Tools{.calls = 0, .errors = 0};
        board.apply(e, kNow);
        e.tools = Tools{.calls = errors, .errors = errors};
        board.apply(e, kNow);
        EXPECT_EQ(board.health(sid), health);
    }
}

TEST(BoardFailStreak, HostileCountsSaturate) {
    Board board;
    HookEvent e = event("s1", "PostToolUse", kNow);
    e.tools = Tools{.calls = INT64_MIN, .errors = INT64_MIN};
    board.apply(e, kNow);
    e.tools = Tools{.calls = INT64_MAX, .errors = INT64_MAX};
    board.apply(e, kNow);
    EXPECT_EQ(board.failStreak("s1"), INT64_MAX);
    board.apply(e, kNow);
    e.tools = Tools{.calls = INT64_MIN, .errors = 0};
    board.apply(e, kNow);
    EXPECT_EQ(board.failStreak("s1"), INT64_MAX);
}

HookEvent tokens(double rx, std::int64_t out, std::optional<std::int64_t> ctx = std::nullopt) {
    HookEvent e = event("s1", "PostToolUse", rx);
    e.tokens = HookEvent::HookTokens{.sessionIn = 50, .sessionOut = out, .ctx = ctx};
    return e;
}

TEST(BoardHookTokens, BurnRateIsTheOutputOfTheWindow) {
    Board board;
    Session s = board.apply(tokens(100, 1000), kNow);
    EXPECT_FALSE(s.tokens->burnPerMin);
    EXPECT_EQ(s.tokens->sessionOut, 1000);
    EXPECT_EQ(s.tokens->cacheRead, 0);
    EXPECT_EQ(s.tokens->partial, false);
    s = board.apply(tokens(160, 1600), kNow);
    EXPECT_EQ(s.tokens->burnPerMin, 600);
    s = board.apply(tokens(220, 1900), kNow);
    EXPECT_EQ(s.tokens->burnPerMin, 450);  // 900 tokens in the 120 s since the first count
    // The rate at each count, and at each boundary between, as the counts then gave it.
    ASSERT_EQ(s.tokens->hist->size(), 7u);
    EXPECT_EQ(s.tokens->hist->front(), (BurnPoint{160.0, 600}));
    EXPECT_EQ((*s.tokens->hist)[5], (BurnPoint{210.0, 327}));
    EXPECT_EQ(s.tokens->hist->back(), (BurnPoint{220.0, 450}));

    // A counter that went back counts as no tokens, and counts on from there.
    s = board.apply(tokens(280, 900, 12345), kNow);
    EXPECT_EQ(s.tokens->burnPerMin, 300);
    EXPECT_EQ(s.tokens->hist->size(), 13u);
    EXPECT_EQ(s.tokens->sessionOut, 900);
    EXPECT_EQ(s.tokens->ctx, 12345);
    s = board.apply(tokens(340, 1500), kNow);
    EXPECT_EQ(s.tokens->burnPerMin, 300);  // 300 and 600 tokens in the window's three minutes
}

TEST(BoardHookTokens, HistoryKeepsTheNewest45) {
    Board board;
    for (int i = 0; i <= 46; ++i) board.apply(tokens(100 + 60 * i, 1000 * i), kNow);
    const auto& hist = *board.sessions().at("s1").tokens->hist;
    ASSERT_EQ(hist.size(), 45u);
    EXPECT_EQ(hist.back()[0], 100 + 60 * 46);  // the last count, after a point each 10 s
    EXPECT_EQ(hist.front()[0], 100 + 60 * 46 - 440);
}

TEST(BoardHookTokens, OnlyContextOnceOTLPFeedsTheSession) {
    Board board;
    board.apply(tokens(100, 1000), kNow);
    ASSERT_TRUE(board.applyOTLP({.sessionID = "s1", .metric = std::string(kTokenMetric), .tokenType = "output",
                                 .value = 5000},
                                kNow, kNow));
    Session s = board.apply(tokens(160, 9999, 777), kNow);
    EXPECT_EQ(s.tokens->sessionOut, 5000);
    EXPECT_EQ(s.tokens->ctx, 777);

    HookEvent noTokens = event("s1", "Stop", kNow);
    noTokens.tokens = HookEvent::HookTokens{};
    EXPECT_TRUE(Board().apply(noTokens, kNow).tokens);  // a tokens object always leaves tokens present
}

}  // namespace
}  // namespace corvane
