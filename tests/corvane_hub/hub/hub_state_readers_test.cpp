// The hub state with its wake-ups, on a fake clock: what arrives builds
// nothing in its own turn; the screens' frames, the clock's catch-up and every
// reader build, and each sees the newest board.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/text/json_values.h"
#include "corvane_hub/hub/hub_control.h"
#include "corvane_hub/hub/hub_state.h"
#include "tests/support/temp_folder.h"

namespace corvane {
namespace {

constexpr double kStart = 1767600000.0;  // 2026-01-05T08:00:00Z
// The shortest gap between two frames to one screen, in seconds.
constexpr double kPace = 0.05;

// One sample is enough to raise the status, so a single build after the quota warning already
// reads as alert. With a higher count the tests could not tell a missing build from a status still
// waiting to escalate.
HubConfig quickToEscalate() {
    HubConfig config;
    config.escalateAfterSamples = 1;
    return config;
}

// The wake-ups only note the time they are asked for. A test plays the event loop itself: it moves
// now_ to that time and calls sampleClock or sendDueFrames.
class HubStateReaders : public ::testing::Test {
protected:
    HubStateReaders()
        : state_(quickToEscalate(), "token", [this] { return now_; }, SettingsFile(temp_.path())) {
        // Moments told to people end up in a list instead of being sent anywhere.
        state_.notifier().setSender([this](const Moment& moment) { sent_.push_back(moment); });
        state_.setSampleWakeUp([this](double at) { sampleAt_ = at; });
        state_.setFramePace(kPace, [this](double at) { frameAt_ = at; });
    }

    void hook(int session, const std::string& name) {
        state_.applyHook(HookEvent{.sessionID = "s" + std::to_string(session), .hookEventName = name,
                                   .cwd = "/work/api" + std::to_string(session)},
                         std::nullopt);
    }
    // A five-hour window at 95 %: an alert at once, with escalation after one sample.
    void quotaNearlyFull() {
        StatuslinePayload payload;
        payload.rateLimits = StatuslinePayload::RateLimits{
            .fiveHour = StatuslinePayload::Window{.usedPercentage = 95, .resetsAt = kStart + 3600}};
        state_.applyStatusline(payload);
    }
    // Empties the channel, so a second call returns only what came after the first. Text that does
    // not parse becomes a null value and still counts as a frame.
    static std::vector<Json> received(SubscriberChannel& channel) {
        std::vector<Json> out;
        while (auto text = channel.take()) out.push_back(parseJson(**text).value_or(Json()));
        return out;
    }

