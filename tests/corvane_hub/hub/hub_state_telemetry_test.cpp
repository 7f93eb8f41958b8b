// What status lines and metrics put on the board, across a restart: the
// journal keeps the hooks, the telemetry checkpoint beside it the rest.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "core/agent/hook_stamping.h"
#include "corvane_hub/hub/hub_state.h"
#include "tests/support/temp_folder.h"

namespace corvane {
namespace {

constexpr double kStart = 1767600000.0;  // 2026-01-05T08:00:00Z

// A restart is a second hub started on the same folder. The first one is often kept alive beside
// it, as the reference that the restored board is compared with.
class HubStateTelemetry : public ::testing::Test {
protected:
    std::filesystem::path journalFile() const { return temp_.path() / "events.jsonl"; }
    std::filesystem::path checkpointFile() const { return temp_.path() / "telemetry.json"; }
    // A small limit lets a test cut the journal.
    EventLog journal(std::size_t maxBytes = EventLog::kMaxBytes, std::size_t keptBytes = EventLog::kKeptBytes) const {
        return EventLog(journalFile(), maxBytes, keptBytes);
    }
    // The logger is set before the replay, so lines written during it are kept too. The hub takes
    // over the log, and later hooks are appended to the same file.
    std::unique_ptr<HubState> startHub(EventLog log) {
        auto hub = std::make_unique<HubState>(HubConfig(), "token", [this] { return now_; }, std::nullopt);
        hub->setLogger(Logger([this](std::string_view line) { logged_.emplace_back(line); }, [this] { return now_; }));
        replayed_ = hub->replayEventLog(std::move(log));
        return hub;
    }

    // Builds the body an agent would send and stamps it with the fake time; the stamped line is
    // what reaches the journal. Extra fields are put straight after the name, so they must begin
    // with a comma.
    void hook(HubState& hub, const std::string& session, const std::string& name, const std::string& extra = "") {
        auto stamped = stampHookBody(R"({"session_id":")" + session + R"(","cwd":"/work/)" + session +
                                         R"(","hook_event_name":")" + name + "\"" + extra + "}",
                                     now_);
        // A failed assertion here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(stamped);
        hub.applyHook(std::move(stamped->event), stamped->line);
    }
    // The five-hour window resets four hours after kStart, later than the tests run, so its
    // percentage is never outdated by a reset. The decoded payload is used unchecked, so the text
    // has to be valid.
    void statusline(HubState& hub, const std::string& session, double cost, double fiveHour, double sevenDay) {
        hub.applyStatusline(*decodeStatuslinePayload(
            R"({"session_id":")" + session + R"(","cost":{"total_cost_usd":)" + std::to_string(cost) +
            R"(},"rate_limits":{"five_hour":{"used_percentage":)" + std::to_string(fiveHour) +
            R"(,"resets_at":1767614400},"seven_day":{"used_percentage":)" + std::to_string(sevenDay) + "}}}"));
    }
    // One export as the agent sends it: deltas of each series.
    void metrics(HubState& hub, const std::string& session, double output, double input, double cost) {
        // Each value is an increase since the last export, not a running total, so repeated calls
        // add up: 120 exports of 120 output tokens make 14400.
        auto token = [&](const char* type, double value) {
            return OTLPPoint{.sessionID = session, .metric = std::string(kTokenMetric), .tokenType = type,
                             .value = value, .delta = true};
        };
        hub.applyMetrics({token("output", output), token("input", input), token("cacheRead", input / 2),
                          OTLPPoint{.sessionID = session, .metric = std::string(kCostMetric), .value = cost,
                                    .delta = true}});
    }

    // Twenty minutes of two sessions at work: a status line every 5 s, an
    // export every 10 s. The status line's total runs ahead of OTLP's sum for
    // "shop", behind it for "docs".
    void work(HubState& hub) {
        hook(hub, "shop", "SessionStart");
        hook(hub, "docs", "SessionStart");
        hook(hub, "shop", "UserPromptSubmit", R"(,"prompt":"go")");
        hook(hub, "docs", "UserPromptSubmit", R"(,"prompt":"go")");
        for (int i = 1; i <= 240; ++i) {
            // 240 rounds of 5 seconds make the twenty minutes. Shop's status line ends at 2.0 +
            // 2.4 = 4.4 dollars against 120 × 0.002 = 0.24 from the exports; docs ends at 0.24
            // against 120 × 0.01 = 1.2.
            now_ += 5;
            statusline(hub, "shop", 2.0 + 0.01 * i, 30 + i / 10.0, 12 + i / 100.0);
            statusline(hub, "docs", 0.001 * i, 30 + i / 10.0, 12 + i / 100.0);
            if (i % 2 == 0) {
                metrics(hub, "shop", 120, 400, 0.002);
                metrics(hub, "docs", 60 + i, 100, 0.01);
            }
            // Six tool calls over the run; with the four hooks at the start, work() writes ten
            // hook lines.
            if (i % 40 == 0) hook(hub, "docs", "PostToolUse", R"(,"tool_name":"Read","tool_use_id":"r)" +
                                                                     std::to_string(i) + "\"");
        }
    }

