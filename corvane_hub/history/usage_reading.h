// A report read out of the history file: how the hub answers /api/usage, and
// how `usage` reads the file itself when no hub runs, so both show the same.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/usage/budget.h"
#include "core/usage/usage_report.h"
#include "corvane_hub/history/usage_history.h"
#include "corvane_hub/history/usage_store.h"

namespace corvane {

// The first and last day a query covers; none when it names its first day after its last.
std::optional<std::pair<std::string, std::string>> usageDaysOf(const UsageQuery& query, double now);

// Each budget's standing from the rows of this week so far.
std::vector<BudgetStanding> budgetStandingsThisWeek(const std::vector<Budget>& budgets,
                                                    const std::vector<UsageRow>& week, double now);

struct UsageReading {
    std::optional<UsageReport> report;
    std::string failure;  // why there is none
};
// The stored rows of the days asked for, the quota samples when asked, and the
// budgets' standings; the quota's projection is the caller's (it needs the live quota).
UsageReading readUsageReport(UsageStore& store, const UsageQuery& query, const std::vector<Budget>& budgets,
                             double now);

}  // namespace corvane
