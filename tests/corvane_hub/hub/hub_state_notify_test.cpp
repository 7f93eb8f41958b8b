// The hub state's notifications over event sequences, on a fake clock: what
// reaches the sender, and when the hub asks to look again.
#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/hub_state_on_clock.h"

namespace corvane {
namespace {

constexpr double kStart = 1767600000.0;  // 2026-01-05T08:00:00Z

class HubStateNotify : public test::HubStateOnClock {
protected:
    HubStateNotify() : HubStateOnClock(kStart) {
        state_.notifier().setSender([this](const Moment& moment) { sent_.push_back(moment); });
        state_.notifier().setWakeUp([this](double at) { wakeAt_ = at; });
        state_.setSampleWakeUp([this](double at) { sampleAt_ = at; });
    }

    void hook(const std::string& session, const std::string& name, std::optional<Tools> tools = std::nullopt) {
        HookEvent event{.sessionID = session, .hookEventName = name, .cwd = "/work/api", .tools = tools};
        if (name == "Notification") {
            event.message = "Claude needs your permission to use Bash";
            event.pendingTool = "Bash: npm test";
        }
        state_.applyHook(event, std::nullopt);
    }
    void block(const std::string& session) {
        hook(session, "PreToolUse");
        hook(session, "Notification");
    }
    // Moves the clock on, ringing on the way each wake-up the hub asked for by then.
    void passTo(double at) {
        while (true) {
            const bool moments = wakeAt_ && *wakeAt_ <= at && (!sampleAt_ || *wakeAt_ <= *sampleAt_);
            const bool sample = !moments && sampleAt_ && *sampleAt_ <= at;
            if (!moments && !sample) break;
            std::optional<double>& ring = moments ? wakeAt_ : sampleAt_;
            now_ = std::max(now_, *ring);
            ring.reset();
            if (moments) {
                state_.checkMoments();
            } else {
                state_.sampleClock();
            }
        }
        now_ = at;
    }
    std::vector<std::string> titles() const {
        std::vector<std::string> out;
        for (const auto& moment : sent_) out.push_back(moment.title);
        return out;
    }
    void statusline(double fiveHourPct) {
        StatuslinePayload payload;
        payload.rateLimits = StatuslinePayload::RateLimits{
            .fiveHour = StatuslinePayload::Window{.usedPercentage = fiveHourPct, .resetsAt = kStart + 3900}};
        state_.applyStatusline(payload);
    }

    std::vector<Moment> sent_;
    std::optional<double> wakeAt_;
    std::optional<double> sampleAt_;
};

TEST_F(HubStateNotify, ABlockPastTheGraceIsToldOnceWhenTheHubWakes) {
    block("s1");
    EXPECT_TRUE(sent_.empty());
    passTo(kStart + state_.catchUpDelay());
    ASSERT_EQ(wakeAt_, kStart + 10) << "the hub's first look asks to look again when the grace ends";
    passTo(kStart + 9);
    EXPECT_TRUE(sent_.empty());
    passTo(kStart + 10);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0], (Moment{.kind = Moment::Kind::needsYou,
                                .title = "api s1 needs you",
                                .message = "Bash: npm test",
                                .status = OverallStatus::watch,
                                .session = "s1"}));
    now_ += 5;
    hook("s1", "Notification");
    EXPECT_EQ(sent_.size(), 1u) << "one message per blocked episode";

    // Answered late, then blocked again: a new episode, told once the rate limit allows.
    hook("s1", "PostToolUse");
    block("s1");
    passTo(now_ + 10);
    EXPECT_EQ(sent_.size(), 1u);
    passTo(kStart + 40);
    EXPECT_EQ(titles(), (std::vector<std::string>{"api s1 needs you", "api s1 needs you"}));
}

TEST_F(HubStateNotify, ABlockAnsweredWithinTheGraceMakesNoNoise) {
    block("s1");
    now_ += 4;
    hook("s1", "PostToolUse");
    passTo(kStart + 30);
    EXPECT_TRUE(sent_.empty());
}

