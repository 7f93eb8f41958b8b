// The pace of a quota window and when it runs full.
#include "core/quota/quota_projection.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "core/text/iso_time.h"

namespace corvane {
namespace {

const char* windowName(int column) { return column == 1 ? "5-hour" : "7-day"; }

std::string minutesText(double seconds) {
    const long long minutes = std::llround(std::max(0.0, seconds) / 60);
    if (minutes < 120) return std::to_string(minutes) + " min";
    return std::to_string(minutes / 60) + " h " + std::to_string(minutes % 60) + " min";
}

}  // namespace

std::optional<QuotaProjection> projectQuota(const Quota& quota, int column, double now) {
    const std::optional<QuotaWindow>& window = column == 1 ? quota.fiveHour : quota.sevenDay;
    if (!window || quota.hist.empty()) return std::nullopt;
    const double from = now - kQuotaPaceLookback;
    const QuotaRow* start = currentWindowStart(quota.hist, column, quota.hist.begin(), from);
    const QuotaRow* first = nullptr;
    const QuotaRow* last = nullptr;
    for (const QuotaRow* row = start; row != quota.hist.end(); ++row) {
        if (!(*row)[0] || *(*row)[0] < from || *(*row)[0] > now || !(*row)[column]) continue;
        if (!first) first = row;
        last = row;
    }
    if (!first || *(*last)[0] - *(*first)[0] < kQuotaPaceMinSpan) return std::nullopt;
    const double rise = *(*last)[column] - *(*first)[column];
    if (!(rise > 0)) return std::nullopt;
    const double perSecond = rise / (*(*last)[0] - *(*first)[0]);
    QuotaProjection projection{.column = column,
                               .pct = window->pct,
                               .perHour = perSecond * 3600,
                               .fullAt = now + std::max(0.0, 100 - window->pct) / perSecond,
                               .resetsAt = window->resetsAt};
    projection.fullBeforeReset = projection.resetsAt && projection.fullAt < *projection.resetsAt;
    return projection;
}

std::string projectionText(const QuotaProjection& p, const std::function<std::string(double)>& clock) {
    std::string text = std::string("at this pace the ") + windowName(p.column) + " window is full at " + clock(p.fullAt);
    if (!p.resetsAt) return text;
    if (p.fullBeforeReset) return text + ", " + minutesText(*p.resetsAt - p.fullAt) + " before it resets";
    return text + ", after it resets at " + clock(*p.resetsAt);
}

Json toJson(const QuotaProjection& p) {
    Json json{{"window", p.column == 1 ? "five_hour" : "seven_day"},
              {"pct", p.pct},
              {"per_hour", std::round(p.perHour * 100) / 100},
              {"full_at", isoTimeText(p.fullAt)},
              {"full_before_reset", p.fullBeforeReset}};
    if (p.resetsAt) json["resets_at"] = isoTimeText(*p.resetsAt);
    return json;
}

}  // namespace corvane
