// Rows summed and the report written as JSON and as terminal text.
#include "core/usage/usage_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "core/text/iso_time.h"
#include "core/text/text_columns.h"
#include "core/usage/session_tally.h"

namespace corvane {
namespace {

UsageKey groupKeyOf(const UsageKey& key, UsageGrouping by) {
    switch (by) {
        case UsageGrouping::project: return {"", key.project, ""};
        case UsageGrouping::model: return {"", "", key.model};
        case UsageGrouping::day: return {key.day, "", ""};
        case UsageGrouping::row: return key;
    }
    return key;
}

double rounded(double value, double unit) { return std::round(value / unit) * unit; }

Json figuresJson(const UsageFigures& f) {
    return Json{{"cost", rounded(f.cost, 1e-4)},
                {"tokens",
                 {{"input", f.inputTokens},
                  {"output", f.outputTokens},
                  {"cache_read", f.cacheReadTokens},
                  {"cache_creation", f.cacheCreationTokens}}},
                {"sessions", f.sessions},
                {"turns", f.turns},
                {"tool_calls", f.toolCalls},
                {"failed_calls", f.failedCalls},
                {"api_error_stops", f.apiErrorStops},
                {"waiting_seconds", rounded(f.waitSeconds, 0.1)}};
}

Json rowJson(const UsageRow& row, UsageGrouping by) {
    Json json = figuresJson(row.figures);
    if (by == UsageGrouping::day || by == UsageGrouping::row) json["day"] = row.key.day;
    if (by == UsageGrouping::project || by == UsageGrouping::row) {
        json["project"] = row.key.project;
        json["name"] = projectName(row.key.project);
    }
    if (by == UsageGrouping::model || by == UsageGrouping::row) json["model"] = row.key.model;
    return json;
}

// --- terminal text ---

std::string textOf(const Json& object, const char* key) {
    return readLenientMember(object, key, readText).value_or("");
}

double numberOf(const Json& object, const char* key) {
    auto value = readLenientMember(object, key, readNumber);
    return value && std::isfinite(*value) ? *value : 0;
}

std::string countText(double value) { return std::to_string(static_cast<long long>(value)); }

std::string dollarsText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "$%.2f", value);
    return text;
}

