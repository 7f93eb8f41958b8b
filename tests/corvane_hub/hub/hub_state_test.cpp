#include "corvane_hub/hub/hub_state.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>

#include <gtest/gtest.h>

#include "core/agent/hook_stamping.h"
#include "core/text/iso_time.h"
#include "core/text/json_values.h"
#include "corvane_hub/hub/hub_access.h"
#include "tests/support/full_disk.h"
#include "tests/support/temp_folder.h"

namespace corvane {
namespace {

constexpr double kStart = 1767600000.0;  // 2026-01-05T08:00:00Z

class HubStateTest : public ::testing::Test {
protected:
    HubStateTest() : state_(HubConfig(), "token", [this] { return now_; }, SettingsFile(temp_.path())) {}

    HookEvent hook(const std::string& session, const std::string& name) {
        return HookEvent{.sessionID = session, .hookEventName = name, .cwd = "/work/" + session};
    }

    // Every snapshot the channel holds, parsed, oldest first.
    static std::vector<Json> received(SubscriberChannel& channel) {
        std::vector<Json> out;
        while (auto text = channel.take()) out.push_back(parseJson(**text).value_or(Json()));
        return out;
    }

    // Sorted, so the board's display order does not matter here.
    static std::vector<std::string> sessionIds(const Json& snapshot) {
        std::vector<std::string> ids;
        for (const auto& session : snapshot["sessions"]) ids.push_back(session["id"]);
        std::sort(ids.begin(), ids.end());
        return ids;
    }

    void writeJournal(const std::string& content) {
        std::ofstream(temp_.path() / "events.jsonl", std::ios::binary) << content;
    }
    EventLog journal() const { return EventLog(temp_.path() / "events.jsonl"); }
    std::vector<std::string> journalLines() const {
        std::vector<std::string> lines;
        journal().forEachLine([&](std::string_view line) { lines.emplace_back(line); });
        return lines;
    }

    TempFolder temp_;
    double now_ = kStart;
    HubState state_;
};

TEST_F(HubStateTest, ANewScreenGetsOneFullSnapshotAtOnce) {
    state_.applyHook(hook("s1", "UserPromptSubmit"), std::nullopt);
    auto screen = state_.subscribe("a");
    auto snapshots = received(*screen);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0]["type"], "snapshot");
    EXPECT_EQ(snapshots[0]["v"], "3.2.0");
    EXPECT_EQ(sessionIds(snapshots[0]), std::vector<std::string>{"s1"});
    EXPECT_FALSE(snapshots[0].contains("paused"));
    EXPECT_EQ(state_.clientCount(), 1u);
}

TEST_F(HubStateTest, EveryHookBroadcastsAFreshSnapshotToEveryScreen) {
    auto first = state_.subscribe("a");
    auto second = state_.subscribe("b");
    received(*first);
    received(*second);

    state_.applyHook(hook("s1", "UserPromptSubmit"), std::nullopt);
    auto afterFirst = received(*first);
    ASSERT_EQ(afterFirst.size(), 1u);
    EXPECT_EQ(sessionIds(afterFirst[0]), std::vector<std::string>{"s1"});
    now_ += 5;
    state_.applyHook(hook("s2", "UserPromptSubmit"), std::nullopt);
    auto afterSecond = received(*first);
    ASSERT_EQ(afterSecond.size(), 1u);
    EXPECT_EQ(sessionIds(afterSecond[0]), (std::vector<std::string>{"s1", "s2"}));
    // A screen that read neither gets only the newest.
    auto unread = received(*second);
    ASSERT_EQ(unread.size(), 1u);
    EXPECT_EQ(sessionIds(unread[0]), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(state_.builder().lastEventAt(), now_);
}

TEST_F(HubStateTest, WithoutScreensEveryChangeStillCountsForAlertsAndTheRollup) {
    state_.applyHook(hook("s1", "Notification"), std::nullopt);
    for (int i = 0; i < 6; ++i) {
        now_ += 200;
        state_.applyHook(hook("s2", "UserPromptSubmit"), std::nullopt);
    }
    // Blocked past ten minutes with nobody watching: the rail and the status moved all the same.
    EXPECT_FALSE(state_.builder().alertEngine().alerts().empty());
    EXPECT_EQ(state_.currentStatus(), OverallStatus::alert);
    auto screen = state_.subscribe("late");
    auto snapshots = received(*screen);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0]["verdict"]["overallStatus"], "alert");
}

TEST_F(HubStateTest, HealthFiguresArePublishedAtTheEndOfEveryTurn) {
    boost::asio::io_context io;
    HubAccess hub(state_, boost::asio::make_strand(io));
    EXPECT_EQ(hub.healthFigures(), (HealthFigures{0, 0}));
    hub.post([](HubState& state) { state.subscribe("a"); });
    hub.post([this](HubState& state) {
        state.applyHook(hook("s1", "UserPromptSubmit"), std::nullopt);
        state.applyHook(hook("s2", "UserPromptSubmit"), std::nullopt);
    });
    io.run();
    EXPECT_EQ(hub.healthFigures(), (HealthFigures{2, 1}));
    io.restart();
    hub.post([this](HubState& state) {
        state.applyHook(hook("s2", "SessionEnd"), std::nullopt);
        state.unsubscribe("a");
    });
    io.run();
    EXPECT_EQ(hub.healthFigures(), (HealthFigures{1, 0}));
}

