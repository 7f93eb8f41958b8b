// Names and the JSON form of a timeline item.
#include "core/timeline/timeline_item.h"

#include <array>
#include <cmath>

#include "core/text/iso_time.h"

namespace corvane {

std::string_view toText(TimelineKind kind) {
    static constexpr std::array<std::string_view, 8> kNames = {"turn",    "tool",      "wait",    "subagent",
                                                               "compact", "api_error", "session", "stop"};
    auto index = static_cast<std::size_t>(kind);
    return index < kNames.size() ? kNames[index] : "";
}

std::string_view toText(TimelineOutcome outcome) {
    static constexpr std::array<std::string_view, 15> kNames = {
        "open",    "ok",    "finished", "failed",    "interrupted", "declined", "answered", "dropped",
        "ended",   "retrying", "recovered", "started", "resumed",  "refused",  "background"};
    auto index = static_cast<std::size_t>(outcome);
    return index < kNames.size() ? kNames[index] : "";
}

Json toJson(const TimelineItem& item) {
    Json json = {{"id", item.id},
                 {"kind", toText(item.kind)},
                 {"start", isoTimeText(item.start)}};
    if (item.end) json["end"] = isoTimeText(*item.end);
    json["label"] = item.label;
    json["outcome"] = toText(item.outcome);
    if (!item.tool.empty()) json["tool"] = item.tool;
    if (!item.detail.empty()) json["detail"] = item.detail;
    if (item.ran) json["duration_ms"] = std::llround(*item.ran * 1000);
    if (item.kind == TimelineKind::apiError) {
        json["count"] = item.count;
        if (item.status != 0) json["status"] = item.status;
    }
    if (item.agent != 0) json["agent"] = item.agent;
    return json;
}

}  // namespace corvane
