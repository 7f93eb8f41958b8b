// The usage history from the real binary: a scripted session through ingest,
// then `corvane-hub usage` and /api/usage agree; the same after a restart and
// after kill -9 (minus at most the batch it had not written); a session that
// changed model counts once; with the hub stopped `usage` reads the file; a
// scripted week on a faked clock (libfaketime) in the user's time zone, with a
// session over midnight, a model switch and both cost sources of one session;
// a history file the hub cannot use leaves the board working and says so.
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <ctime>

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

// The history's file read-only (bound over itself so, which holds for root
// too) and the rest of the settings folder as it was.
TEST_F(HubUsage, AReadOnlyStoreLeavesTheBoardWorkingAndSaysSo) {
    playTurn();
    statusline(1.0);
    ASSERT_DOUBLE_EQ(costOf(usageNow()), 1.0);
    ASSERT_EQ(stop(), 0);
    const std::string file = (folder() / "usage.sqlite3").string();
    if (::geteuid() != 0 || ::mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        GTEST_SKIP() << "binding a file read-only needs root and the right to mount";
    }
    struct Unbind {
        std::string file;
        ~Unbind() { ::umount2(file.c_str(), MNT_DETACH); }
    } unbind{file};
    ASSERT_EQ(::mount(nullptr, file.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), 0);
    start();
    const std::string degraded = R"({"ok":true,"sessions":1,"clients":0,"history":"degraded"})";
    EXPECT_EQ(healthOnceItIs(degraded), degraded);
    playTurn();
    statusline(2.0);
    EXPECT_EQ(firstSnapshot()["sessions"].size(), 1u);
    EXPECT_EQ(get("/api/usage").status, 503);
    EXPECT_NE(hub_->standardError().find("history: "), std::string::npos) << hub_->standardError();
    ASSERT_EQ(stop(), 0);
}

// --- A scripted week on a faked clock ----------------------------------------------------------

constexpr const char* kFakeTime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
// Two hours east of UTC, all year: a local midnight is 22:00 UTC.
constexpr const char* kZone = "XST-2";

// The hub's clock is the wall clock moved by the offset in a file that
// libfaketime reads on every reading, so a test sets the hub's time of day.
class HubUsageWeek : public HubUsage {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(kFakeTime)) GTEST_SKIP() << kFakeTime << " is missing: ./scripts/setup testing";
        at("2026-03-02", 9, 0);
        startFaked();
    }
    void startFaked() {
        // A sanitized hub wants its runtime first; libfaketime comes before it here, which is safe
        // as the two replace different calls.
        start({{"LD_PRELOAD", kFakeTime},
               {"ASAN_OPTIONS", "verify_asan_link_order=0"},
               {"FAKETIME_TIMESTAMP_FILE", offsetFile().string()},
               {"FAKETIME_NO_CACHE", "1"},
               {"TZ", kZone}});
    }
    std::filesystem::path offsetFile() const { return folder().parent_path() / "faketime"; }
    // The hub's time from now on: `day` at hh:mm in kZone.
    void at(const std::string& day, int hour, int minute) {
        std::tm date{};
        ASSERT_EQ(std::sscanf(day.c_str(), "%d-%d-%d", &date.tm_year, &date.tm_mon, &date.tm_mday), 3);
        date.tm_year -= 1900;
        date.tm_mon -= 1;
        const long long target = static_cast<long long>(timegm(&date)) + hour * 3600 + minute * 60 - 2 * 3600;
        const long long offset = target - static_cast<long long>(std::time(nullptr));
        writeFile(offsetFile(), (offset >= 0 ? "+" : "") + std::to_string(offset) + "\n");
    }
    void hookFor(const std::string& session, const std::string& project, Json body) {
        body["session_id"] = session;
        body["cwd"] = project;
        ASSERT_EQ(post("/webhooks/claude", compactJson(body)).status, 200);
    }
    void startOf(const std::string& session, const std::string& project) {
        hookFor(session, project, {{"hook_event_name", "SessionStart"}, {"source", "startup"}, {"model", "opus"}});
    }
    void turnOf(const std::string& session, const std::string& project) {
        hookFor(session, project, {{"hook_event_name", "UserPromptSubmit"}, {"prompt", "go on"}});
        hookFor(session, project, {{"hook_event_name", "PreToolUse"}, {"tool_name", "Bash"}, {"tool_use_id", "t1"},
                                   {"tool_input", {{"command", "make"}}}});
        hookFor(session, project, {{"hook_event_name", "PostToolUse"}, {"tool_name", "Bash"}, {"tool_use_id", "t1"},
                                   {"tool_input", {{"command", "make"}}}});
        hookFor(session, project, {{"hook_event_name", "Stop"}});
    }
    void costOf(const std::string& session, const std::string& project, const std::string& model, double total) {
        Json body{{"session_id", session},
                  {"model", {{"id", model}, {"display_name", model}}},
                  {"workspace", {{"project_dir", project}}},
                  {"cost", {{"total_cost_usd", total}}}};
        ASSERT_EQ(post("/statusline", compactJson(body)).status, 200);
    }
    void exportedCost(const std::string& session, const std::string& model, double delta) {
        Json point{{"asDouble", delta},
                   {"attributes", Json::array({{{"key", "model"}, {"value", {{"stringValue", model}}}}})}};
        Json body{{"resourceMetrics",
                   Json::array({{{"resource",
                                  {{"attributes", Json::array({{{"key", "session.id"}, {"value", {{"stringValue", session}}}}})}}},
                                 {"scopeMetrics",
                                  Json::array({{{"metrics", Json::array({{{"name", "claude_code.cost.usage"},
                                                                          {"sum", {{"aggregationTemporality", 1},
                                                                                   {"dataPoints", Json::array({point})}}}}})}}})}}})}};
        ASSERT_EQ(post("/v1/metrics", compactJson(body)).status, 200);
    }
    // The week's rows as "day project model: $cost, N turns, N sessions".
    std::vector<std::string> weekRows() {
        std::vector<std::string> rows;
        const Json report = usageNow("?from=2026-03-02&to=2026-03-08&by=row");
        for (const Json& row : report["rows"]) {
            char cost[32];
            std::snprintf(cost, sizeof cost, "$%.2f", row["cost"].get<double>());
            rows.push_back(row["day"].get<std::string>() + " " + row["name"].get<std::string>() + " " +
                           row["model"].get<std::string>() + ": " + cost + ", " + row["turns"].dump() + " turns, " +
                           row["sessions"].dump() + " sessions");
        }
        return rows;
    }
};

