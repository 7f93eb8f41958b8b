// JSON form of a snapshot, and its encoding for the screens.
#include "core/records/snapshot.h"

namespace corvane {
namespace {

template <class T, class Decode>
auto listReader(Decode decode) {
    return [decode](const Json& value) -> std::optional<std::vector<T>> {
        if (!value.is_array()) return std::nullopt;
        std::vector<T> list;
        list.reserve(value.size());
        for (const auto& entry : value) {
            auto item = decode(entry);
            if (!item) return std::nullopt;
            list.push_back(std::move(*item));
        }
        return list;
    };
}

std::optional<std::string> readSnapshotType(const Json& value) {
    auto text = readText(value);
    if (!text || *text != "snapshot") return std::nullopt;
    return text;
}

}  // namespace

Json toJson(const Snapshot::DisplayPrefs& display) {
    Json object{{"segmentHold", display.segmentHold}};
    if (display.boardView) object["boardView"] = *display.boardView;
    return object;
}

Json toJson(const Snapshot& s) {
    Json sessions = Json::array();
    for (const auto& session : s.sessions) sessions.push_back(toJson(session));
    Json alerts = Json::array();
    for (const auto& alert : s.alerts) alerts.push_back(toJson(alert));
    Json object{{"type", s.type},
                {"v", s.v},
                {"sessions", std::move(sessions)},
                {"alerts", std::move(alerts)},
                {"totals", toJson(s.totals)}};
    if (s.quota) object["quota"] = toJson(*s.quota);
    if (s.verdict) object["verdict"] = toJson(*s.verdict);
    if (s.paused) object["paused"] = *s.paused;
    if (s.display) object["display"] = toJson(*s.display);
    return object;
}

std::optional<std::string> Snapshot::encoded() const {
    // The JSON library would write NaN and infinities as null without a word;
    // a screen must never take such a snapshot for a real one.
    Json json = toJson(*this);
    if (!allNumbersFinite(json)) return std::nullopt;
    return compactJson(json);  // objects keep their keys sorted
}

std::optional<Snapshot::DisplayPrefs> displayPrefsFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    Snapshot::DisplayPrefs display;
    bool ok = readRequiredMember(json, "segmentHold", display.segmentHold, readNumber) &&
              readOptionalMember(json, "boardView", display.boardView, readText);
    if (!ok) return std::nullopt;
    return display;
}

std::optional<Snapshot> snapshotFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    Snapshot s;
    bool ok = readRequiredMember(json, "type", s.type, readSnapshotType) &&
              readRequiredMember(json, "v", s.v, readText) &&
              readRequiredMember(json, "sessions", s.sessions, listReader<Session>(sessionFromJson)) &&
              readRequiredMember(json, "alerts", s.alerts, listReader<Alert>(alertFromJson)) &&
              readRequiredMember(json, "totals", s.totals, totalsFromJson) &&
              readOptionalMember(json, "quota", s.quota, quotaFromJson) &&
              readOptionalMember(json, "verdict", s.verdict, verdictFromJson) &&
              readOptionalMember(json, "paused", s.paused, readBool) &&
              readOptionalMember(json, "display", s.display, displayPrefsFromJson);
    if (!ok) return std::nullopt;
    return s;
}

std::optional<Snapshot> decodeSnapshot(std::string_view bytes) {
    auto json = parseJson(bytes);
    if (!json) return std::nullopt;
    return snapshotFromJson(*json);
}

}  // namespace corvane
