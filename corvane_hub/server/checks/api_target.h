// The targets of the read-only /api routes, read: which session's timeline,
// and from when. Percent-escapes are decoded, so any session id the hub takes
// can be asked for.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "corvane_hub/history/usage_history.h"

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

// "/api/usage", with an optional query.
bool isUsageTarget(std::string_view target);

// from=, to= (days such as 2026-01-05), days=N (1 to 400), period=week|month,
// by=project|model|day|row and quota=1; or a short reason for a 400.
std::variant<UsageQuery, std::string> readUsageTarget(std::string_view target);

}  // namespace corvane
