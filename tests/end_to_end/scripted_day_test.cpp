// A day of six sessions played through the commands `wire` put in the
// agent's settings, as native hook bodies, status lines and the exporter's
// events, then read back through the timeline API, `corvane-hub sessions` and
// `corvane-hub timeline`. The hub stamps what it receives with its own clock,
// so the day is played live first (its words), and then its journal is given
// the day's arrival times and replayed (its durations), twice: the second
// replay must change nothing, and raise no old stop as news.
#include <cmath>
#include <sstream>

#include "core/text/iso_time.h"
#include "tests/end_to_end/wired_agent.h"

namespace corvane::test {
namespace {

// One session per case of the day, each in a project of its own.
struct DaySession {
    const char* id;
    const char* cwd;
};
constexpr DaySession kLimited{"a1111111-0000-4000-8000-000000000001", "/home/dev/billing"};
constexpr DaySession kRefused{"b2222222-0000-4000-8000-000000000002", "/home/dev/storefront"};
constexpr DaySession kTwins{"c3333333-0000-4000-8000-000000000003", "/home/dev/search"};
constexpr DaySession kSwitched{"d4444444-0000-4000-8000-000000000004", "/home/dev/gateway"};
constexpr DaySession kRetried{"e5555555-0000-4000-8000-000000000005", "/home/dev/deploy"};
constexpr DaySession kRefusedByAuto{"f6666666-0000-4000-8000-000000000006", "/home/dev/infra"};

// The day began this long before the test: every session's last word stays
// within the hour after which the board takes a silent session for gone.
constexpr double kDayBegan = 1500;

Json bash(const char* id, const char* command) {
    return {{"tool_name", "Bash"}, {"tool_use_id", id}, {"tool_input", {{"command", command}}}};
}
Json with(Json body, const Json& more) {
    body.update(more);
    return body;
}

class ScriptedDay : public WiredAgent {
protected:
    void SetUp() override {
        WiredAgent::SetUp();
        day_ = std::floor(wallNow() - kDayBegan);
        writeSettings("{}");
        ShellResult wired = corvane("wire");
        ASSERT_EQ(wired.exitStatus, 0) << wired.out << wired.err;
    }

    static double wallNow() {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    }

    // A hook body of `session` through the wired commands, as if it arrived
    // `second` seconds into the day.
    void at(double second, const DaySession& session, Json body) {
        body["cwd"] = session.cwd;
        hook(std::move(body), session.id);
        arrived(second);
    }
    // The agent's events, through its exporter.
    void eventsAt(double second, const DaySession& session, const std::vector<Json>& records) {
        events(session.id, records);
        arrived(second);
    }
    // A status line body through the wired command, once the board has it.
    void statusLine(double second, const DaySession& session, const Json& body, const std::string& model) {
        Json input = body;
        input["session_id"] = session.id;
        ShellResult line = runShell(settings()["statusLine"]["command"], compactJson(input), agentEnvironment());
        EXPECT_EQ(line.exitStatus, 0) << line.err;
        snapshotWhen([&](const Json& snapshot) {
            for (const auto& s : snapshot["sessions"]) {
                if (s["id"] == session.id) return s.value("model", "") == model;
            }
            return false;
        });
        arrived(second);
    }

    // The journal lines the last step added take its time of the day.
    void arrived(double second) {
        const std::size_t lines = journalLines().size();
        ASSERT_GE(lines, arrivals_.size()) << "the journal never shrinks within the day";
        arrivals_.resize(lines, day_ + second);
    }

    std::vector<std::string> journalLines() const {
        std::vector<std::string> lines;
        std::istringstream in(readFile(journalFile()));
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) lines.push_back(line);
        }
        return lines;
    }

