// The usage history from the real binary: a scripted session through ingest,
// then `corvane-hub usage` and /api/usage agree; the same after a restart and
// after kill -9 (minus at most the batch it had not written); a session that
// changed model counts once; with the hub stopped `usage` reads the file; a
// history file the hub cannot use leaves the board working and says so.
#include <algorithm>
#include <csignal>

#include "tests/end_to_end/running_hub.h"

namespace corvane::test {
namespace {

constexpr const char* kSession = "0b6a77d4-2f36-4a5e-9e1f-6c8d3e2a9b10";

class HubUsage : public RunningHub {
protected:
    void hook(Json body) {
        body["session_id"] = kSession;
        body["cwd"] = "/home/dev/shop-api";
        ASSERT_EQ(post("/webhooks/claude", compactJson(body)).status, 200);
    }
    void statusline(double cost) {
        Json body{{"session_id", kSession},
                  {"model", {{"id", "claude-opus-4-1"}, {"display_name", "Opus 4.1"}}},
                  {"workspace", {{"project_dir", "/home/dev/shop-api"}}},
                  {"cost", {{"total_cost_usd", cost}}}};
        ASSERT_EQ(post("/statusline", compactJson(body)).status, 200);
    }
    void playTurn() {
        hook({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "fix the checkout"}});
        hook({{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_use_id", "b1"},
              {"tool_input", {{"command", "npm test"}}}});
        hook({{"hook_event_name", "PostToolUseFailure"}, {"tool_name", "Bash"}, {"tool_use_id", "b1"},
              {"tool_input", {{"command", "npm test"}}}, {"error", "exit code 1"}});
        hook({{"hook_event_name", "Stop"}});
    }
    Json usageNow(const std::string& query = "") {
        HttpResponse answer = get("/api/usage" + query);
        EXPECT_EQ(answer.status, 200) << answer.body;
        return parseJson(answer.body).value_or(Json());
    }
    static double costOf(const Json& report) { return report["total"]["cost"].get<double>(); }
};

TEST_F(HubUsage, UsageAndTheApiAgreeAndSurviveARestart) {
    hook({{"hook_event_name", "SessionStart"}, {"source", "startup"}, {"model", "claude-opus-4-1"}});
    playTurn();
    statusline(1.25);
    playTurn();
    statusline(2.5);

    Json report = usageNow();
    ASSERT_EQ(report["rows"].size(), 1u) << report.dump();
    EXPECT_EQ(report["rows"][0]["name"], "shop-api");
    EXPECT_DOUBLE_EQ(costOf(report), 2.5);
    EXPECT_EQ(report["total"]["turns"], 2);
    EXPECT_EQ(report["total"]["tool_calls"], 2);
    EXPECT_EQ(report["total"]["failed_calls"], 2);

    CommandRun json = command({"usage", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    Json fromVerb = parseJson(json.out).value_or(Json());
    EXPECT_EQ(fromVerb["rows"], report["rows"]);
    CommandRun table = command({"usage", "--by", "model"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    EXPECT_NE(table.out.find("claude-opus-4-1"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("$2.50"), std::string::npos) << table.out;

    // A restart replays the journal but counts nothing again; the status line goes on from its total.
    restart();
    EXPECT_EQ(usageNow()["rows"], report["rows"]);
    statusline(3.0);
    EXPECT_DOUBLE_EQ(costOf(usageNow()), 3.0);
    EXPECT_EQ(usageNow()["total"]["sessions"], 1);
}

TEST_F(HubUsage, KillNineLosesAtMostTheUnwrittenBatch) {
    playTurn();
    statusline(1.0);
    ASSERT_DOUBLE_EQ(costOf(usageNow()), 1.0);  // a read writes what is pending first
    statusline(4.0);                            // not yet written: at most this is lost
    ASSERT_EQ(stop(SIGKILL), 128 + SIGKILL);
    start();
    const double cost = costOf(usageNow());
    EXPECT_TRUE(cost == 1.0 || cost == 4.0) << cost;
    EXPECT_EQ(usageNow()["total"]["turns"], 1);
}

// The table without its first line, the day it covers.
std::string tableBody(const std::string& out) {
    const auto lineEnd = out.find('\n');
    return lineEnd == std::string::npos ? out : out.substr(lineEnd + 1);
}

TEST_F(HubUsage, ASessionThatChangedModelCountsOnceWithTheHubUpOrStopped) {
    auto send = [this](Json body) {
        body["session_id"] = "s1";
        body["cwd"] = "/work/shop-api";
        ASSERT_EQ(post("/webhooks/claude", compactJson(body)).status, 200);
    };
    send({{"hook_event_name", "SessionStart"}, {"source", "startup"}, {"model", "claude-opus-4-5"}});
    send({{"hook_event_name", "UserPromptSubmit"}, {"prompt", "add the refund route"}});
    send({{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_use_id", "b1"},
          {"tool_input", {{"command", "npm test"}}}});
    Json status{{"session_id", "s1"}, {"model", {{"id", "claude-sonnet-4-5"}}}, {"cwd", "/work/shop-api"},
                {"workspace", {{"project_dir", "/work/shop-api"}}}, {"cost", {{"total_cost_usd", 1.25}}}};
    ASSERT_EQ(post("/statusline", compactJson(status)).status, 200);
    send({{"hook_event_name", "Stop"}});

    const std::string expected =
        "PROJECT    COST  TOKENS  SESSIONS  TURNS  TOOLS  FAILED  WAITED  API ERRORS\n"
        "shop-api  $1.25       0         1      1      1       0   0 min           0\n"
        "total     $1.25       0         1      1      1       0   0 min           0\n";
    CommandRun up = command({"usage"});
    ASSERT_EQ(up.exitCode, 0) << up.err;
    EXPECT_EQ(tableBody(up.out), expected);
    const Json byModel = usageNow("?by=model");
    EXPECT_EQ(byModel["rows"].size(), 2u);  // a row per model, the session in each
    EXPECT_EQ(byModel["total"]["sessions"], 1);

    ASSERT_EQ(stop(), 0);
    CommandRun down = command({"usage"});
    ASSERT_EQ(down.exitCode, 0) << down.err;
    EXPECT_EQ(tableBody(down.out), expected);
    EXPECT_NE(down.err.find("the hub is not running"), std::string::npos) << down.err;
    EXPECT_EQ(std::count(down.err.begin(), down.err.end(), '\n'), 1) << down.err;
    CommandRun json = command({"usage", "--json", "--by", "model"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const Json fromFile = parseJson(json.out).value_or(Json());
    EXPECT_EQ(fromFile["rows"], byModel["rows"]) << json.out;
    EXPECT_EQ(fromFile["total"], byModel["total"]) << json.out;

    std::filesystem::remove(folder() / "usage.sqlite3");
    CommandRun none = command({"usage"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_EQ(none.out, "");
    EXPECT_NE(none.err.find("no usage history yet"), std::string::npos) << none.err;
}

TEST_F(HubUsage, AHistoryFileItCannotUseLeavesTheBoardWorkingAndSaysSo) {
    ASSERT_EQ(stop(), 0);
    std::filesystem::remove(folder() / "usage.sqlite3");
    std::filesystem::create_directory(folder() / "usage.sqlite3");  // a folder where the file belongs
    start();
    EXPECT_NE(healthOnceItIs(R"({"ok":true,"sessions":0,"clients":0,"history":"degraded"})").find("degraded"),
              std::string::npos);
    playTurn();
    EXPECT_EQ(get("/api/usage").status, 503);
    EXPECT_EQ(healthOnceItIs(R"({"ok":true,"sessions":1,"clients":0,"history":"degraded"})"),
              R"({"ok":true,"sessions":1,"clients":0,"history":"degraded"})");
    EXPECT_NE(hub_->standardError().find("history:"), std::string::npos);
    EXPECT_EQ(get("/api/usage?by=week").status, 400);
}

}  // namespace
}  // namespace corvane::test
