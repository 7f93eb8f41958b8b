/*
 * Checks what a board does to its sessions beyond single hook events: ageing silent ones to gone,
 * forgetting those gone for long, making room when it is full, and handing out the visible ones in
 * order with their totals. Sessions are either placed directly with a chosen state and time, or
 * built up by events when the test needs the bookkeeping behind them. Silence is measured from a
 * session's updated time, so sweeping, forgetting and evicting all hang on that one field. Several
 * tests put one session exactly on a limit and another a second short of it.
 */
#include <tuple>

#include <gtest/gtest.h>

#include "core/board/board.h"
#include "core/text/iso_time.h"

namespace corvane {
namespace {

constexpr double kNow = 1767607200.0;

// The time is passed as text, so a test can also place one that cannot be read, or none.
Session session(std::string id, std::string label, SessionState state, std::optional<std::string> updated) {
    Session s(std::move(id), std::move(label), state);
    s.updated = std::move(updated);
    return s;
}

// What a build reads of each visible session, in order, except the revision.
using VisibleFacts = std::tuple<std::string, std::optional<Health>, std::optional<std::int64_t>, std::optional<double>,
                                std::optional<double>, std::optional<double>>;
// Copies the values out, since the session pointers differ from board to board and could not be
// compared.
std::vector<VisibleFacts> visibleFacts(const Board& board) {
    std::vector<VisibleFacts> facts;
    for (const VisibleSession& v : board.visibleInOrder()) {
        facts.emplace_back(v.session->id, v.health, v.failStreak, v.clocks.since, v.clocks.updated,
                           v.clocks.retryingSince);
    }
    return facts;
}

// Ids in place of pointers, for the same reason.
std::vector<std::string> blockedIds(const Board& board) {
    std::vector<std::string> ids;
    for (const Session* s : board.blockedById()) ids.push_back(s->id);
    return ids;
}

TEST(BoardSweep, AgesSessionsSilentForHideAfter) {
    Board board;
    // The limit is inclusive: 3600 seconds of silence is gone, 3599 on the next line is not.
    board.setForTesting(session("exact", "a", SessionState::working, isoTimeText(kNow - 3600)));
    board.setForTesting(session("fresh", "b", SessionState::blocked, isoTimeText(kNow - 3599)));
    board.setForTesting(session("plain", "c", SessionState::idle, "2026-01-05T08:00:00Z"));
    // A time with a fraction of a second must be read as well, or this session would never age.
    board.setForTesting(session("frac", "d", SessionState::idle, "2026-01-05T08:00:00.250Z"));
    // Without a readable time no silence can be measured, so this session and the next are left
    // alone.
    board.setForTesting(session("unreadable", "e", SessionState::idle, "long ago"));
    board.setForTesting(session("none", "f", SessionState::idle, std::nullopt));
    Session gone = session("gone", "g", SessionState::gone, "2020-01-01T00:00:00Z");
    // A session already gone is not reported again, and the sweep must not write its own note over
    // this one.
    gone.note = "session ended";
    board.setForTesting(gone);

    auto changed = board.sweepStale(kNow);
    // Sorted because the order of the returned ids is not what is tested.
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(changed, (std::vector<std::string>{"exact", "frac", "plain"}));
    EXPECT_EQ(board.sessions().at("exact").note, "no telemetry for 60 min");
    // Ageing leaves updated at the last event, so the time until the session is forgotten also
    // runs from there.
    EXPECT_EQ(board.sessions().at("exact").updated, isoTimeText(kNow - 3600));
    EXPECT_EQ(board.sessions().at("fresh").state, SessionState::blocked);
    EXPECT_EQ(board.sessions().at("gone").note, "session ended");
}

TEST(BoardSweep, NoteMinutesAreCut) {
    // The note names the configured limit, not the real silence, which is 10000 seconds in both
    // cases. 3630 seconds are 60.5 minutes and are cut to 60.
    for (auto [hideAfter, note] : {std::pair{5400.0, "no telemetry for 90 min"}, {3630.0, "no telemetry for 60 min"}}) {
        Board board(HubConfig{.hideAfter = hideAfter});
        board.setForTesting(session("s", "s", SessionState::idle, isoTimeText(kNow - 10000)));
        board.sweepStale(kNow);
        EXPECT_EQ(board.sessions().at("s").note, note);
    }
}

// A session with every kind of per-session bookkeeping: a fail streak, hook
// tokens, a base directory and OTLP totals with a burn sample.
void fillSession(Board& board, const std::string& id, double rx) {
    HookEvent e{.sessionID = id, .hookEventName = "PostToolUse", .cwd = "/work/" + id,
                .tools = Tools{.calls = 0, .errors = 0}, .rx = rx,
                .tokens = HookEvent::HookTokens{.sessionOut = 10}};
    // The first report sets the tool counts to zero; the two failures that follow then make a
    // streak of 2.
    board.apply(e, rx);
    e.tools = Tools{.calls = 2, .errors = 2};
    board.apply(e, rx);
    // From here on OTLP owns the token counts of this session, and hook tokens no longer set them.
    board.applyOTLP({.sessionID = id, .metric = std::string(kTokenMetric), .tokenType = "output", .value = 5}, rx, rx);
    board.finishOTLPBurn(id, rx);
}

TEST(BoardForget, ASessionGoesWithEverythingKeptForIt) {
    Board board;
    fillSession(board, "s", kNow);
    // Makes sure there is a streak to lose; otherwise the checks after forget would prove nothing.
    ASSERT_EQ(board.failStreak("s"), 2);
    board.forget("s");
    EXPECT_FALSE(board.sessions().contains("s"));
    EXPECT_FALSE(board.failStreak("s"));
    EXPECT_FALSE(board.otelTotals().contains("s"));
    EXPECT_EQ(board.forgottenCount(), 1u);
    board.forget("s");
    // Forgetting an unknown id does nothing, so the count is of sessions that really went.
    EXPECT_EQ(board.forgottenCount(), 1u);

    // Back under the same id, it starts afresh: label from its first event, no
    // streak, and hook tokens count again because OTLP no longer owns them.
    Session back = board.apply(HookEvent{.sessionID = "s", .hookEventName = "PostToolUse", .cwd = "/work/s/deeper",
                                         .tools = Tools{.calls = 3, .errors = 3}, .rx = kNow + 60,
                                         .tokens = HookEvent::HookTokens{.sessionOut = 700}},
                               kNow + 60);
    EXPECT_EQ(back.tokens->sessionOut, 700);
    // The earlier sample went too, so there is nothing to take a rate from.
    EXPECT_FALSE(back.tokens->burnPerMin);
    // The report of 3 and 3 is a first one again. Had the old counts of 2 and 2 survived, it would
    // add a failure.
    EXPECT_EQ(board.failStreak("s"), 0);
    // The old base /work/s went too: it is now an ancestor, and relabels.
    back = board.apply(HookEvent{.sessionID = "s", .hookEventName = "Stop", .cwd = "/work/s"}, kNow + 61);
    // Folder s and id s.
    EXPECT_EQ(back.label, "s s");

    // So did the tool counts the hub keeps for native bodies.
    const HookEvent toolResult{.sessionID = "n", .hookEventName = "PostToolUse"};
    // These events carry no counts, so the board counts the calls itself. If the two calls here
    // were kept, the result below would be 3 instead of 1.
    board.apply(toolResult, kNow);
    board.apply(toolResult, kNow);
    board.forget("n");
    EXPECT_EQ(board.apply(toolResult, kNow).tools, (Tools{.calls = 1, .errors = 0}));
}

TEST(BoardForget, GoneSessionsAreForgottenAfterTheirSilence) {
    // Ten minutes in place of the default day.
    const BoardLimits limits{.forgetGoneAfter = 600};
    Board board(HubConfig(), limits);
    board.setForTesting(session("ended long ago", "a", SessionState::gone, isoTimeText(kNow - 600)));
    board.setForTesting(session("ended lately", "b", SessionState::gone, isoTimeText(kNow - 599)));
    // Ten times past the limit but not gone. Forgetting takes gone sessions only, so this one
    // would need a sweep first.
    board.setForTesting(session("quiet but idle", "c", SessionState::idle, isoTimeText(kNow - 6000)));
    board.setForTesting(session("gone, unreadable", "d", SessionState::gone, "long ago"));
    board.setForTesting(session("gone, no time", "e", SessionState::gone, std::nullopt));

    // Only the session exactly at the limit goes. Those whose time is missing or unreadable stay,
    // as in the sweep.
    EXPECT_EQ(board.forgetLongGone(kNow), 1u);
    std::vector<std::string> left;
    for (const auto& [id, s] : board.sessions()) left.push_back(id);
    EXPECT_EQ(left, (std::vector<std::string>{"ended lately", "gone, no time", "gone, unreadable", "quiet but idle"}));
    EXPECT_EQ(Board().limits().forgetGoneAfter, 86400.0) << "a day by default";
}

TEST(BoardForget, AFullBoardEvictsTheLongestGoneFirst) {
    const BoardLimits limits{.maxSessions = 3};
    Board board(HubConfig(), limits);
    // Both helpers stamp the session with the given time, and those times decide who is evicted.
    auto start = [&](const std::string& id, double rx) {
        board.apply(HookEvent{.sessionID = id, .hookEventName = "SessionStart", .rx = rx}, rx);
    };
    auto end = [&](const std::string& id, double rx) {
        board.apply(HookEvent{.sessionID = id, .hookEventName = "SessionEnd", .rx = rx}, rx);
    };
    auto ids = [&] {
        std::vector<std::string> out;
        for (const auto& [id, s] : board.sessions()) out.push_back(id);
        return out;
    };
    start("a", kNow);
    start("b", kNow + 1);
    start("c", kNow + 2);
    end("b", kNow + 3);
    end("c", kNow + 4);
    start("a", kNow + 5);  // a known id takes no room
    // The board is full but not over its limit, and gone sessions still take up room.
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "b", "c"}));

    start("d", kNow + 6);
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "c", "d"})) << "b ended before c";
    start("e", kNow + 7);
    // c is the one gone session left and goes before a, though a has been on the board longer.
    EXPECT_EQ(ids(), (std::vector<std::string>{"a", "d", "e"}));
    // No session is gone: the one silent longest makes room.
    start("f", kNow + 8);
    // The last events were at 5 for a, 6 for d and 7 for e, so a goes.
    EXPECT_EQ(ids(), (std::vector<std::string>{"d", "e", "f"}));
    EXPECT_EQ(board.forgottenCount(), 3u);
    EXPECT_EQ(Board().limits().maxSessions, 1000u);

    // Whoever keeps state per session learns exactly who went, once.
    auto forgotten = board.takeForgotten();
    // Listed in the order they went, not by id.
    EXPECT_EQ(forgotten.ids, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_FALSE(forgotten.tooMany);
    // Taking the list also empties it, so one caller alone can rely on it.
    EXPECT_TRUE(board.takeForgotten().ids.empty());
    // More went than the board holds before anyone asked: the list gives way to "all not on the board".
    for (const char* id : {"g", "h", "i", "j"}) start(id, kNow + 9);
    forgotten = board.takeForgotten();
    // Four sessions made way on a board that holds three. The ids are then withheld, so a caller
    // has to check this flag before it reads an empty list as nobody.
    EXPECT_TRUE(forgotten.tooMany);
    EXPECT_TRUE(forgotten.ids.empty());
}