TEST_F(HubStateTest, PausingSendsOnePausedSnapshotAndWithholdsTheRest) {
    auto screen = state_.subscribe("a");
    received(*screen);

    state_.setPaused(true);
    auto paused = received(*screen);
    ASSERT_EQ(paused.size(), 1u);
    EXPECT_EQ(paused[0]["paused"], true);

    state_.applyHook(hook("s1", "UserPromptSubmit"), std::nullopt);
    state_.broadcast();
    EXPECT_TRUE(received(*screen).empty());
    EXPECT_EQ(state_.visibleSessionCount(), 1u);  // the board still changes

    auto late = state_.subscribe("late");
    auto lateSnapshots = received(*late);
    ASSERT_EQ(lateSnapshots.size(), 1u);
    EXPECT_EQ(lateSnapshots[0]["paused"], true);

    state_.setPaused(false);
    auto resumed = received(*screen);
    ASSERT_EQ(resumed.size(), 1u);
    EXPECT_FALSE(resumed[0].contains("paused"));
    EXPECT_EQ(sessionIds(resumed[0]), std::vector<std::string>{"s1"});
}

// A screen's frames over a scripted run, with the wake-up the hub asks for
// rung as a timer would ring it.
class PacedScreen {
public:
    // `early`: how long before its time the timer rings.
    PacedScreen(HubState& state, double& now, double pace, double early = 0) : state_(state), now_(now), early_(early) {
        state_.setFramePace(pace, [this](double at) { ringAt_ = at; });
        channel_ = state_.subscribe("paced");
        take();
    }

    // Lets the clock run to `at`, ringing the wake-up on its way.
    void runTo(double at) {
        while (ringAt_ && *ringAt_ <= at) {
            now_ = std::max(now_, *ringAt_ - early_);
            ringAt_.reset();
            state_.sendDueFrames();
            take();
        }
        now_ = at;
    }
    void take() {
        while (auto text = channel_->take()) frames_.push_back({now_, parseJson(**text).value_or(Json())});
    }

    struct Frame {
        double at;
        Json snapshot;
    };
    const std::vector<Frame>& frames() const { return frames_; }
    bool waitsForWakeUp() const { return ringAt_.has_value(); }

private:
    HubState& state_;
    double& now_;
    double early_;
    std::shared_ptr<SubscriberChannel> channel_;
    std::optional<double> ringAt_;
    std::vector<Frame> frames_;
};

TEST_F(HubStateTest, ABurstReachesAScreenAtOnceThenAtMostOncePerPaceAndEndsOnTheNewest) {
    constexpr double kPace = 0.05;
    PacedScreen screen(state_, now_, kPace);
    const double burstStart = kStart + 1;
    // 41 events, one every 5 ms.
    for (int i = 0; i <= 40; ++i) {
        screen.runTo(burstStart + i * 0.005);
        state_.applyHook(hook("s" + std::to_string(i), "UserPromptSubmit"), std::nullopt);
        screen.take();
    }
    screen.runTo(burstStart + 1);

    const auto& frames = screen.frames();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.front().at, kStart);  // the first snapshot
    ASSERT_GE(frames.size(), 2u);
    EXPECT_EQ(frames[1].at, burstStart);  // the burst's first event, at once
    EXPECT_EQ(sessionIds(frames[1].snapshot), std::vector<std::string>{"s0"});
    for (std::size_t i = 2; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(frames[i].at - frames[i - 1].at, kPace - 0.001);
    }
    // 200 ms of burst: the first frame, four paced ones and the last.
    EXPECT_LE(frames.size(), 1u + 1u + 5u);
    EXPECT_EQ(frames.back().snapshot["sessions"].size(), 41u);
    EXPECT_LE(frames.back().at, burstStart + 0.2 + kPace + 0.001);
    EXPECT_FALSE(screen.waitsForWakeUp());
}

TEST_F(HubStateTest, ATimerThatRingsEarlyNeverRaisesTheFrameRate) {
    constexpr double kPace = 0.05;
    PacedScreen screen(state_, now_, kPace, 0.0009);
    const double burstStart = kStart + 1;
    // A second of events, one every 0.7 ms, so that events also come just
    // after a frame that went out early.
    for (int i = 0; i <= 1430; ++i) {
        screen.runTo(burstStart + i * 0.0007);
        state_.applyHook(hook("s" + std::to_string(i % 50), "UserPromptSubmit"), std::nullopt);
        screen.take();
    }
    const auto& frames = screen.frames();
    ASSERT_GE(frames.size(), 15u);
    EXPECT_LE(frames.size(), 1u + 1u + 20u);
    // Each paced frame keeps to the schedule the burst's first frame set:
    // rung 0.9 ms early each time, the drift would otherwise add up.
    for (std::size_t i = 2; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(frames[i].at - frames[1].at, static_cast<double>(i - 1) * kPace - 0.0011);  // a frame may leave 1 ms early
    }
}

