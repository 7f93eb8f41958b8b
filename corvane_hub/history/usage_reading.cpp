// Reading a report for a query from the file.
#include "corvane_hub/history/usage_reading.h"

#include <algorithm>
#include <iterator>

#include "corvane_hub/history/local_day.h"

namespace corvane {
namespace {

// The quota samples a read may add: a week of them.
constexpr double kQuotaSpan = 7 * 86400;

}  // namespace

std::optional<std::pair<std::string, std::string>> usageDaysOf(const UsageQuery& query, double now) {
    const std::string today = localDayOf(now);
    if (query.days) return std::pair(localDayShifted(now, 1 - *query.days), today);
    if (query.period == "week") return std::pair(localWeekStart(now), today);
    if (query.period == "month") return std::pair(localMonthStart(now), today);
    const std::string to = query.to.value_or(today);
    const std::string from = query.from.value_or(query.to ? to : today);
    if (from > to) return std::nullopt;
    return std::pair(from, to);
}

std::vector<BudgetStanding> budgetStandingsThisWeek(const std::vector<Budget>& budgets,
                                                    const std::vector<UsageRow>& week, double now) {
    const std::string today = localDayOf(now);
    std::vector<UsageRow> day;
    std::copy_if(week.begin(), week.end(), std::back_inserter(day), [&](const UsageRow& row) { return row.key.day == today; });
    return budgetStandings(budgets, day, week);
}

UsageReading readUsageReport(UsageStore& store, const UsageQuery& query, const std::vector<Budget>& budgets,
                             double now) {
    auto days = usageDaysOf(query, now);
    if (!days) return {std::nullopt, "from must not come after to"};
    UsageReport report{.at = now, .from = days->first, .to = days->second, .by = query.by};
    report.rows = store.rows(days->first, days->second);
    if (!store.readFailure().empty()) return {std::nullopt, store.readFailure()};
    if (query.quota) report.quota = store.quota(now - kQuotaSpan, now);
    if (!budgets.empty()) {
        report.budgets = budgetStandingsThisWeek(budgets, store.rows(localWeekStart(now), localDayOf(now)), now);
    }
    return {std::move(report), ""};
}

}  // namespace corvane
