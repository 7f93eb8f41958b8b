// The hub state: the one owner of everything that changes at run time (the
// snapshot builder with its board, rollup and alert engine, the settings copy,
// the connected screens, pause and demo mode, the journal) and the one place
// where changes happen. What arrives only marks the board changed: a build
// follows its readers (a screen's frame falling due, the clock's sample, a
// read of the status or the metrics, the notifier's check), at most once a
// frame interval however many events come.
//
// Not thread-safe by design: every call must come from one serialised context
// (the hub's strand), except healthFigures() and requests(). Each operation
// reads the clock once and never throws.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/assessment/scenario.h"
#include "core/assessment/snapshot_builder.h"
#include "core/assessment/snapshot_encoder.h"
#include "core/board/otlp.h"
#include "core/agent/agent_event.h"
#include "core/records/hook_event.h"
#include "core/records/hub_config.h"
#include "core/records/overall_status.h"
#include "core/quota/quota.h"
#include "core/timeline/timeline.h"
#include "corvane_hub/hub/frame_pacer.h"
#include "corvane_hub/hub/health_figures.h"
#include "corvane_hub/hub/ingest_times.h"
#include "corvane_hub/hub/prompt_holds.h"
#include "corvane_hub/hub/request_counters.h"
#include "corvane_hub/hub/subscriber_channel.h"
#include "corvane_hub/base/failure_streak.h"
#include "corvane_hub/base/logger.h"
#include "corvane_hub/history/local_day.h"
#include "corvane_hub/history/usage_history.h"
#include "corvane_hub/notify/notifier.h"
#include "corvane_hub/phrasing/phrasing_request.h"
#include "corvane_hub/store/event_log.h"
#include "corvane_hub/store/settings_file.h"
#include "corvane_hub/store/telemetry_file.h"

namespace corvane {

class HubState {
public:
    // Seconds since 1970; read once per operation.
    using Clock = std::function<double()>;
    // Asks to have sendDueFrames() (or sampleClock()) called at the given
    // time (seconds since 1970); a later ask replaces an earlier one.
    using FrameWakeUp = std::function<void(double at)>;
    // The least time between two of the clock's samples.
    static constexpr double kMinSampleGap = 0.25;
    // The pace of the hub's alarms (hub_alarm.h) when the settings name none.
    static constexpr double kDefaultFramePace = 0.05;
    // The version every snapshot carries.
    static constexpr const char* kVersion = CORVANE_VERSION;
    // Telemetry that changed is checkpointed at most this often (seconds).
    static constexpr double kTelemetrySaveEvery = 10;

    // `settings` receives the display choices the menu makes; none keeps them
    // in memory only. `limits` bound what the board keeps.
    HubState(HubConfig config, std::string token, Clock clock, std::optional<SettingsFile> settings,
             BoardLimits limits = BoardLimits(), TimelineLimits timelineLimits = TimelineLimits());
    HubState(const HubState&) = delete;
    HubState& operator=(const HubState&) = delete;

    // Where notable events are logged; silent until set.
    void setLogger(Logger log) { log_ = std::move(log); }
    const Logger& log() const { return log_; }

    // --- Ingest -------------------------------------------------------------------

