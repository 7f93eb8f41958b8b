#include "core/quota/quota.h"

#include <gtest/gtest.h>

#include "core/board/board.h"

namespace corvane {
namespace {

constexpr double kNow = 1767607200.0;

StatuslinePayload payload(const std::string& json) { return *decodeStatuslinePayload(json); }

TEST(StatuslinePayload, DecodesOptionalKeysAndRefusesOnlyWhatIsNoObject) {
    auto p = decodeStatuslinePayload(
        R"({"rate_limits":{"five_hour":{"used_percentage":40,"resets_at":1767610000.5},"seven_day":null},"session_id":"s","cost":{"total_cost_usd":1.5},"extra":[1]})");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->rateLimits->fiveHour->usedPercentage, 40);
    EXPECT_EQ(p->rateLimits->fiveHour->resetsAt, 1767610000.5);
    EXPECT_FALSE(p->rateLimits->sevenDay);
    EXPECT_EQ(p->cost->totalCostUSD, 1.5);
    for (const char* bad : {"[]", "not json", "5"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(readStatuslineBody(bad));
    }
    auto empty = readStatuslineBody("{}");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->dropped.empty());
}

// Each key is read on its own: what does not read is dropped alone and said.
TEST(StatuslinePayload, AKeyThatDoesNotReadIsDroppedAlone) {
    const std::string window = R"({"used_percentage":12,"resets_at":1767610000})";
    struct Case {
        std::string body;
        std::vector<std::string> dropped;
        bool fiveHour, sevenDay, session, cost;  // what stands
    } cases[] = {
        {R"({"rate_limits":{"five_hour":{"used_percentage":40,"resets_at":"soon"},"seven_day":)" + window +
             R"(},"session_id":"s","cost":{"total_cost_usd":2}})",
         {"rate_limits.five_hour.resets_at is not a number"}, false, true, true, true},
        {R"({"rate_limits":{"five_hour":{"used_percentage":"40"},"seven_day":)" + window + R"(},"session_id":"s"})",
         {"rate_limits.five_hour.used_percentage is not a number"}, false, true, true, false},
        {R"({"rate_limits":{"five_hour":)" + window + R"(,"seven_day":[]},"session_id":"s"})",
         {"rate_limits.seven_day is not an object"}, true, false, true, false},
        {R"({"rate_limits":"full","session_id":"s","cost":{"total_cost_usd":2}})", {"rate_limits is not an object"},
         false, false, true, true},
        {R"({"rate_limits":{"five_hour":)" + window + R"(},"session_id":5,"cost":[]})",
         {"session_id is not a text", "cost is not an object"}, true, false, false, false},
        {R"({"session_id":"s","cost":{"total_cost_usd":"2"}})", {"cost.total_cost_usd is not a number"}, false, false,
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto reading = readStatuslineBody(c.body);
        ASSERT_TRUE(reading);
        EXPECT_EQ(reading->dropped, c.dropped);
        const StatuslinePayload& p = reading->payload;
        EXPECT_EQ(p.rateLimits && p.rateLimits->fiveHour.has_value(), c.fiveHour);
        EXPECT_EQ(p.rateLimits && p.rateLimits->sevenDay.has_value(), c.sevenDay);
        EXPECT_EQ(p.sessionID.has_value(), c.session);
        EXPECT_EQ(p.cost && p.cost->totalCostUSD.has_value(), c.cost);
    }
    EXPECT_EQ(droppedText({"session_id is not a text", "cost is not an object"}),
              "session_id is not a text; cost is not an object");
}

TEST(StatuslinePayload, ReadsTheModelAndContextUseLeniently) {
    auto p = decodeStatuslinePayload(
        R"({"session_id":"s","model":{"id":"claude-sonnet-4-5","display_name":"Sonnet 4.5"},"context_window":{"used_percentage":43.5}})");
    ASSERT_TRUE(p);
    ASSERT_TRUE(p->model);
    EXPECT_EQ(p->model->displayName, "Sonnet 4.5");
    ASSERT_TRUE(p->contextWindow);
    EXPECT_EQ(p->contextWindow->usedPercentage, 43.5);
    // A mistyped model or context window costs only itself.
    auto odd = decodeStatuslinePayload(R"({"session_id":"s","model":"Sonnet","context_window":{"used_percentage":"x"}})");
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->model);
    ASSERT_TRUE(odd->contextWindow);
    EXPECT_FALSE(odd->contextWindow->usedPercentage);
}

TEST(QuotaMerge, KeptPercentageNeverFallsWithinAResetPeriod) {
    std::optional<Quota> q;
    struct Step {
        const char* json;
        double fiveHour;
    } steps[] = {
        {R"({"rate_limits":{"five_hour":{"used_percentage":40,"resets_at":100}}})", 40},
        {R"({"rate_limits":{"five_hour":{"used_percentage":35,"resets_at":100}}})", 40},
        {R"({"rate_limits":{"five_hour":{"used_percentage":10,"resets_at":200}}})", 10},
        {R"({"rate_limits":{"five_hour":{"used_percentage":5}}})", 5},
        {R"({"rate_limits":{"five_hour":{"used_percentage":4}}})", 5},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.json);
        q = mergeQuota(q, payload(step.json), kNow);
        ASSERT_TRUE(q);
        EXPECT_EQ(q->fiveHour->pct, step.fiveHour);
    }
    EXPECT_EQ(q->hist.size(), 5u);
}