TEST(BoardVisible, BlockedFirstThenByLabelWithHealth) {
    Board board;
    board.setForTesting(session("1", "b", SessionState::working, std::nullopt));
    board.setForTesting(session("2", "A", SessionState::idle, std::nullopt));
    board.setForTesting(session("3", "a", SessionState::working, std::nullopt));
    board.setForTesting(session("4", "z", SessionState::blocked, std::nullopt));
    board.setForTesting(session("5", "0", SessionState::gone, std::nullopt));
    Session stale = session("6", "y", SessionState::idle, std::nullopt);
    stale.health = Health::bad;  // stored values are replaced on the copies
    stale.failStreak = 99;
    board.setForTesting(stale);

    // Zero counts first, so that the three failures below are counted as new.
    HookEvent failing{.sessionID = "1", .hookEventName = "PostToolUse", .tools = Tools{.calls = 0, .errors = 0}};
    board.apply(failing, kNow);
    failing.tools = Tools{.calls = 3, .errors = 3};
    board.apply(failing, kNow);

    auto visible = board.visibleSessions();
    std::vector<std::string> labels;
    for (const auto& s : visible) labels.push_back(s.label);
    // Blocked z leads in spite of its label. The rest compare by character code, which puts A
    // before a, and the gone session is missing.
    EXPECT_EQ(labels, (std::vector<std::string>{"z", "A", "a", "b", "y"}));
    // Three failures in a row lie between the 2 that make a warning and the 8 that make it bad.
    EXPECT_EQ(visible[3].health, Health::warn);
    EXPECT_EQ(visible[3].failStreak, 3);
    // The board has no streak for this session, so the stored bad and 99 must not show through.
    EXPECT_FALSE(visible[4].health);
    EXPECT_FALSE(visible[4].failStreak);
    EXPECT_EQ(board.visibleCount(), 5u);
    EXPECT_EQ(blockedIds(board), (std::vector<std::string>{"4"}));
}

