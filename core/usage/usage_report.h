// Reading the history: rows summed by project, model or day (or left as they
// are), and the report that `usage`, /api/usage and the history view share.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/json_values.h"
#include "core/usage/budget.h"
#include "core/quota/quota_projection.h"
#include "core/usage/usage_cell.h"

namespace corvane {

// "row" keeps each day, project and model apart.
enum class UsageGrouping { project, model, day, row };
std::optional<UsageGrouping> usageGroupingNamed(std::string_view name);
const char* usageGroupingName(UsageGrouping by);

// Rows summed by `by`: days in order, projects and models by cost, the
// highest first. A summed line's key holds only what it was summed by, and
// it counts a session once however many of its rows the session worked in.
std::vector<UsageRow> groupUsage(const std::vector<UsageRow>& rows, UsageGrouping by);
UsageFigures usageTotal(const std::vector<UsageRow>& rows);

struct UsageReport {
    double at = 0;     // when it was read
    std::string from;  // the first day, "2026-01-05"
    std::string to;    // the last day, included
    UsageGrouping by = UsageGrouping::project;
    std::vector<UsageRow> rows;  // as stored, day by day
    std::optional<std::vector<QuotaSample>> quota;
    std::vector<QuotaProjection> projections;
    std::vector<BudgetStanding> budgets;
};

Json toJson(const UsageReport& report);
Json toJson(const QuotaSample& sample);

// The report's JSON as terminal text: aligned columns, a total, the budgets
// and the quota's projection; `clock` words a time of day.
std::string usageTable(const Json& report, const std::function<std::string(double)>& clock);

}  // namespace corvane
