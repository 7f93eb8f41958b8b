// The hub state's operations: apply, journal, build once for whoever reads,
// push to every screen.
#include "corvane_hub/hub/hub_state.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <set>
#include <utility>

#include "core/agent/hook_slimming.h"
#include "core/metrics/hub_metrics.h"
#include "core/records/model_reading.h"

namespace corvane {
namespace {

// More remembered keys than this and the set starts over, so memory stays
// bounded and an old situation can be phrased again.
constexpr std::size_t kMaxPhrasedKeys = 64;

// What screens receive when a snapshot cannot be encoded.
SharedText orEmptySnapshot(std::optional<SharedText> text) {
    return text ? std::move(*text) : std::make_shared<const std::string>("{}");
}

// A journal line as the board takes it: slimmed like a body the hub receives,
// so lines written before slimming (or by an older hub) show no more than new
// ones, and the replayed board is the live one.
std::optional<HookEvent> replayedEvent(Json body) {
    if (!body.is_object()) return std::nullopt;
    slimHookObject(body);
    return hookEventFromJson(body);
}

// What the checkpoint kept goes back in place of what the journal rebuilt.
void restoreTelemetry(SnapshotBuilder& builder, TelemetryCheckpoint checkpoint) {
    for (SessionTelemetry& saved : checkpoint.sessions) builder.board().restoreTelemetry(std::move(saved));
    if (checkpoint.quota) builder.setQuota(std::move(checkpoint.quota));
}

}  // namespace

HubState::HubState(HubConfig config, std::string token, Clock clock, std::optional<SettingsFile> settings,
                   BoardLimits limits, TimelineLimits timelineLimits)
    : builder_(Board(HubConfig(), limits), config, kVersion),
      timeline_(timelineLimits),
      config_(std::move(config)),
      token_(std::move(token)),
      clock_(std::move(clock)),
      settings_(std::move(settings)) {}

void HubState::applyHook(HookEvent event, const std::optional<std::string>& persist) {
    double now = clock_();
    ingestTimes_.hook = now;
    if (!event.rx) event.rx = now;
    const BoardChange change = builder_.board().applyHook(event, now);
    builder_.noteToolErrors(change.session, now);
    timeline_.applyHook(event, change, now);
    builder_.setLastEventAt(now);
    usage_.noteHook(event, now);
    if (persist && eventLog_) journal(*persist);
    promptsChanged(now, prompts_.endBy(event));
    liveChangedAt(now);
}

void HubState::journal(std::string_view line) {
    JournalAppend appended = eventLog_->append(line);
    if (appended.error) {
        ++journalWriteFailures_;
        if (!journalDegraded_) {
            log_.warn("journal cannot be written (" + appended.error.message() +
                      "): events still reach the board, but a restart will not bring them back");
        }
        journalDegraded_ = true;
        return;
    }
    if (journalDegraded_) log_.info("journal is written again");
    journalDegraded_ = false;
    if (appended.cut) reportCut(*appended.cut);
}

void HubState::reportCut(const JournalCut& cut) {
    if (!cut.failure.empty()) {
        log_.warn("journal has " + std::to_string(cut.before) + " bytes and could not be cut (" + cut.failure + ")");
        return;
    }
    log_.info("journal passed " + std::to_string(cut.before) + " bytes: cut to its newest " +
              std::to_string(cut.after));
}

void HubState::applyMetrics(const std::vector<OTLPPoint>& points) {
    double rx = clock_();
    ingestTimes_.metrics = rx;
    usage_.noteOTLP(points, rx);
    std::set<std::string> applied;
    for (const auto& point : points) {
        if (builder_.board().applyOTLP(point, rx, rx)) applied.insert(point.sessionID);
    }
    if (applied.empty()) return;
    for (const auto& id : applied) builder_.board().finishOTLPBurn(id, rx);
    builder_.setLastEventAt(rx);
    telemetryChanged(rx);
    liveChangedAt(rx);
}

void HubState::applyAgentEvents(std::vector<AgentEvent> events) {
    double now = clock_();
    ingestTimes_.events = now;
    bool changed = false;
    for (auto& event : events) {
        event.rx = now;
        auto change = builder_.board().applyAgentEvent(event, now);
        if (!change) continue;
        timeline_.applyAgentEvent(event, *change, now);
        promptsChanged(now, prompts_.endBy(event));
        changed = true;
        if (eventLog_) journal(compactJson(toJson(event)));
    }
    if (!changed) return;
    builder_.setLastEventAt(now);
    liveChangedAt(now);
}

void HubState::applyStatusline(const StatuslinePayload& payload) {
    double now = clock_();
    ingestTimes_.statusline = now;
    bool costChanged = false;
    if (payload.sessionID && payload.cost && payload.cost->totalCostUSD) {
        costChanged = builder_.board().applyStatuslineCost(*payload.sessionID, *payload.cost->totalCostUSD);
    }
    if (payload.sessionID && (payload.model || payload.contextWindow)) {
        ModelReading reading{.sessionID = *payload.sessionID,
                             .model = payload.model ? payload.model->displayName : std::nullopt,
                             .contextUsed = payload.contextWindow ? payload.contextWindow->usedPercentage : std::nullopt,
                             .rx = now};
        const bool modelChanged =
            builder_.board().applyStatuslineModel(reading.sessionID, reading.model, reading.contextUsed);
        // The timeline tells what a compaction or a resume went on with: a replay must know it then.
        if (modelChanged && eventLog_) journal(compactJson(toJson(reading)));
        costChanged = costChanged || modelChanged;
    }
    const bool alive = payload.sessionID && builder_.board().noteSignOfLife(*payload.sessionID, now);
    if (alive) builder_.setLastEventAt(now);
    bool quotaChanged = false;
    if (auto merged = mergeQuota(builder_.quota(), payload, now)) {
        builder_.setQuota(std::move(merged));
        quotaChanged = true;
    }
    usage_.noteStatusline(payload, builder_.quota(), now);
    if (quotaChanged || costChanged) telemetryChanged(now);
    if (quotaChanged || costChanged || alive) liveChangedAt(now);
}

void HubState::telemetryChanged(double now) {
    telemetryUnsaved_ = true;
    // A clock stepped back saves at once rather than waiting for the old time.
    if (now - telemetrySavedAt_ >= kTelemetrySaveEvery || now < telemetrySavedAt_) saveTelemetry();
}

void HubState::saveTelemetry() {
    if (!telemetryFile_ || !telemetryUnsaved_) return;
    const double now = clock_();
    telemetrySavedAt_ = now;
    const FileWrite written = telemetryFile_->write(
        TelemetryCheckpoint{.at = now, .quota = builder_.quota(), .sessions = builder_.board().telemetry()});
    if (!written) {
        if (telemetryWrites_.failed(written.failure)) {
            log_.warn("telemetry checkpoint cannot be written (" + written.failure +
                      "): a restart would lose costs, tokens and the quota since the last one");
        }
        return;
    }
    telemetryUnsaved_ = false;
    if (telemetryWrites_.succeeded()) log_.info("telemetry checkpoint written again");
}

ReplayCount HubState::replayEventLog(EventLog log) {
    double now = clock_();
    Board& board = builder_.board();
    ReplayCount count;
    TelemetryFile telemetry = TelemetryFile::besideJournal(log.file());
    TelemetryFile::Read saved = telemetry.read();
    count.telemetryUnreadable = saved.unreadable;
    bool restored = false;
    // The checkpoint holds every line received until it was taken, none after.
    auto restoreBefore = [&](std::optional<double> rx) {
        if (rx && (!journalNewestAt_ || *rx > *journalNewestAt_)) journalNewestAt_ = rx;
        if (!saved.checkpoint || (rx && !(*rx > saved.checkpoint->at))) return;
        restoreTelemetry(builder_, std::move(*saved.checkpoint));
        saved.checkpoint.reset();
        restored = true;
    };
    auto apply = [&](const HookEvent& event) {
        if (event.rx) restoreBefore(event.rx);
        timeline_.applyHook(event, board.applyHook(event, now), now);
        ++count.applied;
    };
    // Lines without "_rx" take the first receive time in the file; only the
    // lines before it wait for it.
    std::optional<double> fallback;
    std::vector<HookEvent> waitingForTime;
    auto timeFound = [&](std::optional<double> rx) {
        if (fallback || !rx) return;
        fallback = rx;
        for (auto& waiting : waitingForTime) {
            waiting.rx = fallback;
            apply(waiting);
        }
        waitingForTime.clear();
    };
    JournalRead read = log.forEachLine([&](std::string_view line) {
        auto json = parseJson(line);
        if (json && isModelReadingJson(*json)) {
            auto reading = modelReadingFromJson(*json);
            if (!reading) {
                ++count.skipped;
                return;
            }
            restoreBefore(reading->rx);
            board.applyStatuslineModel(reading->sessionID, reading->model, reading->contextUsed);
            ++count.applied;
            return;
        }
        if (json && isAgentEventJson(*json)) {
            auto agentEvent = agentEventFromJson(*json);
            if (!agentEvent) {
                ++count.skipped;
                return;
            }
            timeFound(agentEvent->rx);
            if (agentEvent->rx) restoreBefore(agentEvent->rx);
            if (auto change = board.applyAgentEvent(*agentEvent, now)) {
                timeline_.applyAgentEvent(*agentEvent, *change, now);
            }
            ++count.applied;
            return;
        }
        auto event = json ? replayedEvent(std::move(*json)) : std::nullopt;
        if (!event || !withinHookLimits(*event)) {
            ++count.skipped;
            return;
        }
        timeFound(event->rx);
        if (!fallback) {
            waitingForTime.push_back(std::move(*event));
            return;
        }
        if (!event->rx) event->rx = fallback;
        apply(*event);
    });
    for (const auto& waiting : waitingForTime) apply(waiting);  // no line had a time
    restoreBefore(std::nullopt);
    // A wall clock set back since those lines were written: the board is
    // assessed at the newest of them, not before what it holds.
    if (journalNewestAt_ && *journalNewestAt_ > now) now = *journalNewestAt_;
    if (read.cut) reportCut(*read.cut);
    count.tornBytes = read.tornBytes;
    eventLog_ = std::move(log);
    telemetryFile_ = std::move(telemetry);
    telemetrySavedAt_ = now;
    if (count.applied > 0 || restored) {
        builder_.assessSettled(now);
        followBoardForgetting();
    }
    // What was blocked before the restart was there to be told then, not now.
    noticeMoments(now, true);
    publishHealth();
    return count;
}

std::string HubState::sessionsBody() {
    double now = clock_();
    return compactJson(sessionsJson(timeline_.sessions(builder_.board().sessions(), now), now));
}

std::optional<std::string> HubState::timelineBody(const std::string& id, std::optional<double> since) {
    double now = clock_();
    const auto* timeline = timeline_.find(id);
    auto summary = timeline_.summary(id, builder_.board().sessions(), now);
    if (!timeline || !summary) return std::nullopt;
    return compactJson(timelineJson(*summary, *timeline, since, now));
}

void HubState::followBoardForgetting() {
    const Board& board = builder_.board();
    if (board.forgottenCount() == forgottenSeen_) return;
    forgottenSeen_ = board.forgottenCount();
    timeline_.keepOnly(board.sessions());
}

std::string HubState::snapshotJSON() { return *orEmptySnapshot(snapshotText(clock_(), false)); }

std::optional<SharedText> HubState::snapshotText(double now, bool markPaused) {
    build(now);
    Snapshot& snapshot = builtSnapshot();
    if (markPaused) snapshot.paused = true;
    auto encoded = encodeForScreens(snapshot);
    if (!encoded) return std::nullopt;
    builtText_ = std::make_shared<const std::string>(std::move(*encoded));
    return builtText_;
}

SharedText HubState::newestText() {
    catchUpAt(clock_());
    if (!builtText_) {
        auto encoded = encodeForScreens(builtSnapshot());
        builtText_ = encoded ? std::make_shared<const std::string>(std::move(*encoded))
                             : std::make_shared<const std::string>("{}");
    }
    // A screen that reads this frame and then asks /healthz must find the board it shows.
    publishHealth();
    return *builtText_;
}

void HubState::build(double now) {
    ++builds_;
    unbuilt_ = false;
    // A status the changes brought began with the first of them, not with this look.
    builder_.assess(now, std::exchange(firstUnbuiltAt_, std::nullopt));
    if (demo_) demo_->builder.assess(now);
    builtWritten_ = false;
    builtText_.reset();
    followBoardForgetting();
    wakeForSampleAt(now);
}

Snapshot& HubState::builtSnapshot() {
    if (!builtWritten_) shown().snapshotInto(built_);
    builtWritten_ = true;
    return built_;
}

std::shared_ptr<SubscriberChannel> HubState::subscribe(const std::string& id) {
    auto channel = std::make_shared<SubscriberChannel>(frames_);
    double now = clock_();
    // A new screen gets a full board at once, and never sees a paused hub as live.
    screens_.add(id, channel, orEmptySnapshot(snapshotText(now, paused_)), now);
    return channel;
}

void HubState::unsubscribe(const std::string& id) { screens_.remove(id); }

void HubState::broadcast() {
    if (paused_) return;
    broadcastAt(clock_());
}

void HubState::liveChangedAt(double now) {
    unbuilt_ = true;
    if (!firstUnbuiltAt_) firstUnbuiltAt_ = now;
    const bool screensShowIt = !demo_ && !paused_ && !screens_.empty();
    // Without its wake-ups nothing would come back for the change: it is built now.
    if (!sampleWakeUp_ || (screensShowIt && !frameWakeUp_)) {
        if (demo_) {
            build(now);
            noticeMoments(now);
            return;
        }
        broadcastAt(now);
        return;
    }
    if (screensShowIt) wakeForFrameAt(screens_.markChanged(now));
    // With no reader the clock still comes by, so alerts, the rollup and the
    // moments follow the board within one catch-up delay, once per burst.
    askSampleAt(now + catchUpDelay());
}

void HubState::catchUp() {
    if (!unbuilt_) return;
    catchUpAt(clock_());
    if (!paused_) maybePhrase();
}

void HubState::catchUpAt(double now) {
    if (!unbuilt_) return;
    build(now);
    noticeMoments(now);
}

void HubState::broadcastAt(double now, Delivery delivery) {
    // Built while paused too: the status, alerts and moments follow the board.
    build(now);
    if (paused_) {
        noticeMoments(now);
        return;
    }
    deliver(now, delivery);
    noticeMoments(now);
    maybePhrase();
}

void HubState::sampleClock() {
    sampleWakeAt_.reset();
    const double now = clock_();
    const std::uint64_t shownBefore = shown().changes();
    build(now);
    if (!paused_ && shown().changes() != shownBefore) deliver(now, Delivery::paced);
    noticeMoments(now);
    if (!paused_) maybePhrase();
}

void HubState::setSampleWakeUp(FrameWakeUp wakeUp) {
    sampleWakeUp_ = std::move(wakeUp);
    sampleWakeAt_.reset();
    wakeForSampleAt(clock_());
}

void HubState::wakeForSampleAt(double now) {
    std::optional<double> due = builder_.nextAssessAt();
    if (demo_) {
        std::optional<double> demoDue = demo_->builder.nextAssessAt();
        if (demoDue && (!due || *demoDue < *due)) due = demoDue;
    }
    if (due) askSampleAt(std::max(*due, now + kMinSampleGap));
}

void HubState::askSampleAt(double at) {
    if (!sampleWakeUp_) return;
    // A ring already asked for that comes first stays: it asks again for what is left.
    if (sampleWakeAt_ && *sampleWakeAt_ <= at) return;
    sampleWakeAt_ = at;
    sampleWakeUp_(at);
}

void HubState::deliver(double now, Delivery delivery) {
    // With no screen the build still counted (alerts, the status); only the text has no reader.
    if (screens_.empty()) return;
    if (delivery == Delivery::paced) {
        wakeForFrameAt(screens_.changed(now, [this] { return newestText(); }));
        return;
    }
    publishHealth();
    screens_.sendToAll(newestText(), now);
}

void HubState::pushToScreens(double now, bool markPaused) {
    if (screens_.empty()) {
        build(now);
        return;
    }
    auto text = snapshotText(now, markPaused);
    // A paused snapshot that cannot be encoded is not sent at all.
    if (!text && markPaused) return;
    publishHealth();
    screens_.sendToAll(orEmptySnapshot(std::move(text)), now);
}

void HubState::setFramePace(double seconds, FrameWakeUp wakeUp) {
    // Without a wake-up a waiting screen would wait for ever.
    screens_.setPace(wakeUp ? seconds : 0);
    frameWakeUp_ = std::move(wakeUp);
    frameWakeAt_.reset();
}

void HubState::sendDueFrames() {
    frameWakeAt_.reset();
    const double now = clock_();
    const bool wasUnbuilt = unbuilt_;
    wakeForFrameAt(screens_.sendDue(now, [this] { return newestText(); }));
    // After the frames, never while the pacer walks its screens.
    if (wasUnbuilt && !unbuilt_ && !paused_) maybePhrase();
}

void HubState::wakeForFrameAt(std::optional<double> at) {
    if (!at || !frameWakeUp_) return;
    // The ring already asked for comes first; it asks again for what still waits.
    if (frameWakeAt_ && *frameWakeAt_ <= *at) return;
    frameWakeAt_ = at;
    frameWakeUp_(*at);
}

void HubState::setPaused(bool paused) {
    paused_ = paused;
    double now = clock_();
    if (!paused) {
        broadcastAt(now, Delivery::atOnce);
        return;
    }
    // The live snapshot a screen waited for must not follow the paused one.
    screens_.forgetWaiting();
    pushToScreens(now, true);
    noticeMoments(now);
}

bool HubState::chooseBoardView(const std::string& view) {
    if (view != "glance" && view != "detail") return false;
    config_.boardView = view;
    builder_.setBoardView(view);
    if (demo_) demo_->builder.setBoardView(view);
    persistDisplay(std::nullopt, view, std::nullopt);
    broadcast();
    return true;
}

bool HubState::chooseSegmentHold(double seconds) {
    if (!segmentHoldInRange(seconds)) return false;
    config_.segmentHold = seconds;
    builder_.setSegmentHold(seconds);
    if (demo_) demo_->builder.setSegmentHold(seconds);
    persistDisplay(seconds, std::nullopt, std::nullopt);
    broadcast();
    return true;
}

void HubState::demoOff() {
    demo_.reset();
    broadcast();
}

void HubState::demoPick(Scenario scenario) {
    if (demoScenario() == scenario) {
        demoOff();
    } else {
        startDemo(scenario);
    }
}

void HubState::startDemo(Scenario scenario) {
    double now = clock_();
    // A board of its own: the live one goes on behind it.
    demo_.emplace(Demo{scenario, SnapshotBuilder(Board(HubConfig(), builder_.board().limits()), config_, kVersion)});
    demo_->builder.load(scenario, now);
    broadcastAt(now);
}

void HubState::setLLM(bool on) {
    config_.useLLMVerdict = on;
    builder_.setLLMEnabled(on);
    if (demo_) demo_->builder.setLLMEnabled(on);
    persistDisplay(std::nullopt, std::nullopt, on);
    phrasedKeys_.clear();
    // A call already running is not cut short (that would put a second one
    // beside it); what it brings back belongs to the old round and is dropped.
    ++phrasingRound_;
    broadcast();
}

void HubState::setNotify(bool on) {
    notifier_.setEnabled(on);
    if (settings_) noteSettingsWrite(settings_->persistNotifyEnabled(on));
    // Seen now as switched: off drops what waits, on starts from the board as it is.
    noticeMoments(clock_());
}

void HubState::checkMoments() {
    notifier_.woke();
    const double now = clock_();
    if (unbuilt_) {
        catchUpAt(now);
        if (!paused_) maybePhrase();
        return;
    }
    noticeMoments(now);
}

void HubState::noticeMoments(double now, bool quiet) {
    const auto& verdict = builder_.lastVerdict();
    FleetView view{.blocked = builder_.board().blockedById(),
                   .shown = builder_.rollup().current(),
                   .headline = verdict ? verdict->headline : "",
                   .quota = builder_.quota()};
    notifier_.observe(view, now, quiet || paused_ || demo_.has_value());
}

void HubState::maybePhrase() {
    // The detail page shows no verdict.
    if (!config_.useLLMVerdict || config_.boardView == "detail" || !startPhrasing_) return;
    // One model call at a time: a burst of events must not start a burst of calls.
    if (phrasingInFlight_) return;
    const auto& context = shown().lastContext();
    if (!context) return;
    const std::string key = shown().lastKey();
    if (phrasedKeys_.contains(key)) return;

    phrasingInFlight_ = key;
    PhrasingRequest request{context->status, context->candidates, context->totals, config_.maxFeatured};
    std::weak_ptr<HubState*> weak = self_;
    startPhrasing_(std::move(request), [weak, key, round = phrasingRound_](PhrasingOutcome outcome) {
        if (auto self = weak.lock()) (*self)->phrasingFinished(key, round, std::move(outcome));
    });
}

void HubState::phrasingFinished(const std::string& key, std::uint64_t round, PhrasingOutcome outcome) {
    phrasingInFlight_.reset();
    // A stopped call (no verdict, no failure) was never answered or refused.
    if (outcome.verdict) {
        ++phrasingAccepted_;
    } else if (!outcome.failure.empty()) {
        ++phrasingFailed_;
    }
    // Switched off, or off and on, meanwhile: neither the verdict nor its
    // failure matters now.
    if (round == phrasingRound_ && config_.useLLMVerdict) {
        notePhrasing(outcome);
        // Nothing is recorded for a failed phrasing, so the next broadcast tries again.
        if (outcome.verdict) {
            phrasedKeys_.insert(key);
            if (phrasedKeys_.size() > kMaxPhrasedKeys) phrasedKeys_.clear();
            adoptPhrased(std::move(*outcome.verdict), key);
        }
    }
    // The situations that came and went during the call are skipped: only the
    // newest is phrased. The same situation is not retried at once after a
    // failure (a model that is down would be called back to back), unless the
    // switch was flipped meanwhile.
    if (!paused_ && (shown().lastKey() != key || round != phrasingRound_)) maybePhrase();
}

void HubState::adoptPhrased(Verdict verdict, const std::string& key) {
    if (!shown().adoptPhrased(std::move(verdict), key) || paused_) return;
    // Not a broadcast: this push starts no phrasing of its own, and waits for no pace.
    pushToScreens(clock_(), false);
}

void HubState::publishHealth() {
    auto clamp = [](std::size_t count, std::uint32_t most) {
        return static_cast<std::uint32_t>(std::min<std::size_t>(count, most));
    };
    health_.store({.sessions = clamp(visibleSessionCount(), UINT32_MAX),
                   .clients = clamp(screens_.size(), HealthFigures::kMaxClients),
                   .journalDegraded = journalDegraded_,
                   .historyDegraded = usage_.degraded()},
                  std::memory_order_release);
}

void HubState::persistDisplay(std::optional<double> segmentHold, std::optional<std::string> boardView,
                              std::optional<bool> llm) {
    if (settings_) noteSettingsWrite(settings_->persistDisplay(segmentHold, std::move(boardView), llm));
}

void HubState::noteSettingsWrite(const FileWrite& written) {
    if (!written) {
        if (settingsWrites_.failed(written.failure)) {
            log_.warn("settings file cannot be written (" + written.failure +
                      "); the hub goes on with the values in memory");
        }
    } else if (settingsWrites_.succeeded()) {
        log_.info("settings file written again");
    }
}

void HubState::notePhrasing(const PhrasingOutcome& outcome) {
    if (outcome.verdict) {
        if (phrasing_.succeeded()) log_.info("phrasing: the model's verdicts are accepted again");
    } else if (!outcome.failure.empty() && phrasing_.failed(outcome.failure)) {
        log_.warn("phrasing: " + outcome.failure + "; the template verdict stays");
    }
}

std::string HubState::metricsText() const {
    HubCounts counts{.eventsByRoute = requests_.eventsByRoute(),
                     .refusalsByStatus = requests_.refusalsByStatus(),
                     .screens = screens_.size(),
                     .framesSent = frames_->sent.load(std::memory_order_relaxed),
                     .framesDropped = frames_->dropped.load(std::memory_order_relaxed),
                     .journalBytes = eventLog_ ? eventLog_->bytes() : 0,
                     .journalWriteFailures = journalWriteFailures_,
                     .phrasingAccepted = phrasingAccepted_,
                     .phrasingFailed = phrasingFailed_,
                     .screenKeyFailures = requests_.screenKeyFailures()};
    return expositionText(hubMetricFamilies(builder_, counts, kVersion));
}

void HubState::writeUsage() {
    const double now = clock_();
    usage_.write(now);
    for (const BudgetStanding& crossed : usage_.budgetsCrossed(now)) notifier_.tellNow(budgetMoment(crossed));
    showBudgets(now);
}

void HubState::startBudgets() {
    const double now = clock_();
    usage_.budgetsCrossed(now);
    showBudgets(now);
}

void HubState::showBudgets(double now) {
    if (!usage_.hasBudgets()) return;
    const std::uint64_t before = builder_.budgetRail().revision();
    builder_.setBudgetFacts(usage_.budgetFacts(now), now);
    if (builder_.budgetRail().revision() != before) liveChangedAt(now);
}

std::size_t HubState::visibleSessionCount() const { return shown().board().visibleCount(); }

}  // namespace corvane
