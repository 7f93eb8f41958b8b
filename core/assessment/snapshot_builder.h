// The snapshot builder: owns the board, the status rollup and the alert engine,
// turns the board into a snapshot on every build, and keeps the verdict's
// wording until the situation (the build key) changes, with its captions kept
// up to date. Every build is one rollup sample and may raise alerts, so
// building is not free of side effects; it also says when the next build
// could find something new with nothing arriving.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/assessment/alert_engine.h"
#include "core/assessment/budget_rail.h"
#include "core/assessment/scenario.h"
#include "core/assessment/status_rollup.h"
#include "core/board/board.h"
#include "core/records/candidate.h"
#include "core/records/hub_config.h"
#include "core/records/overall_status.h"
#include "core/quota/quota.h"
#include "core/records/snapshot.h"
#include "core/records/totals.h"
#include "core/records/verdict.h"

namespace corvane {

// What the last build gave the verdict wording; the phrasing layer rewords from it.
struct VerdictContext {
    OverallStatus status = OverallStatus::healthy;  // the shown status
    std::vector<Candidate> candidates;               // ranked, filtered for the wording
    Totals totals;

    bool operator==(const VerdictContext&) const = default;
};

class SnapshotBuilder {
public:
    // The rollup gets its own copy of `config`, taken now; the builder's later
    // setters do not reach it. `version` goes into every snapshot.
    SnapshotBuilder(Board board, HubConfig config, std::string version);
    SnapshotBuilder(const SnapshotBuilder&) = delete;
    SnapshotBuilder& operator=(const SnapshotBuilder&) = delete;
    SnapshotBuilder(SnapshotBuilder&&) = default;
    SnapshotBuilder& operator=(SnapshotBuilder&&) = default;

    // Ages the board, forgets its long-gone sessions (and the alert engine's
    // state for every session the board no longer holds), raises alerts,
    // samples the rollup, and reuses or rewords the verdict; `now` is seconds
    // since 1970. Never fails. The snapshot has a verdict and display
    // preferences, and no `paused`.
    Snapshot build(double now);
    // The same build, written over every field of `snapshot` so that the
    // storage of what it held is used again (a hub that builds on every event
    // keeps one snapshot for this).
    void buildInto(double now, Snapshot& snapshot);
    // A build in two halves, for a hub whose screens take fewer snapshots than
    // it builds: `assess` does everything a build decides (ageing, alerts, the
    // rollup sample, the verdict) and `snapshotInto` writes the snapshot of the
    // last assessment, as `buildInto` would have. The board must not change
    // between the two. `changedSince`, when given, is the first change to the
    // board since the last assessment: a status that is new now began then.
    void assess(double now, std::optional<double> changedSince = std::nullopt);
    void snapshotInto(Snapshot& snapshot) const;
    // An assessment whose status is shown at once, as if it had been seen for
    // long: for a board rebuilt from a journal, whose situation is no news.
    void assessSettled(double now);

    Board& board() { return board_; }
    const Board& board() const { return board_; }
    const StatusRollup& rollup() const { return rollup_; }
    const AlertEngine& alertEngine() const { return alertEngine_; }
    const HubConfig& config() const { return config_; }

    // A session as an event left it: its tool-error counter is recorded for
    // the alert rules at once, not at the next assessment.
    void noteToolErrors(const Session& session, double at) {
        if (session.tools && session.tools->errors) alertEngine_.noteErrorCounter(session.id, *session.tools->errors, at);
    }

    // The plan quota as last received; absent at start.
    const std::optional<Quota>& quota() const { return quota_; }
    void setQuota(std::optional<Quota> quota) {
        quota_ = std::move(quota);
        ++changes_;
    }
    // Where the budgets stand (the hub reads them from its usage history):
    // those at 80 % or 100 % are lines on the rail until their period ends.
    void setBudgetFacts(const std::vector<BudgetFact>& facts, double now) { budgetRail_.take(facts, now); }
    const BudgetRail& budgetRail() const { return budgetRail_; }
    // When the hub last applied a hook event, seconds since 1970; absent at start.
    std::optional<double> lastEventAt() const { return lastEventAt_; }
    void setLastEventAt(std::optional<double> at) { lastEventAt_ = at; }

