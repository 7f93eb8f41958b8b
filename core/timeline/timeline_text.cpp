// Timelines and session lists as terminal text.
#include "core/timeline/timeline_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/text/iso_time.h"
#include "core/text/terminal_text.h"
#include "core/text/text_columns.h"
#include "core/text/unicode_text.h"

namespace corvane {
namespace {

constexpr std::string_view kDot = " \u00b7 ";

std::string text(const Json& object, const char* key) {
    auto value = readLenientMember(object, key, readText);
    return value.value_or("");
}

// A text as the terminal shows it: folders, commands and labels come from the
// agents, and a control character in one must not act on the terminal.
std::string shown(const Json& object, const char* key) { return terminalSafe(text(object, key)); }

double number(const Json& object, const char* key) {
    auto value = readLenientMember(object, key, readNumber);
    return value && std::isfinite(*value) ? *value : 0;
}

std::optional<double> timeOf(const Json& object, const char* key) {
    return parseIsoTimeIfAny(readLenientMember(object, key, readText));
}

std::string costText(const Json& session) {
    auto cost = readLenientMember(session, "cost", readNumber);
    if (!cost || !std::isfinite(*cost)) return "-";
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "$%.2f", *cost);
    return buffer;
}

double secondsOf(const Json& item, double now) {
    // The agent's own measure of a call leaves out the wait for its permission.
    if (auto ran = readLenientMember(item, "duration_ms", readNumber); ran && std::isfinite(*ran) && *ran >= 0) {
        return *ran / 1000;
    }
    auto start = timeOf(item, "start");
    if (!start) return 0;
    auto end = timeOf(item, "end");
    return std::max(0.0, end.value_or(now) - *start);
}

// What the item was, without its duration.
std::string whatText(const Json& item) {
    const std::string kind = text(item, "kind");
    const std::string label = shown(item, "label");
    if (kind == "turn") return "turn";
    if (kind == "wait") return "waiting on you: " + label;
    if (kind == "subagent") return "subagent " + label;
    if (kind == "compact") {
        std::string what = label.empty() ? "context compacted" : "context compacted (" + label + ")";
        const std::string detail = shown(item, "detail");
        return detail.empty() ? what : what + std::string(kDot) + "at " + detail;
    }
    if (kind == "stop") return "turn stopped: " + label;
    if (kind == "session") return label.empty() ? "session" : "session (" + label + ")";
    if (kind == "api_error") {
        std::string what = "API errors: " + label + " \u00d7" + std::to_string(static_cast<long long>(number(item, "count")));
        if (number(item, "status") > 0) what += " (" + std::to_string(static_cast<long long>(number(item, "status"))) + ")";
        return what;
    }
    return label.empty() ? shown(item, "tool") : label;
}

std::string outcomeText(const Json& item) {
    std::string outcome = shown(item, "outcome");
    const std::string detail = shown(item, "detail");
    if (outcome == "background") return "started in background";
    if (outcome == "refused") return "auto mode refused" + (detail.empty() ? "" : ": " + detail);
    // The compaction's detail is told with what it was.
    if (detail.empty() || text(item, "kind") == "compact") return outcome;
    if (text(item, "kind") == "wait") return outcome + " (" + detail + ")";
    return outcome + ": " + detail;
}

std::string counted(double count, const char* noun) {
    auto whole = static_cast<long long>(count);
    return std::to_string(whole) + " " + noun + (whole == 1 ? "" : "s");
}

// Instants (a session starting, a stop, a compaction told only when done) have
// no duration worth telling; nor has a call sent to the background, of which
// only its launch is known.
bool hasSpan(const Json& item) {
    const std::string kind = text(item, "kind");
    if (kind == "session" || kind == "stop" || text(item, "outcome") == "background") return false;
    if (kind != "compact") return true;
    auto start = timeOf(item, "start");
    auto end = timeOf(item, "end");
    return !end || !start || *end > *start;
}

// "session resumed (resume) · Claude Sonnet 4.5 · 43% context"
std::string sessionText(const Json& item) {
    const std::string label = shown(item, "label");
    const std::string detail = shown(item, "detail");
    std::string what = "session " + shown(item, "outcome") + (label.empty() ? "" : " (" + label + ")");
    return detail.empty() ? what : what + std::string(kDot) + detail;
}

}  // namespace

std::string durationText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    auto whole = static_cast<long long>(std::llround(std::min(seconds, 1e12)));
    if (whole < 60) return std::to_string(whole) + " s";
    if (whole < 3600) {
        std::string out = std::to_string(whole / 60) + " min";
        if (whole % 60) out += " " + std::to_string(whole % 60) + " s";
        return out;
    }
    std::string out = std::to_string(whole / 3600) + " h";
    if ((whole % 3600) / 60) out += " " + std::to_string((whole % 3600) / 60) + " min";
    return out;
}