    // The first snapshot a new screen gets, parsed.
    static Json firstSnapshot(HubState& hub) {
        // The screen leaves again at once, so the name can be used for the next snapshot and no
        // subscriber stays behind to change how the hub builds.
        auto screen = hub.subscribe("screen");
        auto text = screen->take();
        hub.unsubscribe("screen");
        return text ? parseJson(**text).value_or(Json()) : Json();
    }
    // The scrape's lines for the sessions' cost, tokens and burn, and the quota.
    static std::string telemetrySeries(const HubState& hub) {
        // Only these two families are compared between hubs; the rest of the scrape is left out of
        // the comparison.
        std::istringstream lines(hub.metricsText());
        std::string kept;
        for (std::string line; std::getline(lines, line);) {
            if (line.starts_with("corvane_hub_session_") || line.starts_with("corvane_hub_quota_")) kept += line + "\n";
        }
        return kept;
    }
    // Gives a null value when the session is not on the board.
    static Json sessionNamed(const Json& snapshot, const std::string& id) {
        for (const auto& session : snapshot["sessions"]) {
            if (session["id"] == id) return session;
        }
        return Json();
    }

    // Outlives the hubs a test starts, which is how the second one finds the files of the first.
    TempFolder temp_;
    double now_ = kStart;
    std::vector<std::string> logged_;
    ReplayCount replayed_;
};

TEST_F(HubStateTelemetry, ARestartGivesBackTheSameBoard) {
    auto live = startHub(journal());
    work(*live);
    now_ += 3;
    statusline(*live, "shop", 4.75, 55, 15);  // too soon for a checkpoint of its own
    // Without this save the last status line, with 4.75 dollars and 55 %, would be missing after
    // the restart, since the journal does not carry those figures.
    live->saveTelemetry();                     // as the hub does when it stops
    now_ += 1;
    hook(*live, "shop", "Stop");  // a line after the checkpoint goes in after it
    now_ += 30;                   // the burn has begun to fall
    const Json before = firstSnapshot(*live);
    ASSERT_EQ(before["sessions"].size(), 2u);
    const Json shop = sessionNamed(before, "shop");
    EXPECT_EQ(shop["state"], "idle");
    // The cost shown is the larger of the two sources: 4.75 against 0.24 here, and 1.2 against
    // 0.24 for docs.
    EXPECT_EQ(shop["tokens"]["costUSD"], 4.75) << "the status line's total, ahead of OTLP's 0.24";
    EXPECT_EQ(sessionNamed(before, "docs")["tokens"]["costUSD"], 1.2) << "OTLP's sum, ahead of the status line";
    EXPECT_EQ(shop["tokens"]["sessionOut"], 14400);
    EXPECT_GT(shop["tokens"]["burnPerMin"], 0);
    EXPECT_EQ(shop["tokens"]["hist"].size(), kMaxBurnHistory);
    EXPECT_EQ(before["quota"]["five_hour"]["pct"], 55);
    // Two status lines in each of 240 rounds, plus the one after them, give 481 points.
    EXPECT_EQ(before["quota"]["hist"].size(), 481u);

    // The first hub keeps running, and the clock stands still between the two snapshots, so a
    // difference can only come from the restore.
    auto restarted = startHub(journal());
    // Ten hook lines from work() and the Stop. The status lines and exports added none.
    EXPECT_EQ(replayed_, (ReplayCount{.applied = 11}));
    const Json after = firstSnapshot(*restarted);
    EXPECT_EQ(after["sessions"], before["sessions"]);
    EXPECT_EQ(after["quota"], before["quota"]);
    EXPECT_EQ(after["totals"], before["totals"]);
    EXPECT_EQ(telemetrySeries(*restarted), telemetrySeries(*live));
    EXPECT_NE(telemetrySeries(*live).find("corvane_hub_session_cost_usd_total{session_id=\"shop\""),
              std::string::npos);
    EXPECT_EQ(restarted->sessionsBody(), live->sessionsBody());

    // Both go on alike: the falling burn, the cost rule, the quota's merge.
    for (HubState* hub : {live.get(), restarted.get()}) {
        // The added cost brings shop's exports to 0.29, still below 4.75, and the 0.5 for docs
        // stays below 1.2. The restored hub gets this right only if it kept both sources and not
        // just the figure shown.
        metrics(*hub, "shop", 0, 0, 0.05);
        statusline(*hub, "docs", 0.5, 40, 15);
    }
    now_ += 200;
    const Json liveLater = firstSnapshot(*live);
    const Json restartedLater = firstSnapshot(*restarted);
    for (const char* part : {"sessions", "quota", "totals"}) EXPECT_EQ(restartedLater[part], liveLater[part]) << part;
    // The last tokens came 234 seconds earlier and this export brought none, so the burn has run
    // out.
    EXPECT_EQ(sessionNamed(liveLater, "shop")["tokens"]["burnPerMin"], 0);
}

