// One session's timeline: the facts the board's turn derivation lists for
// each event (core/agent/turn_flow.h), read into items with a start and an
// end, and the counts of the session's summary. It derives no turn of its
// own: where the board saw a call start, a wait open or a turn end, so does
// this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/agent/turn_flow.h"
#include "core/agent/agent_event.h"
#include "core/records/hook_event.h"
#include "core/records/session.h"
#include "core/timeline/timeline_item.h"

namespace corvane {

// What a session's summary counts, since the hub first saw it.
struct TimelineCounts {
    std::int64_t turns = 0;
    std::int64_t toolCalls = 0;
    std::int64_t failures = 0;     // tool calls that failed (not those the user stopped or the auto mode refused)
    std::int64_t apiStops = 0;     // turns stopped on an API error ("StopFailure")
    double waitingSeconds = 0;     // closed spans during which something waited on the user

    bool operator==(const TimelineCounts&) const = default;
};

class SessionTimeline {
public:
    // Longest error line and label kept, in bytes (cut on a character boundary).
    static constexpr std::size_t kTextLength = 160;

    // Reads one event with the facts the board listed for it and the session
    // as the board stored it; `at` is the event's time (seconds since 1970).
    void followHook(const HookEvent& event, const std::vector<TurnFact>& facts, const Session& after, double at);
    void followAgentEvent(const AgentEvent& event, const std::vector<TurnFact>& facts, const Session& after,
                          double at);

    // Drops the oldest item; false when there is none.
    bool dropOldest();
    // Drops the items at the front that ended (or, still open, started) before
    // `before`; returns how many.
    std::size_t dropEndedBefore(double before);

    // Oldest first.
    const std::deque<TimelineItem>& items() const { return items_; }
    const TimelineCounts& counts() const { return counts_; }
    // Seconds something waited on the user, up to `now` for a wait still open.
    double waitingSeconds(double now) const;
    double firstSeen() const { return firstSeen_; }
    double lastSeen() const { return lastSeen_; }
    // As the last event left them.
    const std::string& label() const { return label_; }
    const std::string& cwd() const { return cwd_; }
    SessionState state() const { return state_; }
    std::optional<double> cost() const { return cost_; }

private:
    // An item still open, and what finds it again.
    struct OpenEntry {
        std::uint64_t item = 0;
        std::optional<std::string> callID;
        std::optional<std::string> agentID;
        std::string label;
    };
    // What the event behind a fact adds to it.
    struct Context {
        double at = 0;
        std::string toolName;
        std::string error;        // a failed call's first error line
        bool interrupt = false;   // the user stopped the call
        bool question = false;    // the wait that opens is a tool server's question
        std::string answeredHow;  // how a wait that closes was answered
        std::string agentType;
        std::string reason;       // why the session ended
        std::int32_t status = 0;  // an API error's HTTP status
        std::optional<double> ran;  // a tool result's own duration, seconds
        bool background = false;    // the call was sent to the background
        std::string sessionNow;     // the session's model and context use ("Claude Sonnet 4.5 · 43% context")
        double notBefore = 0;       // the session's previous event: nothing it tells happened before
    };

    void seen(const Session& after, double at);
    void follow(const TurnFact& fact, const Context& context);
    void settle(const Session& after, double at);

    TimelineItem* find(std::uint64_t id);
    TimelineItem& add(TimelineItem item);
    void openTurn(double at);
    void closeTurn(TimelineOutcome outcome, const std::string& detail, double at);
    void declineTurn(const TurnFact& fact, double at);
    void startCall(const TurnFact& fact, const Context& context);
    void finishCall(const TurnFact& fact, const Context& context);
    void startWait(const TurnFact& fact, const Context& context);
    void finishWait(const TurnFact& fact, TimelineOutcome outcome, const Context& context);
    void startSubagent(const std::string& agentID, const std::string& type, double at);
    void finishSubagent(const TurnFact& fact, double at);
    void refuseCall(const TurnFact& fact, const Context& context);
    TimelineItem& endingCall(const TurnFact& fact, const Context& context);
    void startCompaction(const TurnFact& fact, const Context& context);
    void finishCompaction(const TurnFact& fact, const Context& context);
    // The item of the open subagent `agentID`; 0 for the main agent or one not seen.
    std::uint64_t subagentItem(const std::optional<std::string>& agentID) const;
    void apiError(const std::string& cause, std::int32_t status, double at);
    void instant(TimelineKind kind, TimelineOutcome outcome, const std::string& label, double at);
    void closeAll(TimelineOutcome outcome, double at);
    void close(std::uint64_t id, TimelineOutcome outcome, double at);
    void waitsChanged(double at);

    std::deque<TimelineItem> items_;
    std::uint64_t nextID_ = 1;
    std::optional<std::uint64_t> turn_;
    std::optional<std::uint64_t> turnAPIErrors_;
    std::optional<std::uint64_t> compaction_;  // open while the context is compacted
    std::vector<OpenEntry> calls_;
    std::vector<OpenEntry> waits_;
    std::vector<OpenEntry> subagents_;
    std::optional<double> waitingSince_;
    TimelineCounts counts_;
    double firstSeen_ = 0;
    double lastSeen_ = 0;
    std::string label_;
    std::string cwd_;
    SessionState state_ = SessionState::working;
    std::optional<double> cost_;
};

}  // namespace corvane
