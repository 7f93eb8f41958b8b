// The quota's projection: from the current window's recent rise, when the
// window is full at this pace, and whether that comes before it resets.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/quota/quota.h"
#include "core/text/json_values.h"

namespace corvane {

struct QuotaProjection {
    int column = 1;         // 1 the five-hour window, 2 the seven-day one
    double pct = 0;         // used now
    double perHour = 0;     // percentage points an hour, over the recent rise
    double fullAt = 0;      // seconds since 1970, at this pace
    std::optional<double> resetsAt;
    bool fullBeforeReset = false;

    bool operator==(const QuotaProjection&) const = default;
};

// How far back the pace is read, and the least span it needs.
inline constexpr double kQuotaPaceLookback = 1800;
inline constexpr double kQuotaPaceMinSpan = 300;

// None while the window is not rising (or was reset within the span), or the
// history spans under kQuotaPaceMinSpan of it.
std::optional<QuotaProjection> projectQuota(const Quota& quota, int column, double now);

// "at this pace the 5-hour window is full at 14:10, 40 min before it resets";
// `clock` words a time of day.
std::string projectionText(const QuotaProjection& projection, const std::function<std::string(double)>& clock);
Json toJson(const QuotaProjection& projection);

}  // namespace corvane
