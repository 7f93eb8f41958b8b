// The agent's OpenTelemetry events (OTLP/HTTP JSON logs): the records the
// board reads, decoded into agent events. Each record names its event in an
// "event.name" attribute and its session in "session.id".
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/agent/agent_event.h"

namespace corvane {

struct OTLPLogsDecode {
    // The events in document order (resources, scopes, records). None when
    // the body is not an OTLP logs request: not JSON, not an object, or a
    // "resourceLogs" (when present and not null) that is not a list of
    // objects; the sender is then told (400). Records of events the board does
    // not read, or without a session id, are skipped, so "{}" is a request
    // with no events. Only the attributes AgentEvent names are read: prompt
    // text and tool parameters never leave the body, and an error's text
    // keeps its first line with its secrets hidden (agentEventError).
    static std::optional<std::vector<AgentEvent>> events(std::string_view body);
};

}  // namespace corvane
