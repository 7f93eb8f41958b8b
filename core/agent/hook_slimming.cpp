// Slimming a native hook body to what the board and the timeline use.
#include "core/agent/hook_slimming.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/agent/tool_subject.h"
#include "core/text/json_reader.h"
#include "core/secrets/secret_text.h"

namespace corvane {
namespace {

// What slimming does with each top-level key it keeps.
enum class Keep {
    // An identity: kept whole and never redacted, since any change would file
    // the event under another session or call.
    id,
    // A text hidden and cut, or a number or boolean as it is: the agent's
    // common keys and the keys of its events that say what happened (not what
    // was written or said), the keys senders that complete their own bodies
    // use, and the hub's receive stamp.
    scalar,
    path,       // the working directory: a scalar cut only at kPathLimit
    counts,     // an object of counts a sender may carry
    error,      // its first line only
    toolInput,  // the tool's subject keys
};

struct KeptKey {
    std::string_view name;
    Keep keep;
};

// Shorter names first, then by bytes: every member of every body is looked
// up, and a binary search in this order compares bytes only between names of
// one length.
constexpr bool shortlexLess(std::string_view a, std::string_view b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

constexpr auto kKeptKeys = std::to_array<KeptKey>({
    {"_rx", Keep::scalar},              {"cwd", Keep::path},                {"mode", Keep::scalar},
    {"error", Keep::error},             {"event", Keep::id},                {"model", Keep::scalar},
    {"title", Keep::scalar},            {"tools", Keep::counts},            {"action", Keep::scalar},
    {"reason", Keep::scalar},           {"source", Keep::scalar},           {"tokens", Keep::counts},
    {"message", Keep::scalar},          {"trigger", Keep::scalar},          {"activity", Keep::scalar},
    {"agent_id", Keep::id},             {"prompt_id", Keep::id},            {"sessionId", Keep::id},
    {"tool_name", Keep::scalar},        {"agent_type", Keep::scalar},       {"mcp_server", Keep::scalar},
    {"session_id", Keep::id},           {"tool_input", Keep::toolInput},    {"duration_ms", Keep::scalar},
    {"tool_use_id", Keep::id},          {"is_interrupt", Keep::scalar},     {"notification", Keep::scalar},
    {"pending_tool", Keep::scalar},     {"error_details", Keep::error},     {"hook_event_name", Keep::id},
    {"mcp_server_name", Keep::scalar},  {"permission_mode", Keep::scalar},  {"stop_hook_active", Keep::scalar},
    {"notification_type", Keep::scalar},
});
static_assert(std::is_sorted(kKeptKeys.begin(), kKeptKeys.end(),
                             [](const KeptKey& a, const KeptKey& b) { return shortlexLess(a.name, b.name); }));

std::optional<Keep> keepOf(std::string_view key) {
    auto found = std::lower_bound(kKeptKeys.begin(), kKeptKeys.end(), key, [](const KeptKey& kept, std::string_view name) {
        return shortlexLess(kept.name, name);
    });
    if (found == kKeptKeys.end() || found->name != key) return std::nullopt;
    return found->keep;
}

// Hidden first, then cut (core/secrets/secret_text.h), so slimming a slimmed
// body changes nothing and the journal replays the board that was shown.
std::string keptText(std::string_view text, std::size_t limit, TextKind kind = TextKind::ordinary) {
    return redactedPrefix(text, limit, kind);
}

std::string_view firstLine(std::string_view text) { return text.substr(0, text.find_first_of("\r\n")); }

// Every slimming step below works in place and says whether the value stays.

bool isScalar(const Json& value) { return value.is_string() || value.is_number() || value.is_boolean(); }

void slimText(Json& text, std::size_t limit) {
    auto& bytes = text.get_ref<std::string&>();
    bytes = keptText(bytes, limit);
}

// A text is hidden and cut; a number or boolean stays as it is; nothing else stays.
bool slimScalar(Json& value) {
    if (value.is_string()) slimText(value, kKeptTextLimit);
    return isScalar(value);
}

bool slimCounts(Json& value) {
    if (!value.is_object()) return false;
    auto& members = value.get_ref<Json::object_t&>();
    for (auto it = members.begin(); it != members.end();) it = slimScalar(it->second) ? std::next(it) : members.erase(it);
    return true;
}

// Of a tool's input, a subject key's text (hidden and cut) and a boolean
// "run_in_background": a call sent to the background ended its hook at
// launch, not when it finished.
bool slimInputMember(const std::string& key, Json& value, const std::vector<std::string>& subjectKeys) {
    if (value.is_string() && std::find(subjectKeys.begin(), subjectKeys.end(), key) != subjectKeys.end()) {
        slimText(value, kKeptTextLimit);
        return true;
    }
    return key == "run_in_background" && value.is_boolean();
}

// In place: the members that stay are slimmed where they are, and no copy of
// the input is built.
bool slimToolInput(Json& input, std::string_view toolName) {
    if (!input.is_object()) return false;
    const std::vector<std::string> subjectKeys = toolSubjectKeys(toolName, input);
    auto& members = input.get_ref<Json::object_t&>();
    for (auto it = members.begin(); it != members.end();) {
        it = slimInputMember(it->first, it->second, subjectKeys) ? std::next(it) : members.erase(it);
    }
    return true;
}

bool slimError(Json& value) {
    if (!value.is_string()) return slimScalar(value);
    auto& text = value.get_ref<std::string&>();
    text = keptText(firstLine(text), kErrorLineLimit, TextKind::error);
    return true;
}

bool slimMember(std::string_view key, Json& value, std::string_view toolName) {
    auto keep = keepOf(key);
    if (!keep) return false;
    switch (*keep) {
        case Keep::id: return isScalar(value);
        case Keep::scalar: return slimScalar(value);
        case Keep::path:
            if (!value.is_string()) return slimScalar(value);
            slimText(value, kPathLimit);
            return true;
        case Keep::counts: return slimCounts(value);
        case Keep::error: return slimError(value);
        case Keep::toolInput: return slimToolInput(value, toolName);
    }
    return false;
}

// The top-level members slimming may keep; the rest are never built.
bool slimmingMayKeep(std::string_view key) { return keepOf(key).has_value(); }

}  // namespace

void slimHookObject(Json& body) {
    if (!body.is_object()) return;
    // The tool input's keys follow the tool's name as it came, before its own slimming.
    auto tool = body.find("tool_name");
    const std::string toolName = tool != body.end() && tool->is_string() ? tool->get<std::string>() : "";
    auto& members = body.get_ref<Json::object_t&>();
    for (auto it = members.begin(); it != members.end();) {
        it = slimMember(it->first, it->second, toolName) ? std::next(it) : members.erase(it);
    }
}

std::optional<Json> readSlimHookObject(std::string_view bytes) {
    auto body = readObjectKeeping(bytes, slimmingMayKeep);
    if (!body) body = parseJson(bytes);  // whatever the quick reader is not sure of
    if (!body || !body->is_object()) return std::nullopt;
    slimHookObject(*body);
    return body;
}

std::optional<std::string> slimHookBody(std::string_view bytes, std::size_t limit) {
    auto body = readSlimHookObject(bytes);
    if (!body) return std::nullopt;
    std::string text = compactJson(*body);
    if (text.size() > limit) return std::nullopt;
    return text;
}

}  // namespace corvane
