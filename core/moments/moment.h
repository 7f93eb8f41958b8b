// A moment worth telling someone about, once: a session that waits for its
// user, the fleet turning to alert (and back to all clear), a plan quota
// window crossing a threshold, spending reaching a budget. Plain values; how they are sent is not ours.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/records/overall_status.h"

namespace corvane {

struct Moment {
    // Also the groups that the rate limit counts separately.
    enum class Kind { needsYou, fleet, quota, budget };

    Kind kind = Kind::needsYou;
    std::string title;    // "api 7f3c2a9e needs you"
    std::string message;  // what it waits for; the verdict's headline; the reset time
    OverallStatus status = OverallStatus::watch;  // how pressing: alert, watch, or healthy for an all clear
    std::optional<std::string> session;           // the session's id, for needs-you

    bool operator==(const Moment&) const = default;
};

std::string_view toText(Moment::Kind kind);

}  // namespace corvane