    // Applies the event (stamped with now when it has no rx), records the time
    // of the last event, journals `persist` and marks the board changed
    // (builds nothing: see catchUp and the wake-ups). While a demo runs
    // it feeds the live board behind it all the same. A line the journal
    // cannot take is logged once per run of failures (and the recovery once);
    // the event still takes effect.
    void applyHook(HookEvent event, const std::optional<std::string>& persist);
    // Folds the points into their sessions; when one applied, that is the
    // feed's latest word and the board is marked changed. What changed
    // reaches the telemetry checkpoint (saveTelemetry).
    void applyMetrics(const std::vector<OTLPPoint>& points);
    // Applies the agent's events, received now, to their sessions; each that
    // changed one (a sign of life alone moves its time) is journaled (so a
    // restart rebuilds the same board) and counts as an event of the feed,
    // and the board is marked changed once.
    void applyAgentEvents(std::vector<AgentEvent> events);
    // Updates the session cost and the plan quota, and takes the status line
    // as a sign of life of its session (Board::noteSignOfLife), which is then
    // the feed's latest word; marks the board changed when any of these
    // changed, and a change of cost or quota reaches the telemetry checkpoint.
    void applyStatusline(const StatuslinePayload& payload);
    // Rebuilds the board and the sessions' timelines from the journal's
    // lines, read one by one: hook bodies and the agent's events (lines that
    // do not decode, or are over the hook limits, are skipped). The telemetry
    // checkpoint beside the journal (TelemetryFile) goes in where it was
    // taken: before the first line received after it, else after the last.
    // Ages and assesses the board once, showing its status at once (what
    // stood before the restart is no news), and keeps the journal and the
    // checkpoint's place for later writes. Broadcasts nothing.
    ReplayCount replayEventLog(EventLog log);
    // The newest receive time among the journal's lines, once replayed; none
    // when none had one.
    std::optional<double> journalNewestAt() const { return journalNewestAt_; }
    // Writes the telemetry checkpoint now if telemetry changed since the last
    // one (changes write it themselves at most every kTelemetrySaveEvery);
    // the service calls it once it has stopped. A failure is logged once per
    // streak. Nothing before the replay; a demo's board is never saved.
    void saveTelemetry();

    // --- Held prompts ----------------------------------------------------------------

    // A PermissionRequest whose hook waits for a person's answer: applied and
    // journaled as any hook, then held for `holdSeconds` (a body that names
    // no session or tool is applied and finished at once, with no decision).
    // `finish` hears how it ended, once.
    void holdPrompt(HookEvent event, const std::optional<std::string>& persist, const Json& details,
                    double holdSeconds, PromptHolds::Finish finish);
    enum class AnswerOutcome { answered, ended, misfit };
    struct AnswerResult {
        AnswerOutcome outcome = AnswerOutcome::ended;
        std::string why;  // misfit: what does not fit
    };
    // A person's answer from a device: the waiting hook gets it, the board's
    // and the timeline's wait end saying who answered (a journal line, as
    // the agent's own decision would be), and the log names the device.
    AnswerResult answerPrompt(const std::string& id, const PromptAnswer& answer);
    // A one-time address for `choice` on prompt `id`, and its redemption.
    std::optional<std::string> promptCapability(const std::string& id, PromptChoice choice);
    std::optional<PromptHolds::Redeemed> redeemPromptCapability(const std::string& capability);
    // Allow and Deny for the newest prompt session `id` holds, each a one-time
    // address; none when it holds none.
    std::vector<MomentAction> promptActionsFor(const std::string& id);
    // The alarm's ring: prompts whose time is up end with no decision.
    void expirePrompts();
    // The hub stops: every waiting hook goes with no decision.
    void releasePrompts();
    // How the next expiry is asked for.
    void setPromptWakeUp(FrameWakeUp wakeUp) { promptWakeUp_ = std::move(wakeUp); }
    const PromptHolds& prompts() const { return prompts_; }

    // --- Usage history -------------------------------------------------------------

    // What ingest adds to the usage history (never the journal's replay: a
    // restart must not count a day twice); the service opens its file and
    // its alarm rings writeUsage().
    UsageHistory& usage() { return usage_; }
    // Writes the history's pending batch, then tells the budgets that reached
    // a new level (a notification each) and shows their standing on the rail.
    void writeUsage();
    // Once the history is open: the budgets already reached were told before
    // a restart, so they go on the rail without a notification.
    void startBudgets();

    // --- Timelines -------------------------------------------------------------------

    // The sessions seen in the last day, gone ones included, most recently
    // seen first, as JSON (core/timeline/timeline.h). Demo sessions have none.
    std::string sessionsBody();
    // The timeline of session `id` as JSON, only what changed at or after
    // `since` when given; none when the hub keeps no timeline for it.
    std::optional<std::string> timelineBody(const std::string& id, std::optional<double> since);
    const Timeline& timeline() const { return timeline_; }

    // --- Screens ------------------------------------------------------------------

