// Lenient decoding of hook bodies.
#include "core/records/hook_event.h"

#include <type_traits>
#include <utility>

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

// A member's text or object: copied out of a const body, moved out of one the
// caller gives up.
template <class Body>
std::optional<std::string> textOf(Body& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    if constexpr (std::is_const_v<Body>) {
        return it->template get<std::string>();
    } else {
        return std::move(it->template get_ref<std::string&>());
    }
}

template <class Body>
std::optional<Json> objectOf(Body& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || !it->is_object()) return std::nullopt;
    if constexpr (std::is_const_v<Body>) {
        return *it;
    } else {
        return std::move(*it);
    }
}

template <class Body>
std::optional<std::string> textWithFallback(Body& body, const char* key, const char* fallback) {
    auto value = textOf(body, key);
    return value ? value : textOf(body, fallback);
}

template <class Body>
std::optional<HookEvent> decodeHookBody(Body& body) {
    if (!body.is_object()) return std::nullopt;
    HookEvent e;
    e.sessionID = textWithFallback(body, "session_id", "sessionId");
    e.hookEventName = textWithFallback(body, "hook_event_name", "event");
    e.cwd = textOf(body, "cwd");
    e.message = textWithFallback(body, "message", "notification");
    e.model = textOf(body, "model");
    e.mode = textOf(body, "mode");
    e.activity = textOf(body, "activity");
    e.pendingTool = textOf(body, "pending_tool");
    e.tools = readLenientMember(body, "tools", toolsFromJson);
    e.rx = readLenientMember(body, "_rx", readNumber);
    e.tokens = readLenientMember(body, "tokens", readHookTokens);
    e.toolName = textOf(body, "tool_name");
    e.toolInput = objectOf(body, "tool_input");
    e.toolUseID = textOf(body, "tool_use_id");
    e.permissionMode = textOf(body, "permission_mode");
    e.notificationType = textOf(body, "notification_type");
    e.isInterrupt = readLenientMember(body, "is_interrupt", readBool);
    e.agentID = textOf(body, "agent_id");
    e.agentType = textOf(body, "agent_type");
    e.source = textOf(body, "source");
    e.reason = textOf(body, "reason");
    e.error = textOf(body, "error");
    e.errorDetails = textOf(body, "error_details");
    e.trigger = textOf(body, "trigger");
    e.durationMs = readLenientMember(body, "duration_ms", readNumber);
    e.mcpServer = textWithFallback(body, "mcp_server_name", "mcp_server");
    e.action = textOf(body, "action");
    // Some senders nest the answer: {"user_response": {"action": ...}}.
    if (!e.action) {
        if (auto response = body.find("user_response"); response != body.end() && response->is_object()) {
            e.action = textOf(*response, "action");
        }
    }
    return e;
}

}  // namespace

std::optional<HookEvent> hookEventFromJson(const Json& body) { return decodeHookBody(body); }

std::optional<HookEvent> hookEventFromJson(Json&& body) { return decodeHookBody(body); }

bool withinHookLimits(const HookEvent& event) {
    return !event.sessionID || event.sessionID->size() <= kMaxSessionIdBytes;
}

std::optional<HookEvent> decodeHookEvent(std::string_view bytes) {
    auto json = parseJson(bytes);
    if (!json) return std::nullopt;
    return hookEventFromJson(std::move(*json));
}

}  // namespace corvane
