// Decoding and schema of the phrased verdict records.
#include "core/records/phrased_verdict.h"

namespace corvane {
namespace {

std::optional<FeaturedItem> featuredItemFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    FeaturedItem item;
    bool ok = readRequiredMember(json, "id", item.id, readText) &&
              readRequiredMember(json, "caption", item.caption, readText);
    if (!ok) return std::nullopt;
    return item;
}

std::optional<std::vector<FeaturedItem>> readFeaturedItems(const Json& value) {
    if (!value.is_array()) return std::nullopt;
    std::vector<FeaturedItem> items;
    items.reserve(value.size());
    for (const auto& entry : value) {
        auto item = featuredItemFromJson(entry);
        if (!item) return std::nullopt;
        items.push_back(std::move(*item));
    }
    return items;
}

nlohmann::ordered_json textField(std::string_view description) {
    return {{"type", "string"}, {"description", description}};
}

}  // namespace

std::optional<PhrasedVerdict> phrasedVerdictFromJson(const Json& json) {
    if (!json.is_object()) return std::nullopt;
    PhrasedVerdict answer;
    bool ok = readRequiredMember(json, "overallStatus", answer.overallStatus, readText) &&
              readRequiredMember(json, "headline", answer.headline, readText) &&
              readOptionalMember(json, "subhead", answer.subhead, readText) &&
              readRequiredMember(json, "featured", answer.featured, readFeaturedItems);
    if (!ok) return std::nullopt;
    return answer;
}

nlohmann::ordered_json phrasedVerdictSchema() {
    using D = PhrasedVerdictDescriptions;
    nlohmann::ordered_json item = {
        {"type", "object"},
        {"description", D::item},
        {"properties", {{"id", textField(D::itemId)}, {"caption", textField(D::itemCaption)}}},
        {"required", nlohmann::ordered_json::array({"id", "caption"})},
        {"additionalProperties", false},
    };
    return {
        {"type", "object"},
        {"description", D::verdict},
        {"properties",
         {
             {"overallStatus", textField(D::overallStatus)},
             {"headline", textField(D::headline)},
             {"subhead", textField(D::subhead)},
             {"featured", {{"type", "array"}, {"description", D::featured}, {"items", std::move(item)}}},
         }},
        {"required", nlohmann::ordered_json::array({"overallStatus", "headline", "featured"})},
        {"additionalProperties", false},
    };
}

}  // namespace corvane