TEST_F(HubStateTest, PausingAndResumingReachAPacedScreenAtOnce) {
    PacedScreen screen(state_, now_, 0.05);
    screen.runTo(kStart + 1);
    state_.applyHook(hook("s1", "UserPromptSubmit"), std::nullopt);
    screen.runTo(kStart + 1.01);
    state_.applyHook(hook("s2", "UserPromptSubmit"), std::nullopt);  // waits for the pace
    screen.take();
    ASSERT_EQ(screen.frames().size(), 2u);

    screen.runTo(kStart + 1.02);
    state_.setPaused(true);
    screen.take();
    ASSERT_EQ(screen.frames().size(), 3u);
    EXPECT_EQ(screen.frames()[2].at, kStart + 1.02);
    EXPECT_EQ(screen.frames()[2].snapshot["paused"], true);
    screen.runTo(kStart + 2);  // the live snapshot that waited never follows it
    EXPECT_EQ(screen.frames().size(), 3u);

    state_.setPaused(false);
    state_.applyHook(hook("s3", "UserPromptSubmit"), std::nullopt);
    screen.take();
    ASSERT_EQ(screen.frames().size(), 4u);
    EXPECT_FALSE(screen.frames()[3].snapshot.contains("paused"));
    screen.runTo(kStart + 3);
    ASSERT_EQ(screen.frames().size(), 5u);
    EXPECT_EQ(sessionIds(screen.frames()[4].snapshot), (std::vector<std::string>{"s1", "s2", "s3"}));
}

TEST_F(HubStateTest, AScreenThatJoinsMidBurstGetsItsFirstSnapshotAtOnce) {
    PacedScreen first(state_, now_, 0.05);
    state_.applyHook(hook("s1", "UserPromptSubmit"), std::nullopt);
    now_ += 0.01;
    state_.applyHook(hook("s2", "UserPromptSubmit"), std::nullopt);
    auto late = state_.subscribe("late");
    auto snapshots = received(*late);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(sessionIds(snapshots[0]), (std::vector<std::string>{"s1", "s2"}));
}

TEST_F(HubStateTest, UnsubscribeFinishesTheChannelOnce) {
    auto screen = state_.subscribe("a");
    state_.unsubscribe("a");
    state_.unsubscribe("a");
    state_.unsubscribe("never");
    EXPECT_TRUE(screen->finished());
    EXPECT_EQ(state_.clientCount(), 0u);
}

TEST_F(HubStateTest, HookEventsAreStampedAndJournaled) {
    state_.replayEventLog(journal());
    HookEvent event = hook("s1", "UserPromptSubmit");
    state_.applyHook(event, std::string(R"({"session_id":"s1","_rx":1})"));
    state_.applyHook(hook("s2", "Stop"), std::nullopt);
    EXPECT_EQ(journalLines(), std::vector<std::string>{R"({"session_id":"s1","_rx":1})"});
    EXPECT_EQ(state_.builder().board().sessions().at("s2").since, isoTimeText(kStart));
}

TEST_F(HubStateTest, ReplayRebuildsTheBoardSkippingDamagedLines) {
    writeJournal(
        "{\"session_id\":\"first\",\"hook_event_name\":\"UserPromptSubmit\"}\n"
        "not json at all\n"
        "[1,2]\n"
        "{\"session_id\":\"second\",\"hook_event_name\":\"Stop\",\"_rx\":" + std::to_string(kStart - 30) + "}\n");
    auto screen = state_.subscribe("a");
    received(*screen);
    EXPECT_EQ(state_.replayEventLog(journal()), (ReplayCount{.applied = 2, .skipped = 2}));

    EXPECT_TRUE(received(*screen).empty());  // the replay sends nothing
    const auto& sessions = state_.builder().board().sessions();
    ASSERT_EQ(sessions.size(), 2u);
    // The line without "_rx" takes the first receive time found in the file.
    EXPECT_EQ(sessions.at("first").since, isoTimeText(kStart - 30));
    EXPECT_FALSE(state_.builder().lastEventAt());
}

