#include <gtest/gtest.h>

#include "core/board/board.h"
#include "core/text/iso_time.h"

namespace corvane {
namespace {

constexpr double kNow = 1767607200.0;

Board boardWith(const std::string& id) {
    Board board;
    board.apply(HookEvent{.sessionID = id, .hookEventName = "UserPromptSubmit", .rx = kNow}, kNow);
    return board;
}

OTLPPoint otlp(std::string_view metric, std::string type, double value, bool delta = true) {
    return {.sessionID = "s", .metric = std::string(metric), .tokenType = std::move(type), .value = value,
            .delta = delta};
}

TEST(BoardCost, IsTheLargerOfTheStatusLineTotalAndTheOTLPSum) {
    struct Step {
        enum Kind { statusLine, otlpDelta, otlpTotal } kind;
        double value;
    };
    using K = Step::Kind;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::optional<double> cost;
    } cases[] = {
        {"the status line alone", {{K::statusLine, 2.36}}, 2.36},
        {"an OTLP delta after it hides nothing", {{K::statusLine, 2.36}, {K::otlpDelta, 0.05}}, 2.36},
        {"nor one before it", {{K::otlpDelta, 0.05}, {K::statusLine, 2.36}}, 2.36},
        {"OTLP deltas add up past the status line",
         {{K::statusLine, 1.0}, {K::otlpDelta, 0.8}, {K::otlpDelta, 0.7}}, 1.5},
        {"a status line past the OTLP sum leads again",
         {{K::otlpDelta, 0.5}, {K::statusLine, 0.4}, {K::statusLine, 0.9}}, 0.9},
        {"the status line's largest total stands", {{K::statusLine, 3.0}, {K::statusLine, 2.0}}, 3.0},
        {"a cumulative OTLP series never falls",
         {{K::otlpTotal, 1.2}, {K::statusLine, 1.0}, {K::otlpTotal, 1.1}}, 1.2},
        {"six decimals", {{K::otlpDelta, 0.1234567}, {K::statusLine, 0.1}}, 0.123457},
        {"a total not above 0 is no cost", {{K::statusLine, 0}, {K::statusLine, -4}}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Board board = boardWith("s");
        for (const Step& step : c.steps) {
            if (step.kind == K::statusLine) {
                board.applyStatuslineCost("s", step.value);
            } else {
                ASSERT_TRUE(board.applyOTLP(otlp(kCostMetric, "", step.value, step.kind == K::otlpDelta), kNow, kNow));
            }
        }
        const auto& tokens = board.sessions().at("s").tokens;
        EXPECT_EQ(tokens ? tokens->costUSD : std::nullopt, c.cost);
    }
}

// Output counts of one session, fed to a board by hooks or by OTLP requests.
struct Readings {
    std::vector<std::pair<double, std::int64_t>> counts;

