#include "corvane_hub/hub/hub_alarm.h"

#include <gtest/gtest.h>

#include "corvane_hub/base/wall_clock.h"

namespace corvane {
namespace {

class HubAlarmsTest : public ::testing::Test {
protected:
    HubState state_{HubConfig(), "token", secondsSince1970, std::nullopt};
    boost::asio::io_context io_;
    HubAccess hub_{state_, boost::asio::make_strand(io_)};
};

TEST_F(HubAlarmsTest, FramesArePacedAtTheStoredPaceElseAtTheDefault) {
    {
        HubAlarms alarms(hub_, state_, std::nullopt);
        EXPECT_EQ(state_.framePace(), HubState::kDefaultFramePace);
    }
    HubAlarms alarms(hub_, state_, 0.2);
    EXPECT_EQ(state_.framePace(), 0.2);
}

TEST_F(HubAlarmsTest, AScreenThatWaitsForItsFrameGetsItWhenTheAlarmRings) {
    HubAlarms alarms(hub_, state_, 0.01);
    auto screen = state_.subscribe("a");
    ASSERT_TRUE(screen->take());
    hub_.post([](HubState& state) { state.broadcast(); });
    io_.run();  // until the alarm has rung and nothing waits
    EXPECT_TRUE(screen->take());
}

TEST_F(HubAlarmsTest, AHookReachesADueScreenInTheTurnRightAfterItsOwn) {
    HubAlarms alarms(hub_, state_, 0.0);
    auto screen = state_.subscribe("a");
    ASSERT_TRUE(screen->take());
    hub_.post([&screen](HubState& state) {
        state.applyHook(HookEvent{.sessionID = "s1", .hookEventName = "PreToolUse", .cwd = "/work/api"}, std::nullopt);
        EXPECT_FALSE(screen->take()) << "nothing is sent in the sender's own turn";
    });
    io_.poll();  // the hook's turn, then the frame's, with no timer between
    EXPECT_TRUE(screen->take());
    alarms.stop();
    io_.run();
}

TEST_F(HubAlarmsTest, StoppedAlarmsRingNoMoreSoTheLoopRunsOutOfWork) {
    HubAlarms alarms(hub_, state_, 60);
    auto screen = state_.subscribe("a");
    ASSERT_TRUE(screen->take());
    hub_.post([](HubState& state) { state.broadcast(); });
    alarms.stop();
    io_.run();  // returns without the minute's wait
    EXPECT_FALSE(screen->take());
}

}  // namespace
}  // namespace corvane