TEST_F(HubStateTest, ReplaySkipsLinesTheHookRouteWouldRefuse) {
    auto line = [](const std::string& session, const std::string& extra = "") {
        return R"({"session_id":")" + session + R"(","hook_event_name":"UserPromptSubmit")" + extra + "}\n";
    };
    // Nested deep enough to overflow the stack of whatever walks it recursively.
    std::string deep = R"(,"x":)" + std::string(8700, '[') + std::string(8700, ']');
    writeJournal(line("kept") + line("deep", deep) + line(std::string(kMaxSessionIdBytes + 1, 'i')) +
                 line("far", R"(,"cwd":"/)" + std::string(kMaxCwdBytes, 'd') + R"(")") + line("also kept"));
    state_.replayEventLog(journal());
    std::vector<std::string> ids;
    for (const auto& [id, session] : state_.builder().board().sessions()) ids.push_back(id);
    // A long working directory is not refused: the board only does not keep it.
    EXPECT_EQ(ids, (std::vector<std::string>{"also kept", "far", "kept"}));
}

TEST_F(HubStateTest, NativeBodiesReplayToTheSameBoard) {
    state_.replayEventLog(journal());
    const char* bodies[] = {
        R"({"session_id":"n1","cwd":"/w/shop","hook_event_name":"UserPromptSubmit","permission_mode":"plan","prompt":"go"})",
        R"({"session_id":"n1","cwd":"/w/shop","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"make"},"tool_use_id":"t1"})",
        R"({"session_id":"n1","cwd":"/w/shop","hook_event_name":"PostToolUseFailure","tool_name":"Bash","tool_input":{"command":"make"},"tool_use_id":"t1","error":"exit 2"})",
        R"({"session_id":"n1","cwd":"/w/shop","hook_event_name":"PostToolUseFailure","tool_name":"Bash","tool_input":{"command":"make"},"error":"exit 2"})",
        R"({"session_id":"n1","cwd":"/w/shop","hook_event_name":"PreToolUse","tool_name":"Edit","tool_input":{"file_path":"/w/shop/a.ts"}})",
        R"({"session_id":"n1","cwd":"/w/shop","hook_event_name":"PermissionRequest","tool_name":"Edit","tool_input":{"file_path":"/w/shop/a.ts"}})",
        R"({"session_id":"n1","cwd":"/w/shop","hook_event_name":"Notification","notification_type":"permission_prompt","message":"Claude needs your permission to use Edit"})",
    };
    for (const char* body : bodies) {
        now_ += 1;
        auto stamped = stampHookBody(body, now_);
        ASSERT_TRUE(stamped);
        state_.applyHook(std::move(stamped->event), stamped->line);
    }
    const Session live = state_.builder().board().sessions().at("n1");
    EXPECT_EQ(live.state, SessionState::blocked);
    EXPECT_EQ(live.blockDetail, "Edit: a.ts");
    EXPECT_EQ(live.mode, "plan");
    EXPECT_EQ(live.tools, (Tools{.calls = 2, .errors = 2}));

    HubState restarted(HubConfig(), "token", [this] { return now_; }, SettingsFile(temp_.path()));
    restarted.replayEventLog(journal());
    EXPECT_EQ(restarted.builder().board().sessions().at("n1"), live);
    EXPECT_EQ(restarted.builder().board().failStreak("n1"), 2);
    // The timeline too: two failed calls, an open call waiting on a prompt.
    ASSERT_TRUE(state_.timelineBody("n1", std::nullopt));
    EXPECT_EQ(restarted.timelineBody("n1", std::nullopt), state_.timelineBody("n1", std::nullopt));
    EXPECT_EQ(restarted.sessionsBody(), state_.sessionsBody());
    auto timeline = parseJson(*state_.timelineBody("n1", std::nullopt));
    EXPECT_EQ((*timeline)["session"]["failures"], 2);
    EXPECT_EQ((*timeline)["items"].back()["kind"], "wait");
    EXPECT_EQ((*timeline)["items"].back()["outcome"], "open");
}

