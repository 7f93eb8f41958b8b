#include "core/board/otlp.h"

#include <gtest/gtest.h>

#include "core/board/board.h"
#include "core/text/iso_time.h"

namespace corvane {
namespace {

constexpr double kNow = 1767607200.0;

// One resource with one token metric holding the given data points.
std::string tokenRequest(const std::string& dataPoints, const std::string& temporality = "1",
                         const std::string& resourceSession = "a", const std::string& kind = "sum") {
    return R"({"resourceMetrics":[{"resource":{"attributes":[{"key":"session.id","value":{"stringValue":")" +
           resourceSession + R"("}}]},"scopeMetrics":[{"metrics":[{"name":"claude_code.token.usage",")" + kind +
           R"(":{"aggregationTemporality":)" + temporality + R"(,"dataPoints":[)" + dataPoints + "]}}]}]}]}";
}

using Points = std::vector<OTLPPoint>;

TEST(OTLPDecode, ReadsTheTokenAndCostSums) {
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::vector<OTLPPoint>> expected;
    } cases[] = {
        {"empty object", "{}", Points{}},
        {"unknown keys are ignored", R"({"session_id":"s","resourceMetrics":null})", Points{}},
        {"own session wins",
         tokenRequest(R"({"attributes":[{"key":"session.id","value":{"stringValue":"b"}},{"key":"type","value":{"stringValue":"output"}}],"asDouble":5})"),
         Points{{"b", "claude_code.token.usage", "output", 5, true}}},
        {"resource session as fallback, no type", tokenRequest(R"({"asInt":"1234"})"),
         Points{{"a", "claude_code.token.usage", "", 1234, true}}},
        {"text with a leading space is no number", tokenRequest(R"({"asInt":" 1234"})"), Points{}},
        {"text with a trailing unit is no number", tokenRequest(R"({"asInt":"12k"})"), Points{}},
        {"asDouble tried first", tokenRequest(R"({"asDouble":"0x10","asInt":3})"),
         Points{{"a", "claude_code.token.usage", "", 16, true}}},
        {"non-finite values are skipped", tokenRequest(R"({"asDouble":"inf"},{"asDouble":"nan"},{"asInt":"1e999"})"),
         Points{}},
        {"empty session is skipped", tokenRequest(R"({"asInt":1})", "1", ""), Points{}},
        {"intValue session id",
         tokenRequest(R"({"attributes":[{"key":"session.id","value":{"intValue":"7"}}],"asInt":1})"),
         Points{{"7", "claude_code.token.usage", "", 1, true}}},
        {"cumulative by number", tokenRequest(R"({"asInt":1})", "2"), Points{{"a", "claude_code.token.usage", "", 1, false}}},
        {"temporality as text is cumulative", tokenRequest(R"({"asInt":1})", R"("AGGREGATION_TEMPORALITY_DELTA")"),
         Points{{"a", "claude_code.token.usage", "", 1, false}}},
        {"gauge is skipped", tokenRequest(R"({"asInt":1})", "1", "a", "gauge"), Points{}},
        {"array with a non-object counts as empty", tokenRequest(R"({"asInt":1},5)"), Points{}},
        {"cost metric has no token type",
         R"({"resourceMetrics":[{"scopeMetrics":[{"metrics":[{"name":"claude_code.cost.usage","sum":{"dataPoints":[{"attributes":[{"key":"session.id","value":{"stringValue":"s"}},{"key":"type","value":{"stringValue":"x"}}],"asDouble":0.5}]}},{"name":"other.metric","sum":{"dataPoints":[{"asInt":1}]}}]}]}]})",
         Points{{"s", "claude_code.cost.usage", "", 0.5, false}}},
        // Not a metrics request at all: the sender is told.
        {"not json", "nope", std::nullopt},
        {"top level is not an object", "[]", std::nullopt},
        {"resourceMetrics is not a list", R"({"resourceMetrics":{}})", std::nullopt},
        {"resourceMetrics holds a non-object", R"({"resourceMetrics":[{},1]})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(OTLPDecode::points(c.body), c.expected);
    }
}

class OTLPBoardTest : public ::testing::Test {
protected:
    OTLPBoardTest() { board.apply(HookEvent{.sessionID = "s", .hookEventName = "UserPromptSubmit", .rx = kNow}, kNow); }

    void apply(std::string type, double value, bool delta, double rx) {
        board.applyOTLP({.sessionID = "s", .metric = std::string(kTokenMetric), .tokenType = type, .value = value,
                         .delta = delta},
                        rx, rx);
    }
    const Tokens& tokens() { return *board.sessions().at("s").tokens; }

    Board board;
};

TEST_F(OTLPBoardTest, CumulativeTotalsNeverFallAndDeltasAdd) {
    for (auto [value, total] : {std::pair{100.0, 100}, {250.0, 250}, {40.0, 250}}) {
        apply("input", value, false, kNow);
        EXPECT_EQ(tokens().sessionIn, total);
    }
    for (auto [value, total] : {std::pair{100.0, 100}, {250.0, 350}, {40.0, 390}}) {
        apply("cacheRead", value, true, kNow);
        EXPECT_EQ(tokens().cacheRead, total);
    }
    apply("cacheRead", 1e308, true, kNow);
    apply("cacheRead", 1e308, true, kNow);
    EXPECT_EQ(tokens().cacheRead, INT64_MAX);  // clamped, never undefined
}

