// Slimming a native hook body to what the board and the timeline use.
#include "core/agent/hook_slimming.h"

#include <algorithm>
#include <array>

#include "core/agent/tool_subject.h"
#include "core/text/secret_text.h"
#include "core/text/unicode_text.h"

namespace corvane {
namespace {

using namespace std::string_view_literals;

// Identities: kept whole and never redacted, since any change would file the
// event under another session or call.
constexpr std::array kIdKeys = {"session_id"sv, "sessionId"sv, "hook_event_name"sv, "event"sv,
                                "tool_use_id"sv, "agent_id"sv,  "prompt_id"sv};
// The other top-level keys that stay: the agent's common keys and the keys of
// its events that say what happened (not what was written or said), the keys
// senders that complete their own bodies use, and the hub's receive stamp.
constexpr std::array kKeptKeys = {
    "cwd"sv,         "permission_mode"sv, "agent_type"sv, "model"sv,         "source"sv,
    "reason"sv,      "trigger"sv,         "tool_name"sv,  "is_interrupt"sv,  "duration_ms"sv,
    "notification_type"sv, "title"sv,     "message"sv,    "notification"sv,  "stop_hook_active"sv,
    "mode"sv,        "activity"sv,        "pending_tool"sv, "_rx"sv};
// Objects of counts a sender may carry.
constexpr std::array kCountKeys = {"tools"sv, "tokens"sv};
constexpr std::array kErrorKeys = {"error"sv, "error_details"sv};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Hidden first, then cut, so no secret is cut short enough to pass unseen.
// A cut can still leave a new shape at the end (a key's prefix now followed
// by exactly its length): hiding again until nothing changes keeps slimming
// a slimmed body a no-op, so the journal replays the board that was shown.
std::string keptText(std::string_view text, std::size_t limit) {
    std::string hidden = redactSecrets(text);
    const bool hidNothing = hidden == text;
    std::string kept = firstBytesOfCharacters(hidden, limit);
    // Nothing hidden and nothing cut: hiding again would find nothing either.
    if (hidNothing && kept.size() == text.size()) return kept;
    for (int round = 0; round < 3; ++round) {
        std::string again = firstBytesOfCharacters(redactSecrets(kept), limit);
        if (again == kept) break;
        kept = std::move(again);
    }
    return kept;
}

std::string firstLine(std::string_view text) {
    auto end = text.find_first_of("\r\n");
    return std::string(text.substr(0, end));
}

bool isScalar(const Json& value) { return value.is_string() || value.is_number() || value.is_boolean(); }

// A text redacted and cut; a number or boolean as it is; none for anything else.
std::optional<Json> keptScalar(const Json& value) {
    if (value.is_string()) return Json(keptText(value.get_ref<const std::string&>(), kKeptTextLimit));
    if (value.is_number() || value.is_boolean()) return value;
    return std::nullopt;
}

std::optional<Json> keptCounts(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    Json kept = Json::object();
    for (const auto& [key, member] : value.items()) {
        if (auto scalar = keptScalar(member)) kept[key] = std::move(*scalar);
    }
    return kept;
}

std::optional<Json> keptToolInput(const Json& input, const Json& body) {
    if (!input.is_object()) return std::nullopt;
    auto tool = body.find("tool_name");
    std::string_view name;
    if (tool != body.end() && tool->is_string()) name = tool->get_ref<const std::string&>();
    Json kept = Json::object();
    for (const std::string& key : toolSubjectKeys(name, input)) {
        auto value = input.find(key);
        if (value == input.end() || !value->is_string()) continue;
        kept[key] = keptText(value->get_ref<const std::string&>(), kKeptTextLimit);
    }
    return kept;
}

std::optional<Json> keptError(const Json& value) {
    if (!value.is_string()) return keptScalar(value);
    return Json(keptText(firstLine(value.get_ref<const std::string&>()), kErrorLineLimit));
}

std::optional<Json> keptMember(const std::string& key, const Json& value, const Json& body) {
    if (listed(kIdKeys, key)) return isScalar(value) ? std::optional<Json>(value) : std::nullopt;
    if (key == "cwd" && value.is_string()) return Json(keptText(value.get_ref<const std::string&>(), kPathLimit));
    if (listed(kKeptKeys, key)) return keptScalar(value);
    if (listed(kCountKeys, key)) return keptCounts(value);
    if (listed(kErrorKeys, key)) return keptError(value);
    if (key == "tool_input") return keptToolInput(value, body);
    return std::nullopt;
}

}  // namespace

void slimHookObject(Json& body) {
    if (!body.is_object()) return;
    Json slim = Json::object();
    for (const auto& [key, value] : body.items()) {
        if (auto kept = keptMember(key, value, body)) slim[key] = std::move(*kept);
    }
    body = std::move(slim);
}

std::optional<std::string> slimHookBody(std::string_view bytes, std::size_t limit) {
    auto body = parseJson(bytes);
    if (!body || !body->is_object()) return std::nullopt;
    slimHookObject(*body);
    std::string text = compactJson(*body);
    if (text.size() > limit) return std::nullopt;
    return text;
}

}  // namespace corvane