// The model a status line reports is what a compaction goes on with, in the
// timeline; the journal keeps it, so a replay tells the compaction as it was.
TEST_F(HubStateTelemetry, ACompactionAfterAStatusLinesModelReadsTheSameReplayed) {
    auto live = startHub(journal());
    // The session starts with another model, so the name expected in the timeline can only come
    // from the status line.
    hook(*live, "api", "SessionStart", R"(,"source":"startup","model":"claude-opus-4-1")");
    now_ += 5;
    live->applyStatusline(*decodeStatuslinePayload(
        R"({"session_id":"api","model":{"display_name":"Sonnet 4.5"},"context_window":{"used_percentage":43.4}})"));
    // The same payload again: it changes nothing and must not add a journal line.
    live->applyStatusline(*decodeStatuslinePayload(
        R"({"session_id":"api","model":{"display_name":"Sonnet 4.5"},"context_window":{"used_percentage":43.4}})"));
    now_ += 5;
    hook(*live, "api", "PreCompact", R"(,"trigger":"manual")");
    now_ += 20;
    hook(*live, "api", "PostCompact", R"(,"trigger":"manual")");
    // Names no model, only a new context share, which is a change of its own.
    live->applyStatusline(*decodeStatuslinePayload(R"({"session_id":"api","context_window":{"used_percentage":9}})"));
    live->saveTelemetry();
    const auto timeline = live->timelineBody("api", std::nullopt);
    ASSERT_TRUE(timeline);
    // The share is rounded, 43.4 to 43, and the value is the one from before the compaction, not
    // the 9 that came later.
    EXPECT_NE(timeline->find(R"("detail":"Sonnet 4.5 · 43% context")"), std::string::npos) << *timeline;

    auto restarted = startHub(journal());
    // Three hooks, the first status line and the last one make five; the repeated status line is
    // not among them.
    EXPECT_EQ(replayed_, (ReplayCount{.applied = 5})) << "one line per change the status line told";
    EXPECT_EQ(parseJson(*restarted->timelineBody("api", std::nullopt))->at("items"), parseJson(*timeline)->at("items"));
    EXPECT_EQ(sessionNamed(firstSnapshot(*restarted), "api")["context_pct"], 9);
}

TEST_F(HubStateTelemetry, TheBoardOutlivesACutOfTheJournal) {
    // The journal is cut once it passes 6000 bytes, down to about 2000, which the sixty hooks
    // below are enough to cause.
    auto live = startHub(journal(6000, 2000));
    work(*live);
    live->saveTelemetry();  // the last checkpoint before hooks alone come
    // Hooks of another session push the working sessions' lines out of the journal.
    for (int i = 0; i < 60; ++i) {
        now_ += 1;
        hook(*live, "later", "PostToolUse", R"(,"tool_name":"Bash","tool_input":{"command":"make )" + std::to_string(i) + "\"}");
    }
    // Makes sure the cut took place; without it the journal alone could restore the board and the
    // test would show nothing about the checkpoint.
    ASSERT_TRUE(std::any_of(logged_.begin(), logged_.end(),
                            [](const std::string& line) { return line.find("journal passed") != std::string::npos; }));
    std::string journalText;
    EventLog(journalFile()).forEachLine([&](std::string_view line) { journalText += line; });
    // With no line of shop left, a replay can no longer create that session, so what the restarted
    // hub shows of it has to come from the checkpoint.
    EXPECT_EQ(journalText.find(R"("session_id":"shop")"), std::string::npos) << "cut away";
    const Json before = firstSnapshot(*live);

    auto restarted = startHub(journal(6000, 2000));
    const Json after = firstSnapshot(*restarted);
    for (const char* id : {"shop", "docs"}) {
        SCOPED_TRACE(id);
        // Compared whole, state and tokens together, not just the figures the status line brings.
        EXPECT_EQ(sessionNamed(after, id), sessionNamed(before, id));
    }
    EXPECT_EQ(sessionNamed(after, "later")["note"], sessionNamed(before, "later")["note"]);
    EXPECT_EQ(after["quota"], before["quota"]);
    EXPECT_EQ(telemetrySeries(*restarted), telemetrySeries(*live));
}