    // Gives each line of the stopped hub's journal the day's time it arrived at.
    void giveTheJournalTheDaysTimes() {
        const std::vector<std::string> lines = journalLines();
        ASSERT_EQ(lines.size(), arrivals_.size());
        std::string retimed;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            Json line = parseJson(lines[i]).value_or(Json());
            ASSERT_TRUE(line.contains("_rx")) << lines[i];
            line["_rx"] = arrivals_[i];
            retimed += compactJson(line) + "\n";
        }
        writeFile(journalFile(), retimed);
    }

    Json getJson(const std::string& target) {
        HttpResponse answer = get(target);
        EXPECT_EQ(answer.status, 200) << target << " " << answer.body;
        return parseJson(answer.body).value_or(Json());
    }
    Json timeline(const DaySession& session) {
        return getJson(std::string("/api/sessions/") + session.id + "/timeline");
    }
    // The tiles a screen shows, with what each shows of its stop and model.
    std::map<std::string, Json> tiles() {
        std::map<std::string, Json> out;
        const Json snapshot = firstSnapshot();
        for (const auto& s : snapshot["sessions"]) {
            Json shown = {{"state", s["state"]}, {"note", s.value("note", "")}};
            for (const char* key : {"stopCause", "model", "context_pct"}) {
                if (s.contains(key)) shown[key] = s[key];
            }
            out[s["id"].get<std::string>()] = shown;
        }
        return out;
    }

    // Items as "kind outcome 'label' (detail)", with, when `timed`, their
    // seconds into the day and the agent's own measure of a call.
    std::vector<std::string> outline(const Json& timeline, bool timed) const {
        std::vector<std::string> out;
        for (const auto& item : timeline["items"]) {
            std::string line = item["kind"].get<std::string>() + " " + item["outcome"].get<std::string>();
            if (!item["label"].get<std::string>().empty()) line += " '" + item["label"].get<std::string>() + "'";
            if (item.contains("detail")) line += " (" + item["detail"].get<std::string>() + ")";
            if (timed) {
                line += " " + secondOfDay(item["start"]) + "-" + (item.contains("end") ? secondOfDay(item["end"]) : "");
                if (item.contains("duration_ms")) line += " ran " + std::to_string(item["duration_ms"].get<long long>()) + " ms";
            }
            out.push_back(line);
        }
        return out;
    }
    std::string secondOfDay(const Json& iso) const {
        auto at = parseIsoTime(iso.get<std::string>());
        return at ? std::to_string(std::llround(*at - day_)) : "?";
    }

    double day_ = 0;
    std::vector<double> arrivals_;  // per journal line
};

