// JSON forms of the session records.
#include "core/records/session.h"

namespace corvane {

std::string_view toText(SessionState state) {
    switch (state) {
        case SessionState::working: return "working";
        case SessionState::blocked: return "blocked";
        case SessionState::idle: return "idle";
        case SessionState::gone: return "gone";
    }
    return "working";
}

std::optional<SessionState> sessionStateFromText(std::string_view text) {
    for (auto state : {SessionState::working, SessionState::blocked, SessionState::idle, SessionState::gone}) {
        if (toText(state) == text) return state;
    }
    return std::nullopt;
}

std::string_view toText(Health health) { return health == Health::bad ? "bad" : "warn"; }

std::optional<Health> healthFromText(std::string_view text) {
    if (text == "warn") return Health::warn;
    if (text == "bad") return Health::bad;
    return std::nullopt;
}

namespace {

// The history is a list of [time, burn] pairs; anything else does not decode.
std::optional<std::vector<BurnPoint>> readBurnHistory(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<BurnPoint> points;
    points.reserve(value.size());
    for (const auto& row : value) {
        if (!row.is_array() || row.size() != 2) return std::nullopt;
        auto t = readNumber(row[0]);
        auto burn = readNumber(row[1]);
        if (!t || !burn) return std::nullopt;
        points.push_back({*t, *burn});
    }
    return points;
}

template <class T>
std::optional<T> readEnum(const Json& value, std::optional<T> (*fromText)(std::string_view)) {
    if (!value.is_string()) return std::nullopt;
    return fromText(value.get_ref<const std::string&>());
}

}  // namespace

Json toJson(const Tools& tools) {
    Json object = Json::object();
    putIfPresent(object, "calls", tools.calls);
    putIfPresent(object, "errors", tools.errors);
    return object;
}

Json toJson(const Tokens& tokens) {
    Json object = Json::object();
    putIfPresent(object, "sessionIn", tokens.sessionIn);
    putIfPresent(object, "sessionOut", tokens.sessionOut);
    putIfPresent(object, "cacheRead", tokens.cacheRead);
    putIfPresent(object, "burnPerMin", tokens.burnPerMin);
    putIfPresent(object, "ctx", tokens.ctx);
    putIfPresent(object, "costUSD", tokens.costUSD);
    putIfPresent(object, "partial", tokens.partial);
    putIfPresent(object, "hist", tokens.hist);
    return object;
}

Json toJson(const Session& session) {
    Json object = Json::object();
    object["id"] = session.id;
    object["label"] = session.label;
    object["state"] = toText(session.state);
    putIfPresent(object, "note", session.note);
    putIfPresent(object, "block_detail", session.blockDetail);
    putIfPresent(object, "model", session.model);
    putIfPresent(object, "mode", session.mode);
    putIfPresent(object, "context_pct", session.contextUsed);
    putIfPresent(object, "since", session.since);
    putIfPresent(object, "updated", session.updated);
    if (session.tokens) object["tokens"] = toJson(*session.tokens);
    if (session.tools) object["tools"] = toJson(*session.tools);
    putIfPresent(object, "stopCause", session.stopCause);
    putIfPresent(object, "retryingSince", session.retryingSince);
    putIfPresent(object, "callSince", session.callSince);
    if (session.health) object["health"] = toText(*session.health);
    putIfPresent(object, "failStreak", session.failStreak);
    return object;
}

std::optional<Tools> toolsFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    Tools tools;
    if (!readOptionalMember(json, "calls", tools.calls, readInt64) ||
        !readOptionalMember(json, "errors", tools.errors, readInt64)) {
        return std::nullopt;
    }
    return tools;
}

std::optional<Tokens> tokensFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    Tokens t;
    bool ok = readOptionalMember(json, "sessionIn", t.sessionIn, readInt64) &&
              readOptionalMember(json, "sessionOut", t.sessionOut, readInt64) &&
              readOptionalMember(json, "cacheRead", t.cacheRead, readInt64) &&
              readOptionalMember(json, "burnPerMin", t.burnPerMin, readInt64) &&
              readOptionalMember(json, "ctx", t.ctx, readInt64) &&
              readOptionalMember(json, "costUSD", t.costUSD, readNumber) &&
              readOptionalMember(json, "partial", t.partial, readBool) &&
              readOptionalMember(json, "hist", t.hist, readBurnHistory);
    if (!ok) return std::nullopt;
    return t;
}

std::optional<Session> sessionFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    Session s;
    auto readState = [](const Json& v) { return readEnum<SessionState>(v, sessionStateFromText); };
    auto readHealth = [](const Json& v) { return readEnum<Health>(v, healthFromText); };
    bool ok = readRequiredMember(json, "id", s.id, readText) &&
              readRequiredMember(json, "label", s.label, readText) &&
              readRequiredMember(json, "state", s.state, readState) &&
              readOptionalMember(json, "note", s.note, readText) &&
              readOptionalMember(json, "block_detail", s.blockDetail, readText) &&
              readOptionalMember(json, "model", s.model, readText) &&
              readOptionalMember(json, "mode", s.mode, readText) &&
              readOptionalMember(json, "context_pct", s.contextUsed, readNumber) &&
              readOptionalMember(json, "since", s.since, readText) &&
              readOptionalMember(json, "updated", s.updated, readText) &&
              readOptionalMember(json, "tokens", s.tokens, tokensFromJson) &&
              readOptionalMember(json, "tools", s.tools, toolsFromJson) &&
              readOptionalMember(json, "stopCause", s.stopCause, readText) &&
              readOptionalMember(json, "retryingSince", s.retryingSince, readText) &&
              readOptionalMember(json, "callSince", s.callSince, readText) &&
              readOptionalMember(json, "health", s.health, readHealth) &&
              readOptionalMember(json, "failStreak", s.failStreak, readInt64);
    if (!ok) return std::nullopt;
    return s;
}

}  // namespace corvane
