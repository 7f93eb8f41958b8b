// Decoding of OTLP/HTTP JSON log requests into the agent events the board reads.
#include "core/board/otlp_logs.h"

#include "core/board/otlp_json.h"
#include "core/text/numbers.h"

namespace corvane {
namespace {

constexpr const char* kRequestList = "resourceLogs";

// The record's event: its "event.name" attribute, else the record's own
// "eventName", else its body ("claude_code.api_error").
std::optional<AgentEventKind> kindOf(const Json& record, const Json& attributes) {
    if (auto name = otlpTextAttribute(attributes, "event.name")) return agentEventKindFromName(*name);
    const Json* eventName = otlpMember(record, "eventName");
    if (eventName && eventName->is_string()) return agentEventKindFromName(eventName->get_ref<const std::string&>());
    const Json* body = otlpMember(record, "body");
    const Json* text = body ? otlpMember(*body, "stringValue") : nullptr;
    if (text && text->is_string()) return agentEventKindFromName(text->get_ref<const std::string&>());
    return std::nullopt;
}

std::optional<std::string> text(const Json& attributes, const char* key) {
    auto value = otlpTextAttribute(attributes, key);
    if (!value || value->empty()) return std::nullopt;
    return agentEventText(*value);
}

// A whole number; "undefined" (an error without an HTTP status) or a fraction gives none.
std::optional<std::int64_t> wholeNumber(const Json& attributes, const char* key) {
    auto number = otlpNumberAttribute(attributes, key);
    if (!number) return std::nullopt;
    auto whole = truncToInt64(*number);
    if (!whole || static_cast<double>(*whole) != *number) return std::nullopt;
    return whole;
}

void readAttributes(const Json& attributes, AgentEvent& event) {
    switch (event.kind) {
        case AgentEventKind::apiRequest: break;
        case AgentEventKind::apiError:
            if (auto error = otlpTextAttribute(attributes, "error"); error && !error->empty()) {
                event.error = agentEventError(*error);
            }
            event.statusCode = wholeNumber(attributes, "status_code");
            event.attempt = wholeNumber(attributes, "attempt");
            break;
        case AgentEventKind::toolDecision:
            event.toolName = text(attributes, "tool_name");
            event.toolUseID = text(attributes, "tool_use_id");
            event.decision = text(attributes, "decision");
            event.decisionSource = text(attributes, "source");
            break;
    }
}

}  // namespace

std::optional<std::vector<AgentEvent>> OTLPLogsDecode::events(std::string_view body) {
    auto root = parseJson(body);
    if (!root || !root->is_object() || !isOtlpRequestList(*root, kRequestList)) return std::nullopt;
    std::vector<AgentEvent> events;
    for (const auto& resource : otlpObjectList(*root, kRequestList)) {
        const Json* resourceObject = otlpMember(resource, "resource");
        auto resourceSession =
            resourceObject ? otlpTextAttribute(otlpObjectList(*resourceObject, "attributes"), "session.id") : std::nullopt;
        for (const auto& scope : otlpObjectList(resource, "scopeLogs")) {
            for (const auto& record : otlpObjectList(scope, "logRecords")) {
                const Json& attributes = otlpObjectList(record, "attributes");
                auto kind = kindOf(record, attributes);
                if (!kind) continue;
                auto session = otlpTextAttribute(attributes, "session.id");
                if (!session) session = resourceSession;
                if (!session || session->empty()) continue;
                AgentEvent event{.kind = *kind, .sessionID = std::move(*session)};
                readAttributes(attributes, event);
                events.push_back(std::move(event));
            }
        }
    }
    return events;
}

}  // namespace corvane
