// The timelines of every session the board holds, within bounds: what each
// agent did over the last day, item by item, for the detail page, the HTTP
// routes and the terminal. Fed by the same events as the board, with the facts
// the board's turn derivation listed for them; a plain object without locks,
// whose owner serialises every call.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/board/board.h"
#include "core/agent/agent_event.h"
#include "core/records/hook_event.h"
#include "core/timeline/session_timeline.h"

namespace corvane {

struct TimelineLimits {
    // Items that ended (or, left open, began) longer ago than this (seconds)
    // are dropped, and sessions silent as long are no longer listed.
    double keepFor = 86400.0;
    // Items held per session and in all; beyond either the oldest go first
    // (beyond the cap in all, a sixty-fourth of it at once).
    std::size_t maxItemsPerSession = 2000;
    std::size_t maxItems = 50000;

    bool operator==(const TimelineLimits&) const = default;
};

// One session as listed: the board's record where it still has one, the
// timeline's counts and times otherwise.
struct TimelineSummary {
    std::string id;
    std::string label;
    std::string cwd;
    SessionState state = SessionState::working;
    double firstSeen = 0;
    double lastSeen = 0;
    std::int64_t turns = 0;
    std::int64_t toolCalls = 0;
    std::int64_t failures = 0;  // tool calls that failed
    std::int64_t apiStops = 0;  // turns stopped on an API error
    double waitingSeconds = 0;
    std::optional<double> cost;

    bool operator==(const TimelineSummary&) const = default;
};

class Timeline {
public:
    explicit Timeline(TimelineLimits limits = TimelineLimits()) : limits_(limits) {}
    Timeline(const Timeline&) = delete;
    Timeline& operator=(const Timeline&) = delete;
    Timeline(Timeline&&) = default;
    Timeline& operator=(Timeline&&) = default;

    // Reads what the board made of `event` (its time: `event.rx`, else `now`).
    void applyHook(const HookEvent& event, const BoardChange& change, double now);
    void applyAgentEvent(const AgentEvent& event, const BoardChange& change, double now);

    // Forgets every session the board no longer holds (the board evicts and
    // forgets; the timeline follows).
    void keepOnly(const std::map<std::string, Session>& boardSessions);
    void forget(const std::string& id);

    // Sessions seen within `keepFor` of `now`, most recently seen first; each
    // from the board's record in `boardSessions` when it holds one (state and
    // cost move without events of their own).
    std::vector<TimelineSummary> sessions(const std::map<std::string, Session>& boardSessions, double now) const;
    // The summary of one session, or none when it has no timeline.
    std::optional<TimelineSummary> summary(const std::string& id, const std::map<std::string, Session>& boardSessions,
                                           double now) const;
    // The session's timeline, or null when there is none.
    const SessionTimeline* find(const std::string& id) const;

    std::size_t sessionCount() const { return sessions_.size(); }
    std::size_t itemCount() const { return itemCount_; }
    const TimelineLimits& limits() const { return limits_; }

private:
    template <class Follow>
    void record(const std::string& id, double at, Follow follow);
    void trim(SessionTimeline& timeline, double now);
    void dropOldestOfAll();
    TimelineSummary summarize(const std::string& id, const SessionTimeline& timeline,
                              const std::map<std::string, Session>& boardSessions, double now) const;

    std::map<std::string, SessionTimeline> sessions_;
    std::size_t itemCount_ = 0;
    TimelineLimits limits_;
};

// JSON forms. A summary: {"id", "label", "cwd", "state", "first_seen",
// "last_seen", "turns", "tool_calls", "failures", "api_stops", "waiting_seconds",
// "cost"?}.
Json toJson(const TimelineSummary& summary);
// {"at": now, "sessions": [summary, ...]}
Json sessionsJson(const std::vector<TimelineSummary>& sessions, double now);
// {"at": now, "session": summary, "items": [...]}: oldest first; with `since`,
// only the items that started, ended or are still open at or after it.
Json timelineJson(const TimelineSummary& summary, const SessionTimeline& timeline, std::optional<double> since,
                  double now);

}  // namespace corvane