std::string itemText(const Json& item, double now) {
    if (text(item, "kind") == "session") return sessionText(item);
    if (text(item, "kind") == "stop") return whatText(item);
    std::string line = whatText(item);
    if (hasSpan(item)) line += std::string(kDot) + durationText(secondsOf(item, now));
    return line + std::string(kDot) + outcomeText(item);
}

std::string timelineText(const Json& timeline, const ClockText& clock) {
    const Json& session = timeline.contains("session") ? timeline["session"] : Json::object();
    const double now = timeOf(timeline, "at").value_or(0);
    std::string out = shown(session, "label") + kDot.data() + shown(session, "state");
    if (!text(session, "cwd").empty()) out += std::string(kDot) + shown(session, "cwd");
    out += "\n";
    out += counted(number(session, "turns"), "turn") + ", " + counted(number(session, "tool_calls"), "tool call") +
           ", " + std::to_string(static_cast<long long>(number(session, "failures"))) + " failed, " +
           (number(session, "api_stops") > 0 ? counted(number(session, "api_stops"), "API stop") + ", " : "") +
           durationText(number(session, "waiting_seconds")) + " waiting on you, cost " + costText(session) + "\n";
    std::vector<std::vector<std::string>> rows;
    const Json& items = timeline.contains("items") && timeline["items"].is_array() ? timeline["items"] : Json::array();
    for (const auto& item : items) {
        if (!item.is_object()) continue;
        auto start = timeOf(item, "start");
        const std::string kind = text(item, "kind");
        const std::string outcome = kind == "session" ? shown(item, "outcome") : kind == "stop" ? "" : outcomeText(item);
        std::string what = whatText(item);
        if (kind == "session" && !text(item, "detail").empty()) what += std::string(kDot) + shown(item, "detail");
        rows.push_back({start ? clock(*start) : "?", shown(item, "kind"),
                        hasSpan(item) ? durationText(secondsOf(item, now)) : "", what, outcome});
    }
    if (rows.empty()) return out + "nothing in the last day\n";
    using enum ColumnAlign;
    return out + "\n" + alignedColumns(rows, {left, left, right, left, left});
}

std::string sessionsTable(const Json& list, const ClockText& clock) {
    const Json& sessions = list.contains("sessions") && list["sessions"].is_array() ? list["sessions"] : Json::array();
    if (sessions.empty()) return "no sessions in the last day\n";
    std::vector<std::vector<std::string>> rows = {
        {"ID", "LABEL", "STATE", "LAST SEEN", "TURNS", "TOOLS", "FAILED", "STOPS", "WAITED", "COST"}};
    for (const auto& session : sessions) {
        if (!session.is_object()) continue;
        auto lastSeen = timeOf(session, "last_seen");
        rows.push_back({terminalSafe(firstCharacters(text(session, "id"), 8)), shown(session, "label"),
                        shown(session, "state"),
                        lastSeen ? clock(*lastSeen) : "?",
                        std::to_string(static_cast<long long>(number(session, "turns"))),
                        std::to_string(static_cast<long long>(number(session, "tool_calls"))),
                        std::to_string(static_cast<long long>(number(session, "failures"))),
                        std::to_string(static_cast<long long>(number(session, "api_stops"))),
                        durationText(number(session, "waiting_seconds")), costText(session)});
    }
    using enum ColumnAlign;
    return alignedColumns(rows, {left, left, left, left, right, right, right, right, right, right});
}

SessionPick pickSession(const Json& list, std::string_view wanted) {
    const Json& sessions = list.contains("sessions") && list["sessions"].is_array() ? list["sessions"] : Json::array();
    if (sessions.empty()) return {"", "the hub has seen no session in the last day"};
    if (wanted.empty()) return {text(sessions[0], "id"), ""};
    // The strongest kind of match wins: a whole id, a whole label, then starts of either.
    using Match = bool (*)(const std::string& id, const std::string& label, std::string_view wanted);
    const Match matches[] = {
        [](const std::string& id, const std::string&, std::string_view w) { return id == w; },
        [](const std::string&, const std::string& label, std::string_view w) { return label == w; },
        [](const std::string& id, const std::string& label, std::string_view w) {
            return id.starts_with(w) || label.starts_with(w);
        },
    };
    for (Match match : matches) {
        std::vector<const Json*> found;
        for (const auto& session : sessions) {
            if (match(text(session, "id"), text(session, "label"), wanted)) found.push_back(&session);
        }
        if (found.size() == 1) return {text(*found[0], "id"), ""};
        if (found.size() > 1) {
            std::string names;
            for (const Json* session : found) names += (names.empty() ? "" : ", ") + shown(*session, "label");
            return {"", "\"" + terminalSafe(wanted) + "\" could be any of " + names + "; give more of the id"};
        }
    }
    return {"", "no session in the last day is named \"" + terminalSafe(wanted) + "\""};
}

}  // namespace corvane
