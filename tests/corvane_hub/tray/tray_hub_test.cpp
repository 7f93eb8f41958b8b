// What the tray reads of the hub state and what each of its actions changes
// there, on a real hub state with a settings folder of its own.
#include "corvane_hub/tray/tray_hub.h"

#include <functional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>
#include <gtest/gtest.h>

#include "core/text/json_values.h"
#include "tests/support/temp_folder.h"

namespace corvane {
namespace {

using Kind = TrayAction::Kind;

constexpr double kNow = 1767600000.0;  // 2026-01-05T08:00:00Z

class TrayHubTest : public ::testing::Test {
protected:
    TrayHubTest() : state_(HubConfig(), "token", [] { return kNow; }, settings()) {
        screen_ = state_.subscribe("screen");
        received();
    }

    SettingsFile settings() const { return SettingsFile(temp_.path()); }

    // The snapshots the screen got since the last call, parsed.
    std::vector<Json> received() {
        std::vector<Json> snapshots;
        while (auto text = screen_->take()) snapshots.push_back(parseJson(**text).value_or(Json()));
        return snapshots;
    }

    TempFolder temp_;
    HubState state_;
    std::shared_ptr<SubscriberChannel> screen_;
};

TEST_F(TrayHubTest, ReadsCountsStatusAndSettings) {
    state_.applyHook({.sessionID = "s1", .hookEventName = "UserPromptSubmit", .cwd = "/work/s1"}, std::nullopt);
    TrayReading reading = readTray(state_);
    EXPECT_EQ(reading, (TrayReading{.screens = 1, .sessions = 1, .status = state_.currentStatus()}));
    EXPECT_EQ(tooltipText(reading), "1 session · 1 screen · " + std::string(toText(state_.currentStatus())));
}

TEST_F(TrayHubTest, TheNotificationSwitchFlipsAndIsStored) {
    applyTrayAction(state_, {.kind = Kind::toggleNotify});
    EXPECT_FALSE(readTray(state_).notify);
    applyTrayAction(state_, {.kind = Kind::toggleNotify});
    EXPECT_TRUE(readTray(state_).notify);
}

TEST_F(TrayHubTest, EachActionChangesTheHubWithOneBroadcast) {
    struct Step {
        const char* name;
        TrayAction action;
        std::function<bool(const TrayReading&)> shows;
    };
    const Step steps[] = {
        {"detail view", {.kind = Kind::pickDetail}, [](const TrayReading& r) { return r.boardView == "detail"; }},
        {"glance view", {.kind = Kind::pickGlance}, [](const TrayReading& r) { return r.boardView == "glance"; }},
        {"slow speed", {.kind = Kind::pickSpeed, .seconds = 45}, [](const TrayReading& r) { return r.segmentHold == 45; }},
        {"model on", {.kind = Kind::toggleLLM}, [](const TrayReading& r) { return r.useLLMVerdict; }},
        {"model off", {.kind = Kind::toggleLLM}, [](const TrayReading& r) { return !r.useLLMVerdict; }},
        {"watch demo", {.kind = Kind::demoPick, .scenario = Scenario::watch},
         [](const TrayReading& r) { return r.demo == Scenario::watch && r.sessions > 0; }},
        {"alert demo", {.kind = Kind::demoPick, .scenario = Scenario::alert},
         [](const TrayReading& r) { return r.demo == Scenario::alert; }},
        {"the running demo again ends it", {.kind = Kind::demoPick, .scenario = Scenario::alert},
         [](const TrayReading& r) { return !r.demo; }},
        {"another demo", {.kind = Kind::demoPick, .scenario = Scenario::staleFeed},
         [](const TrayReading& r) { return r.demo == Scenario::staleFeed; }},
        {"live board", {.kind = Kind::demoOff}, [](const TrayReading& r) { return !r.demo; }},
        {"pause", {.kind = Kind::togglePause}, [](const TrayReading& r) { return r.paused; }},
        {"resume", {.kind = Kind::togglePause}, [](const TrayReading& r) { return !r.paused; }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        applyTrayAction(state_, step.action);
        EXPECT_TRUE(step.shows(readTray(state_)));
        EXPECT_EQ(received().size(), 1u);
    }
}

TEST_F(TrayHubTest, ViewSpeedAndModelChoicesAreStored) {
    applyTrayAction(state_, {.kind = Kind::pickDetail});
    applyTrayAction(state_, {.kind = Kind::pickSpeed, .seconds = 15});
    applyTrayAction(state_, {.kind = Kind::toggleLLM});
    EXPECT_EQ(settings().storedBoardView(), "detail");
    EXPECT_EQ(settings().storedSegmentHold(), 15.0);
    EXPECT_EQ(settings().storedLLM(), true);
}

TEST_F(TrayHubTest, BrowserQuitAndAPickWithoutScenarioLeaveTheHubAlone) {
    TrayReading before = readTray(state_);
    for (TrayAction action : {TrayAction{.kind = Kind::openBoard}, TrayAction{.kind = Kind::quit},
                              TrayAction{.kind = Kind::demoPick}}) {
        SCOPED_TRACE(static_cast<int>(action.kind));
        applyTrayAction(state_, action);
        EXPECT_EQ(readTray(state_), before);
        EXPECT_TRUE(received().empty());
    }
}

TEST_F(TrayHubTest, LinkRunsTheActionOnTheStrandAndRepliesWithTheReading) {
    boost::asio::io_context io;
    HubAccess hub(state_, boost::asio::make_strand(io));
    TrayHubLink link = trayHubLink(hub);
    std::vector<TrayReading> replies;
    link(TrayAction{.kind = Kind::pickDetail}, [&](TrayReading reading) { replies.push_back(reading); });
    link(std::nullopt, [&](TrayReading reading) { replies.push_back(reading); });
    EXPECT_TRUE(replies.empty());  // nothing runs outside the strand
    io.run();
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replies[0].boardView, "detail");
    EXPECT_EQ(replies[1], replies[0]);
    EXPECT_EQ(received().size(), 1u);  // the read alone broadcasts nothing
}

}  // namespace
}  // namespace corvane
