// OpenTelemetry metrics (OTLP/HTTP, JSON encoding): the subset the hub reads,
// the token and cost counters, decoded into points.
#pragma once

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

    bool operator==(const OTLPPoint&) const = default;
};

struct OTLPDecode {
    // Points in document order (resources, scopes, metrics, data points).
    // Never fails: a body that is not JSON or not of the expected shape gives
    // an empty list; points without a usable session id or value are skipped.
    static std::vector<OTLPPoint> points(std::string_view body);
};

}  // namespace corvane