// 1234 → "1,234"; a million and more as "1.2M".
std::string tokensText(double value) {
    char text[32];
    if (value >= 1e6) {
        std::snprintf(text, sizeof text, "%.1fM", value / 1e6);
        return text;
    }
    std::string digits = countText(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

std::string waitedText(double seconds) {
    const long long minutes = std::llround(seconds / 60);
    if (minutes < 60) return std::to_string(minutes) + " min";
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

double tokensOf(const Json& row) {
    const Json* tokens = row.contains("tokens") && row["tokens"].is_object() ? &row["tokens"] : nullptr;
    if (!tokens) return 0;
    return numberOf(*tokens, "input") + numberOf(*tokens, "output") + numberOf(*tokens, "cache_read") +
           numberOf(*tokens, "cache_creation");
}

std::string labelOf(const Json& row, const std::string& by) {
    if (by == "day") return textOf(row, "day");
    if (by == "model") {
        std::string model = textOf(row, "model");
        return model.empty() ? "(unknown)" : model;
    }
    std::string name = textOf(row, "name");
    if (by == "row") {
        return textOf(row, "day") + " " + (name.empty() ? "(unknown)" : name) + " " +
               (textOf(row, "model").empty() ? "(unknown)" : textOf(row, "model"));
    }
    return name.empty() ? "(unknown)" : name;
}

std::vector<std::string> cellsOf(const std::string& label, const Json& row) {
    return {label,
            dollarsText(numberOf(row, "cost")),
            tokensText(tokensOf(row)),
            countText(numberOf(row, "sessions")),
            countText(numberOf(row, "turns")),
            countText(numberOf(row, "tool_calls")),
            countText(numberOf(row, "failed_calls")),
            waitedText(numberOf(row, "waiting_seconds")),
            countText(numberOf(row, "api_error_stops"))};
}

const Json& listOf(const Json& report, const char* key) {
    static const Json kEmpty = Json::array();
    return report.contains(key) && report[key].is_array() ? report[key] : kEmpty;
}

}  // namespace

std::optional<UsageGrouping> usageGroupingNamed(std::string_view name) {
    if (name == "project") return UsageGrouping::project;
    if (name == "model") return UsageGrouping::model;
    if (name == "day") return UsageGrouping::day;
    if (name == "row") return UsageGrouping::row;
    return std::nullopt;
}

const char* usageGroupingName(UsageGrouping by) {
    switch (by) {
        case UsageGrouping::project: return "project";
        case UsageGrouping::model: return "model";
        case UsageGrouping::day: return "day";
        case UsageGrouping::row: return "row";
    }
    return "project";
}

std::vector<UsageRow> groupUsage(const std::vector<UsageRow>& rows, UsageGrouping by) {
    std::map<UsageKey, std::pair<UsageFigures, SessionTally>> sums;
    for (const UsageRow& row : rows) {
        auto& [figures, sessions] = sums[groupKeyOf(row.key, by)];
        figures.add(row.figures);
        sessions.add(row);
    }
    std::vector<UsageRow> grouped;
    grouped.reserve(sums.size());
    for (auto& [key, sum] : sums) {
        sum.first.sessions = sum.second.count();
        grouped.push_back({key, sum.first});
    }
    if (by == UsageGrouping::project || by == UsageGrouping::model) {
        std::stable_sort(grouped.begin(), grouped.end(),
                         [](const UsageRow& a, const UsageRow& b) { return a.figures.cost > b.figures.cost; });
    }
    return grouped;
}

UsageFigures usageTotal(const std::vector<UsageRow>& rows) {
    UsageFigures total;
    SessionTally sessions;
    for (const UsageRow& row : rows) {
        total.add(row.figures);
        sessions.add(row);
    }
    total.sessions = sessions.count();
    return total;
}

Json toJson(const QuotaSample& s) {
    auto cell = [](const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); };
    auto time = [](const std::optional<double>& value) { return value ? Json(isoTimeText(*value)) : Json(nullptr); };
    return Json{{"at", isoTimeText(s.at)},
                {"five_hour", cell(s.fiveHour)},
                {"five_hour_resets_at", time(s.fiveHourResetsAt)},
                {"seven_day", cell(s.sevenDay)},
                {"seven_day_resets_at", time(s.sevenDayResetsAt)}};
}

Json toJson(const UsageReport& report) {
    Json rows = Json::array();
    for (const UsageRow& row : groupUsage(report.rows, report.by)) rows.push_back(rowJson(row, report.by));
    Json json{{"at", isoTimeText(report.at)},
              {"from", report.from},
              {"to", report.to},
              {"by", usageGroupingName(report.by)},
              {"rows", std::move(rows)},
              {"total", figuresJson(usageTotal(report.rows))}};
    Json projections = Json::array();
    for (const QuotaProjection& projection : report.projections) projections.push_back(toJson(projection));
    json["projections"] = std::move(projections);
    Json budgets = Json::array();
    for (const BudgetStanding& standing : report.budgets) budgets.push_back(toJson(standing));
    json["budgets"] = std::move(budgets);
    if (report.quota) {
        Json samples = Json::array();
        for (const QuotaSample& sample : *report.quota) samples.push_back(toJson(sample));
        json["quota"] = std::move(samples);
    }
    return json;
}

std::string usageTable(const Json& report, const std::function<std::string(double)>& clock) {
    const std::string by = textOf(report, "by");
    const std::string from = textOf(report, "from");
    const std::string to = textOf(report, "to");
    std::string out = (from == to ? from : from + " to " + to) + "\n";
    const Json& rows = listOf(report, "rows");
    if (rows.empty()) {
        out += "nothing recorded\n";
    } else {
        const std::string first = by == "day" ? "DAY" : by == "model" ? "MODEL" : by == "row" ? "DAY PROJECT MODEL" : "PROJECT";
        std::vector<std::vector<std::string>> table = {
            {first, "COST", "TOKENS", "SESSIONS", "TURNS", "TOOLS", "FAILED", "WAITED", "API ERRORS"}};
        for (const Json& row : rows) {
            if (row.is_object()) table.push_back(cellsOf(labelOf(row, by), row));
        }
        if (report.contains("total") && report["total"].is_object()) table.push_back(cellsOf("total", report["total"]));
        // The first column on the left, the figures on the right.
        std::vector<ColumnAlign> align(table[0].size(), ColumnAlign::right);
        align[0] = ColumnAlign::left;
        out += alignedColumns(table, align);
    }
    for (const Json& budget : listOf(report, "budgets")) {
        if (!budget.is_object()) continue;
        BudgetStanding standing{.project = textOf(budget, "project"),
                                .period = textOf(budget, "period"),
                                .limit = numberOf(budget, "limit"),
                                .spent = numberOf(budget, "spent"),
                                .level = static_cast<int>(numberOf(budget, "level"))};
        if (standing.limit > 0) out += "budget: " + budgetText(standing) + "\n";
    }
    for (const Json& projection : listOf(report, "projections")) {
        if (!projection.is_object()) continue;
        auto fullAt = parseIsoTimeIfAny(readLenientMember(projection, "full_at", readText));
        if (!fullAt) continue;
        QuotaProjection p{.column = textOf(projection, "window") == "seven_day" ? 2 : 1,
                          .pct = numberOf(projection, "pct"),
                          .fullAt = *fullAt,
                          .resetsAt = parseIsoTimeIfAny(readLenientMember(projection, "resets_at", readText)),
                          .fullBeforeReset = readLenientMember(projection, "full_before_reset", readBool).value_or(false)};
        out += "quota: " + projectionText(p, clock) + "\n";
    }
    return out;
}

}  // namespace corvane
