// A candidate: one thing the verdict may feature (a session, a quota window or
// the hook feed), with why it is a candidate, how bad it is, and short facts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/overall_status.h"
#include "core/text/json_values.h"

namespace corvane {

struct Candidate {
    // `stopped`: the session's last turn ended on an API error (a usage
    // limit, a login that expired) and it waits for the user or the clock.
    enum class Reason { blocked, failing, stuck, quota, feedStale, stopped };

    std::string id;     // session id, "quota" for a plan window, "feed" for the hook feed
    std::string label;  // prose label of the session, "plan quota" or "telemetry feed"
    Reason reason = Reason::blocked;
    OverallStatus severity = OverallStatus::healthy;
    std::vector<std::string> facts;  // most important first

    bool operator==(const Candidate&) const = default;
};

std::string_view toText(Candidate::Reason reason);
std::optional<Candidate::Reason> candidateReasonFromText(std::string_view text);

// All five keys, always.
Json toJson(const Candidate& candidate);
// Strict: every key required with its type.
std::optional<Candidate> candidateFromJson(const Json& json);

}  // namespace corvane
