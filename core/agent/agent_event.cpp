// The agent's events the board reads, and their journal form.
#include "core/agent/agent_event.h"

#include "core/secrets/secret_text.h"
#include "core/text/unicode_text.h"

namespace corvane {
namespace {

// Turns agent events into journal lines and back. Both directions share the spellings in toText,
// so a name written by toJson is one that agentEventKindFromName can match. Writing copies the
// fields as they stand; reading does the checking: kind and session id are settled first, then
// texts go through agentEventText or agentEventError before they are stored.
constexpr std::string_view kAgentPrefix = "claude_code.";
constexpr const char* kLineKey = "otel_event";

std::optional<std::string> readEventText(const Json& object, const char* key) {
    auto text = readLenientMember(object, key, readText);
    if (!text) return std::nullopt;
    return agentEventText(*text);
}

// With no line break find_first_of gives npos and substr returns the whole text. A text that
// starts with a break yields an empty string.
std::string_view firstLineOf(std::string_view text) { return text.substr(0, text.find_first_of("\r\n")); }

}  // namespace

std::string_view toText(AgentEventKind kind) {
    switch (kind) {
        case AgentEventKind::apiRequest: return "api_request";
        case AgentEventKind::apiError: return "api_error";
        case AgentEventKind::toolDecision: return "tool_decision";
    }
    return "";
}

// A new kind needs a case in toText and a place in this list too. Left out of the list, its lines
// would be written but not read back.
std::optional<AgentEventKind> agentEventKindFromName(std::string_view name) {
    if (name.starts_with(kAgentPrefix)) name.remove_prefix(kAgentPrefix.size());
    for (auto kind : {AgentEventKind::apiRequest, AgentEventKind::apiError, AgentEventKind::toolDecision}) {
        if (name == toText(kind)) return kind;
    }
    return std::nullopt;
}

std::string agentEventText(std::string_view text) {
    return firstBytesOfCharacters(firstLineOf(text), kAgentEventTextLength);
}

std::string agentEventError(std::string_view text) {
    // The line is picked before redaction, so the length limit is spent on the first line alone.
    return redactedPrefix(firstLineOf(text), kAgentEventTextLength, TextKind::error);
}

Json toJson(const AgentEvent& event) {
    Json line = {{kLineKey, toText(event.kind)}, {"session_id", event.sessionID}};
    if (event.rx) line["_rx"] = *event.rx;
    putIfPresent(line, "error", event.error);
    putIfPresent(line, "status_code", event.statusCode);
    putIfPresent(line, "attempt", event.attempt);
    putIfPresent(line, "tool_name", event.toolName);
    putIfPresent(line, "tool_use_id", event.toolUseID);
    putIfPresent(line, "decision", event.decision);
    putIfPresent(line, "source", event.decisionSource);
    return line;
}

bool isAgentEventJson(const Json& value) { return value.is_object() && value.contains(kLineKey); }

std::optional<AgentEvent> agentEventFromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto name = readLenientMember(value, kLineKey, readText);
    auto kind = name ? agentEventKindFromName(*name) : std::nullopt;
    auto session = readLenientMember(value, "session_id", readText);
    // Refusing an empty id here keeps the promise that sessionID is not empty. It must come before
    // the move below, which dereferences both optionals.
    if (!kind || !session || session->empty()) return std::nullopt;
    AgentEvent event{.kind = *kind, .sessionID = std::move(*session)};
    event.rx = readLenientMember(value, "_rx", readNumber);
    auto error = readLenientMember(value, "error", readText);
    if (error) event.error = agentEventError(*error);
    event.statusCode = readLenientMember(value, "status_code", readInt64);
    event.attempt = readLenientMember(value, "attempt", readInt64);
    event.toolName = readEventText(value, "tool_name");
    event.toolUseID = readEventText(value, "tool_use_id");
    event.decision = readEventText(value, "decision");
    event.decisionSource = readEventText(value, "source");
    return event;
}

}  // namespace corvane
