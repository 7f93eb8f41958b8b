// Lenient decoding of hook bodies.
#include "core/records/hook_event.h"

namespace corvane {
namespace {

std::optional<HookEvent::HookTokens> readHookTokens(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    HookEvent::HookTokens t;
    bool ok = readOptionalMember(value, "sessionIn", t.sessionIn, readInt64) &&
              readOptionalMember(value, "sessionOut", t.sessionOut, readInt64) &&
              readOptionalMember(value, "cacheRead", t.cacheRead, readInt64) &&
              readOptionalMember(value, "ctx", t.ctx, readInt64) &&
              readOptionalMember(value, "partial", t.partial, readBool);
    if (!ok) return std::nullopt;
    return t;
}

std::optional<Json> readObject(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    return value;
}

std::optional<std::string> textWithFallback(const Json& body, const char* key, const char* fallback) {
    auto value = readLenientMember(body, key, readText);
    return value ? value : readLenientMember(body, fallback, readText);
}

}  // namespace

std::optional<HookEvent> hookEventFromJson(const Json& body) {
    if (!body.is_object()) return std::nullopt;
    HookEvent e;
    e.sessionID = textWithFallback(body, "session_id", "sessionId");
    e.hookEventName = textWithFallback(body, "hook_event_name", "event");
    e.cwd = readLenientMember(body, "cwd", readText);
    e.message = textWithFallback(body, "message", "notification");
    e.model = readLenientMember(body, "model", readText);
    e.mode = readLenientMember(body, "mode", readText);
    e.activity = readLenientMember(body, "activity", readText);
    e.pendingTool = readLenientMember(body, "pending_tool", readText);
    e.tools = readLenientMember(body, "tools", toolsFromJson);
    e.rx = readLenientMember(body, "_rx", readNumber);
    e.tokens = readLenientMember(body, "tokens", readHookTokens);
    e.toolName = readLenientMember(body, "tool_name", readText);
    e.toolInput = readLenientMember(body, "tool_input", readObject);
    e.toolUseID = readLenientMember(body, "tool_use_id", readText);
    e.permissionMode = readLenientMember(body, "permission_mode", readText);
    e.notificationType = readLenientMember(body, "notification_type", readText);
    e.isInterrupt = readLenientMember(body, "is_interrupt", readBool);
    e.agentID = readLenientMember(body, "agent_id", readText);
    e.agentType = readLenientMember(body, "agent_type", readText);
    e.source = readLenientMember(body, "source", readText);
    e.reason = readLenientMember(body, "reason", readText);
    e.error = readLenientMember(body, "error", readText);
    e.errorDetails = readLenientMember(body, "error_details", readText);
    e.trigger = readLenientMember(body, "trigger", readText);
    e.durationMs = readLenientMember(body, "duration_ms", readNumber);
    e.mcpServer = textWithFallback(body, "mcp_server_name", "mcp_server");
    e.action = readLenientMember(body, "action", readText);
    // Some senders nest the answer: {"user_response": {"action": ...}}.
    if (!e.action) {
        if (auto response = body.find("user_response"); response != body.end() && response->is_object()) {
            e.action = readLenientMember(*response, "action", readText);
        }
    }
    return e;
}

bool withinHookLimits(const HookEvent& event) {
    return !event.sessionID || event.sessionID->size() <= kMaxSessionIdBytes;
}

std::optional<HookEvent> decodeHookEvent(std::string_view bytes) {
    auto json = parseJson(bytes);
    if (!json) return std::nullopt;
    return hookEventFromJson(*json);
}

}  // namespace corvane
