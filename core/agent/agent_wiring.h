// Wiring an agent to the hub through its settings document (Claude Code's
// settings.json): one forwarding command hook per event, the status line
// (chained to the user's own), and the exporter's settings under "env". Pure
// functions over the parsed document; reading and writing the file is the
// caller's. Documents keep the user's key order (ordered JSON), every key,
// hook and value that is not ours stays as it was, and what `unwire` takes out
// is exactly what `wire` put in.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/agent/wiring_record.h"

namespace corvane {

// The events that get a forwarding hook, in the order they are added.
inline constexpr std::array<std::string_view, 17> kWiredHookEvents = {
    "SessionStart",  "UserPromptSubmit", "PreToolUse",   "PermissionRequest", "PermissionDenied", "PostToolUse",
    "PostToolUseFailure", "Notification", "Elicitation", "ElicitationResult", "Stop",           "StopFailure",
    "SubagentStart", "SubagentStop",     "PreCompact",   "PostCompact",       "SessionEnd"};

struct WiringTarget {
    std::string binary;  // absolute path of corvane-hub
    // The hub's /v1/metrics address and token for the exporter. Empty
    // endpoint: metrics and events are not wired, and `metricsSkipReason`
    // says why.
    std::string metricsEndpoint;
    // The hub's /v1/logs address, for the agent's events; empty: not wired.
    std::string logsEndpoint;
    std::string token;
    std::string metricsSkipReason;
    // Set when the hub runs on another machine: hooks and status line then
    // find it through CC_HUB_URL and CC_TOKEN in "env".
    std::string remoteHubUrl;
    // The environment `wire` runs in, which the agent started from the same
    // shell inherits: a collector exported there is the user's own.
    std::map<std::string, std::string> environment;
    // --telemetry: switch telemetry on even where the user switched it off.
    bool telemetry = false;
    // --answer: the PermissionRequest hook waits (synchronously, up to this
    // many seconds, above the hub's hold) for a person's answer from a
    // paired device. Without it a hook wired so stays so; others are async.
    std::optional<int> answerTimeout;
};

struct WiringResult {
    OrderedJson settings;
    std::vector<std::string> changes;  // one line per change made; empty when none
    std::vector<std::string> notes;    // what was left alone, and why
};

// Adds what is missing and brings our own entries up to date; running it
// again on its own result changes nothing.
// - hooks: one {"type": "command", "command": "<binary> hook"} per event, in a
//   group of its own, "async": true except on SessionStart and SessionEnd;
// - "statusLine": "<binary> statusline", chained to an existing command with
//   --chain so its line is still shown (its other keys stay);
// - "env": the exporter (telemetry on, OTLP metrics over http/json to the
//   hub every 10 s, the agent's events as OTLP logs every 5 s, each with the
//   token header). Telemetry of the user's own (a collector in "env" or in
//   `target.environment`, core/agent/own_telemetry.h) is left alone and
//   neither is wired, and so is an explicit
//   CLAUDE_CODE_ENABLE_TELEMETRY=0 unless `target.telemetry`, each with a note
//   saying why. A value wire set that the user changed since stays theirs.
// What it set, and the empty containers it filled, are recorded under "env"
// (core/agent/wiring_record.h) for `unwireSettings`. A file wired before gets
// what is new (a hook, the events), with a note that running sessions take it
// only when restarted.
WiringResult wireSettings(OrderedJson settings, const WiringTarget& target);

// Takes out what `wireSettings` added: our hooks (and the groups, event lists
// and "hooks" object left empty by that), our status line (giving back the
// chained command), and the env names it set (each back to its old value,
// unless the user changed it since). Containers left empty are removed,
// except those the user had, empty, before `wire`.
WiringResult unwireSettings(OrderedJson settings);

// Our two commands; the hook's --answer waits for a person's answer.
std::string hookCommand(std::string_view binary, bool answer = false);
std::string statuslineCommand(std::string_view binary, const std::optional<std::string>& chained);

// A command `wire` wrote: corvane-hub (by any path) with `hook`, or with
// `statusline` and the chained command.
struct OurCommand {
    enum class Kind { hook, statusline };
    Kind kind = Kind::hook;
    std::string binary;
    std::optional<std::string> chained;
    bool answer = false;  // hook --answer

    bool operator==(const OurCommand&) const = default;
};
std::optional<OurCommand> recogniseCommand(std::string_view command);

// What a settings document has wired, for `doctor`.
struct WiringInspection {
    std::vector<std::string> unwiredEvents;  // of kWiredHookEvents, in order
    std::set<std::string> hookBinaries;      // the binaries our hooks run
    std::optional<OurCommand> statusLine;    // our status line command, if any
    std::map<std::string, std::string> env;  // the text values under "env"
};
WiringInspection inspectWiring(const OrderedJson& settings);

// The exporter settings `wire` writes for `endpoint` and `token`.
std::map<std::string, std::string> exporterEnv(const std::string& endpoint, const std::string& token);
// The same for the agent's events (OTLP logs) to `endpoint`.
std::map<std::string, std::string> eventsExporterEnv(const std::string& endpoint, const std::string& token);

// A settings file's text parsed: the document, or why not ("line 3, column
// 5: syntax error ...", or that the top level is not an object).
struct ParsedSettings {
    std::optional<OrderedJson> document;
    std::string error;
};
ParsedSettings parseSettings(std::string_view text);

// `settings` as text in the layout of `original`: its indentation (two spaces
// when it has none to copy) and its final line feed.
std::string settingsText(const OrderedJson& settings, std::string_view original);

}  // namespace corvane