TEST(QuotaMerge, WindowsWithoutPercentageChangeNothing) {
    auto first = mergeQuota(std::nullopt, payload(R"({"rate_limits":{"five_hour":{"used_percentage":40}}})"), kNow);
    EXPECT_FALSE(mergeQuota(first, payload(R"({"rate_limits":{"five_hour":{"resets_at":5}}})"), kNow + 1));
    EXPECT_FALSE(mergeQuota(first, payload(R"({"session_id":"s"})"), kNow + 1));

    auto second = mergeQuota(first, payload(R"({"rate_limits":{"seven_day":{"used_percentage":70}}})"), kNow + 1);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->fiveHour->pct, 40);
    EXPECT_EQ(second->at, kNow + 1);
    EXPECT_EQ(second->hist.back(), (QuotaRow{kNow + 1, 40.0, 70.0}));
    EXPECT_EQ(first->hist.back(), (QuotaRow{kNow, 40.0, std::nullopt}));
    EXPECT_EQ(toJson(*first)["hist"], Json::parse("[[1767607200.0,40.0,null]]"));

    // A row's time is kept to a tenth of a second; the quota's own time is not rounded.
    auto third = mergeQuota(second, payload(R"({"rate_limits":{"seven_day":{"used_percentage":71}}})"), kNow + 1.26);
    EXPECT_EQ(third->at, kNow + 1.26);
    EXPECT_DOUBLE_EQ(*third->hist.back()[0], 1767607201.3);
}

TEST(QuotaMerge, HistoryKeepsTheNewest2400Rows) {
    std::optional<Quota> q;
    StatuslinePayload p = payload(R"({"rate_limits":{"five_hour":{"used_percentage":1}}})");
    for (int i = 0; i < 2401; ++i) q = mergeQuota(q, p, i);
    ASSERT_EQ(q->hist.size(), 2400u);
    EXPECT_EQ(q->hist.front()[0], 1.0);
}

