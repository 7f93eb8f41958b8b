// One hook webhook body, decoded leniently field by field: agents differ in
// what they send, and a missing or mistyped field must not cost the event.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/records/session.h"
#include "core/text/json_values.h"

namespace corvane {

struct HookEvent {
    // Token counts in a hook body.
    struct HookTokens {
        std::optional<std::int64_t> sessionIn;
        std::optional<std::int64_t> sessionOut;
        std::optional<std::int64_t> cacheRead;
        std::optional<std::int64_t> ctx;
        std::optional<bool> partial;

        bool operator==(const HookTokens&) const = default;
    };

    std::optional<std::string> sessionID;      // "session_id", else "sessionId"
    std::optional<std::string> hookEventName;  // "hook_event_name", else "event"
    std::optional<std::string> cwd;
    std::optional<std::string> message;        // "message", else "notification"
    std::optional<std::string> model;
    std::optional<std::string> mode;
    std::optional<std::string> activity;
    std::optional<std::string> pendingTool;    // "pending_tool"
    std::optional<Tools> tools;
    std::optional<double> rx;                  // "_rx": receive time, seconds since 1970
    std::optional<HookTokens> tokens;

    // The agent's own keys, from which the hub completes the ones above when a
    // body lacks them (core/agent/native_hook.h).
    std::optional<std::string> toolName;          // "tool_name"
    std::optional<Json> toolInput;                // "tool_input", an object
    std::optional<std::string> toolUseID;         // "tool_use_id"
    std::optional<std::string> permissionMode;    // "permission_mode"
    std::optional<std::string> notificationType;  // "notification_type"
    std::optional<bool> isInterrupt;              // "is_interrupt": the user stopped the tool
    std::optional<std::string> agentID;           // "agent_id": the event comes from a subagent
    std::optional<std::string> agentType;         // "agent_type"
    std::optional<std::string> source;            // "source" of a "SessionStart": startup, resume, clear, compact
    std::optional<std::string> reason;            // "reason" of a "SessionEnd": clear, logout, prompt_input_exit, other
    std::optional<std::string> error;             // "error": a failed tool's text, or a "StopFailure"'s kind
    std::optional<std::string> errorDetails;      // "error_details" of a "StopFailure"
    std::optional<std::string> trigger;           // "trigger" of a "PreCompact"/"PostCompact": manual or auto
    std::optional<double> durationMs;             // "duration_ms" of a tool result: the agent's own measure
    std::optional<std::string> mcpServer;         // "mcp_server_name" of an elicitation, else "mcp_server"
    std::optional<std::string> action;            // "action" of an "ElicitationResult": accept, decline, cancel

    bool operator==(const HookEvent&) const = default;
};

// Longest session id the hub takes, in bytes. Far beyond any agent's (a
// UUID), and a bound on what a session costs: ids are kept per session and
// sent in snapshots.
inline constexpr std::size_t kMaxSessionIdBytes = 256;
// Longest working directory the board keeps per session. A longer one still
// applies: it is only not kept, and its folder name is cut for the label.
inline constexpr std::size_t kMaxCwdBytes = 256;

// False when the event's session id is longer than kMaxSessionIdBytes: such
// an event is refused whole, never cut (a cut id would file it under another
// session).
bool withinHookLimits(const HookEvent& event);

// Lenient decoding. None only when the body is not a JSON object; inside it,
// a key that is missing, null or of the wrong type leaves its field absent,
// and "tools" or "tokens" with any mistyped inner key are dropped whole.
std::optional<HookEvent> hookEventFromJson(const Json& body);
// The same, its texts and tool input moved out of `body` rather than copied.
std::optional<HookEvent> hookEventFromJson(Json&& body);
std::optional<HookEvent> decodeHookEvent(std::string_view bytes);

}  // namespace corvane
