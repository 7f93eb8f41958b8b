// Reading /api targets.
#include "corvane_hub/server/checks/api_target.h"

#include <charconv>

#include "core/text/iso_time.h"
#include "corvane_hub/history/local_day.h"
#include "core/text/percent_escapes.h"
#include "corvane_hub/net/http_request.h"

namespace corvane {
namespace {

// Recognises the API targets and turns their path and query into typed values or a sentence for a
// 400. The is... functions look at the path alone, while the read... functions do the decoding and
// validation. Query values stay raw views into the target until a reader decodes them, so the
// target must outlive those views. The first bad parameter ends the reading, and unknown names are
// ignored.
constexpr std::string_view kSessions = "/api/sessions";
constexpr std::string_view kTimelineEnd = "/timeline";
constexpr std::string_view kUsage = "/api/usage";

// The value as sent, for the caller to decode strictly: in `since`, a "+" is
// a time's offset, not the space a form would mean (queryParameter).
std::optional<std::string_view> queryValue(std::string_view target, std::string_view name) {
    // The first pair with the name wins, and names are compared undecoded. No such pair gives
    // nullopt, whereas "?days" or "?days=" gives an empty value, which the caller still has to
    // judge.
    auto mark = target.find('?');
    if (mark == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(mark + 1);
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        auto equals = pair.find('=');
        if (pair.substr(0, equals) == name) {
            return equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

}  // namespace

bool isSessionsTarget(std::string_view target) { return targetPath(target) == kSessions; }

bool isTimelineTarget(std::string_view target) {
    std::string_view path = targetPath(target);
    // The strict size check demands at least one character of id: 13 + 1 + 9 = 23, so the path
    // needs 24 or more. Without it, "/api/sessions/timeline" would match with one slash serving
    // both ends.
    return path.size() > kSessions.size() + 1 + kTimelineEnd.size() && path.starts_with(kSessions) &&
           path[kSessions.size()] == '/' && path.ends_with(kTimelineEnd);
}

std::variant<TimelineTarget, std::string> readTimelineTarget(std::string_view target) {
    std::string_view path = targetPath(target);
    // Relies on isTimelineTarget having accepted the target, since a shorter path would make the
    // subtraction wrap. For "/api/sessions/a/timeline" it takes 24 - 13 - 1 - 9 = 1 character from
    // position 14.
    std::string_view escaped =
        path.substr(kSessions.size() + 1, path.size() - kSessions.size() - 1 - kTimelineEnd.size());
    // A raw "/" would make it another path; an escaped one belongs to the id.
    auto id = escaped.find('/') == std::string_view::npos ? percentDecoded(escaped) : std::nullopt;
    // An escaped id can still fail to decode, so this check is needed after the route has matched.
    if (!id || id->empty()) {
        return std::string("the session id is missing or badly escaped");
    }
    TimelineTarget read{.sessionID = std::move(*id)};
    if (auto since = queryValue(target, "since")) {
        auto time = parseIsoTimeIfAny(percentDecoded(*since));
        if (!time) return std::string("since must be a time such as 2026-01-05T10:00:00.000Z");
        read.since = time;
    }
    return read;
}

bool isUsageTarget(std::string_view target) { return targetPath(target) == kUsage; }

std::variant<UsageQuery, std::string> readUsageTarget(std::string_view target) {
    UsageQuery query;
    auto decoded = [&](const char* name) -> std::optional<std::string> {
        auto value = queryValue(target, name);
        if (!value) return std::nullopt;
        return percentDecoded(*value).value_or("\x01");  // badly escaped: fails every check below
    };
    for (const char* name : {"from", "to"}) {
        auto day = decoded(name);
        // An absent day leaves the query's default, while one that is present but empty goes on to
        // the check.
        if (!day) continue;
        if (!isDayText(*day)) return std::string(name) + " must be a day such as 2026-01-05";
        (std::string_view(name) == "from" ? query.from : query.to) = *day;
    }
    if (auto days = decoded("days")) {
        int count = 0;
        auto [end, error] = std::from_chars(days->data(), days->data() + days->size(), count);
        // The end check refuses trailing text: "30x" parses as 30 but stops at the x. An empty
        // value or one too big for int sets error instead.
        if (error != std::errc() || end != days->data() + days->size() || count < 1 || count > UsageHistory::kMostDays) {
            return std::string("days must be 1 to 400");
        }
        query.days = count;
    }
    if (auto period = decoded("period")) {
        if (*period != "week" && *period != "month") return std::string("period must be week or month");
        query.period = *period;
    }
    if (auto by = decoded("by")) {
        auto grouping = usageGroupingNamed(*by);
        if (!grouping) return std::string("by must be project, model, day or row");
        query.by = *grouping;
    }
    // Anything but exactly "1" turns quota off without a refusal.
    if (auto quota = decoded("quota")) query.quota = *quota == "1";
    return query;
}

}  // namespace corvane
