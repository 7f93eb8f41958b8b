// One line of the alert rail: which session, what is wrong, since when, and
// when that ended.
#pragma once

#include <optional>
#include <string>

#include "core/text/json_values.h"

namespace corvane {

struct Alert {
    std::string id;                    // rule, session id prefix and whole seconds of the firing
    std::string t;                     // when raised: ISO 8601 UTC with milliseconds
    std::string sev;                   // "info", "warn" or "critical"
    std::optional<std::string> sid;    // the session's id
    std::optional<std::string> label;  // the session's label as stored
    std::optional<std::string> rule;   // the rule's name
    std::string text;
    std::optional<std::string> resolved;  // when its episode ended, as `t`; none while it lasts

    bool operator==(const Alert&) const = default;
};

// "sid", "label", "rule" and "resolved" are left out when absent.
Json toJson(const Alert& alert);
// Requires "id", "t", "sev" and "text"; takes the other four when present.
std::optional<Alert> alertFromJson(const Json& json);

}  // namespace corvane
