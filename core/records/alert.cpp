// JSON form of an alert.
#include "core/records/alert.h"

namespace corvane {

Json toJson(const Alert& a) {
    Json object{{"id", a.id}, {"t", a.t}, {"sev", a.sev}, {"text", a.text}};
    if (a.sid) object["sid"] = *a.sid;
    if (a.label) object["label"] = *a.label;
    if (a.rule) object["rule"] = *a.rule;
    if (a.resolved) object["resolved"] = *a.resolved;
    return object;
}

std::optional<Alert> alertFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    Alert a;
    bool ok = readRequiredMember(json, "id", a.id, readText) && readRequiredMember(json, "t", a.t, readText) &&
              readRequiredMember(json, "sev", a.sev, readText) &&
              readRequiredMember(json, "text", a.text, readText) &&
              readOptionalMember(json, "sid", a.sid, readText) &&
              readOptionalMember(json, "label", a.label, readText) &&
              readOptionalMember(json, "rule", a.rule, readText) &&
              readOptionalMember(json, "resolved", a.resolved, readText);
    if (!ok) return std::nullopt;
    return a;
}

}  // namespace corvane
