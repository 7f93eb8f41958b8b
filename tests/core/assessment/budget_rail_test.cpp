// Budgets on the rail: raised at 80 % and 100 % once per period, the lower
// line giving way to the higher, resolved when the period ends; and the
// builder's snapshot carries them among the sessions' alerts.
#include "core/assessment/budget_rail.h"

#include <gtest/gtest.h>

#include "core/assessment/snapshot_builder.h"
#include "core/text/iso_time.h"
#include "tests/core/assessment/assessment_fixtures.h"

namespace corvane {
namespace {

using testing::kNow;

constexpr double kMidnight = kNow + 3600;

BudgetFact shopToday(int level, const char* text = "shop-api has spent $16 today, at 80 % of its $20 budget") {
    return {.budget = "day|2026-03-10|shop-api", .level = level, .text = text, .periodEndsAt = kMidnight};
}

TEST(BudgetRail, EachLevelIsRaisedOncePerPeriodAndEndsWithIt) {
    BudgetRail rail;
    struct Step {
        const char* what;
        double at;
        std::vector<BudgetFact> facts;
        bool changed;
        std::vector<std::pair<std::string, bool>> lines;  // severity, resolved; oldest first
    } steps[] = {
        {"under 80 %: nothing", kNow, {shopToday(0)}, false, {}},
        {"80 % raises a warning", kNow + 10, {shopToday(80)}, true, {{"warn", false}}},
        {"still 80 %: the same line", kNow + 20, {shopToday(80)}, false, {{"warn", false}}},
        {"100 % takes its place", kNow + 30, {shopToday(100, "over")}, true, {{"warn", true}, {"critical", false}}},
        {"still over", kNow + 40, {shopToday(100, "over")}, false, {{"warn", true}, {"critical", false}}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        EXPECT_EQ(rail.take(step.facts, step.at), step.changed);
        ASSERT_EQ(rail.alerts().size(), step.lines.size());
        for (std::size_t i = 0; i < step.lines.size(); ++i) {
            EXPECT_EQ(rail.alerts()[i].sev, step.lines[i].first);
            EXPECT_EQ(rail.alerts()[i].resolved.has_value(), step.lines[i].second);
            EXPECT_EQ(rail.alerts()[i].rule, "budget");
        }
    }
    EXPECT_EQ(rail.alerts().back().text, "over");
    EXPECT_EQ(rail.nextChangeAt(), kMidnight);

    // The day rolls over: the line is resolved at midnight, and nothing stands open.
    EXPECT_FALSE(rail.expire(kMidnight - 1));
    EXPECT_TRUE(rail.expire(kMidnight + 5));
    EXPECT_EQ(rail.alerts().back().resolved, isoTimeText(kMidnight));
    EXPECT_EQ(rail.nextChangeAt(), std::nullopt);
    // A stale fact of the day that ended raises nothing again.
    EXPECT_FALSE(rail.take({shopToday(100)}, kMidnight + 6));
}

TEST(BudgetRail, ALineWhoseBudgetFellBackOrWentIsResolved) {
    BudgetRail rail;
    BudgetFact week{.budget = "week|2026-03-09|", .level = 80, .text = "all", .periodEndsAt = kNow + 86400};
    ASSERT_TRUE(rail.take({shopToday(80), week}, kNow));
    EXPECT_TRUE(rail.take({week}, kNow + 1));  // the day's budget left the settings
    ASSERT_EQ(rail.alerts().size(), 2u);
    EXPECT_TRUE(rail.alerts()[0].resolved);
    EXPECT_FALSE(rail.alerts()[1].resolved);
    week.level = 0;
    EXPECT_TRUE(rail.take({week}, kNow + 2));
    EXPECT_TRUE(rail.alerts()[1].resolved);
}

TEST(BudgetRail, TheSnapshotCarriesTheLinesNewestFirstAndWakesAtMidnight) {
    SnapshotBuilder builder(Board(HubConfig()), HubConfig(), "test");
    builder.setBudgetFacts({shopToday(80)}, kNow);
    Snapshot snapshot = builder.build(kNow + 1);
    ASSERT_EQ(snapshot.alerts.size(), 1u);
    EXPECT_EQ(snapshot.alerts[0].sev, "warn");
    EXPECT_FALSE(snapshot.alerts[0].sid);
    ASSERT_TRUE(builder.nextAssessAt());
    EXPECT_LE(*builder.nextAssessAt(), kMidnight);

    const auto changes = builder.changes();
    snapshot = builder.build(kMidnight);
    EXPECT_TRUE(snapshot.alerts[0].resolved);
    EXPECT_GT(builder.changes(), changes);
}

}  // namespace
}  // namespace corvane