TEST_F(OTLPBoardTest, UnknownSessionsAndTypesAndGoneSessions) {
    EXPECT_FALSE(board.applyOTLP({.sessionID = "nobody", .metric = std::string(kCostMetric), .value = 1}, kNow, kNow));
    board.apply(HookEvent{.sessionID = "s", .tokens = HookEvent::HookTokens{.sessionOut = 5, .partial = true}}, kNow);
    board.apply(HookEvent{.sessionID = "s", .hookEventName = "SessionEnd"}, kNow);

    // A type the agent does not send opens no series: each would cost memory.
    for (const char* type : {"weird", "", "Output"}) {
        SCOPED_TRACE(type);
        EXPECT_FALSE(board.applyOTLP({.sessionID = "s", .metric = std::string(kTokenMetric), .tokenType = type,
                                      .value = 7},
                                     kNow + 30, kNow + 30));
    }
    EXPECT_EQ(board.sessions().at("s").state, SessionState::gone);
    EXPECT_FALSE(board.otelTotals().contains("s"));

    // A known type that fills no token field still counts as telemetry.
    apply("cacheCreation", 7, false, kNow + 30);
    const Session& s = board.sessions().at("s");
    EXPECT_EQ(s.state, SessionState::idle);
    EXPECT_EQ(s.note, "back after 60 min quiet");
    EXPECT_EQ(s.since, isoTimeText(kNow + 30));
    EXPECT_EQ(s.updated, isoTimeText(kNow + 30));
    EXPECT_FALSE(s.tokens->partial);
    EXPECT_EQ(s.tokens->sessionOut, 5);
    EXPECT_EQ(board.otelTotals().at("s").at("claude_code.token.usage|cacheCreation"), 7);
}

TEST_F(OTLPBoardTest, AReceiveTimeNotAboveZeroStampsTheCurrentTime) {
    for (double rx : {0.0, -5.0}) {
        SCOPED_TRACE(rx);
        ASSERT_TRUE(board.applyOTLP({.sessionID = "s", .metric = std::string(kCostMetric), .value = 1}, rx, kNow + 90));
        EXPECT_EQ(board.sessions().at("s").updated, isoTimeText(kNow + 90));
    }
}

TEST_F(OTLPBoardTest, CostIsRoundedToSixDecimals) {
    board.applyOTLP({.sessionID = "s", .metric = std::string(kCostMetric), .value = 0.1234567}, kNow, kNow);
    EXPECT_EQ(tokens().costUSD, 0.123457);
}

TEST_F(OTLPBoardTest, BurnRateFromSuccessiveRequests) {
    apply("output", 1000, false, kNow);
    board.finishOTLPBurn("s", kNow);
    EXPECT_FALSE(tokens().burnPerMin);
    apply("output", 1600, false, kNow + 60);
    board.finishOTLPBurn("s", kNow + 60);
    EXPECT_EQ(tokens().burnPerMin, 600);
    apply("output", 1900, false, kNow + 120);
    board.finishOTLPBurn("s", kNow + 120);
    EXPECT_EQ(tokens().burnPerMin, 450);
    // The rate at each request, and at each boundary between, as the requests then gave it.
    ASSERT_EQ(tokens().hist->size(), 7u);
    EXPECT_EQ(tokens().hist->front(), (BurnPoint{kNow + 60, 600}));
    EXPECT_EQ((*tokens().hist)[5], (BurnPoint{kNow + 110, 327}));
    EXPECT_EQ(tokens().hist->back(), (BurnPoint{kNow + 120, 450}));

    board.finishOTLPBurn("s", kNow + 120);  // no later than the previous sample: unchanged
    EXPECT_EQ(tokens().burnPerMin, 450);
}

TEST_F(OTLPBoardTest, CounterGoingBackCountsAsNoOutput) {
    apply("output", 1000, true, kNow);
    board.finishOTLPBurn("s", kNow);
    apply("output", -500, true, kNow + 60);
    board.finishOTLPBurn("s", kNow + 60);
    EXPECT_EQ(tokens().burnPerMin, 0);
    EXPECT_EQ(tokens().hist, (std::vector<BurnPoint>{{kNow + 60, 0}}));
}

TEST_F(OTLPBoardTest, HistoryKeepsTheNewest45) {
    for (int i = 0; i <= 46; ++i) {
        apply("output", 100.0 * i, false, kNow + 60 * i);
        board.finishOTLPBurn("s", kNow + 60 * i);
    }
    ASSERT_EQ(tokens().hist->size(), 45u);
    EXPECT_EQ(tokens().hist->front()[0], kNow + 60 * 46 - 440);
}

}  // namespace
}  // namespace corvane