TEST_F(HubStateTest, AgentEventsThatChangeTheBoardAreJournaledAndReplayed) {
    state_.replayEventLog(journal());
    auto screen = state_.subscribe("screen");
    received(*screen);
    const char* bodies[] = {
        R"({"session_id":"n1","cwd":"/w/shop","hook_event_name":"UserPromptSubmit","prompt":"go"})",
        R"({"session_id":"n1","cwd":"/w/shop","hook_event_name":"PreToolUse","tool_name":"Bash","tool_input":{"command":"make"},"tool_use_id":"t1"})",
        R"({"session_id":"n1","cwd":"/w/shop","hook_event_name":"PermissionRequest","tool_name":"Bash","tool_input":{"command":"make"}})",
    };
    for (const char* body : bodies) {
        now_ += 1;
        auto stamped = stampHookBody(body, now_);
        ASSERT_TRUE(stamped);
        state_.applyHook(std::move(stamped->event), stamped->line);
    }
    received(*screen);
    now_ += 1;
    // Decided without asking, and a request that fixes nothing, change nothing in the turn but
    // are signs of life: the first moves the session's time (the second, at that same time, moves
    // nothing); one for another session changes nothing.
    state_.applyAgentEvents({AgentEvent{.kind = AgentEventKind::toolDecision, .sessionID = "n1", .toolName = "Read",
                                        .toolUseID = "t9", .decision = "accept", .decisionSource = "config"},
                             AgentEvent{.kind = AgentEventKind::apiRequest, .sessionID = "n1"},
                             AgentEvent{.kind = AgentEventKind::apiError, .sessionID = "nobody", .attempt = 2}});
    auto touched = received(*screen);
    ASSERT_EQ(touched.size(), 1u);
    EXPECT_EQ(touched[0]["sessions"][0]["state"], "blocked");
    EXPECT_EQ(touched[0]["sessions"][0]["updated"], isoTimeText(now_));
    EXPECT_EQ(journalLines().size(), 4u);

    now_ += 1;
    state_.applyAgentEvents({AgentEvent{.kind = AgentEventKind::toolDecision, .sessionID = "n1", .toolName = "Bash",
                                        .toolUseID = "t1", .decision = "reject", .decisionSource = "user_reject"}});
    auto frames = received(*screen);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["sessions"][0]["note"], "you declined Bash");
    EXPECT_EQ(state_.builder().lastEventAt(), now_);
    const auto lines = journalLines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(parseJson(lines[4]), parseJson(R"({"otel_event":"tool_decision","session_id":"n1","_rx":)" +
                                             std::to_string(now_) +
                                             R"(,"tool_name":"Bash","tool_use_id":"t1","decision":"reject","source":"user_reject"})"));

    const Session live = state_.builder().board().sessions().at("n1");
    EXPECT_EQ(live.state, SessionState::idle);
    HubState restarted(HubConfig(), "token", [this] { return now_; }, SettingsFile(temp_.path()));
    EXPECT_EQ(restarted.replayEventLog(journal()), (ReplayCount{.applied = 5}));
    EXPECT_EQ(restarted.builder().board().sessions().at("n1"), live);
    EXPECT_EQ(restarted.timelineBody("n1", std::nullopt), state_.timelineBody("n1", std::nullopt));
    EXPECT_NE(state_.timelineBody("n1", std::nullopt)->find(R"("outcome":"declined")"), std::string::npos);

    // While a demo runs, events are dropped like hooks.
    state_.startDemo(Scenario::healthy);
    state_.applyAgentEvents({AgentEvent{.kind = AgentEventKind::apiError, .sessionID = "n1", .attempt = 1}});
    EXPECT_EQ(journalLines().size(), 5u);
}

TEST_F(HubStateTest, RemembersWhenEachKindOfInputLastArrived) {
    EXPECT_EQ(state_.ingestTimes(), IngestTimes{});
    state_.applyHook(hook("s1", "Stop"), std::nullopt);
    now_ += 5;
    state_.applyStatusline(StatuslinePayload{});
    now_ += 5;
    state_.applyMetrics({OTLPPoint{.sessionID = "nobody", .metric = "claude_code.cost.usage", .value = 1}});
    now_ += 5;
    state_.applyAgentEvents({});  // a request with no event the board reads still says the exporter works
    EXPECT_EQ(state_.ingestTimes(),
              (IngestTimes{.hook = kStart, .statusline = kStart + 5, .metrics = kStart + 10, .events = kStart + 15}));
    const Json status = parseJson(statusBody(state_.ingestTimes(), now_)).value_or(Json());
    EXPECT_EQ(status, (Json{{"ok", true}, {"now", kStart + 15}, {"lastHookAt", kStart},
                            {"lastStatuslineAt", kStart + 5}, {"lastMetricsAt", kStart + 10},
                            {"lastEventsAt", kStart + 15}}));
    EXPECT_EQ(statusBody(IngestTimes{}, 12.5), R"({"now":12.5,"ok":true})");
}

TEST_F(HubStateTest, ReplayAgesSessionsThatFellSilentWhileTheHubWasDown) {
    writeJournal("{\"session_id\":\"old\",\"hook_event_name\":\"UserPromptSubmit\",\"_rx\":" +
                 std::to_string(kStart - 7200) + "}\n");
    state_.replayEventLog(journal());
    EXPECT_EQ(state_.builder().board().sessions().at("old").state, SessionState::gone);
    EXPECT_EQ(state_.visibleSessionCount(), 0u);
}

