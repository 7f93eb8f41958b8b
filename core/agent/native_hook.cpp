// Derivation of the board's keys from the agent's native hook bodies.
#include "core/agent/native_hook.h"

#include <algorithm>
#include <string_view>

#include "core/agent/tool_subject.h"
#include "core/text/numbers.h"
#include "core/text/unicode_text.h"

namespace corvane {
namespace {

bool isToolResult(std::string_view name) { return name == "PostToolUse" || name == "PostToolUseFailure"; }

bool carriesActivity(std::string_view name) {
    return name == "PreToolUse" || name == "PermissionRequest" || isToolResult(name);
}

bool startsNewTurn(std::string_view name) {
    return name == "UserPromptSubmit" || name == "Stop" || name == "SessionStart" || name == "SessionEnd";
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
    if (event.notificationType) return *event.notificationType == "permission_prompt";
    return event.message && containsIgnoringCase(*event.message, "permission");
}

std::optional<std::string> pendingToolOf(const NativeHookMemory& memory) {
    if (memory.permissionActivity) return memory.permissionActivity;
    if (!memory.openCalls.empty()) return memory.openCalls.back().activity;
    return std::nullopt;
}

// Forgets the call a tool result answers: by its id, else by its activity.
void closeCall(NativeHookMemory& memory, const HookEvent& event, const std::optional<std::string>& activity) {
    auto& calls = memory.openCalls;
    auto answered = calls.rend();
    if (event.toolUseID) {
        answered = std::find_if(calls.rbegin(), calls.rend(), [&](const auto& c) { return c.toolUseID == event.toolUseID; });
    }
    if (answered == calls.rend() && activity) {
        answered = std::find_if(calls.rbegin(), calls.rend(), [&](const auto& c) { return c.activity == *activity; });
    }
    if (answered != calls.rend()) calls.erase(std::next(answered).base());
    if (activity && memory.permissionActivity == activity) memory.permissionActivity.reset();
}

void openCall(NativeHookMemory& memory, const HookEvent& event, const std::string& activity) {
    memory.openCalls.push_back({event.toolUseID, activity});
    // Calls whose results never came (a lost hook) must not pile up.
    if (memory.openCalls.size() > kMaxOpenCalls) memory.openCalls.erase(memory.openCalls.begin());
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

NotificationEffect notificationEffect(const HookEvent& event) {
    if (event.notificationType == "idle_prompt") return NotificationEffect::idle;
    if (event.notificationType == "auth_success") return NotificationEffect::none;
    return NotificationEffect::block;
}

HookKeys completeHookKeys(const HookEvent& event, NativeHookMemory& memory) {
    const std::string_view name = event.hookEventName ? std::string_view(*event.hookEventName) : "";
    HookKeys keys;
    keys.mode = event.mode ? event.mode : event.permissionMode;
    keys.activity = event.activity;
    if (!keys.activity && carriesActivity(name)) keys.activity = toolActivity(event);
    keys.pendingTool = event.pendingTool;

    std::optional<std::string> remembered;
    if (keys.activity) remembered = firstCharacters(*keys.activity, kRememberedActivityLength);

    if (name == "Notification") {
        keys.notification = notificationEffect(event);
        if (!keys.pendingTool && asksPermission(event)) keys.pendingTool = pendingToolOf(memory);
    } else if (name == "PreToolUse" && remembered) {
        openCall(memory, event, *remembered);
    } else if (name == "PermissionRequest") {
        memory.permissionActivity = remembered;
    } else if (isToolResult(name)) {
        closeCall(memory, event, remembered);
    } else if (startsNewTurn(name)) {
        memory.openCalls.clear();
        memory.permissionActivity.reset();
    }
    countToolResult(memory, event, name, keys);
    return keys;
}

}  // namespace corvane
