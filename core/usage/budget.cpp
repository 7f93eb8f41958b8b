// Budgets read, and spending against them.
#include "core/usage/budget.h"

#include <cmath>
#include <cstdio>

namespace corvane {
namespace {

std::optional<double> dollars(const Json& object, const char* key) {
    auto value = readLenientMember(object, key, readNumber);
    if (!value || !std::isfinite(*value) || *value <= 0) return std::nullopt;
    return value;
}

std::optional<Budget> budgetOf(std::string project, const Json& periods) {
    if (!periods.is_object()) return std::nullopt;
    Budget budget{.project = std::move(project), .perDay = dollars(periods, "day"), .perWeek = dollars(periods, "week")};
    if (!budget.perDay && !budget.perWeek) return std::nullopt;
    return budget;
}

bool belongs(const Budget& budget, const std::string& project) {
    return budget.project.empty() || budget.project == project || budget.project == projectName(project);
}

double spentOn(const Budget& budget, const std::vector<UsageRow>& rows) {
    double spent = 0;
    for (const UsageRow& row : rows) {
        if (belongs(budget, row.key.project)) spent += row.figures.cost;
    }
    return spent;
}

BudgetStanding standing(const Budget& budget, const char* period, double limit, double spent) {
    const int level = spent >= limit ? 100 : spent >= 0.8 * limit ? 80 : 0;
    return {.project = budget.project, .period = period, .limit = limit, .spent = spent, .level = level};
}

std::string money(double dollars) {
    char text[32];
    if (std::fabs(dollars - std::round(dollars)) < 0.005) {
        std::snprintf(text, sizeof text, "$%.0f", dollars);
    } else {
        std::snprintf(text, sizeof text, "$%.2f", dollars);
    }
    return text;
}

}  // namespace

std::vector<Budget> budgetsFromJson(const Json& budgets) {
    std::vector<Budget> read;
    if (!budgets.is_object()) return read;
    if (auto all = budgets.find("all"); all != budgets.end()) {
        if (auto budget = budgetOf("", *all)) read.push_back(std::move(*budget));
    }
    if (auto projects = budgets.find("projects"); projects != budgets.end() && projects->is_object()) {
        for (const auto& [name, periods] : projects->items()) {
            if (name.empty()) continue;
            if (auto budget = budgetOf(name, periods)) read.push_back(std::move(*budget));
        }
    }
    return read;
}

std::string projectName(std::string_view project) {
    while (project.size() > 1 && project.back() == '/') project.remove_suffix(1);
    const auto slash = project.rfind('/');
    return std::string(slash == std::string_view::npos || project.size() == 1 ? project : project.substr(slash + 1));
}

std::vector<BudgetStanding> budgetStandings(const std::vector<Budget>& budgets, const std::vector<UsageRow>& today,
                                            const std::vector<UsageRow>& week) {
    std::vector<BudgetStanding> standings;
    for (const Budget& budget : budgets) {
        if (budget.perDay) standings.push_back(standing(budget, "day", *budget.perDay, spentOn(budget, today)));
        if (budget.perWeek) standings.push_back(standing(budget, "week", *budget.perWeek, spentOn(budget, week)));
    }
    return standings;
}

std::string budgetText(const BudgetStanding& s) {
    const std::string who = s.project.empty() ? "All projects have" : s.project + " has";
    const std::string when = s.period == "day" ? "today" : "this week";
    const std::string its = s.project.empty() ? "their " : "its ";
    const int percent = static_cast<int>(std::floor(100 * s.spent / s.limit));
    const std::string how = s.level >= 100 ? "over " + its : "at " + std::to_string(percent) + " % of " + its;
    return who + " spent " + money(s.spent) + " " + when + ", " + how + money(s.limit) + " budget";
}

Json toJson(const BudgetStanding& s) {
    return Json{{"project", s.project.empty() ? Json(nullptr) : Json(s.project)},
                {"period", s.period},
                {"limit", s.limit},
                {"spent", std::round(s.spent * 1e4) / 1e4},
                {"level", s.level}};
}

Moment budgetMoment(const BudgetStanding& s) {
    const bool over = s.level >= 100;
    const std::string title = s.project.empty() ? (over ? "All projects are over budget" : "All projects near their budget")
                                                : s.project + (over ? " is over budget" : " is near its budget");
    return Moment{.kind = Moment::Kind::budget,
                  .title = title,
                  .message = budgetText(s),
                  .status = s.level >= 100 ? OverallStatus::alert : OverallStatus::watch};
}

}  // namespace corvane
