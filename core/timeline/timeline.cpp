// The sessions' timelines, their bounds and their JSON forms.
#include "core/timeline/timeline.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/text/iso_time.h"

namespace corvane {

template <class Follow>
void Timeline::record(const std::string& id, double at, Follow follow) {
    auto& timeline = sessions_[id];
    const std::size_t before = timeline.items().size();
    follow(timeline);
    itemCount_ += timeline.items().size() - before;
    trim(timeline, at);
}

void Timeline::applyHook(const HookEvent& event, const BoardChange& change, double now) {
    const double at = event.rx && *event.rx > 0 ? *event.rx : now;
    record(change.session.id, at, [&](SessionTimeline& timeline) {
        timeline.followHook(event, change.facts, change.session, at);
    });
}

void Timeline::applyAgentEvent(const AgentEvent& event, const BoardChange& change, double now) {
    const double at = event.rx && *event.rx > 0 ? *event.rx : now;
    record(change.session.id, at, [&](SessionTimeline& timeline) {
        timeline.followAgentEvent(event, change.facts, change.session, at);
    });
}

// Old items of this session go by age and by its own cap; then, past the cap
// in all, the oldest of any session.
void Timeline::trim(SessionTimeline& timeline, double now) {
    itemCount_ -= timeline.dropEndedBefore(now - limits_.keepFor);
    while (timeline.items().size() > limits_.maxItemsPerSession && timeline.dropOldest()) --itemCount_;
    if (itemCount_ > limits_.maxItems) dropOldestOfAll();
}

// Past the cap in all, the oldest items of every session go at once, down to a
// little below it, so that the sessions are walked once per batch rather than
// once per event: the time before which they go is found by halving.
void Timeline::dropOldestOfAll() {
    const std::size_t target = limits_.maxItems - limits_.maxItems / 64;
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();
    for (const auto& [id, timeline] : sessions_) {
        if (timeline.items().empty()) continue;
        low = std::min(low, timeline.items().front().start);
        high = std::max(high, timeline.items().back().start);
    }
    if (low > high) return;
    auto keptFrom = [&](double cutoff) {
        std::size_t kept = 0;
        for (const auto& [id, timeline] : sessions_) {
            const auto& items = timeline.items();
            auto first = std::partition_point(items.begin(), items.end(),
                                              [&](const TimelineItem& item) { return item.start < cutoff; });
            kept += static_cast<std::size_t>(items.end() - first);
        }
        return kept;
    };
    // The latest cutoff that keeps at least `target`: everything before it goes.
    for (int step = 0; step < 48 && high - low > 1e-3; ++step) {
        const double middle = low + (high - low) / 2;
        if (keptFrom(middle) >= target) low = middle; else high = middle;
    }
    for (auto& [id, timeline] : sessions_) {
        while (!timeline.items().empty() && timeline.items().front().start < low && timeline.dropOldest()) --itemCount_;
    }
    // Items that share one time can leave it over the cap still: the very oldest go one by one.
    while (itemCount_ > limits_.maxItems) {
        SessionTimeline* oldest = nullptr;
        for (auto& [id, other] : sessions_) {
            if (other.items().empty()) continue;
            if (!oldest || other.items().front().start < oldest->items().front().start) oldest = &other;
        }
        if (!oldest || !oldest->dropOldest()) break;
        --itemCount_;
    }
}

void Timeline::keepOnly(const std::map<std::string, Session>& boardSessions) {
    for (auto it = sessions_.begin(); it != sessions_.end();) {
        if (boardSessions.contains(it->first)) {
            ++it;
            continue;
        }
        itemCount_ -= it->second.items().size();
        it = sessions_.erase(it);
    }
}

void Timeline::forget(const std::string& id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    itemCount_ -= it->second.items().size();
    sessions_.erase(it);
}

const SessionTimeline* Timeline::find(const std::string& id) const {
    auto it = sessions_.find(id);
    return it == sessions_.end() ? nullptr : &it->second;
}

TimelineSummary Timeline::summarize(const std::string& id, const SessionTimeline& timeline,
                                    const std::map<std::string, Session>& boardSessions, double now) const {
    TimelineSummary summary{.id = id,
                            .label = timeline.label(),
                            .cwd = timeline.cwd(),
                            .state = timeline.state(),
                            .firstSeen = timeline.firstSeen(),
                            .lastSeen = timeline.lastSeen(),
                            .turns = timeline.counts().turns,
                            .toolCalls = timeline.counts().toolCalls,
                            .failures = timeline.counts().failures,
                            .apiStops = timeline.counts().apiStops,
                            .waitingSeconds = timeline.waitingSeconds(now),
                            .cost = timeline.cost()};
    if (auto it = boardSessions.find(id); it != boardSessions.end()) {
        const Session& session = it->second;
        summary.label = session.label;
        summary.state = session.state;
        if (session.tokens && session.tokens->costUSD) summary.cost = session.tokens->costUSD;
    }
    return summary;
}

std::vector<TimelineSummary> Timeline::sessions(const std::map<std::string, Session>& boardSessions,
                                                double now) const {
    std::vector<TimelineSummary> listed;
    for (const auto& [id, timeline] : sessions_) {
        if (timeline.lastSeen() < now - limits_.keepFor) continue;
        listed.push_back(summarize(id, timeline, boardSessions, now));
    }
    std::stable_sort(listed.begin(), listed.end(),
                     [](const TimelineSummary& a, const TimelineSummary& b) { return a.lastSeen > b.lastSeen; });
    return listed;
}

std::optional<TimelineSummary> Timeline::summary(const std::string& id,
                                                 const std::map<std::string, Session>& boardSessions,
                                                 double now) const {
    const auto* timeline = find(id);
    if (!timeline) return std::nullopt;
    return summarize(id, *timeline, boardSessions, now);
}

Json toJson(const TimelineSummary& s) {
    Json json = {{"id", s.id},
                 {"label", s.label},
                 {"cwd", s.cwd},
                 {"state", toText(s.state)},
                 {"first_seen", isoTimeText(s.firstSeen)},
                 {"last_seen", isoTimeText(s.lastSeen)},
                 {"turns", s.turns},
                 {"tool_calls", s.toolCalls},
                 {"failures", s.failures},
                 {"api_stops", s.apiStops},
                 {"waiting_seconds", std::round(s.waitingSeconds * 10) / 10}};
    if (s.cost) json["cost"] = *s.cost;
    return json;
}

Json sessionsJson(const std::vector<TimelineSummary>& sessions, double now) {
    Json list = Json::array();
    for (const auto& summary : sessions) list.push_back(toJson(summary));
    return Json{{"at", isoTimeText(now)}, {"sessions", std::move(list)}};
}

Json timelineJson(const TimelineSummary& summary, const SessionTimeline& timeline, std::optional<double> since,
                  double now) {
    Json items = Json::array();
    // `since` is read back from a time written to the millisecond.
    const double from = since ? *since - 0.001 : 0;
    for (const auto& item : timeline.items()) {
        const bool fresh = !since || item.start >= from || !item.end || *item.end >= from;
        if (fresh) items.push_back(toJson(item));
    }
    return Json{{"at", isoTimeText(now)}, {"session", toJson(summary)}, {"items", std::move(items)}};
}

}  // namespace corvane
