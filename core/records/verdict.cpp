// JSON form of a verdict.
#include "core/records/verdict.h"

namespace corvane {
namespace {

std::optional<OverallStatus> readStatus(const Json& v) {
    return v.is_string() ? overallStatusFromText(v.get_ref<const std::string&>()) : std::nullopt;
}

std::optional<Verdict::Source> readSource(const Json& v) {
    return v.is_string() ? verdictSourceFromText(v.get_ref<const std::string&>()) : std::nullopt;
}

std::optional<std::vector<Verdict::Featured>> readFeaturedList(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<Verdict::Featured> list;
    list.reserve(value.size());
    for (const auto& entry : value) {
        auto featured = featuredFromJson(entry);
        if (!featured) return std::nullopt;
        list.push_back(std::move(*featured));
    }
    return list;
}

}  // namespace

std::string_view toText(Verdict::Source source) {
    return source == Verdict::Source::llm ? "llm" : "template";
}

std::optional<Verdict::Source> verdictSourceFromText(std::string_view text) {
    if (text == "template") return Verdict::Source::template_;
    if (text == "llm") return Verdict::Source::llm;
    return std::nullopt;
}

Json toJson(const Verdict::Featured& f) {
    return Json{{"id", f.id}, {"caption", f.caption}, {"severity", toText(f.severity)}};
}

Json toJson(const Verdict& v) {
    Json featured = Json::array();
    for (const auto& f : v.featured) featured.push_back(toJson(f));
    Json object{{"overallStatus", toText(v.overallStatus)},
                {"headline", v.headline},
                {"featured", std::move(featured)},
                {"nominalCount", v.nominalCount},
                {"source", toText(v.source)},
                {"generatedAt", v.generatedAt}};
    if (v.subhead) object["subhead"] = *v.subhead;
    return object;
}

std::optional<Verdict::Featured> featuredFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    Verdict::Featured f;
    bool ok = readRequiredMember(json, "id", f.id, readText) &&
              readRequiredMember(json, "caption", f.caption, readText) &&
              readRequiredMember(json, "severity", f.severity, readStatus);
    if (!ok) return std::nullopt;
    return f;
}

std::optional<Verdict> verdictFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    Verdict v;
    bool ok = readRequiredMember(json, "overallStatus", v.overallStatus, readStatus) &&
              readRequiredMember(json, "headline", v.headline, readText) &&
              readOptionalMember(json, "subhead", v.subhead, readText) &&
              readRequiredMember(json, "featured", v.featured, readFeaturedList) &&
              readRequiredMember(json, "nominalCount", v.nominalCount, readInt64) &&
              readRequiredMember(json, "source", v.source, readSource) &&
              readRequiredMember(json, "generatedAt", v.generatedAt, readNumber);
    if (!ok) return std::nullopt;
    return v;
}

}  // namespace corvane