TEST(QuotaRising, NeedsFourMinutesOfTheLastFifteen) {
    auto rows = [](std::initializer_list<QuotaRow> r) { return std::vector<QuotaRow>(r); };
    struct Case {
        const char* name;
        std::vector<QuotaRow> hist;
        std::optional<bool> expected;
    } cases[] = {
        {"climbing", rows({{kNow - 600, 40.0, 1.0}, {kNow - 60, 42.0, 1.0}}), true},
        {"flat", rows({{kNow - 600, 40.0, 1.0}, {kNow - 60, 41.0, 1.0}}), false},
        {"too short", rows({{kNow - 260, 40.0, 1.0}, {kNow - 60, 50.0, 1.0}}), std::nullopt},
        {"old samples unused", rows({{kNow - 901, 10.0, 1.0}, {kNow - 600, 40.0, 1.0}, {kNow - 60, 41.0, 1.0}}), false},
        {"nulls passed over", rows({{kNow - 600, std::nullopt, 1.0}, {kNow - 500, 40.0, 1.0}, {kNow, 45.0, 1.0}}), true},
        {"empty", rows({}), std::nullopt},
        {"a row exactly 900 s old counts", rows({{kNow - 900, 40.0, 1.0}, {kNow - 60, 41.5, 1.0}}), true},
        {"window found in a long history",
         [] {
             std::vector<QuotaRow> r;
             for (int k = 2400; k > 0; --k) r.push_back({kNow - 30.0 * k, 90.0 - k / 100.0, 1.0});
             return r;
         }(),
         false},
        {"row without a time passed over",
         rows({{kNow - 600, 40.0, 1.0}, {std::nullopt, 99.0, 1.0}, {kNow - 60, 42.0, 1.0}}), true},
        {"times out of order read as they stand", rows({{kNow - 60, 42.0, 1.0}, {kNow - 600, 40.0, 1.0}}),
         std::nullopt},
        {"clock stepped back inside the window",
         rows({{kNow - 600, 40.0, 1.0}, {kNow - 1000, 0.0, 1.0}, {kNow - 60, 42.0, 1.0}}), true},
        // A fall is a reset: the rows before it are another window's.
        {"climbing again after a reset", rows({{kNow - 850, 90.0, 1.0}, {kNow - 500, 2.0, 1.0}, {kNow - 60, 20.0, 1.0}}),
         true},
        {"flat after a reset",
         rows({{kNow - 850, 10.0, 1.0}, {kNow - 600, 90.0, 1.0}, {kNow - 500, 11.0, 1.0}, {kNow - 60, 12.0, 1.0}}),
         false},
        {"a fresh window too short to tell",
         rows({{kNow - 800, 95.0, 1.0}, {kNow - 200, 1.0, 1.0}, {kNow - 60, 5.0, 1.0}}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rising(c.hist, 1, kNow), c.expected);
    }
}

TEST(QuotaWindowStart, TheRowWhereThePercentageLastFell) {
    struct Case {
        const char* name;
        std::vector<QuotaRow> hist;
        double notBefore;
        std::ptrdiff_t start;  // index of the first row of the current window
    } cases[] = {
        {"one window", {{0, 10.0, 1.0}, {1, 20.0, 1.0}, {2, 20.0, 1.0}}, 0, 0},
        {"after a reset", {{0, 90.0, 1.0}, {1, 95.0, 1.0}, {2, 2.0, 1.0}, {3, 3.0, 1.0}}, 0, 2},
        {"the last of two resets", {{0, 90.0, 1.0}, {1, 5.0, 1.0}, {2, 60.0, 1.0}, {3, 1.0, 1.0}}, 0, 3},
        {"rows without the column or a time passed over",
         {{0, 95.0, 1.0}, {1, std::nullopt, 1.0}, {std::nullopt, 1.0, 1.0}, {3, 2.0, 1.0}, {4, 3.0, 1.0}}, 0, 3},
        {"a fall before `notBefore` is not looked at", {{0, 95.0, 1.0}, {1, 2.0, 1.0}, {2, 3.0, 1.0}}, 1, 0},
        {"empty", {}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QuotaHistory hist(c.hist);
        EXPECT_EQ(currentWindowStart(hist, 1, hist.begin(), c.notBefore) - hist.begin(), c.start);
        EXPECT_EQ(currentWindowStart(hist, 2, hist.begin(), c.notBefore), hist.begin()) << "the other column never fell";
    }
    // The search can start past the oldest rows: none before `from` is looked at.
    const QuotaHistory hist({{0, 95.0, 1.0}, {1, 2.0, 1.0}, {2, 3.0, 1.0}});
    EXPECT_EQ(currentWindowStart(hist, 1, hist.begin() + 1, 0), hist.begin() + 1);
}

TEST(QuotaJson, RoundTripsAndLeavesAbsentWindowsOut) {
    Quota q{.fiveHour = QuotaWindow{.pct = 62.5, .resetsAt = 5.0, .rising = true}, .at = 1, .hist = {{1.0, 62.5, std::nullopt}}};
    Json json = toJson(q);
    EXPECT_FALSE(json.contains("seven_day"));
    EXPECT_EQ(json["five_hour"], Json::parse(R"({"pct":62.5,"resets_at":5.0,"rising":true})"));
    EXPECT_EQ(quotaFromJson(json), q);
    EXPECT_FALSE(quotaFromJson(Json::parse(R"({"at":1})")));
    EXPECT_FALSE(quotaFromJson(Json::parse(R"({"at":1,"hist":[[1,2]]})")));
}

TEST(StatuslineCost, OnlyRisesAndNeitherSourceHidesTheOther) {
    Board board;
    board.apply(HookEvent{.sessionID = "s", .hookEventName = "UserPromptSubmit"}, kNow);
    EXPECT_FALSE(board.applyStatuslineCost("nobody", 5));
    EXPECT_FALSE(board.applyStatuslineCost("s", 0));
    EXPECT_FALSE(board.sessions().at("s").tokens);
    struct Step {
        double cost;
        bool changed;
        double stored;
    } steps[] = {{1.50, true, 1.5}, {1.20, false, 1.5}, {1.75, true, 1.75}, {2.0000004, true, 2.0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.cost);
        EXPECT_EQ(board.applyStatuslineCost("s", step.cost), step.changed);
        EXPECT_EQ(board.sessions().at("s").tokens->costUSD, step.stored);
    }
    board.applyOTLP({.sessionID = "s", .metric = std::string(kCostMetric), .value = 0.5}, kNow, kNow);
    EXPECT_EQ(board.sessions().at("s").tokens->costUSD, 2.0);
    EXPECT_TRUE(board.applyStatuslineCost("s", 100));
    EXPECT_EQ(board.sessions().at("s").tokens->costUSD, 100);
}

}  // namespace
}  // namespace corvane
