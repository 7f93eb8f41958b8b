// When the hub last received each kind of input, so `doctor` can tell a
// wired agent from one whose hooks, status line, metrics or events never arrive.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "corvane_hub/hub/refusal_tally.h"

namespace corvane {

// Seconds since 1970; none before the first since the hub started.
struct IngestTimes {
    std::optional<double> hook;
    std::optional<double> statusline;
    std::optional<double> metrics;
    std::optional<double> events;  // the agent's OpenTelemetry events (/v1/logs)

    bool operator==(const IngestTimes&) const = default;
};

// {"ok":true,"now":…,"lastHookAt":…,"lastStatuslineAt":…,"lastMetricsAt":…,"lastEventsAt":…};
// a time never received is left out. `now` lets a client on another machine
// work out ages without trusting its own clock. With "refusals" (refusalsJson)
// when there are recent ones.
std::string statusBody(const IngestTimes& times, double now, const std::vector<RefusalCount>& refusals = {});

}  // namespace corvane
