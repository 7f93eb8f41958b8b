// The hub's clock over a wall clock that steps: waits follow the boot clock,
// and what comes after a restart on a clock set back sorts after what came
// before, in the timeline and its `since`.
#include "corvane_hub/base/hub_clock.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/text/iso_time.h"
#include "core/text/json_values.h"
#include "corvane_hub/hub/hub_state.h"
#include "tests/support/temp_folder.h"

namespace corvane {
namespace {

constexpr double kStart = 1767600000.0;  // 2026-01-05T08:00:00Z

struct FakeClocks {
    double wall = kStart;
    double boot = 5000;
    HubClock::Reading wallReading() {
        return [this] { return wall; };
    }
    HubClock::Reading bootReading() {
        return [this] { return boot; };
    }
    void pass(double seconds) {
        wall += seconds;
        boot += seconds;
    }
};

TEST(HubClock, StepsOfTheWallClockMoveNothingAndARestartNeverFallsBehind) {
    FakeClocks clocks;
    HubClock clock(clocks.wallReading(), clocks.bootReading());
    EXPECT_EQ(clock.now(), kStart);
    clocks.pass(10);
    clocks.wall += 4 * 3600;  // set forward by hand
    EXPECT_EQ(clock.now(), kStart + 10);
    EXPECT_EQ(clock.wallAhead(), 4 * 3600);
    clocks.wall -= 5 * 3600;  // and back past where it was
    clocks.pass(5);
    EXPECT_EQ(clock.now(), kStart + 15);

    // A restart on the clock set back: carried on past what the journal holds.
    HubClock restarted(clocks.wallReading(), clocks.bootReading());
    EXPECT_LT(restarted.now(), kStart);
    restarted.notBefore(kStart + 15);
    EXPECT_EQ(restarted.now(), kStart + 15);
    restarted.notBefore(kStart);
    EXPECT_EQ(restarted.now(), kStart + 15) << "never set back";
}

class HubStateOnASteppingClock : public ::testing::Test {
protected:
    HookEvent hook(const std::string& name) {
        return HookEvent{.sessionID = "s1", .hookEventName = name, .cwd = "/work/api", .toolName = "Bash",
                         .toolUseID = "toolu_1"};
    }
    // Applies `name` as the server does: stamped with the hub's time and journaled.
    void post(HubState& state, HubClock& clock, const std::string& name) {
        HookEvent event = hook(name);
        event.rx = clock.now();
        state.applyHook(event, compactJson(Json{{"session_id", "s1"}, {"cwd", "/work/api"},
                                                {"hook_event_name", name}, {"tool_name", "Bash"},
                                                {"tool_use_id", "toolu_1"}, {"_rx", *event.rx}}));
    }
    static std::string firstCaption(HubState& state) {
        auto snapshot = parseJson(state.snapshotJSON()).value_or(Json());
        return snapshot["verdict"]["featured"][0]["caption"].get<std::string>();
    }
    static std::vector<std::string> itemStarts(HubState& state, std::optional<double> since = std::nullopt) {
        std::vector<std::string> starts;
        auto timeline = parseJson(*state.timelineBody("s1", since)).value_or(Json());
        for (const auto& item : timeline["items"]) starts.push_back(item["start"]);
        return starts;
    }

    TempFolder temp_;
    FakeClocks clocks_;
};

TEST_F(HubStateOnASteppingClock, AWaitKeepsItsLengthAndTheTimelineItsOrder) {
    HubClock clock(clocks_.wallReading(), clocks_.bootReading());
    HubState state(HubConfig(), "t", [&] { return clock.now(); }, SettingsFile(temp_.path()));
    state.replayEventLog(EventLog(temp_.path() / "events.jsonl"));
    post(state, clock, "PreToolUse");
    post(state, clock, "PermissionRequest");
    clocks_.pass(60);
    clocks_.wall += 4 * 3600;
    EXPECT_TRUE(firstCaption(state).starts_with("waiting 60s")) << firstCaption(state) << ", not four hours";
    post(state, clock, "PostToolUse");
    const std::vector<std::string> before = itemStarts(state);
    ASSERT_FALSE(before.empty());

    // Restarted after the wall clock was set back an hour from where it began.
    clocks_.wall = kStart - 3600;
    clocks_.boot += 1;
    HubClock later(clocks_.wallReading(), clocks_.bootReading());
    HubState restarted(HubConfig(), "t", [&] { return later.now(); }, SettingsFile(temp_.path()));
    restarted.replayEventLog(EventLog(temp_.path() / "events.jsonl"));
    ASSERT_TRUE(restarted.journalNewestAt());
    later.notBefore(*restarted.journalNewestAt());
    const double restartedAt = later.now();
    clocks_.pass(5);
    post(restarted, later, "PreToolUse");

    const std::vector<std::string> after = itemStarts(restarted);
    EXPECT_TRUE(std::is_sorted(after.begin(), after.end())) << "new items sort after the old";
    EXPECT_EQ(after.size(), before.size() + 1);
    // Since the restart: what came after it (and what is still open), not the finished call before it.
    const std::vector<std::string> since = itemStarts(restarted, restartedAt + 1);
    EXPECT_NE(std::find(since.begin(), since.end(), after.back()), since.end());
    EXPECT_LT(since.size(), after.size());
    EXPECT_GE(*parseIsoTime(after.back()), *parseIsoTime(before.back()));
}

}  // namespace
}  // namespace corvane
