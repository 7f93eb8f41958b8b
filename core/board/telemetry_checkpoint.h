// What a restart cannot rebuild from the journal, which keeps hook bodies and
// the agent's events only: each session's cost, tokens and burn readings
// (with the session as it stood, since telemetry stamps and revives it) and
// the plan quota with its history. The hub keeps it as a checkpoint beside
// the journal, written now and then and replayed in its place among the
// journal's lines.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/board/burn_rate.h"
#include "core/quota/quota.h"
#include "core/records/session.h"
#include "core/text/json_values.h"

namespace corvane {

struct SessionTelemetry {
    Session session;                           // as the board holds it
    std::map<std::string, double> otelTotals;  // OTLP series -> running total
    std::optional<double> statuslineCost;      // the largest total the status line sent
    std::optional<BurnWindow> burn;

    bool operator==(const SessionTelemetry&) const = default;
};

struct TelemetryCheckpoint {
    double at = 0;  // when it was taken, seconds since 1970
    std::optional<Quota> quota;
    std::vector<SessionTelemetry> sessions;

    bool operator==(const TelemetryCheckpoint&) const = default;
};

Json toJson(const TelemetryCheckpoint& checkpoint);
// Strict: a checkpoint of another version, or with any part that does not
// decode, is none as a whole (it is the hub's own file, written atomically).
std::optional<TelemetryCheckpoint> telemetryCheckpointFromJson(const Json& json);
std::optional<TelemetryCheckpoint> decodeTelemetryCheckpoint(std::string_view text);

}  // namespace corvane
