// Derivation of the board's keys from the agent's native hook bodies.
#include "core/agent/native_hook.h"

#include <algorithm>
#include <string_view>

#include "core/agent/tool_subject.h"
#include "core/text/numbers.h"

namespace corvane {
bool isToolResult(std::string_view hookEventName) {
    return hookEventName == "PostToolUse" || hookEventName == "PostToolUseFailure";
}

namespace {

bool carriesActivity(std::string_view name) {
    return name == "PreToolUse" || name == "PermissionRequest" || name == "PermissionDenied" || isToolResult(name);
}

bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Runs of white space (new lines too) become one space; none at either end.
std::string oneLine(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    bool pendingSpace = false;
    for (char c : text) {
        if (isWhiteSpace(c)) {
            pendingSpace = !line.empty();
            continue;
        }
        if (pendingSpace) line += ' ';
        pendingSpace = false;
        line += c;
    }
    return line;
}

bool containsIgnoringCase(std::string_view text, std::string_view word) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    return std::search(text.begin(), text.end(), word.begin(), word.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

std::optional<std::string> textMember(const Json& input, const char* key) {
    auto value = readLenientMember(input, key, readText);
    if (!value) return std::nullopt;
    std::string line = oneLine(*value);
    if (line.empty()) return std::nullopt;
    return line;
}

// `path` relative to `cwd` when it lies inside it.
std::string relativeToCwd(const std::string& path, const std::optional<std::string>& cwd) {
    if (!cwd || cwd->empty()) return path;
    std::string_view base(*cwd);
    while (base.size() > 1 && base.back() == '/') base.remove_suffix(1);
    if (base == "/") return path.size() > 1 && path.front() == '/' ? path.substr(1) : path;
    if (path.size() > base.size() + 1 && path.starts_with(base) && path[base.size()] == '/') {
        return path.substr(base.size() + 1);
    }
    return path;
}

// The first subject key with a text (core/agent/tool_subject.h), a path made
// relative to the working directory.
std::optional<std::string> subjectOf(std::string_view tool, const Json& input, const std::optional<std::string>& cwd) {
    for (const std::string& key : toolSubjectKeys(tool, input)) {
        auto text = textMember(input, key.c_str());
        if (!text) continue;
        return isPathSubject(key) ? relativeToCwd(*text, cwd) : *text;
    }
    return std::nullopt;
}

bool asksPermission(const HookEvent& event) {
    return event.message && containsIgnoringCase(*event.message, "permission");
}

void countToolResult(NativeHookMemory& memory, const HookEvent& event, std::string_view name, HookKeys& keys) {
    if (event.tools) {
        // The sender keeps its own counts; later bodies without them go on from there.
        memory.calls = event.tools->calls.value_or(0);
        memory.errors = event.tools->errors.value_or(0);
        keys.tools = event.tools;
        return;
    }
    if (!isToolResult(name)) return;
    memory.calls = saturatingAdd(memory.calls, 1);
    // A tool the user interrupted was called, but did not fail.
    if (name == "PostToolUseFailure" && !event.isInterrupt.value_or(false)) memory.errors = saturatingAdd(memory.errors, 1);
    keys.tools = Tools{.calls = memory.calls, .errors = memory.errors};
    keys.countsFromZero = true;
}

}  // namespace

std::optional<std::string> toolActivity(const HookEvent& event) {
    if (!event.toolName) return std::nullopt;
    const std::string& tool = *event.toolName;
    std::optional<std::string> subject;
    if (event.toolInput && event.toolInput->is_object()) subject = subjectOf(tool, *event.toolInput, event.cwd);
    if (!subject) return tool;
    return tool + ": " + *subject;
}

bool ranInBackground(const HookEvent& event) {
    if (!event.toolInput || !event.toolInput->is_object()) return false;
    return readLenientMember(*event.toolInput, "run_in_background", readBool).value_or(false);
}

NotificationEffect notificationEffect(const HookEvent& event) {
    // A sender that names what is pending says something waits, whatever the type.
    if (event.pendingTool) return NotificationEffect::permission;
    if (!event.notificationType) {
        // Older agents and hand-made senders: a message about permission asks
        // the user, and so does one with no text to go on; "Claude is waiting
        // for your input" does not.
        const bool bare = !event.message || event.message->empty();
        return bare || asksPermission(event) ? NotificationEffect::permission : NotificationEffect::none;
    }
    const std::string& type = *event.notificationType;
    if (type == "permission_prompt") return NotificationEffect::permission;
    if (type == "elicitation_dialog" || type == "elicitation_url_dialog") return NotificationEffect::question;
    if (type == "elicitation_complete" || type == "elicitation_response") return NotificationEffect::answered;
    if (type == "idle_prompt") return NotificationEffect::idle;
    return NotificationEffect::none;
}

HookKeys completeHookKeys(const HookEvent& event, NativeHookMemory& memory) {
    const std::string_view name = event.hookEventName ? std::string_view(*event.hookEventName) : "";
    HookKeys keys;
    keys.mode = event.mode ? event.mode : event.permissionMode;
    keys.activity = event.activity;
    if (!keys.activity && carriesActivity(name)) keys.activity = toolActivity(event);
    keys.pendingTool = event.pendingTool;
    if (name == "Notification") keys.notification = notificationEffect(event);
    countToolResult(memory, event, name, keys);
    return keys;
}

}  // namespace corvane
