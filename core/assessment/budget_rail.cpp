// Budget lines raised, resolved and kept.
#include "core/assessment/budget_rail.h"

#include <algorithm>
#include <cmath>

#include "core/text/iso_time.h"

namespace corvane {

bool BudgetRail::take(const std::vector<BudgetFact>& facts, double now) {
    const std::uint64_t before = revision_;
    // A line stands while its budget is still at its level in the same period.
    std::erase_if(open_, [&](Line& line) {
        auto fact = std::find_if(facts.begin(), facts.end(), [&](const BudgetFact& f) { return f.budget == line.budget; });
        if (fact != facts.end() && fact->level >= line.level && fact->level > 0) return false;
        resolve(line, now);
        return true;
    });
    for (const BudgetFact& fact : facts) {
        if (fact.level <= 0 || fact.periodEndsAt <= now) continue;
        auto line = std::find_if(open_.begin(), open_.end(), [&](const Line& l) { return l.budget == fact.budget; });
        if (line != open_.end()) {
            if (line->level >= fact.level) continue;
            resolve(*line, now);  // 80 % gives way to 100 %
            open_.erase(line);
        }
        raise(fact, now);
    }
    return revision_ != before;
}

bool BudgetRail::expire(double now) {
    const std::uint64_t before = revision_;
    std::erase_if(open_, [&](Line& line) {
        if (line.periodEndsAt > now) return false;
        resolve(line, line.periodEndsAt);
        return true;
    });
    return revision_ != before;
}

std::optional<double> BudgetRail::nextChangeAt() const {
    std::optional<double> next;
    for (const Line& line : open_) {
        if (!next || line.periodEndsAt < *next) next = line.periodEndsAt;
    }
    return next;
}

void BudgetRail::resolve(Line& line, double now) {
    auto alert = std::find_if(alerts_.begin(), alerts_.end(), [&](const Alert& a) { return a.id == line.alertId; });
    if (alert == alerts_.end() || alert->resolved) return;
    alert->resolved = isoTimeText(now);
    ++revision_;
}

void BudgetRail::raise(const BudgetFact& fact, double now) {
    Alert alert{.id = "budget-" + std::to_string(fact.level) + "-" + fact.budget + "-" +
                      std::to_string(static_cast<long long>(std::floor(now))),
                .t = isoTimeText(now),
                .sev = fact.level >= 100 ? "critical" : "warn",
                .rule = "budget",
                .text = fact.text};
    open_.push_back({.budget = fact.budget, .level = fact.level, .periodEndsAt = fact.periodEndsAt, .alertId = alert.id});
    alerts_.push_back(std::move(alert));
    // The oldest resolved lines go first; an open one is never dropped for room.
    while (alerts_.size() > kCap) {
        auto oldest = std::find_if(alerts_.begin(), alerts_.end(), [](const Alert& a) { return a.resolved.has_value(); });
        if (oldest == alerts_.end()) break;
        alerts_.erase(oldest);
    }
    ++revision_;
}

}  // namespace corvane