    // A fresh snapshot as JSON ("{}" when it cannot be encoded): the demo's
    // while one runs, else the live board's.
    std::string snapshotJSON();
    // A new channel for connection `id`, already holding the current snapshot
    // (the paused one while paused). Replaces and finishes any channel of that id.
    std::shared_ptr<SubscriberChannel> subscribe(const std::string& id);
    // Forgets `id` and finishes its channel; an unknown id changes nothing.
    void unsubscribe(const std::string& id);
    // One fresh snapshot to every screen, unless paused. With no screen the
    // snapshot is still built (alerts and the status rollup follow the builds)
    // but not encoded.
    void broadcast();
    // Builds now when anything arrived since the last build, so that a reader
    // (a control read, the tray, a scrape) sees the newest state; the
    // moments and phrasing follow as after any build. Else does nothing.
    void catchUp();
    // Assessments of the board so far (a build, a clock sample, a reader's catch-up).
    std::uint64_t builds() const { return builds_; }
    // Pausing sends every screen one snapshot marked paused and then withholds
    // broadcasts; resuming sends every screen a fresh snapshot at once. The
    // board keeps changing meanwhile.
    void setPaused(bool paused);
    // Paces broadcasts per screen: a screen whose last frame left `seconds`
    // ago or more gets a broadcast at once, else the newest snapshot when its
    // interval ends, at a wake-up it asks `wakeUp` for; the snapshots in
    // between are built but never encoded. What arrives builds nothing and
    // sends nothing in its own turn: it asks `wakeUp` for the time the first
    // screen is due (now, when one is), so the sender's answer leaves before
    // any frame is built or compressed. A new screen's first snapshot,
    // pausing, resuming and a phrased verdict go out at once. Without a call
    // (or with 0 seconds) every broadcast reaches every screen; without a
    // wake-up, what arrives is built and sent in its own turn.
    void setFramePace(double seconds, FrameWakeUp wakeUp);
    double framePace() const { return screens_.pace(); }
    // The wake-up asked for: screens whose interval has ended get the newest snapshot.
    void sendDueFrames();
    // How the clock's samples are asked for. After every build the hub asks
    // for one at the next moment something could change with time alone
    // (SnapshotBuilder::nextAssessAt), at least kMinSampleGap ahead; an empty
    // or settled board asks for none. A change no build has seen yet asks for
    // one catchUpDelay() after it, so the alerts, the rollup and the moments
    // follow the board with no reader at all.
    // Setting it asks for the first sample the board as it stands needs (one
    // rebuilt from the journal, say).
    void setSampleWakeUp(FrameWakeUp wakeUp);
    // The clock's sample: builds, and sends the screens a snapshot only when
    // it shows something new.
    void sampleClock();
    // When the clock's next sample was asked for, until it rings.
    std::optional<double> sampleWakeAt() const { return sampleWakeAt_; }
    // How long a change waits at most for a build with no reader: a frame
    // interval, and never less than kMinSampleGap.
    double catchUpDelay() const { return std::max(screens_.pace(), kMinSampleGap); }

    // --- Menu and control operations, each with its own broadcast -------------------

    // "glance" or "detail": into the settings, the builder and the settings
    // file. False, changing nothing, for any other view.
    bool chooseBoardView(const std::string& view);
    // Seconds each glance segment is held; false, changing nothing, unless
    // finite and above 0.
    bool chooseSegmentHold(double seconds);
    // Back to the live board, with everything that arrived during the demo.
    void demoOff();
    // Starts `scenario`; picking the one that runs ends it instead (the menu's toggle).
    void demoPick(Scenario scenario);
    // Starts `scenario`, afresh when it already runs (a control's "show this
    // world"). The screens show its board instead of the live one, which
    // goes on taking what arrives; /metrics and notifications see only the
    // live board.
    void startDemo(Scenario scenario);
    // Switches the language-model phrasing on or off, stores the choice
    // ("llmVerdict"), forgets what was phrased or in flight and broadcasts.
    void setLLM(bool on);

    // --- Phrasing -----------------------------------------------------------------

    // How phrasing jobs are started; without one nothing is phrased. After
    // every broadcast, while phrasing is on and the screens show the glance
    // view, a job starts for a situation (build key) not yet phrased, unless
    // one is in flight: at most one model call runs at a time. When it comes
    // back, the newest situation is phrased next if it differs from the one
    // just phrased; the ones in between are skipped. A verdict reaches the
    // screens only while its key is still the current one, and is not pushed
    // while paused.
    void setPhrasingStarter(PhrasingStarter start) { startPhrasing_ = std::move(start); }
    // Build keys that came back with a verdict; emptied past 64.
    const std::set<std::string>& phrasedKeys() const { return phrasedKeys_; }
    // The key of the phrasing that runs. Switching phrasing off and on does
    // not end it early; its verdict is then dropped.
    const std::optional<std::string>& phrasingInFlight() const { return phrasingInFlight_; }

