// Reading the history: rows summed by what was asked, budgets against
// spending, the quota's pace, and the table `usage` prints.
#include "core/usage/usage_report.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

std::vector<UsageRow> week() {
    return {
        {{"2026-03-09", "/home/dev/shop-api", "opus"}, {.cost = 12, .sessions = 2, .turns = 10}},
        {{"2026-03-10", "/home/dev/shop-api", "opus"}, {.cost = 15, .sessions = 1, .turns = 4}},
        {{"2026-03-10", "/home/dev/shop-api", "sonnet"}, {.cost = 6.4, .sessions = 1, .turns = 3}},
        {{"2026-03-10", "/home/dev/blog", "sonnet"}, {.cost = 1, .sessions = 1, .turns = 1, .waitSeconds = 90}},
    };
}

TEST(UsageReport, GroupsSumByWhatWasAsked) {
    struct Case {
        UsageGrouping by;
        std::vector<std::pair<UsageKey, double>> costs;
    };
    const Case cases[] = {
        {UsageGrouping::project, {{{"", "/home/dev/shop-api", ""}, 33.4}, {{"", "/home/dev/blog", ""}, 1}}},
        {UsageGrouping::model, {{{"", "", "opus"}, 27}, {{"", "", "sonnet"}, 7.4}}},
        {UsageGrouping::day, {{{"2026-03-09", "", ""}, 12}, {{"2026-03-10", "", ""}, 22.4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(usageGroupingName(c.by));
        auto grouped = groupUsage(week(), c.by);
        ASSERT_EQ(grouped.size(), c.costs.size());
        for (std::size_t i = 0; i < grouped.size(); ++i) {
            EXPECT_EQ(grouped[i].key, c.costs[i].first);
            EXPECT_NEAR(grouped[i].figures.cost, c.costs[i].second, 1e-9);
        }
    }
    EXPECT_EQ(groupUsage(week(), UsageGrouping::row).size(), 4u);
    EXPECT_EQ(usageTotal(week()).turns, 18);
    EXPECT_EQ(usageGroupingNamed("model"), UsageGrouping::model);
    EXPECT_EQ(usageGroupingNamed("week"), std::nullopt);
}

TEST(UsageReport, ASummedLineCountsEachSessionOnce) {
    auto row = [](std::string day, std::string project, std::string model, std::int64_t sessions,
                  std::vector<std::string> ids) {
        return UsageRow{{std::move(day), std::move(project), std::move(model)}, {.sessions = sessions}, std::move(ids)};
    };
    struct Case {
        const char* name;
        std::vector<UsageRow> rows;
        UsageGrouping by;
        std::vector<std::int64_t> sessions;  // per summed line, in its order (with no cost, the keys')
        std::int64_t total;
    };
    const Case cases[] = {
        {"a model switch: one session in the project, one in each model",
         {row("2026-03-10", "/p/shop-api", "opus", 1, {"s1"}), row("2026-03-10", "/p/shop-api", "sonnet", 1, {"s1"})},
         UsageGrouping::project, {1}, 1},
        {"a model switch, by model",
         {row("2026-03-10", "/p/shop-api", "opus", 1, {"s1"}), row("2026-03-10", "/p/shop-api", "sonnet", 1, {"s1"})},
         UsageGrouping::model, {1, 1}, 1},
        {"a session crossing midnight: once in the week, once on each day",
         {row("2026-03-10", "/p/shop-api", "opus", 1, {"s1"}), row("2026-03-11", "/p/shop-api", "opus", 1, {"s1"})},
         UsageGrouping::day, {1, 1}, 1},
        {"a session crossing midnight, by project",
         {row("2026-03-10", "/p/shop-api", "opus", 1, {"s1"}), row("2026-03-11", "/p/shop-api", "opus", 1, {"s1"})},
         UsageGrouping::project, {1}, 1},
        {"two sessions in one project, one of them in two models",
         {row("2026-03-10", "/p/shop-api", "opus", 2, {"s1", "s2"}),
          row("2026-03-10", "/p/shop-api", "sonnet", 1, {"s2"}), row("2026-03-10", "/p/blog", "opus", 1, {"s3"})},
         UsageGrouping::project, {1, 2}, 3},
        {"rows each stay as they are",
         {row("2026-03-10", "/p/shop-api", "opus", 1, {"s1"}), row("2026-03-10", "/p/shop-api", "sonnet", 1, {"s1"})},
         UsageGrouping::row, {1, 1}, 1},
        {"rows kept before sessions were named keep their counts, beside the named",
         {row("2026-03-09", "/p/shop-api", "opus", 2, {}), row("2026-03-10", "/p/shop-api", "opus", 3, {"s1"}),
          row("2026-03-10", "/p/shop-api", "sonnet", 1, {"s1"})},
         UsageGrouping::project, {5}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::int64_t> sessions;
        for (const UsageRow& line : groupUsage(c.rows, c.by)) sessions.push_back(line.figures.sessions);
        EXPECT_EQ(sessions, c.sessions);
        EXPECT_EQ(usageTotal(c.rows).sessions, c.total);
    }
}

TEST(UsageReport, BudgetsStandAgainstTheirProjectsAndPeriods) {
    const Json config = parseJson(R"({"all": {"day": 20, "week": 100},
        "projects": {"shop-api": {"day": 20}, "blog": {"week": -3}, "": {"day": 1}}})").value();
    const auto budgets = budgetsFromJson(config);
    ASSERT_EQ(budgets.size(), 2u);  // a negative amount and a nameless project are no budgets

    std::vector<UsageRow> today;
    for (const UsageRow& row : week()) {
        if (row.key.day == "2026-03-10") today.push_back(row);
    }
    const auto standings = budgetStandings(budgets, today, week());
    ASSERT_EQ(standings.size(), 3u);
    EXPECT_EQ(standings[0].period, "day");
    EXPECT_NEAR(standings[0].spent, 22.4, 1e-9);
    EXPECT_EQ(standings[0].level, 100);
    EXPECT_EQ(standings[1].period, "week");
    EXPECT_EQ(standings[1].level, 0);  // 34.40 of 100
    EXPECT_EQ(standings[2].project, "shop-api");  // matched by the folder's name
    EXPECT_NEAR(standings[2].spent, 21.4, 1e-9);
    EXPECT_EQ(budgetText(standings[2]), "shop-api has spent $21.40 today, over its $20 budget");
    EXPECT_EQ(budgetText({.project = "", .period = "week", .limit = 100, .spent = 85, .level = 80}),
              "All projects have spent $85 this week, at 85 % of their $100 budget");
    EXPECT_EQ(budgetMoment(standings[2]).status, OverallStatus::alert);
    EXPECT_EQ(projectName("/home/dev/shop-api/"), "shop-api");
}

TEST(UsageReport, TheQuotaIsProjectedFromItsRecentRise) {
    const double now = 10000;
    // 2 points every 5 minutes: 24 an hour; at 60 % it is full 100 minutes on.
    Quota quota{.fiveHour = QuotaWindow{.pct = 60, .resetsAt = now + 140 * 60}, .at = now};
    quota.hist = QuotaHistory({{now - 1200, 52, 20}, {now - 900, 54, 20}, {now - 600, 56, 20}, {now - 300, 58, 20},
                               {now, 60, 20}});
    auto projection = projectQuota(quota, 1, now);
    ASSERT_TRUE(projection);
    EXPECT_NEAR(projection->fullAt, now + 100 * 60, 1);
    EXPECT_TRUE(projection->fullBeforeReset);
    auto clock = [now](double t) { return "+" + std::to_string(static_cast<int>((t - now) / 60)) + "m"; };
    EXPECT_EQ(projectionText(*projection, clock), "at this pace the 5-hour window is full at +100m, 40 min before it resets");
    EXPECT_FALSE(projectQuota(quota, 2, now));  // the seven-day window is not reported, nor rising

    // A window that was reset inside the span is read from its reset on: too short to tell.
    quota.hist = QuotaHistory({{now - 1200, 95, 20}, {now - 200, 2, 20}, {now, 3, 20}});
    EXPECT_FALSE(projectQuota(quota, 1, now));
}

TEST(UsageReport, TheTableAlignsItsColumnsAndEndsWithTheTotal) {
    UsageReport report{.at = 0, .from = "2026-03-09", .to = "2026-03-10", .by = UsageGrouping::project, .rows = week()};
    report.budgets.push_back({.project = "shop-api", .period = "day", .limit = 20, .spent = 21.4, .level = 100});
    const std::string table = usageTable(toJson(report), [](double) { return "14:10"; });
    EXPECT_EQ(table,
              "2026-03-09 to 2026-03-10\n"
              "PROJECT     COST  TOKENS  SESSIONS  TURNS  TOOLS  FAILED  WAITED  API ERRORS\n"
              "shop-api  $33.40       0         4     17      0       0   0 min           0\n"
              "blog       $1.00       0         1      1      0       0   2 min           0\n"
              "total     $34.40       0         5     18      0       0   2 min           0\n"
              "budget: shop-api has spent $21.40 today, over its $20 budget\n");
}

}  // namespace
}  // namespace corvane
