// Refusals counted by kind under one short lock, each kind said once a minute.
#include "corvane_hub/hub/refusal_tally.h"

#include <algorithm>

namespace corvane {
namespace {

std::string lineOf(const RefusalKind& kind, const std::string& reason) {
    if (kind.status < 400) return "took " + kind.route + " in part: " + reason;
    return "refused " + kind.route + " (" + std::to_string(kind.status) + "): " + reason;
}

}  // namespace

std::optional<std::string> RefusalTally::noted(const RefusalKind& kind, std::string reason, double now) {
    std::lock_guard lock(mutex_);
    auto found = kinds_.find(kind);
    if (found == kinds_.end()) {
        if (kinds_.size() >= kMostKinds) makeRoom();
        found = kinds_.emplace(kind, Entry{}).first;
    }
    Entry& entry = found->second;
    ++entry.count;
    entry.lastAt = now;
    entry.reason = std::move(reason);
    if (entry.said && now - entry.saidAt < kQuietSeconds && now >= entry.saidAt) return std::nullopt;
    entry.said = true;
    entry.saidAt = now;
    return lineOf(kind, entry.reason);
}

void RefusalTally::makeRoom() {
    auto oldest = std::min_element(kinds_.begin(), kinds_.end(),
                                   [](const auto& a, const auto& b) { return a.second.lastAt < b.second.lastAt; });
    if (oldest != kinds_.end()) kinds_.erase(oldest);
}

std::vector<RefusalCount> RefusalTally::recent(double now, double seconds) const {
    std::vector<RefusalCount> counts;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [kind, entry] : kinds_) {
            if (now - entry.lastAt > seconds) continue;
            counts.push_back({.kind = kind, .count = entry.count, .lastAt = entry.lastAt, .reason = entry.reason});
        }
    }
    std::stable_sort(counts.begin(), counts.end(),
                     [](const RefusalCount& a, const RefusalCount& b) { return a.lastAt > b.lastAt; });
    return counts;
}

Json refusalsJson(const std::vector<RefusalCount>& counts) {
    Json list = Json::array();
    for (const auto& count : counts) {
        list.push_back({{"route", count.kind.route},
                        {"status", count.kind.status},
                        {"count", count.count},
                        {"lastAt", count.lastAt},
                        {"reason", count.reason}});
    }
    return list;
}

std::vector<RefusalCount> refusalsFromJson(const Json& json) {
    std::vector<RefusalCount> counts;
    if (!json.is_array()) return counts;
    for (const auto& item : json) {
        if (!item.is_object()) continue;
        auto route = readLenientMember(item, "route", readText);
        auto status = readLenientMember(item, "status", readInt64);
        auto count = readLenientMember(item, "count", readInt64);
        auto lastAt = readLenientMember(item, "lastAt", readNumber);
        if (!route || !status || !count || !lastAt || *count < 0) continue;
        counts.push_back({.kind = {*route, static_cast<int>(*status)},
                          .count = static_cast<std::uint64_t>(*count),
                          .lastAt = *lastAt,
                          .reason = readLenientMember(item, "reason", readText).value_or("")});
    }
    return counts;
}

}  // namespace corvane
