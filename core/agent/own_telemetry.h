// The telemetry a user set up for themselves, which `wire` leaves alone: an
// exporter or endpoint of their own collector, in the settings' "env" or in
// the environment `wire` runs in (which the agent inherits), and telemetry
// they switched off on purpose.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/agent/wiring_record.h"

namespace corvane {

// The agent's switch for all of its telemetry.
inline constexpr const char* kTelemetrySwitch = "CLAUDE_CODE_ENABLE_TELEMETRY";

// One note per setting that already sends the agent's telemetry somewhere
// else; empty when the hub's exporter (`desired`, name to value) can be wired.
// - In `env`: an exporter, endpoint, protocol or header setting (metrics or
//   logs, or the generic endpoint) that `wire` did not set and that differs
//   from `desired`;
// - in `environment`: an endpoint (generic, metrics or logs) other than the
//   desired one, or OTEL_METRICS_EXPORTER / OTEL_LOGS_EXPORTER other than "otlp".
// Values are shown with their secrets hidden; headers and tokens not at all.
std::vector<std::string> ownCollectorNotes(const OrderedJson& env, const WiringRecord& record,
                                           const std::map<std::string, std::string>& desired,
                                           const std::map<std::string, std::string>& environment);

// Where CLAUDE_CODE_ENABLE_TELEMETRY is "0" or "false" by the user's own
// choice: "your settings" (an env value `wire` did not set), else "your
// environment" (when the settings do not set it); none when it is not off.
std::optional<std::string> telemetrySwitchedOff(const OrderedJson& env, const WiringRecord& record,
                                                const std::map<std::string, std::string>& environment);

// Values never shown: they hold a token or a collector's credentials.
bool isSecretSetting(const std::string& name);

// "NAME=value" with the value's secrets hidden, or "NAME (set)" for a secret setting.
std::string shownSetting(const std::string& name, const std::string& value);

}  // namespace corvane