    void byHooks(Board& board) const {
        for (auto [at, out] : counts) {
            board.apply(HookEvent{.sessionID = "s", .hookEventName = "PostToolUse", .rx = at,
                                  .tokens = HookEvent::HookTokens{.sessionOut = out}},
                        at);
        }
    }
    // As the agent sends them: deltas, whose sum is the count.
    void byOTLP(Board& board) const {
        std::int64_t sent = 0;
        for (auto [at, out] : counts) {
            board.applyOTLP(otlp(kTokenMetric, "output", static_cast<double>(out - sent)), at, at);
            board.finishOTLPBurn("s", at);
            sent = out;
        }
    }
};

Readings twoMinutesAt600() {
    Readings r;
    for (int i = 0; i <= 12; ++i) r.counts.emplace_back(kNow + 10 * i, 100 * i);
    return r;
}

TEST(BoardBurn, FallsToZeroAtBuildTimeOnceTheTokensStopAndMovesTheRevision) {
    Board board = boardWith("s");
    twoMinutesAt600().byOTLP(board);
    const double last = kNow + 120;
    EXPECT_EQ(board.sessions().at("s").tokens->burnPerMin, 600);

    std::vector<std::int64_t> shown;
    for (double after : {30.0, 60.0, 120.0, 179.0, 180.0}) {
        const std::uint64_t before = board.revision();
        board.refreshBurnRates(last + after);
        EXPECT_GT(board.revision(), before) << after;
        ASSERT_EQ(board.visibleInOrder().size(), 1u);
        EXPECT_EQ(board.visibleInOrder()[0].revision, board.revision()) << "screens compare this";
        shown.push_back(*board.sessions().at("s").tokens->burnPerMin);
    }
    EXPECT_EQ(shown, (std::vector<std::int64_t>{480, 400, 200, 3, 0}));
    EXPECT_EQ(board.totals().burnPerMin, 0);

    // The next build past that boundary ends the sparkline on the fall, and
    // later builds find nothing to do: nothing moves.
    std::uint64_t before = board.revision();
    board.refreshBurnRates(last + 600);
    EXPECT_GT(board.revision(), before);
    const auto& hist = *board.sessions().at("s").tokens->hist;
    EXPECT_EQ(hist.back(), (BurnPoint{last + 180, 0}));
    EXPECT_EQ(hist[hist.size() - 2], (BurnPoint{last + 170, 33}));
    before = board.revision();
    board.refreshBurnRates(last + 700);
    board.refreshBurnRates(last + 3600);
    EXPECT_EQ(board.revision(), before);
    EXPECT_EQ(hist.back(), (BurnPoint{last + 180, 0}));

    // The next tokens wake it again.
    board.applyOTLP(otlp(kTokenMetric, "output", 1500, false), last + 4000, last + 4000);
    board.finishOTLPBurn("s", last + 4000);
    // 300 tokens after a long pause count within the window before them.
    EXPECT_EQ(board.sessions().at("s").tokens->burnPerMin, 100);
    board.applyOTLP(otlp(kTokenMetric, "output", 1800, false), last + 4010, last + 4010);
    board.finishOTLPBurn("s", last + 4010);
    EXPECT_EQ(board.sessions().at("s").tokens->burnPerMin, 194);  // 17/18 of those and 300 more
}

TEST(BoardBurn, TheSparklineHasAPointEveryTenSecondsWhateverTheBuilds) {
    Board board = boardWith("s");
    Readings steady;
    for (int i = 0; i <= 30; ++i) steady.counts.emplace_back(kNow + 60 * i, 600 * i);
    steady.byHooks(board);
    for (int i = 1; i <= 5; ++i) board.refreshBurnRates(kNow + 1800 + i);  // builds in a burst
    const Tokens& t = *board.sessions().at("s").tokens;
    EXPECT_EQ(t.hist->size(), kMaxBurnHistory);
    EXPECT_EQ(t.hist->back(), (BurnPoint{kNow + 1800, 600}));
    EXPECT_EQ((*t.hist)[kMaxBurnHistory - 2], (BurnPoint{kNow + 1790, 433})) << "the count due at 1800 was not in yet";
    EXPECT_EQ(t.burnPerMin, 583);  // 1,750 tokens in the window: 600 x 55/60 + 2 x 600
}

TEST(BoardBurn, WhenAndHowOftenBuildsComeChangesNothing) {
    Board often = boardWith("s");
    Board never = boardWith("s");
    for (int i = 0; i <= 40; ++i) {
        const double at = kNow + 4.3 * i;
        for (double build = at - 4; build < at; build += 0.5) often.refreshBurnRates(build);
        for (Board* board : {&often, &never}) {
            board->apply(HookEvent{.sessionID = "s", .hookEventName = "PostToolUse", .rx = at,
                                   .tokens = HookEvent::HookTokens{.sessionOut = 50 * i * (i % 4)}},
                         at);
        }
    }
    for (double build : {kNow + 200.5, kNow + 260.2, kNow + 400.9}) {
        for (double between = build - 30; between < build; between += 0.7) often.refreshBurnRates(between);
        often.refreshBurnRates(build);
        never.refreshBurnRates(build);
        SCOPED_TRACE(build - kNow);
        EXPECT_EQ(often.sessions().at("s").tokens, never.sessions().at("s").tokens);
    }
}

TEST(BoardBurn, HookCountsAndOTLPCountsFollowOneRule) {
    Readings uneven;
    for (int i = 0; i <= 20; ++i) uneven.counts.emplace_back(kNow + 7 * i + (i % 3), 40 * i * i);
    uneven.counts.emplace_back(kNow + 150, 2000);  // went back
    uneven.counts.emplace_back(kNow + 160, 2600);
    Board byHooks = boardWith("s");
    Board byOTLP = boardWith("s");
    uneven.byHooks(byHooks);
    uneven.byOTLP(byOTLP);
    for (double at : {kNow + 160, kNow + 200, kNow + 300, kNow + 400}) {
        byHooks.refreshBurnRates(at);
        byOTLP.refreshBurnRates(at);
        SCOPED_TRACE(at - kNow);
        const Tokens& hooks = *byHooks.sessions().at("s").tokens;
        const Tokens& otel = *byOTLP.sessions().at("s").tokens;
        EXPECT_EQ(hooks.burnPerMin, otel.burnPerMin);
        EXPECT_EQ(hooks.hist, otel.hist);
    }
    EXPECT_EQ(byOTLP.sessions().at("s").tokens->burnPerMin, 0);
}

TEST(BoardModel, TheNewestOfTheStatusLineAndSessionStartWins) {
    Board board = boardWith("s");
    board.apply(HookEvent{.sessionID = "s", .hookEventName = "SessionStart", .model = "claude-opus-4-1", .rx = kNow},
                kNow);
    const std::uint64_t before = board.revision();
    EXPECT_TRUE(board.applyStatuslineModel("s", "Sonnet 4.5", 43.4));
    EXPECT_GT(board.revision(), before);
    EXPECT_EQ(board.sessions().at("s").model, "Sonnet 4.5");
    EXPECT_EQ(board.sessions().at("s").contextUsed, 43.4);
    EXPECT_FALSE(board.applyStatuslineModel("s", "Sonnet 4.5", 43.4)) << "the same report changes nothing";
    EXPECT_TRUE(board.applyStatuslineModel("s", std::nullopt, 250)) << "a context use alone, held to 100";
    EXPECT_EQ(board.sessions().at("s").model, "Sonnet 4.5");
    EXPECT_EQ(board.sessions().at("s").contextUsed, 100);
    board.apply(HookEvent{.sessionID = "s", .hookEventName = "SessionStart", .model = "claude-opus-4-1",
                          .rx = kNow + 5, .source = "resume"},
                kNow);
    EXPECT_EQ(board.sessions().at("s").model, "claude-opus-4-1");
    EXPECT_FALSE(board.applyStatuslineModel("gone-by", "Sonnet 4.5", 1)) << "a session the board does not hold";
}

TEST(BoardTelemetry, WhatTheCheckpointKeepsPutsTheSessionBackAsItWas) {
    Board live = boardWith("s");
    live.apply(HookEvent{.sessionID = "hooks only", .hookEventName = "Stop", .rx = kNow}, kNow);
    live.applyStatuslineCost("s", 2.36);
    live.applyOTLP(otlp(kTokenMetric, "input", 900), kNow + 5, kNow + 5);
    live.applyOTLP(otlp(kCostMetric, "", 0.05), kNow + 5, kNow + 5);
    twoMinutesAt600().byOTLP(live);

    const std::vector<SessionTelemetry> saved = live.telemetry();
    ASSERT_EQ(saved.size(), 1u) << "a session without telemetry is the journal's alone";
    EXPECT_EQ(saved[0].statuslineCost, 2.36);
    EXPECT_EQ(saved[0].otelTotals.at("claude_code.cost.usage|"), 0.05);

    Board restarted = boardWith("s");
    for (const SessionTelemetry& entry : saved) restarted.restoreTelemetry(entry);
    EXPECT_EQ(restarted.sessions().at("s"), live.sessions().at("s"));
    EXPECT_EQ(restarted.otelTotals(), live.otelTotals());
    EXPECT_EQ(restarted.telemetry(), saved);

    // Both go on alike: the cost rule, the burn readings and their fall.
    for (Board* board : {&live, &restarted}) {
        board->applyOTLP(otlp(kCostMetric, "", 3.0), kNow + 130, kNow + 130);
        board->applyOTLP(otlp(kTokenMetric, "output", 1500, false), kNow + 130, kNow + 130);
        board->finishOTLPBurn("s", kNow + 130);
        board->refreshBurnRates(kNow + 200);
    }
    EXPECT_EQ(restarted.sessions().at("s"), live.sessions().at("s"));
    EXPECT_EQ(restarted.sessions().at("s").tokens->costUSD, 3.05);

    // A session the board does not hold comes back whole; forgetting drops it all.
    Board empty;
    empty.restoreTelemetry(saved[0]);
    EXPECT_EQ(empty.sessions().at("s"), saved[0].session);
    EXPECT_EQ(empty.visibleCount(), 1u);
    empty.forget("s");
    EXPECT_TRUE(empty.telemetry().empty());
    EXPECT_TRUE(empty.otelTotals().empty());
}

}  // namespace
}  // namespace corvane
