// One build: age, alert, evaluate, smooth, then reuse or reword the verdict by
// the build key, and assemble the snapshot.
#include "core/assessment/snapshot_builder.h"

#include <algorithm>
#include <cmath>

#include "core/assessment/template_verdict.h"
#include "core/quota/quota_projection.h"

namespace corvane {
namespace {

// The same words, whenever they were worded.
bool sameWording(const std::optional<Verdict>& a, const std::optional<Verdict>& b) {
    if (!a || !b) return a.has_value() == b.has_value();
    Verdict undated = *b;
    undated.generatedAt = a->generatedAt;
    return *a == undated;
}

const Candidate* firstWithId(const std::vector<Candidate>& candidates, const std::string& id) {
    for (const Candidate& c : candidates) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

// The next quarter hour: the all-clear line follows the local hour, and every
// zone's hours start on one.
double nextQuarterHour(double now) { return (std::floor(now / 900) + 1) * 900; }

void keepEarliest(std::optional<double>& earliest, std::optional<double> at) {
    if (at && (!earliest || *at < *earliest)) earliest = at;
}

// The budgets' lines among the sessions' ones, newest first like them.
void addBudgetLines(const std::vector<Alert>& lines, std::vector<Alert>& rail) {
    if (lines.empty()) return;
    rail.insert(rail.end(), lines.rbegin(), lines.rend());
    std::stable_sort(rail.begin(), rail.end(), [](const Alert& a, const Alert& b) { return a.t > b.t; });
}

}  // namespace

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

void SnapshotBuilder::assess(double now, std::optional<double> changedSince) {
    board_.refreshBurnRates(now);
    board_.sweepStale(now);
    board_.forgetLongGone(now);
    Board::Forgotten forgotten = board_.takeForgotten();
    if (forgotten.tooMany) alertEngine_.forgetSessionsNotOn(board_, now);
    for (const std::string& id : forgotten.ids) alertEngine_.forgetSession(id, now);
    // Neither the alert check nor the evaluation changes the board, so one
    // look at the visible sessions serves both.
    const std::vector<VisibleSession>& visible = board_.visibleInOrder();
    alertEngine_.check(board_, now, alertsCheckedAt_);
    alertsCheckedAt_ = board_.revision();
    budgetRail_.expire(now);
    StatusRollup::Evaluation evaluation = rollup_.evaluate(visible, quota_, lastEventAt_, now);
    const OverallStatus shown = rollup_.smooth(evaluation.raw, now, changedSince);
    const Totals totals = board_.totals();
    // The key takes every candidate, so a watch item still waiting to escalate
    // already counts as a new situation.
    std::string key = buildKey(shown, evaluation.candidates, totals);
    nextAssessAt_ = nextAssessAt(evaluation, shown, now);

    // Every candidate is worded, whatever the shown status: a headline of
    // "all quiet" over a blocked, failing or stopped session would be untrue.
    std::vector<Candidate>& worded = evaluation.candidates;
    const std::optional<Verdict> previous = lastVerdict_;
    if (mayReuseVerdict(key, shown, now)) {
        refreshCaptions(worded);
    } else {
        lastVerdict_ = TemplateVerdict::generate(shown, worded, totals, config_.maxFeatured, now);
        lastVerdictKey_ = key;
        captionBasis_ = captionBasis(worded);
    }
    const Shown shownAfter = shownNow(shown);
    const bool totalsMoved = !lastContext_ || !(lastContext_->totals == totals);
    if (!sameWording(previous, lastVerdict_) || shownAfter != shown_ || totalsMoved) ++changes_;
    shown_ = shownAfter;
    lastContext_ = VerdictContext{shown, std::move(worded), totals};
    lastKey_ = std::move(key);
    assessedAt_ = now;
}

void SnapshotBuilder::assessSettled(double now) {
    assess(now);
    rollup_.prime(rollup_.evaluate(board_.visibleInOrder(), quota_, lastEventAt_, now).raw, now);
    assess(now);
}

void SnapshotBuilder::snapshotInto(Snapshot& snapshot) const {
    board_.copyVisibleSessions(snapshot.sessions);
    snapshot.type = Snapshot().type;
    snapshot.v = version_;
    alertEngine_.copyNewestFirst(snapshot.alerts);
    addBudgetLines(budgetRail_.alerts(), snapshot.alerts);
    // As the assessment summed them: the board has not changed since.
    snapshot.totals = lastContext_ ? lastContext_->totals : Totals();
    snapshot.quota = quotaForSnapshot(assessedAt_);
    snapshot.verdict = lastVerdict_;
    snapshot.paused.reset();
    snapshot.display = Snapshot::DisplayPrefs{config_.segmentHold, config_.boardView};
}

// A featured item stands for the candidate in its place for a template
// verdict, and for the first candidate of its id for a phrased one (the model
// picks and orders the items).
std::vector<std::string> SnapshotBuilder::captionBasis(const std::vector<Candidate>& worded) const {
    std::vector<std::string> basis;
    if (!lastVerdict_) return basis;
    const bool byPlace = lastVerdict_->source == Verdict::Source::template_;
    const auto& featured = lastVerdict_->featured;
    for (std::size_t i = 0; i < featured.size(); ++i) {
        const Candidate* c = byPlace ? (i < worded.size() ? &worded[i] : nullptr) : firstWithId(worded, featured[i].id);
        basis.push_back(c ? TemplateVerdict::caption(*c) : featured[i].caption);
    }
    return basis;
}

void SnapshotBuilder::refreshCaptions(const std::vector<Candidate>& worded) {
    if (!lastVerdict_) return;
    std::vector<std::string> basis = captionBasis(worded);
    auto& featured = lastVerdict_->featured;
    for (std::size_t i = 0; i < featured.size() && i < basis.size() && i < captionBasis_.size(); ++i) {
        // A phrased caption stands while the facts it was worded from hold.
        if (basis[i] != captionBasis_[i]) featured[i].caption = basis[i];
    }
    captionBasis_ = std::move(basis);
}

std::optional<double> SnapshotBuilder::nextAssessAt(const StatusRollup::Evaluation& evaluation, OverallStatus shown,
                                                    double now) const {
    std::optional<double> due = evaluation.severityChangesAt;
    keepEarliest(due, rollup_.nextChangeAt());
    keepEarliest(due, alertEngine_.nextRecheckAt());
    keepEarliest(due, budgetRail_.nextChangeAt());
    keepEarliest(due, board_.nextUpkeepAt());
    keepEarliest(due, board_.nextBurnChangeAt(now));
    if (evaluation.factsChangeAt) {
        keepEarliest(due, std::max(*evaluation.factsChangeAt, now + StatusRollup::kSamplePeriod));
    }
    if (shown == OverallStatus::healthy && board_.visibleCount() > 0) keepEarliest(due, nextQuarterHour(now));
    return due;
}

SnapshotBuilder::Shown SnapshotBuilder::shownNow(OverallStatus status) const {
    return Shown{.boardRevision = board_.revision(),
                 .railRevision = alertEngine_.revision(),
                 .budgetRevision = budgetRail_.revision(),
                 .status = status};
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
    for (int column : {1, 2}) {
        std::optional<QuotaWindow>& window = column == 1 ? copy.fiveHour : copy.sevenDay;
        if (auto projection = projectQuota(copy, column, now)) window->fullAt = projection->fullAt;
    }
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
    captionBasis_ = captionBasis(lastContext_ ? lastContext_->candidates : std::vector<Candidate>());
    ++changes_;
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
    ++changes_;
    rollup_.prime(rollup_.evaluate(board_, quota_, lastEventAt_, now).raw, now);
}

}  // namespace corvane
