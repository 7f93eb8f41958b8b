// Decoding of OTLP/HTTP JSON metric requests into points. Only the token and
// cost sums are read; everything else in the request is ignored.
#include "core/board/otlp.h"

#include <cmath>
#include <optional>

#include "core/text/json_values.h"
#include "core/text/numbers.h"

namespace corvane {
namespace {

const Json kEmptyArray = Json::array();

// A list counts only when it is an array of objects; anything else is empty.
const Json& objectList(const Json& parent, const char* key) {
    if (!parent.is_object()) return kEmptyArray;
    auto it = parent.find(key);
    if (it == parent.end() || !it->is_array()) return kEmptyArray;
    for (const auto& element : *it) {
        if (!element.is_object()) return kEmptyArray;
    }
    return *it;
}

const Json* member(const Json& parent, const char* key) {
    if (!parent.is_object()) return nullptr;
    auto it = parent.find(key);
    return it == parent.end() ? nullptr : &*it;
}

std::optional<double> readOTLPNumber(const Json* value) {
    if (!value) return std::nullopt;
    // OTLP writes 64-bit integers as text.
    if (value->is_string()) return numberFromText(value->get_ref<const std::string&>());
    return readNumber(*value);
}

// The value of attribute `key`: its "stringValue", else its "intValue" cut to a
// whole number in decimal. Entries that give neither are passed over.
std::optional<std::string> attribute(const Json& attributes, const char* key) {
    for (const auto& entry : attributes) {
        const Json* name = member(entry, "key");
        const Json* value = member(entry, "value");
        if (!name || !name->is_string() || *name != key || !value || !value->is_object()) continue;
        const Json* text = member(*value, "stringValue");
        if (text && text->is_string()) return text->get<std::string>();
        if (auto number = readOTLPNumber(member(*value, "intValue"))) {
            if (auto whole = truncToInt64(*number)) return std::to_string(*whole);
        }
    }
    return std::nullopt;
}

bool isReadMetric(const Json& metric) {
    const Json* name = member(metric, "name");
    return name && name->is_string() && (*name == kTokenMetric || *name == kCostMetric);
}

// The request's own list: absent or null (an empty request, as protobuf's JSON
// mapping reads it) or an array of objects.
bool isRequestList(const Json& root) {
    auto it = root.find("resourceMetrics");
    if (it == root.end() || it->is_null()) return true;
    if (!it->is_array()) return false;
    for (const auto& element : *it) {
        if (!element.is_object()) return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<OTLPPoint>> OTLPDecode::points(std::string_view body) {
    auto root = parseJson(body);
    if (!root || !root->is_object() || !isRequestList(*root)) return std::nullopt;
    std::vector<OTLPPoint> points;

    for (const auto& resource : objectList(*root, "resourceMetrics")) {
        const Json* resourceObject = member(resource, "resource");
        auto resourceSession =
            resourceObject ? attribute(objectList(*resourceObject, "attributes"), "session.id") : std::nullopt;

        for (const auto& scope : objectList(resource, "scopeMetrics")) {
            for (const auto& metric : objectList(scope, "metrics")) {
                const Json* sum = member(metric, "sum");
                if (!isReadMetric(metric) || !sum || !sum->is_object()) continue;
                const std::string name = metric["name"].get<std::string>();
                const Json* temporality = member(*sum, "aggregationTemporality");
                const bool delta = temporality && temporality->is_number() && readNumber(*temporality) == 1.0;

                for (const auto& dataPoint : objectList(*sum, "dataPoints")) {
                    const Json& attributes = objectList(dataPoint, "attributes");
                    auto session = attribute(attributes, "session.id");
                    if (!session) session = resourceSession;
                    if (!session || session->empty()) continue;
                    auto value = readOTLPNumber(member(dataPoint, "asDouble"));
                    if (!value) value = readOTLPNumber(member(dataPoint, "asInt"));
                    // A non-finite value would poison every later snapshot; skip it like a missing one.
                    if (!value || !std::isfinite(*value)) continue;
                    std::string tokenType = name == kTokenMetric ? attribute(attributes, "type").value_or("") : "";
                    points.push_back({.sessionID = std::move(*session),
                                      .metric = name,
                                      .tokenType = std::move(tokenType),
                                      .value = *value,
                                      .delta = delta});
                }
            }
        }
    }
    return points;
}

}  // namespace corvane
