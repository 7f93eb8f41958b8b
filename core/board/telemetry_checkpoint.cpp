// The checkpoint's JSON form:
// {"v":1,"at":T,"quota":{...}?,"sessions":[{"session":{...},"otel":{"series":total}?,
//  "statuslineCost":C?,"burn":{"samples":[[at,out],...],"last":N,"source":"hooks"|"otlp"}?}]}
#include "core/board/telemetry_checkpoint.h"

namespace corvane {
namespace {

constexpr int kCheckpointVersion = 1;

std::string_view burnSourceText(BurnSource source) { return source == BurnSource::otlp ? "otlp" : "hooks"; }

std::optional<BurnSource> burnSourceFromJson(const Json& value) {
    if (value == "hooks") return BurnSource::hooks;
    if (value == "otlp") return BurnSource::otlp;
    return std::nullopt;
}

Json toJson(const BurnWindow& burn) {
    Json samples = Json::array();
    for (const BurnSample& sample : burn.samples()) samples.push_back(Json::array({sample.at, sample.out}));
    return {{"samples", std::move(samples)}, {"last", burn.lastReading()}, {"source", std::string(burnSourceText(burn.source()))}};
}

std::optional<std::vector<BurnSample>> burnSamplesFromJson(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<BurnSample> samples;
    for (const auto& row : value) {
        if (!row.is_array() || row.size() != 2) return std::nullopt;
        auto at = readNumber(row[0]);
        auto out = readInt64(row[1]);
        if (!at || !out) return std::nullopt;
        samples.push_back({*at, *out});
    }
    return samples;
}

std::optional<BurnWindow> burnWindowFromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    std::vector<BurnSample> samples;
    std::int64_t last = 0;
    BurnSource source = BurnSource::hooks;
    if (!readRequiredMember(value, "samples", samples, burnSamplesFromJson) ||
        !readRequiredMember(value, "last", last, readInt64) ||
        !readRequiredMember(value, "source", source, burnSourceFromJson)) {
        return std::nullopt;
    }
    return BurnWindow::restored(std::move(samples), last, source);
}

std::optional<std::map<std::string, double>> totalsFromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    std::map<std::string, double> totals;
    for (const auto& [series, total] : value.items()) {
        auto number = readNumber(total);
        if (!number) return std::nullopt;
        totals.emplace(series, *number);
    }
    return totals;
}

Json toJson(const SessionTelemetry& saved) {
    Json object{{"session", toJson(saved.session)}};
    if (!saved.otelTotals.empty()) object["otel"] = saved.otelTotals;
    putIfPresent(object, "statuslineCost", saved.statuslineCost);
    if (saved.burn) object["burn"] = toJson(*saved.burn);
    return object;
}

std::optional<SessionTelemetry> sessionTelemetryFromJson(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    SessionTelemetry saved;
    std::optional<std::map<std::string, double>> totals;
    if (!readRequiredMember(value, "session", saved.session, sessionFromJson) ||
        !readOptionalMember(value, "otel", totals, totalsFromJson) ||
        !readOptionalMember(value, "statuslineCost", saved.statuslineCost, readNumber) ||
        !readOptionalMember(value, "burn", saved.burn, burnWindowFromJson)) {
        return std::nullopt;
    }
    if (totals) saved.otelTotals = std::move(*totals);
    return saved;
}

std::optional<std::vector<SessionTelemetry>> sessionsFromJson(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<SessionTelemetry> sessions;
    sessions.reserve(value.size());
    for (const auto& entry : value) {
        auto saved = sessionTelemetryFromJson(entry);
        if (!saved) return std::nullopt;
        sessions.push_back(std::move(*saved));
    }
    return sessions;
}

}  // namespace

Json toJson(const TelemetryCheckpoint& checkpoint) {
    Json sessions = Json::array();
    for (const SessionTelemetry& saved : checkpoint.sessions) sessions.push_back(toJson(saved));
    Json object{{"v", kCheckpointVersion}, {"at", checkpoint.at}, {"sessions", std::move(sessions)}};
    if (checkpoint.quota) object["quota"] = toJson(*checkpoint.quota);
    return object;
}

std::optional<TelemetryCheckpoint> telemetryCheckpointFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    std::int64_t version = 0;
    TelemetryCheckpoint checkpoint;
    if (!readRequiredMember(json, "v", version, readInt64) || version != kCheckpointVersion ||
        !readRequiredMember(json, "at", checkpoint.at, readNumber) ||
        !readOptionalMember(json, "quota", checkpoint.quota, quotaFromJson) ||
        !readRequiredMember(json, "sessions", checkpoint.sessions, sessionsFromJson)) {
        return std::nullopt;
    }
    return checkpoint;
}

std::optional<TelemetryCheckpoint> decodeTelemetryCheckpoint(std::string_view text) {
    auto json = parseJson(text);
    return json ? telemetryCheckpointFromJson(*json) : std::nullopt;
}

}  // namespace corvane