    // --- Notifications ----------------------------------------------------------------

    // Finds the moments worth telling after every change that reaches the
    // screens (quietly while paused, during a demo and for the journal replay)
    // and hands what passes its rate limit to its sender. The service sets
    // the sender and the grace, its alarms the wake-up.
    Notifier& notifier() { return notifier_; }
    bool notifyEnabled() const { return notifier_.enabled(); }
    // Switches notifications on or off and stores the choice ("notify"."enabled").
    void setNotify(bool on);
    // The wake-up the notifier asked for: a grace period ended or a
    // rate-limited moment fell due.
    void checkMoments();

    // --- Notable failures, logged once per streak --------------------------------------

    // How a write of the settings file went: the first failure of a streak is
    // a warning, the success that ends it a note.
    void noteSettingsWrite(const FileWrite& written);
    // How a phrasing ended: a failure is a warning once per streak (a new
    // reason, such as another refusal rule, starts a new one); the verdict that
    // ends a streak is a note. A stopped phrasing says nothing.
    void notePhrasing(const PhrasingOutcome& outcome);

    // --- Read access ----------------------------------------------------------------

    std::size_t clientCount() const { return screens_.size(); }
    // When each kind of input last arrived (also while a demo drops it).
    const IngestTimes& ingestTimes() const { return ingestTimes_; }
    double now() const { return clock_(); }
    // Sessions on the board the screens show: the demo's while one runs.
    std::size_t visibleSessionCount() const;
    // Publishes the counts and the journal's state for healthFigures(); the
    // strand's way in (HubAccess) calls it at the end of every turn.
    void publishHealth();
    // The counts as of the end of the last turn that published them. Safe
    // from any thread.
    HealthFigures healthFigures() const { return health_.load(std::memory_order_acquire); }
    // What the screens show: the demo's status while one runs.
    OverallStatus currentStatus() const { return shown().rollup().current(); }
    bool paused() const { return paused_; }
    const HubConfig& config() const { return config_; }
    std::optional<Scenario> demoScenario() const {
        return demo_ ? std::optional<Scenario>(demo_->scenario) : std::nullopt;
    }
    const std::string& token() const { return token_; }
    // The live board's builder, demo or not.
    const SnapshotBuilder& builder() const { return builder_; }
    // True from a journal line that could not be written until one is again.
    bool journalDegraded() const { return journalDegraded_; }

    // --- Metrics --------------------------------------------------------------------

    // Where the server counts its answers. Safe from any thread.
    RequestCounters& requests() { return requests_; }
    // The board as of the last build and the hub's own counts, in the
    // Prometheus text exposition format. Builds nothing: a scrape calls
    // catchUp() first.
    std::string metricsText() const;

private:
    // When a built snapshot goes to the screens.
    enum class Delivery { paced, atOnce };

    // A demo: its scenario and a builder of its own, beside the live one.
    struct Demo {
        Scenario scenario;
        SnapshotBuilder builder;
    };

    // The builder whose snapshots the screens get: the demo's while one runs.
    SnapshotBuilder& shown() { return demo_ ? demo_->builder : builder_; }
    const SnapshotBuilder& shown() const { return demo_ ? demo_->builder : builder_; }
    // What arrived changed the live board: marks it unbuilt, asks the
    // screens' wake-up for their frames and the clock for a catch-up.
    void liveChangedAt(double now);
    // Builds when a change waits for one (what every reader does first),
    // and shows the notifier; phrasing is the caller's to start.
    void catchUpAt(double now);