    TempFolder temp_;
    double now_ = kStart;
    HubState state_;
    std::vector<Moment> sent_;
    std::optional<double> sampleAt_;
    std::optional<double> frameAt_;
};

TEST_F(HubStateReaders, ABurstWithNoScreenBuildsNothingAndTheClockCatchesUpOnce) {
    const std::uint64_t before = state_.builds();
    for (int i = 0; i < 500; ++i) {
        // The 500 events span just under 0.05 seconds, ten for each of 50 sessions. Since 50 is
        // even, a session gets the same event name each time.
        now_ = kStart + i * 0.0001;
        hook(i % 50, i % 2 ? "PostToolUse" : "PreToolUse");
    }
    EXPECT_EQ(state_.builds(), before);
    ASSERT_TRUE(sampleAt_);
    // Later events must not push the wake-up back, or a steady stream of them could put off the
    // build without end.
    EXPECT_LE(*sampleAt_, kStart + state_.catchUpDelay()) << "asked for by the burst's first event";

    now_ = *sampleAt_;
    state_.sampleClock();
    // One build takes in all 500 events, and the total of 50 shows that no session was lost on the
    // way.
    EXPECT_EQ(state_.builds(), before + 1);
    EXPECT_EQ(state_.builder().lastContext()->totals.working, 50);
    // Read again with nothing new: no build.
    state_.catchUp();
    EXPECT_EQ(state_.builds(), before + 1);
}

// Each reader of the board, what it sees as the status.
struct Reader {
    const char* name;
    std::function<std::string(HubState&)> read;
};

TEST_F(HubStateReaders, EveryReaderSeesTheNewestStateWithNoBuildInBetween) {
    // Subscribing builds by itself, while the scrape and the control status read what is there and
    // so call catchUp first.
    const std::vector<Reader> readers = {
        {"a screen connecting",
         [](HubState& state) {
             auto screen = state.subscribe("late");
             return received(*screen).front()["verdict"]["overallStatus"].get<std::string>();
         }},
        {"a scrape",
         [](HubState& state) {
             state.catchUp();
             const std::string text = state.metricsText();
             return std::string(text.find("corvane_hub_fleet_status{status=\"alert\"} 1\n") != std::string::npos
                                    ? "alert"
                                    : "not alert");
         }},
        {"control status",
         [](HubState& state) {
             state.catchUp();
             return readControl(state)["status"].get<std::string>();
         }},
    };
    for (const Reader& reader : readers) {
        // Each reader gets a hub of its own. On a shared one the first reader's build would leave
        // nothing new for the next, and its count would not rise.
        HubState state(quickToEscalate(), "token", [this] { return now_; }, std::nullopt);
        // Even empty wake-ups matter: with them set, the status line waits for a reader instead of
        // being built as it arrives.
        state.setSampleWakeUp([](double) {});
        state.setFramePace(kPace, [](double) {});
        StatuslinePayload payload;
        payload.rateLimits = StatuslinePayload::RateLimits{
            .fiveHour = StatuslinePayload::Window{.usedPercentage = 95, .resetsAt = kStart + 3600}};
        state.applyStatusline(payload);
        // Taken after the status line, so the one build counted below belongs to the reader.
        const std::uint64_t before = state.builds();
        EXPECT_EQ(reader.read(state), "alert") << reader.name;
        EXPECT_EQ(state.builds(), before + 1) << reader.name;
    }
}

TEST_F(HubStateReaders, ANotificationCheckSeesTheNewestStateAndTellsIt) {
    // The tool call and then the permission notice make the session blocked at kStart, with no
    // build to record that moment.
    state_.applyHook(HookEvent{.sessionID = "s1", .hookEventName = "PreToolUse", .cwd = "/work/api"}, std::nullopt);
    state_.applyHook(HookEvent{.sessionID = "s1", .hookEventName = "Notification", .cwd = "/work/api",
                               .message = "Claude needs your permission to use Bash", .pendingTool = "Bash: npm test"},
                     std::nullopt);
    quotaNearlyFull();
    const std::uint64_t before = state_.builds();
    now_ = kStart + 1;
    state_.checkMoments();
    EXPECT_EQ(state_.builds(), before + 1);
    ASSERT_FALSE(sent_.empty()) << "the quota's crossing is told at the first look";
    // The blocked session's grace ran from when it blocked, not from the first look.
    now_ = kStart + MomentDetector::kDefaultGrace + 0.5;
    state_.checkMoments();
    bool toldBlocked = false;
    // The list also holds the quota's moment, so the blocked session's one is searched for by its
    // title.
    for (const Moment& moment : sent_) toldBlocked = toldBlocked || moment.title.find("needs you") != std::string::npos;
    EXPECT_TRUE(toldBlocked);
}

TEST_F(HubStateReaders, ToolErrorsThatComeBetweenTwoLooksStillRaiseTheirBurst) {
    // The error count goes from 0 to 3 across two events at the same time. A look that compared
    // only built boards would see 3 with no 0 before it, so the rise has to be taken from the
    // events as they arrive.
    for (const auto& [name, tools] : {std::pair{"PreToolUse", Tools{.calls = 0, .errors = 0}},
                                      std::pair{"PostToolUse", Tools{.calls = 3, .errors = 3}}}) {
        state_.applyHook(HookEvent{.sessionID = "s1", .hookEventName = name, .cwd = "/work/api", .tools = tools},
                         std::nullopt);
    }
    const std::uint64_t before = state_.builds();
    now_ = kStart + state_.catchUpDelay();
    state_.sampleClock();
    ASSERT_EQ(state_.builds(), before + 1) << "the errors came in one burst, between looks";
    std::vector<Alert> rail;
    state_.builder().alertEngine().copyNewestFirst(rail);
    // One alert covers the three errors, named after the last part of the working folder.
    ASSERT_EQ(rail.size(), 1u);
    EXPECT_EQ(rail[0].text, "api: 3 tool errors in the last minute");
}

TEST_F(HubStateReaders, AScreensFrameIsBuiltAtItsWakeUpNeverInTheSendersTurn) {
    auto screen = state_.subscribe("a");
    // Drops the frame that came with connecting, which also started the screen's interval.
    received(*screen);
    // One second is well past the 0.05 second interval, so the next frame is due without waiting.
    now_ = kStart + 1;
    const std::uint64_t before = state_.builds();
    hook(1, "PreToolUse");
    EXPECT_TRUE(received(*screen).empty()) << "nothing is sent in the event's own turn";
    EXPECT_EQ(state_.builds(), before);
    ASSERT_TRUE(frameAt_);
    EXPECT_EQ(*frameAt_, now_) << "a screen past its interval is due at once";

    // A burst before the wake-up rings is one build and one frame, showing the last event.
    for (int i = 2; i <= 20; ++i) hook(i, "PreToolUse");
    // Cleared so that the wake-up read at the end can only have been asked for by the event of
    // session 21.
    frameAt_.reset();
    state_.sendDueFrames();
    const std::vector<Json> frames = received(*screen);
    ASSERT_EQ(frames.size(), 1u);
    // Session 1 from the first event and 2 to 20 from the burst, all in the single frame.
    EXPECT_EQ(frames[0]["sessions"].size(), 20u);
    EXPECT_EQ(state_.builds(), before + 1);

    // The next event waits for the screen's interval to end.
    hook(21, "PreToolUse");
    ASSERT_TRUE(frameAt_);
    // The last frame went out at now_ and the clock has not moved since, so the next is due a full
    // interval later.
    EXPECT_NEAR(*frameAt_, now_ + kPace, 1e-9);
    EXPECT_EQ(state_.builds(), before + 1);
}

TEST_F(HubStateReaders, BehindADemoOrWhilePausedTheLiveBoardStillCatchesUp) {
    auto screen = state_.subscribe("a");
    // A demo and a pause both hide the live board from the screens, and the same steps must hold
    // for each.
    for (const std::function<void()>& hide :
         std::vector<std::function<void()>>{[this] { state_.startDemo(Scenario::healthy); },
                                            [this] { state_.setPaused(true); }}) {
        hide();
        // Hiding may push something itself; that frame and the wake-ups asked for so far are
        // cleared, so what is seen below comes from the quota alone.
        received(*screen);
        frameAt_.reset();
        sampleAt_.reset();
        const std::uint64_t before = state_.builds();
        quotaNearlyFull();
        EXPECT_FALSE(frameAt_) << "the screens do not show the live board now";
        EXPECT_EQ(state_.builds(), before);
        // With no frame to wait for, the clock's catch-up is the only thing left to build the
        // board.
        ASSERT_TRUE(sampleAt_);
        now_ = *sampleAt_;
        state_.sampleClock();
        // The live board has reached alert although the screen got nothing, so its alerts do not
        // depend on being shown.
        EXPECT_EQ(state_.builder().rollup().current(), OverallStatus::alert);
        EXPECT_TRUE(received(*screen).empty());
        // Both are undone in either round, so the next one starts from the live board on the
        // screens.
        state_.demoOff();
        state_.setPaused(false);
    }
}

}  // namespace
}  // namespace corvane
