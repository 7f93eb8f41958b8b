// A restart of the real binary gives back what status lines and metrics put
// on the board: each session's cost and tokens, and the plan quota with its
// history, on screens and through `corvane-hub sessions`.
#include <sys/stat.h>

#include "tests/end_to_end/running_hub.h"

namespace corvane::test {
namespace {

constexpr const char* kShop = "5b1d4e8a-9c0f-4a1c-8e37-7f3c2a9e2d6b";
constexpr const char* kDocs = "c0ffee00-1234-4bcd-9abc-0123456789ab";

class RestartingHub : public RunningHub {
protected:
    void hook(const std::string& session, const std::string& event) {
        ASSERT_EQ(post("/webhooks/claude", compactJson(Json{{"session_id", session},
                                                             {"hook_event_name", event},
                                                             {"cwd", "/home/dev/" + session.substr(0, 4)}}))
                      .status,
                  200);
    }
    void statusline(const std::string& session, double cost, double fiveHour) {
        Json body = {{"session_id", session},
                     {"cost", {{"total_cost_usd", cost}}},
                     {"rate_limits",
                      {{"five_hour", {{"used_percentage", fiveHour}, {"resets_at", 1767614400}}},
                       {"seven_day", {{"used_percentage", 12}}}}}};
        ASSERT_EQ(post("/statusline", compactJson(body)).status, 200);
    }
    // One export as the agent sends it: delta sums, the session on each point.
    void metrics(const std::string& session, double output, double input, double cost) {
        auto point = [&](std::optional<std::string> type, double value) {
            Json attributes = Json::array({Json{{"key", "session.id"}, {"value", {{"stringValue", session}}}}});
            if (type) attributes.push_back(Json{{"key", "type"}, {"value", {{"stringValue", *type}}}});
            return Json{{"attributes", attributes}, {"asDouble", value}};
        };
        auto sum = [](const char* name, Json points) {
            return Json{{"name", name}, {"sum", {{"aggregationTemporality", 1}, {"dataPoints", std::move(points)}}}};
        };
        Json scope = {{"metrics", Json::array({sum("claude_code.token.usage",
                                                   Json::array({point("output", output), point("input", input)})),
                                               sum("claude_code.cost.usage", Json::array({point(std::nullopt, cost)}))})}};
        Json body = {{"resourceMetrics", Json::array({Json{{"scopeMetrics", Json::array({scope})}}})}};
        ASSERT_EQ(post("/v1/metrics", compactJson(body)).status, 200);
    }

    // Each session's counts and cost, without the burn (it moves with the clock).
    static std::map<std::string, Json> tokensOnScreen(const Json& snapshot) {
        std::map<std::string, Json> tokens;
        for (const auto& session : snapshot["sessions"]) {
            Json kept = session.value("tokens", Json::object());
            kept.erase("burnPerMin");
            kept.erase("hist");
            tokens[session["id"]] = kept;
        }
        return tokens;
    }
    std::string sessionsTable() {
        CommandRun run = command({"sessions"}, {{"TZ", "UTC"}});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return run.out;
    }
};

TEST_F(RestartingHub, CostTokensAndTheQuotaComeBackAndNeitherCostHidesTheOther) {
    for (const char* session : {kShop, kDocs}) {
        hook(session, "SessionStart");
        hook(session, "UserPromptSubmit");
    }
    for (int i = 1; i <= 5; ++i) {
        statusline(kShop, 2.0 + 0.09 * i, 40 + i);
        statusline(kDocs, 0.02 * i, 40 + i);
        metrics(kShop, 300, 1000, 0.01);
        metrics(kDocs, 150, 500, 0.08);
    }
    for (const char* session : {kShop, kDocs}) hook(session, "Stop");

    const Json before = firstSnapshot();
    const auto tokensBefore = tokensOnScreen(before);
    ASSERT_EQ(tokensBefore.size(), 2u);
    EXPECT_EQ(tokensBefore.at(kShop)["costUSD"], 2.45) << "the status line's total, ahead of OTLP's 0.05";
    EXPECT_EQ(tokensBefore.at(kDocs)["costUSD"], 0.4) << "OTLP's sum, ahead of the status line's 0.10";
    EXPECT_EQ(tokensBefore.at(kShop)["sessionOut"], 1500);
    EXPECT_EQ(before["quota"]["five_hour"]["pct"], 45);
    EXPECT_EQ(before["quota"]["hist"].size(), 10u);
    const std::string table = sessionsTable();
    EXPECT_NE(table.find("$2.45"), std::string::npos) << table;
    EXPECT_NE(table.find("$0.40"), std::string::npos) << table;

    restart();
    const Json after = firstSnapshot();
    EXPECT_EQ(tokensOnScreen(after), tokensBefore);
    EXPECT_EQ(after["quota"], before["quota"]);
    EXPECT_EQ(after["totals"]["costUSD"], before["totals"]["costUSD"]);
    EXPECT_EQ(sessionsTable(), table);
    struct stat info {};
    ASSERT_EQ(::stat((folder() / "telemetry.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // One more OTLP delta after the restart hides the status line's total no more than before it.
    metrics(kShop, 0, 0, 0.05);
    EXPECT_EQ(tokensOnScreen(firstSnapshot()).at(kShop)["costUSD"], 2.45);
    restart();
    EXPECT_EQ(tokensOnScreen(firstSnapshot()).at(kShop)["costUSD"], 2.45);
    ASSERT_EQ(stop(), 0);
}

}  // namespace
}  // namespace corvane::test
