// Completing the agent's native hook bodies. Its hooks carry a tool's name and
// input, a permission mode and a notification type, not the keys the board
// reads (activity, pending tool, tool counts, mode). The hub derives those
// itself, so every sender gets the same board; a key a body carries always
// wins, so senders that enrich their bodies work as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/records/hook_event.h"
#include "core/records/session.h"

namespace corvane {

// What the hub remembers of one session to complete its bodies: its tool
// counts. The board keeps one per session and forgets it with the session;
// open calls and waits are the turn's (core/agent/turn_flow.h).
struct NativeHookMemory {
    // Cumulative counts: the hub's own, or the last a body carried.
    std::int64_t calls = 0;
    std::int64_t errors = 0;

    bool operator==(const NativeHookMemory&) const = default;
};

// Characters of an activity the hub keeps, as note or as what a call waits for.
inline constexpr std::size_t kRememberedActivityLength = 120;

// How a "Notification" changes its session. Only a prompt that the user must
// answer blocks; the agent also notifies when it idles, after a login, about
// background sessions and when a question was answered.
enum class NotificationEffect {
    permission,  // "permission_prompt"; untyped: a message about permission, or none; a sender's "pending_tool"
    question,    // "elicitation_dialog", "elicitation_url_dialog": a tool server asks the user
    answered,    // "elicitation_complete", "elicitation_response": that question is answered
    idle,        // "idle_prompt": finished and waiting for the next prompt
    none,        // anything else ("auth_success", "agent_completed", an untyped message, ...): no change of state
};

// The keys the board reads from one hook body, completed.
struct HookKeys {
    std::optional<std::string> activity;
    // Only the body's own "pending_tool": what waits is otherwise the turn's to say.
    std::optional<std::string> pendingTool;
    std::optional<Tools> tools;
    std::optional<std::string> mode;
    // The counts are the hub's own, kept from the session's first tool result:
    // a session that has no counts yet had none before this one.
    bool countsFromZero = false;
    NotificationEffect notification = NotificationEffect::none;

    bool operator==(const HookKeys&) const = default;
};

// The body's own keys where it has them, else derived from its native keys
// and `memory`, which is then brought up to date with this event:
// - activity ("PreToolUse", "PostToolUse", "PostToolUseFailure",
//   "PermissionRequest", "PermissionDenied"): toolActivity(event);
// - tools: each "PostToolUse" adds a call, each "PostToolUseFailure" a call and
//   an error (an interrupt only a call);
// - mode: "permission_mode";
// - notification: notificationEffect(event), for a "Notification".
HookKeys completeHookKeys(const HookEvent& event, NativeHookMemory& memory);

// The tool's name, ": " and the first of its subject keys that holds a text
// (core/agent/tool_subject.h; Bash: its command; file tools: the path,
// relative to the working directory when inside it; Grep, Glob: the pattern;
// an MCP tool: the key chosen there), white space runs made one space. The
// name alone without a subject; none without a tool name.
std::optional<std::string> toolActivity(const HookEvent& event);

// True for a call the agent sent to the background ("run_in_background" in
// its input): its result came at launch, and it may run on long after.
bool ranInBackground(const HookEvent& event);

// "PostToolUse" or "PostToolUseFailure": the end of a tool call.
bool isToolResult(std::string_view hookEventName);

// How `event`, a "Notification", applies to its session.
NotificationEffect notificationEffect(const HookEvent& event);

}  // namespace corvane