TEST_F(ScriptedDay, EveryTurnReadsRightLiveAndReplayedThroughTheApiAndTheVerbs) {
    // The newer hooks are wired, and none holds the agent up.
    for (const char* event : {"SubagentStart", "PreCompact", "PostCompact", "PermissionDenied", "Elicitation",
                              "ElicitationResult", "StopFailure"}) {
        const OrderedJson entry = settings()["hooks"][event][0]["hooks"][0];
        EXPECT_EQ(entry.value("async", false), true) << event;
    }
    using Tile = std::pair<std::string, std::string>;

    // A turn stopped by the usage limit; the idle prompt a minute later changes nothing.
    at(0, kLimited, {{"hook_event_name", "SessionStart"}, {"source", "startup"}, {"model", "claude-opus-4-1"}});
    at(5, kLimited, {{"hook_event_name", "UserPromptSubmit"}, {"prompt", "reconcile the invoices"}});
    at(10, kLimited, with({{"hook_event_name", "PreToolUse"}}, bash("l1", "npm test")));
    at(25, kLimited, with({{"hook_event_name", "PostToolUse"}, {"duration_ms", 14200}}, bash("l1", "npm test")));
    at(40, kLimited, {{"hook_event_name", "StopFailure"}, {"error", "rate_limit"},
                      {"error_details", "You've hit your usage limit · resets 3pm"},
                      {"last_assistant_message", "API Error: usage limit reached"}});
    at(100, kLimited, {{"hook_event_name", "Notification"}, {"notification_type", "idle_prompt"},
                       {"message", "Claude is waiting for your input"}});
    EXPECT_EQ(tile(kLimited.id), (Tile{"idle", "stopped: usage limit"}));

    // A permission prompt refused in seconds: no hook says so, the idle prompt a minute later does.
    at(150, kRefused, {{"hook_event_name", "UserPromptSubmit"}, {"prompt", "clean the build"}});
    at(155, kRefused, with({{"hook_event_name", "PreToolUse"}}, bash("r1", "rm -rf dist")));
    at(156, kRefused, {{"hook_event_name", "PermissionRequest"}, {"tool_name", "Bash"},
                       {"tool_input", {{"command", "rm -rf dist"}}}});
    at(162, kRefused, {{"hook_event_name", "Notification"}, {"notification_type", "permission_prompt"},
                       {"message", "Claude needs your permission to use Bash"}});
    EXPECT_EQ(tile(kRefused.id).first, "blocked");
    at(224, kRefused, {{"hook_event_name", "Notification"}, {"notification_type", "idle_prompt"},
                       {"message", "Claude is waiting for your input"}});
    EXPECT_EQ(tile(kRefused.id), (Tile{"idle", "you declined Bash"}));

    // Two subagents, each about two and a half minutes from its start to its stop.
    auto agentCall = [](const char* id, const char* description, const char* type) {
        return Json{{"tool_name", "Agent"}, {"tool_use_id", id},
                    {"tool_input", {{"description", description}, {"subagent_type", type}}}};
    };
    at(250, kTwins, {{"hook_event_name", "UserPromptSubmit"}, {"prompt", "why is search slow"}});
    at(252, kTwins, with({{"hook_event_name", "PreToolUse"}}, agentCall("t1", "Map the indexer", "Explore")));
    at(253, kTwins, with({{"hook_event_name", "PreToolUse"}}, agentCall("t2", "Plan the cache", "Plan")));
    at(254, kTwins, {{"hook_event_name", "SubagentStart"}, {"agent_id", "A"}, {"agent_type", "Explore"}});
    at(255, kTwins, {{"hook_event_name", "SubagentStart"}, {"agent_id", "B"}, {"agent_type", "Plan"}});
    at(263, kTwins, {{"hook_event_name", "PreToolUse"}, {"agent_id", "A"}, {"agent_type", "Explore"},
                     {"tool_name", "Grep"}, {"tool_use_id", "a1"}, {"tool_input", {{"pattern", "reindex"}}}});
    at(264, kTwins, {{"hook_event_name", "PostToolUse"}, {"agent_id", "A"}, {"agent_type", "Explore"},
                     {"tool_name", "Grep"}, {"tool_use_id", "a1"}, {"tool_input", {{"pattern", "reindex"}}},
                     {"duration_ms", 800}});
    EXPECT_EQ(tile(kTwins.id).first, "working");
    at(404, kTwins, {{"hook_event_name", "SubagentStop"}, {"agent_id", "A"}, {"agent_type", "Explore"}});
    at(405, kTwins, with({{"hook_event_name", "PostToolUse"}, {"duration_ms", 151000}},
                         agentCall("t1", "Map the indexer", "Explore")));
    at(406, kTwins, {{"hook_event_name", "SubagentStop"}, {"agent_id", "B"}, {"agent_type", "Plan"}});
    at(407, kTwins, with({{"hook_event_name", "PostToolUse"}, {"duration_ms", 152000}},
                         agentCall("t2", "Plan the cache", "Plan")));
    at(420, kTwins, {{"hook_event_name", "Stop"}});
    EXPECT_EQ(tile(kTwins.id), (Tile{"idle", "finished responding"}));

    // The status line reports another model; a test suite sent to the background; a manual /compact.
    at(450, kSwitched, {{"hook_event_name", "SessionStart"}, {"source", "startup"}, {"model", "claude-opus-4-1"}});
    at(455, kSwitched, {{"hook_event_name", "UserPromptSubmit"}, {"prompt", "run everything"}});
    statusLine(458, kSwitched, {{"model", {{"id", "claude-sonnet-4-5"}, {"display_name", "Sonnet 4.5"}}},
                           {"context_window", {{"used_percentage", 43.4}}}},
               "Sonnet 4.5");
    const Json background = {{"tool_name", "Bash"}, {"tool_use_id", "s1"},
                             {"tool_input", {{"command", "npm run test:all"}, {"run_in_background", true}}}};
    at(460, kSwitched, with({{"hook_event_name", "PreToolUse"}}, background));
    at(461, kSwitched, with({{"hook_event_name", "PostToolUse"}, {"duration_ms", 35},
                             {"tool_response", {{"backgroundTaskId", "bash_1"}}}},
                            background));
    at(470, kSwitched, {{"hook_event_name", "Stop"}});
    at(500, kSwitched, {{"hook_event_name", "PreCompact"}, {"trigger", "manual"}});
    EXPECT_EQ(tile(kSwitched.id), (Tile{"working", "compacting context (manual)"}));
    at(501, kSwitched, {{"hook_event_name", "SessionStart"}, {"source", "compact"}});
    at(530, kSwitched, {{"hook_event_name", "PostCompact"}, {"trigger", "manual"}});
    EXPECT_EQ(tile(kSwitched.id), (Tile{"idle", "context compacted"}));

    // API retries for five minutes that recover; a question of the agent's and one of a tool server, answered.
    at(600, kRetried, {{"hook_event_name", "UserPromptSubmit"}, {"prompt", "ship it"}});
    at(605, kRetried, with({{"hook_event_name", "PreToolUse"}}, bash("d1", "git push")));
    at(610, kRetried, with({{"hook_event_name", "PostToolUse"}, {"duration_ms", 4200}}, bash("d1", "git push")));
    eventsAt(615, kRetried, {{{"event.name", "api_error"}, {"error", "Overloaded"}, {"status_code", 529}, {"attempt", 1}}});
    eventsAt(640, kRetried, {{{"event.name", "api_error"}, {"error", "Overloaded"}, {"status_code", 529}, {"attempt", 2}}});
    EXPECT_EQ(tile(kRetried.id), (Tile{"working", "retrying: API overloaded, attempt 2"}));
    eventsAt(910, kRetried, {{{"event.name", "api_request"}, {"cost_usd", 1}}});
    EXPECT_EQ(tile(kRetried.id), (Tile{"working", "working again after API errors"}));
    const Json question = {{"tool_name", "AskUserQuestion"}, {"tool_use_id", "q1"},
                           {"tool_input", {{"questions", {{{"question", "Which region?"}, {"header", "Region"},
                                                           {"options", {{{"label", "eu"}}, {{"label", "us"}}}},
                                                           {"multiSelect", false}}}}}}};
    at(915, kRetried, with({{"hook_event_name", "PreToolUse"}}, question));
    at(916, kRetried, with({{"hook_event_name", "PermissionRequest"}}, question));
    at(936, kRetried, with({{"hook_event_name", "PostToolUse"}}, question));
    const Json ticket = {{"tool_name", "mcp__jira__create_issue"}, {"tool_use_id", "m1"},
                         {"tool_input", {{"title", "Release 4.2"}}}};
    at(940, kRetried, with({{"hook_event_name", "PreToolUse"}}, ticket));
    at(941, kRetried, {{"hook_event_name", "Elicitation"}, {"mcp_server_name", "jira"}, {"message", "Which project?"}});
    EXPECT_EQ(tile(kRetried.id), (Tile{"blocked", "Which project?"}));
    at(961, kRetried, {{"hook_event_name", "ElicitationResult"}, {"mcp_server_name", "jira"}, {"action", "accept"}});
    at(965, kRetried, with({{"hook_event_name", "PostToolUse"}, {"duration_ms", 24000}}, ticket));
    at(970, kRetried, {{"hook_event_name", "Stop"}});

    // A call the auto mode refused; the session ends, the hub restarts, and the session is resumed.
    at(1000, kRefusedByAuto, {{"hook_event_name", "SessionStart"}, {"source", "startup"}, {"model", "claude-opus-4-1"}});
    at(1005, kRefusedByAuto, {{"hook_event_name", "UserPromptSubmit"}, {"prompt", "tidy the stacks"}, {"permission_mode", "auto"}});
    at(1010, kRefusedByAuto, with({{"hook_event_name", "PreToolUse"}}, bash("i1", "terraform destroy")));
    at(1011, kRefusedByAuto, with({{"hook_event_name", "PermissionDenied"}, {"reason", "destroys shared infrastructure"}},
                                  bash("i1", "terraform destroy")));
    EXPECT_EQ(tile(kRefusedByAuto.id), (Tile{"working", "auto mode refused Bash"}));
    at(1030, kRefusedByAuto, {{"hook_event_name", "Stop"}});
    at(1040, kRefusedByAuto, {{"hook_event_name", "SessionEnd"}, {"reason", "prompt_input_exit"}});
    restart();
    at(1100, kRefusedByAuto, {{"hook_event_name", "SessionStart"}, {"source", "resume"}, {"model", "claude-opus-4-1"}});
    EXPECT_EQ(tile(kRefusedByAuto.id), (Tile{"idle", "session resumed"}));

    // What each timeline says live, where every arrival is moments apart.
    const DaySession day[] = {kLimited, kRefused, kTwins, kSwitched, kRetried, kRefusedByAuto};
    std::map<std::string, std::vector<std::string>> live;
    for (const auto& session : day) live[session.id] = outline(timeline(session), false);
    const std::map<std::string, Json> liveTiles = tiles();

    // The same day with its own times.
    ASSERT_EQ(stop(), 0);
    giveTheJournalTheDaysTimes();
    start();
    const std::map<std::string, std::vector<std::string>> expected = {
        {kLimited.id,
         {"session started 'startup' 0-0", "turn failed 5-40", "tool ok 'Bash: npm test' 10-25 ran 14200 ms",
          "stop failed 'usage limit' 40-40"}},
        {kRefused.id,
         {"turn declined (Bash) 150-164", "tool declined 'Bash: rm -rf dist' 155-164",
          "wait declined 'Bash: rm -rf dist' 156-164"}},
        {kTwins.id,
         {"turn finished 250-420", "tool ok 'Agent: Map the indexer' 252-405 ran 151000 ms",
          "tool ok 'Agent: Plan the cache' 253-407 ran 152000 ms", "subagent finished 'Explore' 254-404",
          "subagent finished 'Plan' 255-406", "tool ok 'Grep: reindex' 263-264 ran 800 ms"}},
        {kSwitched.id,
         {"session started 'startup' 450-450", "turn finished 455-470",
          "tool background 'Bash: npm run test:all' 460-461", "compact ok 'manual' (Sonnet 4.5 · 43% context) 500-530"}},
        {kRetried.id,
         {"turn finished 600-970", "tool ok 'Bash: git push' 605-610 ran 4200 ms",
          "api_error recovered 'API overloaded' 615-640", "tool ok 'AskUserQuestion' 915-936",
          "wait answered 'AskUserQuestion' 916-936", "tool ok 'mcp__jira__create_issue: Release 4.2' 940-965 ran 24000 ms",
          "wait answered 'mcp__jira__create_issue: Release 4.2' 941-961"}},
        {kRefusedByAuto.id,
         {"session started 'startup' 1000-1000", "turn finished 1005-1030",
          "tool refused 'Bash: terraform destroy' (destroys shared infrastructure) 1010-1011",
          "session ended 'prompt_input_exit' 1040-1040", "session resumed 'resume' (claude-opus-4-1) 1100-1100"}},
    };
    std::map<std::string, Json> timelines;
    for (const auto& session : day) {
        SCOPED_TRACE(session.cwd);
        timelines[session.id] = timeline(session);
        EXPECT_EQ(outline(timelines[session.id], true), expected.at(session.id));
        // The live words are the replayed ones.
        EXPECT_EQ(outline(timelines[session.id], false), live[session.id]);
    }
    EXPECT_EQ(tiles(), liveTiles) << "the replayed tiles are the live ones";
    EXPECT_EQ(tiles()[kLimited.id]["stopCause"], "usage limit");
    EXPECT_EQ(tiles()[kSwitched.id]["model"], "Sonnet 4.5");
    EXPECT_EQ(tiles()[kSwitched.id]["context_pct"], 43.4);

    // The summaries count failed calls only, the stop on its own, and the time waiting on the user.
    auto summaryOf = [&](const DaySession& session) { return timelines[session.id]["session"]; };
    EXPECT_EQ(summaryOf(kLimited)["failures"], 0);
    EXPECT_EQ(summaryOf(kLimited)["api_stops"], 1);
    EXPECT_EQ(summaryOf(kRefused)["waiting_seconds"], 8);
    EXPECT_EQ(summaryOf(kRetried)["waiting_seconds"], 40);
    EXPECT_EQ(summaryOf(kRetried)["failures"], 0);

    // The stop is on the rail from when it happened, not from the restart.
    auto stopAlerts = [&] {
        std::vector<Json> found;
        const Json snapshot = firstSnapshot();
        for (const auto& alert : snapshot["alerts"]) {
            if (alert["rule"] == "api-stopped") found.push_back(alert);
        }
        return found;
    };
    const std::vector<Json> stops = stopAlerts();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0]["text"], "billing stopped: usage limit");
    EXPECT_EQ(stops[0]["t"], isoTimeText(day_ + 40));

    // The verbs print those numbers.
    ShellResult sessions = corvane("sessions");
    ASSERT_EQ(sessions.exitStatus, 0) << sessions.err;
    std::string billingRow;
    for (std::istringstream rows(sessions.out); std::getline(rows, billingRow);) {
        if (billingRow.find("billing a1111111") != std::string::npos) break;
    }
    // ID LABEL STATE "LAST SEEN" TURNS TOOLS FAILED STOPS WAITED COST
    std::vector<std::string> cells;
    for (std::size_t at = 0; at < billingRow.size();) {
        const std::size_t gap = billingRow.find("  ", at);
        if (gap != at) cells.push_back(billingRow.substr(at, gap - at));
        at = gap == std::string::npos ? gap : billingRow.find_first_not_of(' ', gap);
    }
    ASSERT_EQ(cells.size(), 10u) << sessions.out;
    EXPECT_EQ(std::vector<std::string>(cells.begin() + 4, cells.begin() + 9),
              (std::vector<std::string>{"1", "1", "0", "1", "0 s"}))
        << sessions.out;
    ShellResult lines = corvane("timeline search");
    ASSERT_EQ(lines.exitStatus, 0) << lines.err;
    for (const char* shown : {"subagent Explore", "2 min 30 s", "subagent Plan", "2 min 31 s",
                              "1 turn, 3 tool calls, 0 failed, 0 s waiting on you"}) {
        EXPECT_NE(lines.out.find(shown), std::string::npos) << shown << "\n" << lines.out;
    }
    lines = corvane("timeline gateway");
    ASSERT_EQ(lines.exitStatus, 0) << lines.err;
    for (const char* shown : {"Bash: npm run test:all", "started in background",
                              "context compacted (manual) · at Sonnet 4.5 · 43% context", "30 s"}) {
        EXPECT_NE(lines.out.find(shown), std::string::npos) << shown << "\n" << lines.out;
    }
    lines = corvane("timeline billing");
    for (const char* shown : {"1 turn, 1 tool call, 0 failed, 1 API stop", "14 s", "turn stopped: usage limit"}) {
        EXPECT_NE(lines.out.find(shown), std::string::npos) << shown << "\n" << lines.out;
    }
    lines = corvane("timeline storefront");
    for (const char* shown : {"8 s waiting on you", "declined"}) {
        EXPECT_NE(lines.out.find(shown), std::string::npos) << shown << "\n" << lines.out;
    }
    lines = corvane("timeline infra");
    for (const char* shown : {"auto mode refused: destroys shared infrastructure", "session (resume) · claude-opus-4-1  resumed"}) {
        EXPECT_NE(lines.out.find(shown), std::string::npos) << shown << "\n" << lines.out;
    }

    // Replayed once more, nothing moves, and the old stop is not news.
    restart();
    for (const auto& session : day) EXPECT_EQ(timeline(session)["items"], timelines[session.id]["items"]) << session.cwd;
    EXPECT_EQ(tiles(), liveTiles);
    EXPECT_EQ(stopAlerts(), stops);
}

}  // namespace
}  // namespace corvane::test
