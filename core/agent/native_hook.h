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
#include <vector>

#include "core/records/hook_event.h"
#include "core/records/session.h"

namespace corvane {

// What the hub remembers of one session to complete its bodies. Bounded: at
// most `kMaxOpenCalls` calls, each activity cut to `kRememberedActivityLength`
// characters. The board keeps one per session and forgets it with the session.
struct NativeHookMemory {
    struct OpenCall {
        std::optional<std::string> toolUseID;
        std::string activity;

        bool operator==(const OpenCall&) const = default;
    };

    // The activity of the latest "PermissionRequest" that no tool result answered yet.
    std::optional<std::string> permissionActivity;
    // "PreToolUse" calls that no "PostToolUse"/"PostToolUseFailure" answered yet, oldest first.
    std::vector<OpenCall> openCalls;
    // Cumulative counts: the hub's own, or the last a body carried.
    std::int64_t calls = 0;
    std::int64_t errors = 0;

    bool operator==(const NativeHookMemory&) const = default;
};

inline constexpr std::size_t kMaxOpenCalls = 32;
inline constexpr std::size_t kRememberedActivityLength = 120;

// How a "Notification" changes its session. Only a prompt that waits for the
// user blocks; the agent also notifies when it idles and after a login.
enum class NotificationEffect {
    block,  // "permission_prompt", "elicitation_dialog", any other type, or none
    idle,   // "idle_prompt": finished and waiting for the next prompt
    none,   // "auth_success": no change of state
};

// The keys the board reads from one hook body, completed.
struct HookKeys {
    std::optional<std::string> activity;
    std::optional<std::string> pendingTool;
    std::optional<Tools> tools;
    std::optional<std::string> mode;
    // The counts are the hub's own, kept from the session's first tool result:
    // a session that has no counts yet had none before this one.
    bool countsFromZero = false;
    NotificationEffect notification = NotificationEffect::block;

    bool operator==(const HookKeys&) const = default;
};

// The body's own keys where it has them, else derived from its native keys
// and `memory`, which is then brought up to date with this event:
// - activity ("PreToolUse", "PostToolUse", "PostToolUseFailure",
//   "PermissionRequest"): toolActivity(event);
// - pending tool (a "Notification" that asks for permission): the activity of
//   the latest "PermissionRequest", else of the latest unanswered "PreToolUse";
// - tools: each "PostToolUse" adds a call, each "PostToolUseFailure" a call and
//   an error (an interrupt only a call);
// - mode: "permission_mode".
// A new turn ("UserPromptSubmit", "Stop", "SessionStart", "SessionEnd") forgets
// the open calls and the permission request.
HookKeys completeHookKeys(const HookEvent& event, NativeHookMemory& memory);

// The tool's name, ": " and the first of its subject keys that holds a text
// (core/agent/tool_subject.h; Bash: its command; file tools: the path,
// relative to the working directory when inside it; Grep, Glob: the pattern;
// an MCP tool: the key chosen there), white space runs made one space. The
// name alone without a subject; none without a tool name.
std::optional<std::string> toolActivity(const HookEvent& event);

// How `event`, a "Notification", applies to its session.
NotificationEffect notificationEffect(const HookEvent& event);

}  // namespace corvane