    // A fresh snapshot, encoded; none when it cannot be encoded.
    std::optional<SharedText> snapshotText(double now, bool markPaused);
    // The last snapshot built, encoded once however many screens take it.
    SharedText newestText();
    void build(double now);
    // The last build's snapshot, written now if it was not yet.
    Snapshot& builtSnapshot();
    void broadcastAt(double now, Delivery delivery = Delivery::paced);
    // Builds a snapshot and sends it to every screen at once; with no screen
    // it is built but not encoded.
    void pushToScreens(double now, bool markPaused);
    void wakeForFrameAt(std::optional<double> at);
    // Asks for the clock's next sample after a build at `now`.
    void wakeForSampleAt(double now);
    // Asks for a sample at `at`, unless one comes sooner.
    void askSampleAt(double at);
    // Sends the last build to the screens, paced or at once.
    void deliver(double now, Delivery delivery);
    // Forgets the timelines of sessions the board forgot since the last call.
    void followBoardForgetting();
    void maybePhrase();
    void phrasingFinished(const std::string& key, std::uint64_t round, PhrasingOutcome outcome);
    void journal(std::string_view line);
    void reportCut(const JournalCut& cut);
    // Telemetry changed at `now`: checkpointed when the last one is old enough.
    void telemetryChanged(double now);
    // The budgets' standing to the rail; a change of it reaches the screens.
    void showBudgets(double now);
    // Shows the notifier the hub as it is now; quiet while paused or in a demo.
    void noticeMoments(double now, bool quiet = false);
    void persistDisplay(std::optional<double> segmentHold, std::optional<std::string> boardView,
                        std::optional<bool> llm);
    void adoptPhrased(Verdict verdict, const std::string& key);
    // Held prompts' ends that need the screens and the alarm to follow.
    void promptsChanged(double now, const std::vector<EndedPrompt>& ended);
    // The snapshot's text with the held prompts beside it.
    std::optional<std::string> encodeForScreens(const Snapshot& snapshot);

    SnapshotBuilder builder_;
    SnapshotEncoder encoder_;
    // The snapshot of the last build, written only when a screen takes it:
    // screens take at most one a frame interval while every event builds.
    // Each is written over the last one, reusing its storage.
    Snapshot built_;
    bool builtWritten_ = false;
    // Something changed the board since the last build, first at this time.
    bool unbuilt_ = false;
    std::optional<double> firstUnbuiltAt_;
    std::uint64_t builds_ = 0;
    // built_'s text once a screen asked for it; reset by every build.
    std::optional<SharedText> builtText_;
    Timeline timeline_;
    UsageHistory usage_{localDayOf};
    std::uint64_t forgottenSeen_ = 0;  // the board's forgotten count the timeline follows
    HubConfig config_;
    FramePacer screens_;
    FrameWakeUp frameWakeUp_;
    // When the frame wake-up was last asked to ring, until it rings.
    std::optional<double> frameWakeAt_;
    std::optional<Demo> demo_;
    FrameWakeUp sampleWakeUp_;
    std::optional<double> sampleWakeAt_;
    bool paused_ = false;
    const std::string token_;
    std::set<std::string> phrasedKeys_;
    std::optional<std::string> phrasingInFlight_;
    // Bumped by setLLM: a verdict from an earlier round is dropped.
    std::uint64_t phrasingRound_ = 0;
    std::optional<EventLog> eventLog_;
    std::optional<double> journalNewestAt_;
    bool journalDegraded_ = false;
    std::optional<TelemetryFile> telemetryFile_;
    double telemetrySavedAt_ = 0;
    bool telemetryUnsaved_ = false;
    FailureStreak telemetryWrites_;
    IngestTimes ingestTimes_;
    Clock clock_;
    std::optional<SettingsFile> settings_;
    PhrasingStarter startPhrasing_;
    Logger log_;
    FailureStreak settingsWrites_;
    FailureStreak phrasing_;
    Notifier notifier_{config_};
    PromptHolds prompts_;
    FrameWakeUp promptWakeUp_;
    std::atomic<HealthFigures> health_{};
    RequestCounters requests_;
    // Shared with every screen's channel: a writer may send after unsubscribe.
    std::shared_ptr<FrameTally> frames_ = std::make_shared<FrameTally>();
    std::uint64_t journalWriteFailures_ = 0;
    std::uint64_t phrasingAccepted_ = 0;
    std::uint64_t phrasingFailed_ = 0;
    // Phrasing jobs hold the hub state only through this: a verdict that comes
    // back after the hub state is gone is dropped.
    std::shared_ptr<HubState*> self_ = std::make_shared<HubState*>(this);
};

}  // namespace corvane