TEST(HubStateLimits, TheBoardForgetsLongGoneSessionsAndStaysWithinItsCap) {
    TempFolder temp;
    double now = kStart;
    HubState state(HubConfig(), "token", [&] { return now; }, std::nullopt,
                   BoardLimits{.forgetGoneAfter = 600, .maxSessions = 50});
    {
        // A journal of 200 sessions, each started and ended half an hour apart.
        std::ofstream out(temp.path() / "events.jsonl", std::ios::binary);
        for (int i = 0; i < 200; ++i) {
            const std::string sid = "s" + std::to_string(i);
            const double rx = kStart - 12000 + 60 * i;
            out << R"({"session_id":")" << sid << R"(","hook_event_name":"SessionStart","_rx":)" << std::to_string(rx)
                << "}\n"
                << R"({"session_id":")" << sid << R"(","hook_event_name":"SessionEnd","_rx":)" << std::to_string(rx + 30)
                << "}\n";
        }
    }
    state.replayEventLog(EventLog(temp.path() / "events.jsonl"));
    const auto& sessions = state.builder().board().sessions();
    EXPECT_EQ(sessions.size(), 10u) << "the cap kept 50, and the 40 that ended over 600 s ago were forgotten";
    EXPECT_TRUE(sessions.contains("s199"));
    EXPECT_EQ(state.timeline().sessionCount(), 10u) << "timelines go with their sessions";

    state.applyHook(HookEvent{.sessionID = "live", .hookEventName = "UserPromptSubmit"}, std::nullopt);
    now += 600;
    state.broadcast();  // every build forgets what has been gone long enough
    EXPECT_EQ(std::vector<std::string>{"live"}, [&] {
        std::vector<std::string> ids;
        for (const auto& [id, session] : sessions) ids.push_back(id);
        return ids;
    }());
    EXPECT_EQ(state.timeline().sessionCount(), 1u);
    EXPECT_FALSE(state.timelineBody("s199", std::nullopt));
    EXPECT_TRUE(state.timelineBody("live", std::nullopt));
}

TEST_F(HubStateTest, AMissingJournalLeavesTheBoardEmptyAndIsCreatedOnFirstAppend) {
    state_.replayEventLog(journal());
    EXPECT_TRUE(state_.builder().board().sessions().empty());
    state_.applyHook(hook("s1", "Stop"), std::string("{}"));
    EXPECT_EQ(journalLines(), std::vector<std::string>{"{}"});
}

TEST(HubStateJournal, ALineThatCannotBeWrittenIsReportedOnceAndTheEventStillApplies) {
    using Kind = test::FullDisk::Kind;
    int ran = 0;
    for (auto [kind, name] : {std::pair{Kind::tmpfs, "tmpfs"}, {Kind::fileSizeLimit, "file-size limit"}}) {
        SCOPED_TRACE(name);
        TempFolder temp;
        test::FullDisk disk(kind, temp.path());
        if (!disk.ready()) continue;
        ++ran;
        std::vector<std::string> logged;
        HubState state(HubConfig(), "token", [] { return kStart; }, std::nullopt);
        state.setLogger(Logger([&](std::string_view line) { logged.emplace_back(line); }, [] { return kStart; }));
        const auto journalFile = temp.path() / "events.jsonl";
        state.replayEventLog(EventLog(journalFile));
        auto hook = [&](const std::string& session, std::size_t padding) {
            const std::string line = R"({"session_id":")" + session + R"(","pad":")" + std::string(padding, 'p') + R"("})";
            state.applyHook(HookEvent{.sessionID = session, .hookEventName = "UserPromptSubmit"}, line);
            return line;
        };
        const std::string first = hook("before", 0);
        disk.fill(journalFile);

        for (const char* session : {"full1", "full2", "full3"}) hook(session, disk.room() + 2000);
        EXPECT_TRUE(state.journalDegraded());
        ASSERT_EQ(logged.size(), 1u) << "once per run of failures";
        EXPECT_NE(logged[0].find("warn  journal cannot be written ("), std::string::npos) << logged[0];
        EXPECT_EQ(state.visibleSessionCount(), 4u) << "the events still reach the board";

        disk.free();
        const std::string after = hook("after", 0);
        EXPECT_FALSE(state.journalDegraded());
        ASSERT_EQ(logged.size(), 2u);
        EXPECT_NE(logged[1].find("info  journal is written again"), std::string::npos) << logged[1];
        std::vector<std::string> lines;
        EventLog(journalFile).forEachLine([&](std::string_view line) { lines.emplace_back(line); });
        EXPECT_EQ(lines, (std::vector<std::string>{first, after}));
    }
    if (ran == 0) GTEST_SKIP() << "neither a tmpfs nor a file-size limit could be set up";
}

TEST(HubStateJournal, ACutWhileRunningIsLogged) {
    TempFolder temp;
    std::vector<std::string> logged;
    HubState state(HubConfig(), "token", [] { return kStart; }, std::nullopt);
    state.setLogger(Logger([&](std::string_view line) { logged.emplace_back(line); }, [] { return kStart; }));
    state.replayEventLog(EventLog(temp.path() / "events.jsonl", 1000, 300));
    const std::string line = R"({"session_id":"s","hook_event_name":"Stop","pad":")" + std::string(50, 'p') + R"("})";
    for (int i = 0; i < 20; ++i) state.applyHook(HookEvent{.sessionID = "s", .hookEventName = "Stop"}, line);
    EXPECT_LE(std::filesystem::file_size(temp.path() / "events.jsonl"), 1000u);
    // Lines of 103 bytes: the tenth passes 1,000 bytes, and the two whole
    // lines within the last 300 are kept; eight more and it passes again.
    ASSERT_EQ(logged.size(), 2u);
    for (const auto& entry : logged) {
        EXPECT_NE(entry.find("info  journal passed 1030 bytes: cut to its newest 206\n"), std::string::npos) << entry;
    }
}