TEST_F(HubStateNotify, TheFleetAlertWaitsForTheHysteresisAndTheAllClearForTheCooldown) {
    hook("s1", "PostToolUse", Tools{.calls = 1, .errors = 0});
    passTo(now_ + 1);
    hook("s1", "PostToolUse", Tools{.calls = 10, .errors = 9});  // nine failures in a row: bad health
    EXPECT_TRUE(sent_.empty()) << "one alert sample is not yet an escalation";
    for (int i = 0; i < 3; ++i) {
        passTo(now_ + 1);
        hook("s1", "PostToolUse", Tools{.calls = 10, .errors = 9});
    }
    EXPECT_TRUE(sent_.empty()) << "a burst of events is no longer a status than one";
    passTo(kStart + 1 + StatusRollup::kSamplePeriod * 2);
    ASSERT_EQ(sent_.size(), 1u) << "the clock's sample escalates once the alert has held";
    EXPECT_EQ(sent_[0].title, "Fleet alert");
    EXPECT_EQ(sent_[0].status, OverallStatus::alert);
    EXPECT_EQ(sent_[0].message, state_.builder().lastVerdict()->headline);
    EXPECT_FALSE(sent_[0].message.empty());

    now_ = kStart + 12;
    hook("s1", "PostToolUse", Tools{.calls = 11, .errors = 9});  // a success ends the streak
    passTo(kStart + 30);
    EXPECT_EQ(state_.currentStatus(), OverallStatus::alert) << "still within the cooldown";
    passTo(kStart + 31);
    EXPECT_EQ(state_.currentStatus(), OverallStatus::healthy) << "calmed by the clock, with nothing arriving";
    EXPECT_EQ(sent_.size(), 1u) << "calm again, but the last fleet message went out only 20 s ago";
    passTo(kStart + 41);
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sent_[1].title, "All clear");
    EXPECT_EQ(sent_[1].status, OverallStatus::healthy);
}

TEST_F(HubStateNotify, AQuotaWindowCrossingUpwardsIsTold) {
    statusline(40);
    statusline(49);
    passTo(now_ + state_.catchUpDelay());
    EXPECT_TRUE(sent_.empty());
    statusline(55);
    passTo(now_ + state_.catchUpDelay());
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].kind, Moment::Kind::quota);
    EXPECT_EQ(sent_[0].title, "5-hour quota at 55%");
    // Worded at the look that found it, a catch-up after the status line came.
    EXPECT_EQ(sent_[0].message, "Past the 50% watch line; resets in 1h04m.");
    statusline(60);
    passTo(now_ + state_.catchUpDelay());
    EXPECT_EQ(sent_.size(), 1u) << "no second message above the same line";
}

TEST_F(HubStateNotify, NothingIsToldWhilePausedNorForWhatBlockedMeanwhile) {
    state_.setPaused(true);
    block("s1");
    passTo(kStart + 60);
    state_.setPaused(false);
    passTo(kStart + 120);
    EXPECT_TRUE(sent_.empty());

    block("s2");
    passTo(now_ + 10);
    EXPECT_EQ(titles(), std::vector<std::string>{"api s2 needs you"}) << "live again after resuming";
}

TEST_F(HubStateNotify, ADemoIsNeverTold) {
    for (Scenario scenario : {Scenario::alert, Scenario::quotaPressure}) {
        state_.startDemo(scenario);
        passTo(now_ + 60);
        state_.broadcast();
        state_.demoOff();
        passTo(now_ + 60);
        state_.broadcast();
    }
    EXPECT_TRUE(sent_.empty()) << titles().front();
}

TEST_F(HubStateNotify, WhatTheJournalReplaysIsNotToldAfterTheRestart) {
    std::ofstream(temp_.path() / "events.jsonl")
        << R"({"session_id":"old","hook_event_name":"Notification","cwd":"/work/api","_rx":)" << kStart - 5 << "}\n";
    state_.replayEventLog(EventLog(temp_.path() / "events.jsonl"));
    state_.broadcast();
    passTo(kStart + 60);
    state_.broadcast();
    EXPECT_TRUE(sent_.empty());
}

TEST_F(HubStateNotify, MomentsOfOneKindAreRateLimitedAndFolded) {
    block("s1");
    passTo(kStart + 10);
    block("s2");
    block("s3");
    block("s4");
    passTo(kStart + 20);
    EXPECT_EQ(titles(), std::vector<std::string>{"api s1 needs you"}) << "the others wait out the 30 s";
    ASSERT_EQ(wakeAt_, kStart + 40);
    passTo(kStart + 40);
    EXPECT_EQ(titles(), (std::vector<std::string>{"api s1 needs you", "api s4 needs you (and 2 more)"}));
}

TEST_F(HubStateNotify, SwitchedOffNothingIsToldAndTheChoiceIsStored) {
    state_.setNotify(false);
    EXPECT_FALSE(state_.notifyEnabled());
    EXPECT_FALSE(SettingsFile(temp_.path()).storedNotify().settings.enabled);
    block("s1");
    passTo(kStart + 60);
    state_.setNotify(true);
    EXPECT_TRUE(SettingsFile(temp_.path()).storedNotify().settings.enabled);
    passTo(kStart + 120);
    EXPECT_TRUE(sent_.empty()) << "what blocked while off is not brought back";
}

}  // namespace
}  // namespace corvane