const std::vector<std::string> kWeek = {
    "2026-03-02 shop-api opus: $1.25, 1 turns, 1 sessions",
    "2026-03-03 docs-site opus: $0.50, 1 turns, 1 sessions",
    "2026-03-04 shop-api opus: $1.00, 2 turns, 1 sessions",     // then the model switched
    "2026-03-04 shop-api sonnet: $0.50, 0 turns, 1 sessions",
    "2026-03-05 docs-site opus: $2.00, 1 turns, 1 sessions",    // up to 23:50
    "2026-03-06 docs-site opus: $1.00, 1 turns, 1 sessions",    // the same session after midnight
    "2026-03-07 shop-api opus: $1.20, 1 turns, 1 sessions",     // the exporter's sum, not both sources
};

TEST_F(HubUsageWeek, AScriptedWeekReadsTheSameFromUsageAndTheApiAcrossARestartAndAKill) {
    const std::string shop = "/home/dev/shop-api";
    const std::string docs = "/home/dev/docs-site";
    startOf("a1", shop);
    turnOf("a1", shop);
    costOf("a1", shop, "opus", 1.25);
    at("2026-03-03", 14, 0);
    startOf("b2", docs);
    turnOf("b2", docs);
    costOf("b2", docs, "opus", 0.5);
    at("2026-03-04", 9, 30);
    startOf("c3", shop);
    turnOf("c3", shop);
    costOf("c3", shop, "opus", 1.0);
    turnOf("c3", shop);
    costOf("c3", shop, "sonnet", 1.5);
    at("2026-03-05", 23, 50);
    startOf("d4", docs);
    turnOf("d4", docs);
    costOf("d4", docs, "opus", 2.0);
    at("2026-03-06", 0, 10);
    turnOf("d4", docs);
    costOf("d4", docs, "opus", 3.0);
    at("2026-03-07", 11, 0);
    startOf("e5", shop);
    turnOf("e5", shop);
    exportedCost("e5", "opus", 0.4);
    exportedCost("e5", "opus", 0.4);
    costOf("e5", shop, "opus", 1.0);  // the status line's total over the exporter's 0.8: 1.0, once
    exportedCost("e5", "opus", 0.4);  // the exporter's 1.2 over the status line's 1.0
    at("2026-03-08", 10, 0);
    EXPECT_EQ(weekRows(), kWeek);

    // `usage` sums the same rows by day, over the hub's last seven days.
    CommandRun json = command({"usage", "--days", "7", "--by", "day", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    Json byDay = parseJson(json.out).value_or(Json());
    EXPECT_EQ(byDay["from"], "2026-03-02");
    EXPECT_EQ(byDay["to"], "2026-03-08");
    std::vector<std::pair<std::string, double>> days;
    for (const Json& row : byDay["rows"]) days.emplace_back(row["day"], row["cost"]);
    EXPECT_EQ(days, (std::vector<std::pair<std::string, double>>{
                        {"2026-03-02", 1.25}, {"2026-03-03", 0.5}, {"2026-03-04", 1.5}, {"2026-03-05", 2.0},
                        {"2026-03-06", 1.0}, {"2026-03-07", 1.2}}));
    CommandRun table = command({"usage", "--days", "7", "--by", "day"});
    ASSERT_EQ(table.exitCode, 0) << table.err;
    EXPECT_NE(table.out.find("2026-03-04  $1.50"), std::string::npos) << table.out;
    EXPECT_NE(table.out.find("total       $7.45"), std::string::npos) << table.out;

    // A restart replays the journal and counts nothing again.
    ASSERT_EQ(stop(), 0);
    startFaked();
    EXPECT_EQ(weekRows(), kWeek);

    // kill -9 loses at most what was not written yet.
    startOf("f6", shop);
    turnOf("f6", shop);
    costOf("f6", shop, "opus", 0.75);
    ASSERT_EQ(weekRows().size(), kWeek.size() + 1);  // a read writes what is pending first
    costOf("f6", shop, "opus", 2.0);
    ASSERT_EQ(stop(SIGKILL), 128 + SIGKILL);
    startFaked();
    std::vector<std::string> rows = weekRows();
    ASSERT_EQ(rows.size(), kWeek.size() + 1);
    EXPECT_EQ(std::vector<std::string>(rows.begin(), rows.end() - 1), kWeek);
    EXPECT_TRUE(rows.back() == "2026-03-08 shop-api opus: $0.75, 1 turns, 1 sessions" ||
                rows.back() == "2026-03-08 shop-api opus: $2.00, 1 turns, 1 sessions")
        << rows.back();
}

}  // namespace
}  // namespace corvane::test