TEST_F(HubStateTelemetry, TheCheckpointIsPrivateWrittenWholeAndAtMostEveryTenSeconds) {
    auto hub = startHub(journal());
    // Opening and replaying an empty journal is no reason to write a checkpoint.
    EXPECT_FALSE(std::filesystem::exists(checkpointFile())) << "nothing to keep yet";
    hook(*hub, "shop", "SessionStart");
    // Reads the time stored inside the file, not the file's own date, so it follows the fake
    // clock. The file must exist and decode before this is called.
    auto savedAt = [&] { return decodeTelemetryCheckpoint(*readWholeFile(checkpointFile()))->at; };

    now_ += HubState::kTelemetrySaveEvery;
    statusline(*hub, "shop", 1.0, 20, 5);
    // The first status line after a full interval saves within its own call.
    EXPECT_EQ(savedAt(), now_);
    struct stat info {};
    ASSERT_EQ(::stat(checkpointFile().c_str(), &info), 0);
    // The mask drops the file type bits and keeps the permissions: reading and writing for the
    // owner, nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const double first = now_;
    // One second short of the interval: neither the status line nor the export may save yet.
    now_ += HubState::kTelemetrySaveEvery - 1;
    statusline(*hub, "shop", 1.5, 21, 5);
    metrics(*hub, "shop", 100, 100, 0.01);
    EXPECT_EQ(savedAt(), first) << "too soon";
    // Now the interval is complete, and this time an export is what triggers the save, so both
    // sources can.
    now_ += 1;
    metrics(*hub, "shop", 100, 100, 0.01);
    EXPECT_EQ(savedAt(), now_);
    hub->saveTelemetry();  // nothing new since
    EXPECT_EQ(savedAt(), now_);

    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(temp_.path())) {
        left.push_back(entry.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    // The folder holds exactly the journal and the checkpoint after several saves.
    EXPECT_EQ(left, (std::vector<std::string>{"events.jsonl", "telemetry.json"})) << "no temporary file left";
}

TEST_F(HubStateTelemetry, ACheckpointThatDoesNotDecodeIsCountedAndTheJournalStillReplays) {
    {
        // The inner block ends the first hub before its checkpoint is replaced by a broken one.
        auto live = startHub(journal());
        hook(*live, "shop", "SessionStart");
    }
    // The time is a text where a number belongs, so the JSON parses but does not decode as a
    // checkpoint.
    std::ofstream(checkpointFile()) << R"({"v":1,"at":"yesterday","sessions":[]})";
    auto restarted = startHub(journal());
    // The one journal line is applied all the same, and the flag reports the unreadable file
    // instead of stopping the start.
    EXPECT_EQ(replayed_, (ReplayCount{.applied = 1, .telemetryUnreadable = true}));
    EXPECT_TRUE(restarted->builder().board().sessions().contains("shop"));

    // The next change writes a good one in its place.
    now_ += HubState::kTelemetrySaveEvery;
    statusline(*restarted, "shop", 1.0, 20, 5);
    // The unreadable file is no obstacle to the next save, which replaces it.
    EXPECT_TRUE(decodeTelemetryCheckpoint(*readWholeFile(checkpointFile())));
}

TEST_F(HubStateTelemetry, ADemoIsNeverCheckpointed) {
    auto hub = startHub(journal());
    // Puts a real session on the live board first, so there is something a checkpoint could hold.
    hook(*hub, "shop", "SessionStart");
    hub->startDemo(Scenario::quotaPressure);
    now_ += HubState::kTelemetrySaveEvery;
    metrics(*hub, "s1", 100, 100, 0.5);  // metrics still reach a demo's board
    // Both ways to save are tried: the export after a full interval, and the direct call. Neither
    // may write while the demo is on, or a restart would bring demo figures onto the real board.
    hub->saveTelemetry();
    EXPECT_FALSE(std::filesystem::exists(checkpointFile()));
}

}  // namespace
}  // namespace corvane
