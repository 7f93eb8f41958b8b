// Decoding of OTLP/HTTP JSON metric requests into points. Only the token and
// cost sums are read; everything else in the request is ignored.
#include "core/board/otlp.h"

#include <cmath>
#include <optional>

#include "core/board/otlp_json.h"
#include "core/text/json_values.h"
#include "core/text/numbers.h"

namespace corvane {
namespace {

bool isReadMetric(const Json& metric) {
    const Json* name = otlpMember(metric, "name");
    return name && name->is_string() && (*name == kTokenMetric || *name == kCostMetric);
}

}  // namespace

std::optional<std::vector<OTLPPoint>> OTLPDecode::points(std::string_view body) {
    auto root = parseJson(body);
    if (!root || !root->is_object() || !isOtlpRequestList(*root, "resourceMetrics")) return std::nullopt;
    std::vector<OTLPPoint> points;

    for (const auto& resource : otlpObjectList(*root, "resourceMetrics")) {
        const Json* resourceObject = otlpMember(resource, "resource");
        auto resourceSession =
            resourceObject ? otlpTextAttribute(otlpObjectList(*resourceObject, "attributes"), "session.id") : std::nullopt;

        for (const auto& scope : otlpObjectList(resource, "scopeMetrics")) {
            for (const auto& metric : otlpObjectList(scope, "metrics")) {
                const Json* sum = otlpMember(metric, "sum");
                if (!isReadMetric(metric) || !sum || !sum->is_object()) continue;
                const std::string name = metric["name"].get<std::string>();
                const Json* temporality = otlpMember(*sum, "aggregationTemporality");
                const bool delta = temporality && temporality->is_number() && readNumber(*temporality) == 1.0;

                for (const auto& dataPoint : otlpObjectList(*sum, "dataPoints")) {
                    const Json& attributes = otlpObjectList(dataPoint, "attributes");
                    auto session = otlpTextAttribute(attributes, "session.id");
                    if (!session) session = resourceSession;
                    if (!session || session->empty()) continue;
                    auto value = otlpNumber(otlpMember(dataPoint, "asDouble"));
                    if (!value) value = otlpNumber(otlpMember(dataPoint, "asInt"));
                    // A non-finite value would poison every later snapshot; skip it like a missing one.
                    if (!value || !std::isfinite(*value)) continue;
                    std::string tokenType = name == kTokenMetric ? otlpTextAttribute(attributes, "type").value_or("") : "";
                    points.push_back({.sessionID = std::move(*session),
                                      .metric = name,
                                      .tokenType = std::move(tokenType),
                                      .value = *value,
                                      .delta = delta,
                                      .model = otlpTextAttribute(attributes, "model").value_or("")});
                }
            }
        }
    }
    return points;
}

}  // namespace corvane
