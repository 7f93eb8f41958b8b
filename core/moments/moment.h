// A moment worth telling someone about, once: a session that waits for its
// user, the fleet turning to alert (and back to all clear), a plan quota
// window crossing a threshold, spending reaching a budget. Plain values; how they are sent is not ours.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/overall_status.h"

namespace corvane {

// A button a push may carry: it POSTs to a one-time address that answers
// one held prompt (only with "notify"."actions" on).
struct MomentAction {
    std::string label;  // "Allow", "Deny"
    std::string path;   // "/answer/once/…", on the hub
    bool operator==(const MomentAction&) const = default;
};

struct Moment {
    // Also the groups that the rate limit counts separately.
    enum class Kind { needsYou, fleet, quota, budget };

    Kind kind = Kind::needsYou;
    std::string title;    // "api 7f3c2a9e needs you"
    std::string message;  // what it waits for; the verdict's headline; the reset time
    OverallStatus status = OverallStatus::watch;  // how pressing: alert, watch, or healthy for an all clear
    std::optional<std::string> session;           // the session's id, for needs-you
    std::vector<MomentAction> actions;            // needs-you with a held prompt, when asked for

    bool operator==(const Moment&) const = default;
};

std::string_view toText(Moment::Kind kind);

}  // namespace corvane