// The order is kept between copies; after every kind of change it must be the
// one a board sorting afresh gives.
TEST(BoardVisible, KeptOrderFollowsEveryChange) {
    // Room for four, so that the fifth session further down forces an eviction.
    Board board(HubConfig(), BoardLimits{.maxSessions = 4});
    auto hook = [&](const char* id, const char* name, const char* cwd, double at) {
        board.apply(HookEvent{.sessionID = id, .hookEventName = name, .cwd = cwd, .rx = at}, at);
    };
    auto labelsInOrder = [](const Board& b) {
        std::vector<std::string> labels;
        for (const auto& s : b.visibleSessions()) labels.push_back(s.label);
        return labels;
    };
    // Copies the sessions to a new board that has kept no order yet, then compares all that can be
    // read from both. A change that fails to refresh the kept order shows up at the step that made
    // it.
    auto expectFreshOrder = [&](const char* step) {
        SCOPED_TRACE(step);
        Board fresh;
        fresh.replaceForDemo(board);
        EXPECT_EQ(labelsInOrder(board), labelsInOrder(fresh));
        EXPECT_EQ(board.totals(), fresh.totals());
        EXPECT_EQ(visibleFacts(board), visibleFacts(fresh));
        EXPECT_EQ(board.visibleCount(), fresh.visibleCount());
        EXPECT_EQ(blockedIds(board), blockedIds(fresh));
    };
    // The deep folder becomes the base, so that /w/cat can relabel the session later.
    hook("c1", "UserPromptSubmit", "/w/cat/deep", kNow);
    hook("b1", "UserPromptSubmit", "/w/bee", kNow - 10);
    // Silent for 4000 seconds already, so the sweep at kNow takes this one and leaves the others.
    hook("a1", "UserPromptSubmit", "/w/ant", kNow - 4000);
    expectFreshOrder("added");
    board.apply(HookEvent{.sessionID = "c1", .hookEventName = "Notification",
                          .message = "Claude needs your permission to use Bash", .rx = kNow},
                kNow);
    expectFreshOrder("blocked");
    EXPECT_EQ(blockedIds(board), (std::vector<std::string>{"c1"}));
    // Two changes in one event: the session leaves the blocked group, and its label goes from
    // "deep c1" to "cat c1". Both move its place.
    hook("c1", "UserPromptSubmit", "/w/cat", kNow);
    expectFreshOrder("unblocked and relabelled");
    board.sweepStale(kNow);
    expectFreshOrder("gone");
    hook("a1", "UserPromptSubmit", "/w/ant", kNow);
    expectFreshOrder("back");
    hook("d1", "UserPromptSubmit", "/w/aardvark", kNow);
    // The fifth session. None is gone at this point, so b1 makes room, its last event being ten
    // seconds older than the others.
    hook("e1", "UserPromptSubmit", "/w/emu", kNow + 1);
    expectFreshOrder("evicted");
    board.forget("a1");
    expectFreshOrder("forgotten");
    EXPECT_EQ(labelsInOrder(board), (std::vector<std::string>{"aardvark d1", "cat c1", "emu e1"}));
    // The order stays the same here, but the clocks kept with it must follow.
    hook("d1", "PreToolUse", "/w/aardvark", kNow + 7);
    expectFreshOrder("clocks moved");
    // Errors grow with the calls, so every new call has failed. The 3 and 5 new failures after the
    // first report are enough for the 8 that mean bad.
    for (int calls : {1, 4, 9}) {
        board.apply(HookEvent{.sessionID = "d1", .hookEventName = "PostToolUse", .cwd = "/w/aardvark",
                              .tools = Tools{.calls = calls, .errors = calls}, .rx = kNow + 8},
                    kNow + 8);
        expectFreshOrder("failing");
    }
    // Checks the value itself, since two boards could also agree on a wrong one.
    for (const VisibleFacts& facts : visibleFacts(board)) {
        if (std::get<0>(facts) == "d1") {
            EXPECT_EQ(std::get<1>(facts), Health::bad);
        }
    }
}