TEST_F(HubStateTest, MetricsBroadcastOnlyWhenAPointApplied) {
    state_.applyHook(hook("s1", "UserPromptSubmit"), std::nullopt);
    auto screen = state_.subscribe("a");
    received(*screen);

    OTLPPoint unknown{.sessionID = "nobody", .metric = std::string(kCostMetric), .value = 1.0};
    state_.applyMetrics({unknown});
    EXPECT_TRUE(received(*screen).empty());

    OTLPPoint cost{.sessionID = "s1", .metric = std::string(kCostMetric), .value = 0.1234567};
    state_.applyMetrics({cost, unknown});
    auto snapshots = received(*screen);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0]["sessions"][0]["tokens"]["costUSD"], 0.123457);
}

TEST_F(HubStateTest, StatuslineBroadcastsOnQuotaOrCostChange) {
    state_.applyHook(hook("s1", "UserPromptSubmit"), std::nullopt);
    auto screen = state_.subscribe("a");
    received(*screen);

    state_.applyStatusline(*decodeStatuslinePayload(R"({"session_id":"nobody","cost":{"total_cost_usd":2}})"));
    EXPECT_TRUE(received(*screen).empty());

    state_.applyStatusline(*decodeStatuslinePayload(R"({"session_id":"s1","cost":{"total_cost_usd":1.5}})"));
    EXPECT_EQ(received(*screen).size(), 1u);

    state_.applyStatusline(*decodeStatuslinePayload(R"({"rate_limits":{"five_hour":{"used_percentage":40}}})"));
    auto snapshots = received(*screen);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0]["quota"]["five_hour"]["pct"], 40);
}

TEST_F(HubStateTest, StatusLinesAndMetricsAreSignsOfLifeAndTheFeedsLatestWord) {
    state_.applyHook(hook("s1", "UserPromptSubmit"), std::nullopt);
    state_.applyHook(hook("s2", "UserPromptSubmit"), std::nullopt);
    auto screen = state_.subscribe("a");
    received(*screen);

    now_ += 120;
    state_.applyStatusline(*decodeStatuslinePayload(R"({"session_id":"s1","model":{"id":"claude-opus-4"}})"));
    auto snapshots = received(*screen);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(state_.builder().board().sessions().at("s1").updated, isoTimeText(now_));
    EXPECT_EQ(state_.builder().board().sessions().at("s2").updated, isoTimeText(kStart));
    EXPECT_EQ(state_.builder().lastEventAt(), now_);

    // A session the board does not hold, or one that is gone, is not brought to life.
    now_ += 10;
    state_.applyStatusline(*decodeStatuslinePayload(R"({"session_id":"nobody"})"));
    state_.applyHook(hook("s2", "SessionEnd"), std::nullopt);
    received(*screen);
    now_ += 10;
    state_.applyStatusline(*decodeStatuslinePayload(R"({"session_id":"s2"})"));
    EXPECT_TRUE(received(*screen).empty());
    EXPECT_FALSE(state_.builder().board().sessions().contains("nobody"));
    EXPECT_EQ(state_.builder().board().sessions().at("s2").state, SessionState::gone);
    EXPECT_EQ(state_.builder().lastEventAt(), now_ - 10);

    now_ += 10;
    state_.applyMetrics({OTLPPoint{.sessionID = "s1", .metric = std::string(kCostMetric), .value = 0.5}});
    EXPECT_EQ(state_.builder().lastEventAt(), now_);
}

