// The hub state on a fake clock with nothing arriving: the samples it asks
// for carry a quiet board from healthy to watch to alert, keep the screens'
// durations moving, and stop once nothing can change with time alone.
#include <algorithm>
#include <set>

#include <gtest/gtest.h>

#include "tests/support/hub_state_on_clock.h"

namespace corvane {
namespace {

constexpr double kStart = 1767600000.0;  // 2026-01-05T08:00:00Z

class HubStateClock : public test::HubStateOnClock {
protected:
    HubStateClock() : HubStateOnClock(kStart) {
        state_.setSampleWakeUp([this](double at) {
            asked_.push_back(at);
            sampleAt_ = at;
        });
    }

    void hook(const std::string& name) {
        state_.applyHook(HookEvent{.sessionID = "s1", .hookEventName = name, .cwd = "/work/api",
},
                         std::nullopt);
    }
    // Moves the clock on, ringing each sample the hub asked for on the way; how many rang.
    int passTo(double at) {
        int rings = 0;
        while (sampleAt_ && *sampleAt_ <= at) {
            now_ = std::max(now_, *sampleAt_);
            sampleAt_.reset();
            state_.sampleClock();
            ++rings;
        }
        now_ = at;
        return rings;
    }
    static std::string caption(const Json& snapshot) {
        const Json& featured = snapshot["verdict"]["featured"];
        return featured.empty() ? "" : featured[0]["caption"].get<std::string>();
    }
    bool metricsSay(const std::string& line) const { return state_.metricsText().find(line + "\n") != std::string::npos; }

    std::optional<double> sampleAt_;
    std::vector<double> asked_;
};

TEST_F(HubStateClock, AQuietBlockedSessionTurnsToWatchThenAlertOnTheClockAlone) {
    auto screen = state_.subscribe("a");
    hook("PreToolUse");
    hook("PermissionRequest");
    snapshotsIn(*screen);
    const HubConfig config;

    // Within 15 s of each threshold, and the screen's wait moves meanwhile.
    std::string lastCaption;
    // Seconds first, then minutes: each step lands past the caption's next change.
    for (double after : {20, 40, 60, 80, 135, 180, 240, 300, 360, 420, 480, 540, 615}) {
        const double at = kStart + after;
        passTo(at);
        const std::vector<Json> frames = snapshotsIn(*screen);
        ASSERT_FALSE(frames.empty()) << at - kStart;
        EXPECT_NE(caption(frames.back()), lastCaption) << at - kStart;
        lastCaption = caption(frames.back());
        if (at < kStart + config.blockedWarnAfter) EXPECT_EQ(state_.currentStatus(), OverallStatus::healthy);
        if (at >= kStart + config.blockedWarnAfter + 15 && at < kStart + config.blockedCriticalAfter) {
            EXPECT_EQ(state_.currentStatus(), OverallStatus::watch) << at - kStart;
            EXPECT_TRUE(metricsSay("corvane_hub_active_alerts{rule=\"blocked-long\"} 1"));
        }
    }
    EXPECT_EQ(state_.currentStatus(), OverallStatus::alert);
    EXPECT_TRUE(metricsSay("corvane_hub_active_alerts{rule=\"blocked-critical\"} 1"));
    EXPECT_TRUE(metricsSay("corvane_hub_fleet_status{status=\"alert\"} 1"));
    EXPECT_EQ(lastCaption, "waiting 10m");
    // And a screen that connects now sees the same.
    auto late = state_.subscribe("b");
    const Json seen = snapshotsIn(*late).front();
    EXPECT_EQ(seen["verdict"]["overallStatus"], "alert");
    EXPECT_EQ(caption(seen), lastCaption);
}

TEST_F(HubStateClock, SamplesComeAtTheDueMomentsAndNoMoreOftenThanTheCadenceForCaptions) {
    hook("PreToolUse");
    hook("PermissionRequest");
    asked_.clear();
    passTo(kStart + 60);
    ASSERT_FALSE(asked_.empty());
    for (std::size_t i = 1; i < asked_.size(); ++i) {
        EXPECT_GE(asked_[i] - asked_[i - 1], StatusRollup::kSamplePeriod - 1e-6) << i;
    }
    // The warning threshold is sampled when it falls due, not up to a cadence late.
    passTo(kStart + 200);
    const double threshold = kStart + HubConfig().blockedWarnAfter;
    EXPECT_TRUE(std::any_of(asked_.begin(), asked_.end(),
                            [&](double at) { return at >= threshold && at <= threshold + HubState::kMinSampleGap; }));
}

TEST_F(HubStateClock, NothingTicksOnAnEmptyBoardAndAFinishedTurnAsksOnlyForItsDueMoments) {
    EXPECT_FALSE(state_.sampleWakeAt());
    state_.subscribe("a");
    EXPECT_FALSE(state_.sampleWakeAt()) << "an empty board has nothing the clock can change";

    hook("UserPromptSubmit");
    hook("Stop");
    EXPECT_LE(passTo(kStart + 600), 1) << "an idle session asks for a sample every quarter hour at most";
    // An hour of silence: idle agents have nothing to send, so the feed is not stale.
    EXPECT_LE(passTo(kStart + 3599), 5);
    EXPECT_EQ(state_.currentStatus(), OverallStatus::healthy);
    EXPECT_TRUE(state_.builder().lastContext()->candidates.empty());
}

TEST_F(HubStateClock, AnIdleSessionsBurnFallsToNothingOnTheClock) {
    hook("UserPromptSubmit");
    for (int i = 1; i <= 3; ++i) {
        now_ = kStart + 10 * i;
        state_.applyMetrics({OTLPPoint{.sessionID = "s1", .metric = std::string(kTokenMetric), .tokenType = "output",
                                       .value = 1000.0, .delta = true}});
    }
    hook("Stop");
    auto screen = state_.subscribe("a");
    const Json burning = snapshotsIn(*screen).back();
    EXPECT_GT(burning["sessions"][0]["tokens"]["burnPerMin"].get<double>(), 0);
    passTo(kStart + 30 + 200);
    const std::vector<Json> frames = snapshotsIn(*screen);
    ASSERT_FALSE(frames.empty()) << "no frame came with nothing arriving";
    EXPECT_EQ(frames.back()["sessions"][0]["tokens"]["burnPerMin"], 0);
}

TEST_F(HubStateClock, ARestartShowsTheStatusThatStoodBeforeIt) {
    EventLog journal(temp_.path() / "events.jsonl");
    for (const char* name : {"PreToolUse", "PermissionRequest"}) {
        journal.append(compactJson(Json{{"session_id", "s1"}, {"cwd", "/work/api"}, {"hook_event_name", name},
                                        {"tool_name", "Bash"}, {"_rx", kStart}}));
    }
    now_ = kStart + 700;
    HubState restarted(HubConfig(), "token", [this] { return now_; }, SettingsFile(temp_.path()));
    restarted.replayEventLog(EventLog(temp_.path() / "events.jsonl"));
    EXPECT_EQ(restarted.currentStatus(), OverallStatus::alert);
    auto screen = restarted.subscribe("a");
    const Json first = snapshotsIn(*screen).front();
    EXPECT_EQ(first["verdict"]["overallStatus"], "alert");
    EXPECT_EQ(first["verdict"]["headline"], "api is waiting on you.");
}

}  // namespace
}  // namespace corvane
