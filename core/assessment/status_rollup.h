// The status rollup: evaluates the board, the plan quota and the hook feed into
// a raw status with ranked candidates, then smooths the raw status into the
// shown one with hysteresis (slow to escalate, slower to calm down).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/board/board.h"
#include "core/records/candidate.h"
#include "core/records/hub_config.h"
#include "core/records/overall_status.h"
#include "core/quota/quota.h"
#include "core/records/session.h"

namespace corvane {

class StatusRollup {
public:
    // The start of `worseLastSeen`: 0001-01-01, so the first downgrade is never held back.
    static constexpr double kDistantPast = -62135596800.0;
    // The raw status of the latest samples and since when they have had it.
    struct Streak {
        OverallStatus status = OverallStatus::healthy;
        double since = kDistantPast;  // the first sample of the run
    };

    // What one evaluation finds.
    struct Evaluation {
        OverallStatus raw = OverallStatus::healthy;  // worst candidate severity
        std::vector<Candidate> candidates;           // ranked, most pressing first
        // With the same board, quota and feed: when a candidate may come, go
        // or change severity, and when a fact's duration or countdown next
        // moves. None when nothing would.
        std::optional<double> severityChangesAt;
        std::optional<double> factsChangeAt;
    };

    // Seconds between the clock's samples while the board can change with
    // time alone; a worse status is shown once it has held for
    // `escalateAfterSamples` of them (the first counts at its start).
    static constexpr double kSamplePeriod = 5.0;

    // Keeps its own copy of `config`; later changes elsewhere do not reach it.
    explicit StatusRollup(HubConfig config);
    StatusRollup(const StatusRollup&) = delete;
    StatusRollup& operator=(const StatusRollup&) = delete;
    StatusRollup(StatusRollup&&) = default;
    StatusRollup& operator=(StatusRollup&&) = default;

    // Candidates from the visible sessions (blocked, failing, stuck: working
    // with no call open and silent), the quota windows at or over
    // `quotaWatchPct`, and a stale feed: nothing heard since `lastEventAt` for
    // `feedStaleAfter`, only while some visible session works with no call
    // open. `lastEventAt` and `now` are seconds since 1970. Changes nothing.
    Evaluation evaluate(const Board& board, const std::optional<Quota>& quota, std::optional<double> lastEventAt,
                        double now) const;
    // The same over `visible`, the board's visible sessions in their order.
    Evaluation evaluate(const std::vector<VisibleSession>& visible, const std::optional<Quota>& quota,
                        std::optional<double> lastEventAt, double now) const;

    // One sample of the raw status; returns the shown status. A worse status is
    // shown once every sample for `escalationHold()` seconds has had it, however
    // many there were (a burst of events is one sample); a better one once
    // `clearCooldown` (to healthy) or `downgradeCooldown` (to watch) seconds have
    // passed since a status as bad as the shown one was last seen. A raw
    // status new since the last sample is taken to have begun at `changedSince`
    // (the first change since then, for a hub that samples after changes
    // rather than at each), never after `now`.
    OverallStatus smooth(OverallStatus raw, double now, std::optional<double> changedSince = std::nullopt);
    // Seconds a worse status must hold: `escalateAfterSamples` clock samples.
    double escalationHold() const;
    // When the shown status would change if the raw one stayed as last
    // sampled: a pending escalation's hold or a calming cooldown running out.
    // None when the two agree.
    std::optional<double> nextChangeAt() const;

    // Shows `status` at once, as if it had been seen long enough.
    void prime(OverallStatus status, double now);

    OverallStatus current() const { return shown_; }
    Streak streak() const { return streak_; }
    double worseLastSeen() const { return worseLastSeen_; }

    // The session's label without its " <first 8 characters of the id>" ending.
    static std::string proseLabel(const Session& session);
    // "89s", "1m", "59m", then hoursMinutes; negative gives "0s".
    static std::string shortDuration(double seconds);
    // "59m", "1h05m", "47h59m", "2d0h"; negative gives "0m".
    static std::string hoursMinutes(double seconds);
    // Seconds until the window in `hist` column `column` (1 five-hour, 2
    // seven-day) reaches 100% at the pace of its retained history since its
    // last reset (currentWindowStart, core/records/quota.h); none
    // without a rise of over 0.5 points across at least 600 seconds, when the
    // window is already full, or when it is further off than 48 hours.
    static std::optional<double> projectFull(const QuotaHistory& hist, int column, double currentPct,
                                             double now);

private:
    void addSessionCandidates(const VisibleSession& visible, double now, Evaluation& out) const;
    void addQuotaCandidate(const QuotaWindow& window, const QuotaHistory& hist, int column,
                           const char* name, double now, Evaluation& out) const;

    HubConfig config_;
    Streak streak_;
    OverallStatus shown_ = OverallStatus::healthy;
    double worseLastSeen_ = kDistantPast;  // last sample at least as bad as the shown status
    // The cooldown a calming to `raw` waits for; none unless `raw` is better than the shown status.
    std::optional<double> cooldownOf(OverallStatus raw) const;
};

}  // namespace corvane
