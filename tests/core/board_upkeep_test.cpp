#include <gtest/gtest.h>

#include "core/board.h"
#include "core/iso_time.h"

namespace corvane {
namespace {

constexpr double kNow = 1767607200.0;

Session session(std::string id, std::string label, SessionState state, std::optional<std::string> updated) {
    Session s(std::move(id), std::move(label), state);
    s.updated = std::move(updated);
    return s;
}

TEST(BoardSweep, AgesSessionsSilentForHideAfter) {
    Board board;
    board.setForTesting(session("exact", "a", SessionState::working, isoTimeText(kNow - 3600)));
    board.setForTesting(session("fresh", "b", SessionState::blocked, isoTimeText(kNow - 3599)));
    board.setForTesting(session("plain", "c", SessionState::idle, "2026-01-05T08:00:00Z"));
    board.setForTesting(session("frac", "d", SessionState::idle, "2026-01-05T08:00:00.250Z"));
    board.setForTesting(session("unreadable", "e", SessionState::idle, "long ago"));
    board.setForTesting(session("none", "f", SessionState::idle, std::nullopt));
    Session gone = session("gone", "g", SessionState::gone, "2020-01-01T00:00:00Z");
    gone.note = "session ended";
    board.setForTesting(gone);

    auto changed = board.sweepStale(kNow);
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(changed, (std::vector<std::string>{"exact", "frac", "plain"}));
    EXPECT_EQ(board.sessions().at("exact").note, "no telemetry for 60 min");
    EXPECT_EQ(board.sessions().at("exact").updated, isoTimeText(kNow - 3600));
    EXPECT_EQ(board.sessions().at("fresh").state, SessionState::blocked);
    EXPECT_EQ(board.sessions().at("gone").note, "session ended");
}

TEST(BoardSweep, NoteMinutesAreCut) {
    for (auto [hideAfter, note] : {std::pair{5400.0, "no telemetry for 90 min"}, {3630.0, "no telemetry for 60 min"}}) {
        Board board(HubConfig{.hideAfter = hideAfter});
        board.setForTesting(session("s", "s", SessionState::idle, isoTimeText(kNow - 10000)));
        board.sweepStale(kNow);
        EXPECT_EQ(board.sessions().at("s").note, note);
    }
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

    HookEvent failing{.sessionID = "1", .hookEventName = "PostToolUse", .tools = Tools{.calls = 0, .errors = 0}};
    board.apply(failing, kNow);
    failing.tools = Tools{.calls = 3, .errors = 3};
    board.apply(failing, kNow);

    auto visible = board.visibleSessions();
    std::vector<std::string> labels;
    for (const auto& s : visible) labels.push_back(s.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"z", "A", "a", "b", "y"}));
    EXPECT_EQ(visible[3].health, Health::warn);
    EXPECT_EQ(visible[3].failStreak, 3);
    EXPECT_FALSE(visible[4].health);
    EXPECT_FALSE(visible[4].failStreak);
}

TEST(BoardTotals, SumsEverySessionThatIsNotGone) {
    Board board;
    EXPECT_EQ(board.totals(), Totals{});
    auto withTokens = [](std::string id, SessionState state, double cost, std::int64_t burn, std::int64_t out) {
        Session s(id, id, state);
        s.tokens = Tokens{.sessionOut = out, .burnPerMin = burn, .costUSD = cost};
        return s;
    };
    board.setForTesting(withTokens("a", SessionState::working, 1.234, 100, 1000));
    board.setForTesting(withTokens("b", SessionState::idle, 2.345, 50, 500));
    board.setForTesting(withTokens("c", SessionState::gone, 100, 999, 9999));
    board.setForTesting(Session("d", "d", SessionState::blocked));
    EXPECT_EQ(board.totals(), (Totals{.working = 1, .blocked = 1, .idle = 1, .burnPerMin = 150, .sessionOut = 1500,
                                      .costUSD = 3.58}));

    board.setForTesting(withTokens("e", SessionState::working, 1e308, INT64_MAX, INT64_MAX));
    board.setForTesting(withTokens("f", SessionState::working, 1e308, INT64_MAX, INT64_MAX));
    Totals huge = board.totals();
    EXPECT_EQ(huge.burnPerMin, INT64_MAX);
    EXPECT_EQ(huge.sessionOut, INT64_MAX);
    EXPECT_TRUE(std::isfinite(huge.costUSD));
}

}  // namespace
}  // namespace corvane
