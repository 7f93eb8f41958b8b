// The usage history's batches, their writes, its reads and the budgets' levels.
#include "corvane_hub/history/usage_history.h"

#include <algorithm>

#include "core/quota/quota_projection.h"
#include "corvane_hub/history/local_day.h"
#include "corvane_hub/history/usage_reading.h"

namespace corvane {
namespace {

constexpr double kDay = 86400;

// When the local day after `day` begins, its start at noon taken as safe from
// a change of the clocks.
double dayEndsAt(const std::string& day, int days) {
    const double start = localDayStart(day).value_or(0);
    return localDayStart(localDayShifted(start + kDay / 2, days)).value_or(start + days * kDay);
}

}  // namespace

UsageHistory::UsageHistory(UsageLedger::DayOf dayOf) : dayOf_(dayOf), ledger_(std::move(dayOf)) {}

void UsageHistory::open(const std::filesystem::path& file, double now) {
    UsageStore::Opened opened = UsageStore::open(file);
    if (!opened.store) {
        degraded_ = true;
        writes_.failed(opened.failure);
        log_.warn("history: " + file.string() + " cannot be used (" + opened.failure +
                  "): the board works as before, but `usage` and the history view have nothing to show");
        return;
    }
    store_ = std::move(opened.store);
    ledger_.restore(store_->sessionsSeenSince(now - UsageLedger::kForgetAfter));
}

void UsageHistory::noteHook(const HookEvent& event, double now) {
    ledger_.noteHook(event, now);
    changed(now);
}

void UsageHistory::noteOTLP(const std::vector<OTLPPoint>& points, double now) {
    for (const OTLPPoint& point : points) ledger_.noteOTLP(point, now);
    changed(now);
}

void UsageHistory::noteStatusline(const StatuslinePayload& payload, const std::optional<Quota>& quota, double now) {
    ledger_.noteStatusline(payload, now);
    if (quota && payload.rateLimits) ledger_.noteQuota(*quota, now);
    changed(now);
}

void UsageHistory::changed(double now) {
    if (!ledger_.pending() || wakeAt_ || !wakeUp_) return;
    wakeAt_ = now + kWriteEvery;
    wakeUp_(*wakeAt_);
}

void UsageHistory::write(double now) {
    wakeAt_.reset();
    if (!ledger_.pending()) return;
    UsageBatch batch = ledger_.takeBatch(now);
    if (!store_) return;  // degraded since the start: nothing to keep it in
    const std::string keepFromDay = localDayShifted(now, -kKeepDays);
    const std::string failure = store_->write(batch, keepFromDay, now - kKeepDays * kDay, now);
    if (!failure.empty()) {
        degraded_ = true;
        if (writes_.failed(failure)) {
            log_.warn("history cannot be written (" + failure +
                      "): the board works as before; what arrives meanwhile is missing from `usage`");
        }
        return;
    }
    degraded_ = false;
    if (writes_.succeeded()) log_.info("history is written again");
}

UsageHistory::Read UsageHistory::report(const UsageQuery& query, const std::optional<Quota>& quota, double now) {
    if (!store_) return {std::nullopt, "the history file could not be opened"};
    write(now);  // so the file holds every change, and the budgets need nothing else
    UsageReading read = readUsageReport(*store_, query, budgets_, now);
    if (!read.report) return {std::nullopt, read.failure};
    UsageReport& report = *read.report;
    if (quota) {
        for (int column : {1, 2}) {
            if (auto projection = projectQuota(*quota, column, now)) report.projections.push_back(*projection);
        }
    }
    return {compactJson(toJson(report)), ""};
}

std::vector<BudgetStanding> UsageHistory::budgetStandings(double now) {
    if (budgets_.empty() || !store_) return {};
    std::vector<UsageRow> week = store_->rows(localWeekStart(now), localDayOf(now));
    for (const auto& [key, figures] : ledger_.peek().rows) {
        if (key.day >= localWeekStart(now)) week.push_back({key, figures});
    }
    return budgetStandingsThisWeek(budgets_, week, now);
}

std::vector<BudgetFact> UsageHistory::budgetFacts(double now) {
    std::vector<BudgetFact> facts;
    const std::string today = localDayOf(now);
    const std::string week = localWeekStart(now);
    for (const BudgetStanding& standing : budgetStandings(now)) {
        const bool daily = standing.period == "day";
        facts.push_back({.budget = standing.period + "|" + (daily ? today : week) + "|" + standing.project,
                         .level = standing.level,
                         .text = budgetText(standing),
                         .periodEndsAt = daily ? dayEndsAt(today, 1) : dayEndsAt(week, 7)});
    }
    return facts;
}

std::vector<BudgetStanding> UsageHistory::budgetsCrossed(double now) {
    std::vector<BudgetStanding> crossed;
    const std::string period[] = {localDayOf(now), localWeekStart(now)};
    for (const BudgetStanding& standing : budgetStandings(now)) {
        if (standing.level == 0) continue;
        const std::string key = standing.period + "|" + period[standing.period == "day" ? 0 : 1] + "|" + standing.project;
        int& told = told_[key];
        if (standing.level <= told) continue;
        told = standing.level;
        crossed.push_back(standing);
    }
    return crossed;
}

}  // namespace corvane