TEST(BoardTotals, SumsEverySessionThatIsNotGone) {
    Board board;
    EXPECT_EQ(board.totals(), Totals{});
    // Uses the id as the label too, as totals do not depend on it.
    auto withTokens = [](std::string id, SessionState state, double cost, std::int64_t burn, std::int64_t out) {
        Session s(id, id, state);
        s.tokens = Tokens{.sessionOut = out, .burnPerMin = burn, .costUSD = cost};
        return s;
    };
    board.setForTesting(withTokens("a", SessionState::working, 1.234, 100, 1000));
    board.setForTesting(withTokens("b", SessionState::idle, 2.345, 50, 500));
    board.setForTesting(withTokens("c", SessionState::gone, 100, 999, 9999));
    // A session without tokens still counts by its state and adds nothing to the sums.
    board.setForTesting(Session("d", "d", SessionState::blocked));
    // The gone session's numbers are left out. 1.234 + 2.345 is 3.579, rounded to cents.
    EXPECT_EQ(board.totals(), (Totals{.working = 1, .blocked = 1, .idle = 1, .burnPerMin = 150, .sessionOut = 1500,
                                      .costUSD = 3.58}));

    // Two of these are too much for either type: the integer sums would overflow, and 2e308 is
    // beyond the largest double.
    board.setForTesting(withTokens("e", SessionState::working, 1e308, INT64_MAX, INT64_MAX));
    board.setForTesting(withTokens("f", SessionState::working, 1e308, INT64_MAX, INT64_MAX));
    Totals huge = board.totals();
    // Integer sums stop at the maximum instead of wrapping to a negative number.
    EXPECT_EQ(huge.burnPerMin, INT64_MAX);
    EXPECT_EQ(huge.sessionOut, INT64_MAX);
    // Only finiteness is required; the exact value of so large a cost is left open.
    EXPECT_TRUE(std::isfinite(huge.costUSD));
}

}  // namespace
}  // namespace corvane