    // When an assessment could next differ from the last one with nothing
    // arriving: a candidate's severity or a fact's duration moving, the
    // rollup's hold or cooldown running out, an alert rule's clock, a session
    // ageing, a burn rate falling, the all-clear's line of the hour. Captions are looked at no more
    // often than every StatusRollup::kSamplePeriod. None when only an event
    // can change anything (an empty board, say).
    std::optional<double> nextAssessAt() const { return nextAssessAt_; }
    // Counts the assessments that changed what a snapshot shows (the board,
    // the rail, the shown status, the verdict, the quota or the display
    // preferences): a hub that also builds on the clock sends a screen
    // nothing new when this has not moved.
    std::uint64_t changes() const { return changes_; }

    // Status, candidates and totals of the last build; absent before the first.
    const std::optional<VerdictContext>& lastContext() const { return lastContext_; }
    // Build key of the last build: status|candidate ids|working/blocked/idle.
    // A single space before the first build, which no build produces.
    const std::string& lastKey() const { return lastKey_; }
    // The verdict currently shown; absent before the first build and after a load.
    const std::optional<Verdict>& lastVerdict() const { return lastVerdict_; }

    // Switches phrasing and makes the next build word a template verdict afresh.
    void setLLMEnabled(bool enabled);
    // Seen by the next snapshot's display preferences.
    void setSegmentHold(double seconds) {
        config_.segmentHold = seconds;
        ++changes_;
    }
    void setBoardView(std::string view) {
        config_.boardView = std::move(view);
        ++changes_;
    }

    // Adopts a phrased verdict made for `key`. False, changing nothing, when the
    // situation has moved on (`key` is not the last build's key).
    bool adoptPhrased(Verdict verdict, const std::string& key);

    // Installs a demo scenario at `now`: clears the alert engine, replaces the
    // board's sessions and fail streaks, installs the scenario's quota and feed
    // time, forgets the verdict, and primes the rollup with the scenario's raw
    // status, so the first snapshot shows it without the escalation delay.
    void load(Scenario scenario, double now);

    // "healthy||3/0/1": shown status, ranked candidate ids, working/blocked/idle.
    static std::string buildKey(OverallStatus shown, const std::vector<Candidate>& candidates, const Totals& totals);

private:
    // What an assessment decides that a snapshot shows, to tell whether the next one changed it.
    struct Shown {
        std::uint64_t boardRevision = 0;
        std::uint64_t railRevision = 0;
        std::uint64_t budgetRevision = 0;
        OverallStatus status = OverallStatus::healthy;

        bool operator==(const Shown&) const = default;
    };

    bool mayReuseVerdict(const std::string& key, OverallStatus shown, double now) const;
    // Words each featured caption afresh from `worded` where its facts moved
    // since it was worded, so durations never freeze while the situation holds.
    void refreshCaptions(const std::vector<Candidate>& worded);
    // The template captions of the featured items' candidates in `worded`.
    std::vector<std::string> captionBasis(const std::vector<Candidate>& worded) const;
    std::optional<double> nextAssessAt(const StatusRollup::Evaluation& evaluation, OverallStatus shown,
                                       double now) const;
    Shown shownNow(OverallStatus status) const;
    std::optional<Quota> quotaForSnapshot(double now) const;

    Board board_;
    StatusRollup rollup_;
    HubConfig config_;
    std::optional<Quota> quota_;
    std::optional<double> lastEventAt_;
    AlertEngine alertEngine_;
    BudgetRail budgetRail_;
    std::optional<std::uint64_t> alertsCheckedAt_;  // the board's revision at the last alert check
    std::string version_;
    double assessedAt_ = 0;
    std::optional<Verdict> lastVerdict_;
    std::string lastVerdictKey_;  // key the current verdict was made or adopted for
    // The template caption of each featured item's candidate when its caption was last worded.
    std::vector<std::string> captionBasis_;
    std::optional<double> nextAssessAt_;
    std::uint64_t changes_ = 0;
    Shown shown_;
    std::optional<VerdictContext> lastContext_;
    std::string lastKey_ = " ";
};

}  // namespace corvane
