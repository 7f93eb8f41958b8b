#include "corvane_hub/hub/refusal_tally.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

const RefusalKind kStatusline{"POST /statusline", 400};
const RefusalKind kHook{"POST /webhooks/claude", 403};

TEST(RefusalTally, SaysTheFirstOfEachKindOnceAMinute) {
    RefusalTally tally;
    struct Step {
        RefusalKind kind;
        double at;
        bool said;
    } steps[] = {
        {kStatusline, 100, true},
        {kStatusline, 130, false},
        {kHook, 131, true},  // a kind of its own
        {kStatusline, 159.9, false},
        {kStatusline, 160, true},
        {kStatusline, 150, true},  // a clock set back says again rather than never
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.at);
        EXPECT_EQ(tally.noted(step.kind, "why", step.at).has_value(), step.said);
    }
    EXPECT_EQ(*tally.noted({"POST /statusline", 200}, "cost is not an object", 500),
              "took POST /statusline in part: cost is not an object");
    EXPECT_EQ(*tally.noted({"GET (no such path)", 404}, "no such path on this hub", 500),
              "refused GET (no such path) (404): no such path on this hub");
}

TEST(RefusalTally, RecentKindsComeLatestFirstWithTheirLatestReason) {
    RefusalTally tally;
    tally.noted(kStatusline, "the body is not a JSON object", 100);
    tally.noted(kHook, "x-cc-token is missing", 200);
    tally.noted(kStatusline, "still not an object", 300);
    auto recent = tally.recent(400, 3600);
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[0], (RefusalCount{.kind = kStatusline, .count = 2, .lastAt = 300, .reason = "still not an object"}));
    EXPECT_EQ(recent[1].kind, kHook);
    EXPECT_EQ(tally.recent(400, 150).size(), 1u) << "the hook's refusal is older than that";

    EXPECT_EQ(refusalsFromJson(refusalsJson(recent)), recent);
    EXPECT_TRUE(refusalsFromJson(Json::parse(R"([{"route":"x"},5,{"route":"y","status":400,"count":-1,"lastAt":1}])"))
                    .empty());
}

TEST(RefusalTally, KeepsABoundedNumberOfKinds) {
    RefusalTally tally;
    for (std::size_t i = 0; i <= RefusalTally::kMostKinds; ++i) {
        tally.noted({"PUT /path" + std::to_string(i), 404}, "why", static_cast<double>(i));
    }
    auto recent = tally.recent(1000, 3600);
    EXPECT_EQ(recent.size(), RefusalTally::kMostKinds);
    EXPECT_EQ(recent.back().kind.route, "PUT /path1") << "the oldest made room";
}

}  // namespace
}  // namespace corvane
