// Budgets: dollars a day and a week, for every project together and per
// project, as config.json's "budgets" holds them, and where spending stands
// against them.
//
//   "budgets": {"all": {"day": 50, "week": 200},
//               "projects": {"shop-api": {"day": 20}}}
//
// A project is named by its folder's name or its whole path.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/moments/moment.h"
#include "core/text/json_values.h"
#include "core/usage/usage_cell.h"

namespace corvane {

struct Budget {
    std::string project;  // empty: every project together
    std::optional<double> perDay;
    std::optional<double> perWeek;

    bool operator==(const Budget&) const = default;
};

// Budgets that make no sense (not a positive number of dollars) are left out.
std::vector<Budget> budgetsFromJson(const Json& budgets);

// How far one budget is spent.
struct BudgetStanding {
    std::string project;  // as configured; empty for all
    std::string period;   // "day" or "week"
    double limit = 0;
    double spent = 0;
    // 0 under 80 %, then 80, then 100.
    int level = 0;

    bool operator==(const BudgetStanding&) const = default;
};

// The folder's name of a project path ("/home/dev/shop-api" gives "shop-api").
std::string projectName(std::string_view project);

// Each budget's spending: `today` is today's rows, `week` those since Monday.
std::vector<BudgetStanding> budgetStandings(const std::vector<Budget>& budgets, const std::vector<UsageRow>& today,
                                            const std::vector<UsageRow>& week);

// "shop-api has spent $21.40 today, over its $20 budget".
std::string budgetText(const BudgetStanding& standing);
Json toJson(const BudgetStanding& standing);
// The notification of a budget reached: watch at 80 %, alert at 100 %.
Moment budgetMoment(const BudgetStanding& standing);

}  // namespace corvane
