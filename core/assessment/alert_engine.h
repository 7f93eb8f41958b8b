// The alert engine: raises a rail of alert lines from the board's visible
// sessions by fixed rules (blocked long, blocked critical, stuck with no call
// open, idle long, stopped on an API error, retrying API errors for 2
// minutes) and a tool-error burst watch. Each rule fires once per episode:
// nothing more while its condition holds for that session. An alert stays on
// the rail when its episode ends, or its session leaves sight, marked
// resolved from then.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/board/board.h"
#include "core/records/alert.h"

namespace corvane {

class AlertEngine {
public:
    // A change of a session's tool-error counter.
    struct ErrorSample {
        double at = 0;            // seconds since 1970
        std::int64_t errors = 0;  // the counter after the change
    };

    // One bit per rule (and one for the burst watch): whose episode is open.
    using OpenRules = std::uint8_t;

    static constexpr std::size_t kCap = 50;             // alerts kept on the rail
    static constexpr std::size_t kErrorHistory = 10;    // counter changes kept per session

    AlertEngine() = default;
    AlertEngine(const AlertEngine&) = delete;
    AlertEngine& operator=(const AlertEngine&) = delete;
    AlertEngine(AlertEngine&&) = default;
    AlertEngine& operator=(AlertEngine&&) = default;

    // Checks every visible session at `now` (seconds since 1970), appends the
    // alerts whose episodes open now and marks resolved those whose episodes
    // ended, or whose sessions are gone from the board or no longer on it.
    // Returns true when any was raised. The thresholds are fixed minutes (2,
    // 10, 3, 30), not the HubConfig ones. A caller that last checked the same
    // board at its revision `checkedAt` may say so: the sessions that have not
    // changed since are then passed over until a rule's clock may run out.
    bool check(const Board& board, double now, std::optional<std::uint64_t> checkedAt = std::nullopt);

    // When a session that stays as it was could next open an episode (a
    // rule's clock running out, a burst leaving its minute), as of the last
    // check; none when none can.
    std::optional<double> nextRecheckAt() const;

    // The rail, oldest first, at most kCap.
    const std::vector<Alert>& alerts() const { return alerts_; }
    // Counts the rail's changes (an alert raised, resolved or open again, the
    // rail cleared): while it stays the same, so does the rail.
    std::uint64_t revision() const { return revision_; }
    // Open episodes: session id -> one bit per rule name, bit i for
    // ruleNames()[i]. A session that went out of sight keeps its entries.
    std::map<std::string, OpenRules> openEpisodes() const;
    // Every rule name an episode can have, in table order, the burst watch last.
    static std::vector<std::string> ruleNames();
    // The rail, newest first: what snapshots carry.
    std::vector<Alert> newestFirst() const;
    // The same, copied over what `out` held, keeping its storage.
    void copyNewestFirst(std::vector<Alert>& out) const;

    // Records session `sid`'s tool-error counter as it arrives at `at`, so a
    // burst counts from the changes themselves however seldom checks come.
    void noteErrorCounter(const std::string& sid, std::int64_t errors, double at);

    // Forgets the open episodes and error history of session `id`, or of
    // every session that `board` does not hold; the rail keeps their alerts,
    // resolved at `now` where they were open.
    void forgetSession(const std::string& id, double now);
    void forgetSessionsNotOn(const Board& board, double now);
    // Forgets every open episode, error history and alert.
    void resetEpisodes();

private:
    // What the rules and the burst watch read of a session. While it stays
    // the same, only time can open an episode, at a time the check foresees;
    // the labels and notes they word an alert with open none.
    struct RuleInputs {
        SessionState state = SessionState::working;
        bool stopped = false;
        bool inCall = false;
        std::optional<std::int64_t> errors;
        std::optional<std::string> since;
        std::optional<std::string> updated;
        std::optional<std::string> retryingSince;

        bool sameAs(const Session& session) const;
        static RuleInputs of(const Session& session);
    };

    // One session's episodes and what its last check saw.
    struct Watch {
        OpenRules open = 0;
        RuleInputs seen;
        // Before this time, with the same inputs, no rule can start to hold.
        double recheckAt = -std::numeric_limits<double>::infinity();
        std::vector<ErrorSample> errors;  // recent error-counter changes, oldest first
        // Out of sight at a check, its alerts resolved though its episodes
        // stay open: those still open when it is back show as open again.
        bool departed = false;
    };

    // Runs every rule over one session, appending what opens to `raised`;
    // returns when the check must run again though the session stays the same.
    static double checkSession(const VisibleSession& visible, Watch& watch, double now, std::vector<Alert>& raised);
    // Records the session's error counter at `now`. Returns the counter's rise
    // over the changes of the last minute (0 with a single change there), or
    // none when it has not changed within the last minute.
    static std::optional<std::int64_t> watchErrorBurst(std::vector<ErrorSample>& history, std::int64_t errors,
                                                       double now);
    // Marks resolved at `now` the open alerts of session `sid` whose rules are
    // among `rules`; or opens again, for each of `rules`, its newest alert.
    void resolveAlerts(const std::string& sid, OpenRules rules, double now);
    void reopenAlerts(const std::string& sid, OpenRules rules);
    // Resolves the open alerts of sessions that are gone or not on `board`.
    void resolveOutOfSight(const Board& board, double now);

    std::unordered_map<std::string, Watch> watches_;  // by session id
    // The earliest recheck of any watch: before it, a session that has not
    // changed needs no look.
    double nextRecheckAt_ = -std::numeric_limits<double>::infinity();
    std::vector<Alert> alerts_;
    std::uint64_t revision_ = 0;
};

}  // namespace corvane
