// One build: age, alert, evaluate, smooth, then reuse or reword the verdict by
// the build key, and assemble the snapshot.
#include "core/assessment/snapshot_builder.h"

#include "core/assessment/template_verdict.h"

namespace corvane {

SnapshotBuilder::SnapshotBuilder(Board board, HubConfig config, std::string version)
    : board_(std::move(board)), rollup_(config), config_(std::move(config)), version_(std::move(version)) {}

std::string SnapshotBuilder::buildKey(OverallStatus shown, const std::vector<Candidate>& candidates,
                                      const Totals& totals) {
    std::string key{toText(shown)};
    key += "|";
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) key += ",";
        key += candidates[i].id;
    }
    key += "|" + std::to_string(totals.working) + "/" + std::to_string(totals.blocked) + "/" +
           std::to_string(totals.idle);
    return key;
}

Snapshot SnapshotBuilder::build(double now) {
    Snapshot snapshot;
    buildInto(now, snapshot);
    return snapshot;
}

void SnapshotBuilder::buildInto(double now, Snapshot& snapshot) {
    assess(now);
    snapshotInto(snapshot);
}

void SnapshotBuilder::assess(double now) {
    board_.refreshBurnRates(now);
    board_.sweepStale(now);
    board_.forgetLongGone(now);
    Board::Forgotten forgotten = board_.takeForgotten();
    if (forgotten.tooMany) alertEngine_.forgetSessionsNotOn(board_);
    for (const std::string& id : forgotten.ids) alertEngine_.forgetSession(id);
    // Neither the alert check nor the evaluation changes the board, so one
    // look at the visible sessions serves both.
    const std::vector<VisibleSession>& visible = board_.visibleInOrder();
    alertEngine_.check(visible, now, alertsCheckedAt_);
    alertsCheckedAt_ = board_.revision();
    StatusRollup::Evaluation evaluation = rollup_.evaluate(visible, quota_, lastEventAt_, now);
    const OverallStatus shown = rollup_.smooth(evaluation.raw, now);
    const Totals totals = board_.totals();
    // The key takes every candidate, so a watch item still waiting to escalate
    // already counts as a new situation.
    std::string key = buildKey(shown, evaluation.candidates, totals);

    // An all-clear verdict talks only about sessions blocked under the warning threshold.
    std::vector<Candidate> worded;
    for (auto& c : evaluation.candidates) {
        if (shown != OverallStatus::healthy || c.severity == OverallStatus::healthy) worded.push_back(std::move(c));
    }

    const bool reuse = mayReuseVerdict(key, shown, now);
    if (!reuse) {
        lastVerdict_ = TemplateVerdict::generate(shown, worded, totals, config_.maxFeatured, now);
        lastVerdictKey_ = key;
    }
    lastContext_ = VerdictContext{shown, std::move(worded), totals};
    lastKey_ = std::move(key);
    assessedAt_ = now;
}

void SnapshotBuilder::snapshotInto(Snapshot& snapshot) const {
    board_.copyVisibleSessions(snapshot.sessions);
    snapshot.type = Snapshot().type;
    snapshot.v = version_;
    alertEngine_.copyNewestFirst(snapshot.alerts);
    // As the assessment summed them: the board has not changed since.
    snapshot.totals = lastContext_ ? lastContext_->totals : Totals();
    snapshot.quota = quotaForSnapshot(assessedAt_);
    snapshot.verdict = lastVerdict_;
    snapshot.paused.reset();
    snapshot.display = Snapshot::DisplayPrefs{config_.segmentHold, config_.boardView};
}

bool SnapshotBuilder::mayReuseVerdict(const std::string& key, OverallStatus shown, double now) const {
    if (!lastVerdict_ || key != lastVerdictKey_) return false;
    // Watch and alert verdicts stand while the situation holds; a templated
    // all-clear is reworded now and then so its line may change with the hour.
    const bool intervalElapsed = now - lastVerdict_->generatedAt >= config_.verdictMinInterval;
    return !(intervalElapsed && shown == OverallStatus::healthy && lastVerdict_->source == Verdict::Source::template_);
}

std::optional<Quota> SnapshotBuilder::quotaForSnapshot(double now) const {
    if (!quota_) return std::nullopt;
    Quota copy = *quota_;
    if (copy.fiveHour) copy.fiveHour->rising = rising(copy.hist, 1, now);
    if (copy.sevenDay) copy.sevenDay->rising = rising(copy.hist, 2, now);
    return copy;
}

void SnapshotBuilder::setLLMEnabled(bool enabled) {
    config_.useLLMVerdict = enabled;
    lastVerdictKey_.clear();
}

bool SnapshotBuilder::adoptPhrased(Verdict verdict, const std::string& key) {
    if (key != lastKey_) return false;
    lastVerdict_ = std::move(verdict);
    lastVerdictKey_ = key;
    return true;
}

void SnapshotBuilder::load(Scenario scenario, double now) {
    alertEngine_.resetEpisodes();
    ScenarioWorld world = buildWorld(scenario, now);
    board_.replaceForDemo(world.board);
    quota_ = std::move(world.quota);
    lastEventAt_ = world.lastEventAt;
    lastVerdict_.reset();
    lastVerdictKey_.clear();
    rollup_.prime(rollup_.evaluate(board_, quota_, lastEventAt_, now).raw, now);
}

}  // namespace corvane
