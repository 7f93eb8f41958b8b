// The targets of the read-only /api routes, read: which session's timeline,
// and from when. Percent-escapes are decoded, so any session id the hub takes
// can be asked for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace corvane {

// "/api/sessions" (any query is ignored).
bool isSessionsTarget(std::string_view target);
// "/api/sessions/{id}/timeline", with an optional query.
bool isTimelineTarget(std::string_view target);

struct TimelineTarget {
    std::string sessionID;
    std::optional<double> since;  // "since=" in the hub's ISO form, seconds since 1970
};

// The session and the time asked for, or a short reason for a 400: an id that
// is empty or badly escaped, a "since" that is not a time.
std::variant<TimelineTarget, std::string> readTimelineTarget(std::string_view target);

}  // namespace corvane
