// One of the agent's OpenTelemetry events (an OTLP log record) that the board
// reads, cut down to the attributes it uses. They tell what hooks cannot: an
// API request failing while the agent retries, and the user's answer to a
// permission prompt. Prompt text and tool parameters are never among them,
// even when the agent sends them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/text/json_values.h"

namespace corvane {

enum class AgentEventKind {
    apiRequest,    // "api_request": a request to the model succeeded
    apiError,      // "api_error": one failed (the agent may retry it)
    toolDecision,  // "tool_decision": a call was allowed or refused
};

struct AgentEvent {
    AgentEventKind kind = AgentEventKind::apiRequest;
    std::string sessionID;      // never empty
    std::optional<double> rx;   // receive time, seconds since 1970

    // apiError
    std::optional<std::string> error;  // the message's first line
    std::optional<std::int64_t> statusCode;
    std::optional<std::int64_t> attempt;  // attempts made so far, the first one included

    // toolDecision
    std::optional<std::string> toolName;
    std::optional<std::string> toolUseID;
    std::optional<std::string> decision;        // "accept" or "reject"
    std::optional<std::string> decisionSource;  // "config", "hook", "user_temporary", "user_permanent", "user_reject", "user_abort"

    bool operator==(const AgentEvent&) const = default;
};

// Longest text an event keeps, in bytes: an error's first line, a tool name
// or id. The board needs a few words of each.
inline constexpr std::size_t kAgentEventTextLength = 200;

// The event's name without the agent's "claude_code." prefix.
std::string_view toText(AgentEventKind kind);
// Reads "api_error" and "claude_code.api_error" alike; none for events the board does not read.
std::optional<AgentEventKind> agentEventKindFromName(std::string_view name);

// The event as a journal line: {"otel_event": <name>, "session_id": …, "_rx": …}
// and the fields present, under the agent's attribute names ("error",
// "status_code", "attempt", "tool_name", "tool_use_id", "decision", "source").
Json toJson(const AgentEvent& event);
// True for an object that is such a line rather than a hook body.
bool isAgentEventJson(const Json& value);
// Lenient, like hook bodies: none unless the object names an event the board
// reads and a session id; a mistyped field is absent, a long text cut.
std::optional<AgentEvent> agentEventFromJson(const Json& value);

// `text` up to its first line break, cut to kAgentEventTextLength bytes on a
// character boundary.
std::string agentEventText(std::string_view text);
// An error's text as an event keeps it: its first line with its secrets
// hidden (core/secrets/secret_text.h, as an error), then cut like agentEventText.
// The journal keeps what the exporter sent only after this, and a line read
// back passes through it again, so an older journal shows no more.
std::string agentEventError(std::string_view text);

}  // namespace corvane
