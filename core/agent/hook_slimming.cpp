// Slimming a native hook body before it is sent.
#include "core/agent/hook_slimming.h"

#include <array>

#include "core/text/json_values.h"
#include "core/text/unicode_text.h"

namespace corvane {
namespace {

constexpr std::array<const char*, 4> kDroppedKeys = {"tool_response", "prompt", "last_assistant_message",
                                                     "permission_suggestions"};
// When a body is still too large: the subject of a call survives this cut.
constexpr std::size_t kTightTextLimit = 200;
// The keys the hub reads; the last resort keeps only these.
constexpr std::array<const char*, 25> kReadKeys = {
    "session_id", "sessionId", "hook_event_name", "event", "cwd", "message", "notification",
    "model", "mode", "activity", "pending_tool", "tools", "tokens", "tool_name", "tool_input",
    "tool_use_id", "permission_mode", "notification_type", "is_interrupt", "source", "reason",
    "agent_id", "agent_type", "error", "error_details"};

void cutTexts(Json& value, std::size_t limit) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        if (text.size() > limit) text = firstBytesOfCharacters(text, limit);
    } else if (value.is_structured()) {
        for (auto& element : value) cutTexts(element, limit);
    }
}

// Only the top-level texts of the input, cut to `limit` bytes.
Json topLevelTexts(const Json& input, std::size_t limit) {
    Json kept = Json::object();
    for (const auto& [key, value] : input.items()) {
        if (value.is_string()) kept[key] = firstBytesOfCharacters(value.get_ref<const std::string&>(), limit);
    }
    return kept;
}

Json onlyReadKeys(const Json& body) {
    Json kept = Json::object();
    for (const char* key : kReadKeys) {
        if (body.contains(key)) kept[key] = body[key];
    }
    cutTexts(kept, kToolInputTextLimit);
    return kept;
}

}  // namespace

std::optional<std::string> slimHookBody(std::string_view bytes, std::size_t limit) {
    auto body = parseJson(bytes);
    if (!body || !body->is_object()) return std::nullopt;
    for (const char* key : kDroppedKeys) body->erase(key);
    auto input = body->find("tool_input");
    if (input != body->end()) cutTexts(*input, kToolInputTextLimit);

    std::string text = compactJson(*body);
    if (text.size() <= limit) return text;
    if (input != body->end() && input->is_object()) {
        *input = topLevelTexts(*input, kTightTextLimit);
        text = compactJson(*body);
        if (text.size() <= limit) return text;
    }
    text = compactJson(onlyReadKeys(*body));
    if (text.size() <= limit) return text;
    return std::nullopt;
}

}  // namespace corvane
