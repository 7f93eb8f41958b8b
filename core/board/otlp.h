// OpenTelemetry metrics (OTLP/HTTP, JSON encoding): the subset the hub reads,
// the token and cost counters, decoded into points.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

inline constexpr std::string_view kTokenMetric = "claude_code.token.usage";
inline constexpr std::string_view kCostMetric = "claude_code.cost.usage";

struct OTLPPoint {
    std::string sessionID;  // never empty
    std::string metric;     // kTokenMetric or kCostMetric
    std::string tokenType;  // "input", "output", "cacheRead", ...; empty for cost
    double value = 0;       // tokens, or US dollars for cost; always finite
    bool delta = false;     // the value is an increment rather than a running total
    std::string model;      // the "model" attribute; empty when absent

    bool operator==(const OTLPPoint&) const = default;
};

struct OTLPDecode {
    // Points in document order (resources, scopes, metrics, data points).
    // None when the body is not an OTLP metrics request: not JSON, not an
    // object, or a "resourceMetrics" (when present and not null) that is not a
    // list of objects; the sender is then told (400). Unknown keys are ignored,
    // as OTLP's JSON encoding asks, so "{}" is a request with no points. Below
    // the top level the shape is read leniently: a mistyped list counts as
    // empty, and points without a usable session id or value are skipped.
    static std::optional<std::vector<OTLPPoint>> points(std::string_view body);
};

}  // namespace corvane