TEST_F(HubStateTest, ADemoShowsItsBoardWhileTheLiveOneTakesWhatArrives) {
    auto screen = state_.subscribe("a");
    received(*screen);
    state_.replayEventLog(journal());
    state_.applyHook(hook("before", "UserPromptSubmit"), std::nullopt);
    const std::string metricsBefore = state_.metricsText();
    received(*screen);

    state_.demoPick(Scenario::alert);
    auto started = received(*screen);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(sessionIds(started[0]), (std::vector<std::string>{"s1", "s2", "s3"}));
    EXPECT_EQ(state_.currentStatus(), OverallStatus::alert);
    EXPECT_EQ(state_.metricsText(), metricsBefore) << "/metrics never sees the demo";

    // Acknowledged during the demo, so kept: on the live board, in the journal, in the timeline.
    state_.applyHook(hook("live", "UserPromptSubmit"), std::string("{}"));
    state_.applyStatusline(*decodeStatuslinePayload(R"({"rate_limits":{"five_hour":{"used_percentage":1}}})"));
    OTLPPoint cost{.sessionID = "live", .metric = std::string(kCostMetric), .value = 2.0};
    state_.applyMetrics({cost});
    EXPECT_TRUE(received(*screen).empty()) << "the screens go on showing the demo";
    EXPECT_TRUE(state_.builder().board().sessions().contains("live"));
    EXPECT_EQ(journalLines(), std::vector<std::string>{"{}"});
    EXPECT_TRUE(state_.timelineBody("live", std::nullopt));
    EXPECT_NE(state_.metricsText().find("corvane_hub_sessions{state=\"working\"} 2"), std::string::npos);

    // Picking the running scenario again returns to the live board, with all that came meanwhile.
    state_.demoPick(Scenario::alert);
    EXPECT_FALSE(state_.demoScenario());
    auto live = received(*screen);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_EQ(sessionIds(live[0]), (std::vector<std::string>{"before", "live"}));
    EXPECT_EQ(live[0]["quota"]["five_hour"]["pct"], 1);
    EXPECT_EQ(live[0]["sessions"][1]["tokens"]["costUSD"], 2.0);
    EXPECT_EQ(state_.currentStatus(), OverallStatus::healthy);

    state_.demoPick(Scenario::healthy);
    state_.demoOff();
    EXPECT_FALSE(state_.demoScenario());
    EXPECT_EQ(sessionIds(received(*screen).back()), (std::vector<std::string>{"before", "live"}));
}

TEST_F(HubStateTest, StartingTheRunningDemoLoadsItAfreshInsteadOfEndingIt) {
    auto screen = state_.subscribe("a");
    state_.startDemo(Scenario::watch);
    EXPECT_EQ(received(*screen).size(), 1u);  // the first snapshot, unread, gave way to the demo
    now_ += 600;
    state_.startDemo(Scenario::watch);
    EXPECT_EQ(state_.demoScenario(), Scenario::watch);
    auto snapshots = received(*screen);
    ASSERT_EQ(snapshots.size(), 1u);
    // Loaded at the second start: the blocked session waits 4 minutes again, not 14.
    std::optional<Json> blocked;
    for (const auto& session : snapshots[0]["sessions"]) {
        if (session["id"] == "s2") blocked = session;
    }
    ASSERT_TRUE(blocked);
    EXPECT_EQ((*blocked)["since"], isoTimeText(now_ - 240));
    EXPECT_EQ(snapshots[0]["verdict"]["overallStatus"], "watch");
}

TEST_F(HubStateTest, ASettingsFileThatCannotBeWrittenIsLoggedOncePerStreak) {
    std::vector<std::string> lines;
    state_.setLogger(Logger([&lines](std::string_view line) { lines.emplace_back(line); }, [] { return kStart; }));
    SettingsFile settings(temp_.path());
    // A folder in the file's place: no rename can replace it, not even as root.
    std::filesystem::create_directories(settings.file());

    EXPECT_TRUE(state_.chooseBoardView("detail"));  // the choice holds in memory all the same
    EXPECT_TRUE(state_.chooseSegmentHold(45));
    state_.setLLM(true);
    EXPECT_EQ(state_.config().boardView, "detail");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(" warn  settings file cannot be written (cannot replace " + settings.file().string()),
              std::string::npos)
        << lines[0];

    std::filesystem::remove(settings.file());
    EXPECT_TRUE(state_.chooseBoardView("glance"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find(" info  settings file written again"), std::string::npos) << lines[1];
    EXPECT_EQ(settings.storedBoardView(), "glance");
}

TEST_F(HubStateTest, DisplayChoicesReachScreensAndTheSettingsFile) {
    auto screen = state_.subscribe("a");
    received(*screen);
    SettingsFile settings(temp_.path());

    EXPECT_TRUE(state_.chooseBoardView("detail"));
    EXPECT_EQ(received(*screen).size(), 1u);
    EXPECT_TRUE(state_.chooseSegmentHold(45));
    auto snapshots = received(*screen);
    ASSERT_EQ(snapshots.size(), 1u);
    EXPECT_EQ(snapshots[0]["display"]["boardView"], "detail");
    EXPECT_EQ(snapshots[0]["display"]["segmentHold"], 45.0);
    EXPECT_EQ(state_.config().boardView, "detail");
    EXPECT_EQ(settings.storedBoardView(), "detail");
    EXPECT_EQ(settings.storedSegmentHold(), 45.0);

    for (const char* view : {"Detail", "", "tiles"}) {
        SCOPED_TRACE(view);
        EXPECT_FALSE(state_.chooseBoardView(view));
    }
    // The tray's speeds come through here too: too short to read, or past a browser's timer, spins the rotation.
    for (double hold : {0.0, -5.0, 1e-300, 2.99, 3600.5, 2.2e6, std::numeric_limits<double>::infinity(), std::nan("")}) {
        EXPECT_FALSE(state_.chooseSegmentHold(hold));
    }
    EXPECT_TRUE(received(*screen).empty());
    EXPECT_EQ(settings.storedBoardView(), "detail");
}

}  // namespace
}  // namespace corvane
