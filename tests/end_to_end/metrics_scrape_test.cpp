// GET /metrics end to end: the real binary scraped the way Prometheus does,
// through a scripted session of hooks, a status line, OTLP tokens and a screen.
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/end_to_end/running_hub.h"

namespace corvane::test {
namespace {

struct Sample {
    std::string name;
    std::map<std::string, std::string> labels;  // values unescaped
    double value = 0;
};

struct Scrape {
    std::map<std::string, std::string> help;  // family -> HELP text
    std::map<std::string, std::string> type;  // family -> TYPE
    std::vector<Sample> samples;

    // The value of the one sample of `name` whose labels include `labels`; NaN when none.
    double value(const std::string& name, const std::map<std::string, std::string>& labels = {}) const {
        for (const auto& sample : samples) {
            if (sample.name != name) continue;
            bool matches = true;
            for (const auto& [key, wanted] : labels) {
                auto it = sample.labels.find(key);
                matches = matches && it != sample.labels.end() && it->second == wanted;
            }
            if (matches) return sample.value;
        }
        return std::nan("");
    }
};

// Reads the label set of a sample line from `at` (just past its "{"), undoing
// the escapes; false when the line does not follow the format.
bool readLabels(std::string_view line, std::size_t& at, std::map<std::string, std::string>& labels) {
    while (at < line.size() && line[at] != '}') {
        auto equals = line.find("=\"", at);
        if (equals == std::string_view::npos) return false;
        std::string name(line.substr(at, equals - at));
        std::string value;
        for (at = equals + 2; at < line.size() && line[at] != '"'; ++at) {
            if (line[at] != '\\') {
                value += line[at];
                continue;
            }
            if (++at == line.size()) return false;
            char escaped = line[at];
            if (escaped == 'n') value += '\n';
            else if (escaped == '\\' || escaped == '"') value += escaped;
            else return false;
        }
        if (at == line.size()) return false;
        labels[name] = value;
        ++at;  // the closing quote
        if (at < line.size() && line[at] == ',') ++at;
    }
    if (at == line.size()) return false;
    ++at;  // the closing brace
    return true;
}

// Parses the exposition strictly enough that a malformed line fails the test.
Scrape parseScrape(const std::string& text) {
    Scrape scrape;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        SCOPED_TRACE(line);
        if (line.starts_with("# HELP ") || line.starts_with("# TYPE ")) {
            auto space = line.find(' ', 7);
            EXPECT_NE(space, std::string::npos);
            auto& into = line[2] == 'H' ? scrape.help : scrape.type;
            into[line.substr(7, space - 7)] = line.substr(space + 1);
            continue;
        }
        Sample sample;
        std::size_t at = line.find_first_of("{ ");
        if (at != std::string::npos) sample.name = line.substr(0, at);
        if (at != std::string::npos && line[at] == '{' && !readLabels(line, ++at, sample.labels)) {
            at = std::string::npos;
        }
        if (at == std::string::npos || at + 1 >= line.size() || line[at] != ' ') {
            ADD_FAILURE() << "not a sample line";
            continue;
        }
        sample.value = std::stod(line.substr(at + 1));
        EXPECT_TRUE(scrape.type.contains(sample.name)) << "a sample before its family's TYPE line";
        scrape.samples.push_back(std::move(sample));
    }
    return scrape;
}

std::string hook(const std::string& session, const std::string& event, const std::string& cwd) {
    return compactJson(Json{{"session_id", session}, {"hook_event_name", event}, {"cwd", cwd}});
}

std::string tokenUsage(const std::string& session, const std::string& type, std::int64_t count) {
    Json point = {{"attributes",
                   Json::array({Json{{"key", "session.id"}, {"value", {{"stringValue", session}}}},
                                Json{{"key", "type"}, {"value", {{"stringValue", type}}}}})},
                  {"asInt", std::to_string(count)}};
    Json metric = {{"name", "claude_code.token.usage"},
                   {"sum", {{"aggregationTemporality", 2}, {"dataPoints", Json::array({point})}}}};
    Json scope = {{"metrics", Json::array({metric})}};
    return compactJson(Json{{"resourceMetrics", Json::array({Json{{"scopeMetrics", Json::array({scope})}}})}});
}

class ScrapingHub : public RunningHub {
protected:
    HttpResponse scrape(std::map<std::string, std::string> headers = {{"Authorization", "Bearer test-token"}}) {
        return httpRequest(port_, "GET", "/metrics", headers);
    }
    Scrape scraped() {
        auto response = scrape();
        EXPECT_EQ(response.status, 200);
        return parseScrape(response.body);
    }
};

TEST_F(ScrapingHub, TheTokenComesAsABearerTokenOrTheHubsOwnHeader) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> headers;
        int status;
    } cases[] = {
        {"no token", {}, 403},
        {"wrong bearer", {{"Authorization", "Bearer test-tokem"}}, 403},
        {"basic credentials", {{"Authorization", "Basic dGVzdC10b2tlbg=="}}, 403},
        {"bare token", {{"Authorization", "test-token"}}, 403},
        {"bearer", {{"Authorization", "Bearer test-token"}}, 200},
        {"bearer in lower case", {{"Authorization", "bearer test-token"}}, 200},
        {"x-cc-token", {{"x-cc-token", "test-token"}}, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = scrape(c.headers);
        EXPECT_EQ(response.status, c.status);
        if (c.status != 200) {
            EXPECT_NE(response.body.find("the control token"), std::string::npos) << response.body;
            continue;
        }
        EXPECT_EQ(response.headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
    }
}

TEST_F(ScrapingHub, EveryFamilyHasItsHelpAndTypeEvenBeforeAnythingHappened) {
    const std::map<std::string, std::string> families = {
        {"corvane_hub_sessions", "gauge"},
        {"corvane_hub_fleet_status", "gauge"},
        {"corvane_hub_active_alerts", "gauge"},
        {"corvane_hub_session_cost_usd_total", "counter"},
        {"corvane_hub_session_tokens_total", "counter"},
        {"corvane_hub_session_burn_rate_tokens_per_second", "gauge"},
        {"corvane_hub_quota_used_ratio", "gauge"},
        {"corvane_hub_quota_resets_timestamp_seconds", "gauge"},
        {"corvane_hub_build_info", "gauge"},
        {"corvane_hub_events_received_total", "counter"},
        {"corvane_hub_refusals_total", "counter"},
        {"corvane_hub_screens_connected", "gauge"},
        {"corvane_hub_frames_sent_total", "counter"},
        {"corvane_hub_frames_dropped_total", "counter"},
        {"corvane_hub_journal_bytes", "gauge"},
        {"corvane_hub_journal_write_failures_total", "counter"},
        {"corvane_hub_phrasing_calls_total", "counter"},
        {"corvane_hub_screen_key_failures_total", "counter"},
    };
    Scrape idle = scraped();
    EXPECT_EQ(idle.type, families);
    for (const auto& [name, type] : families) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(idle.help[name].empty());
    }
    EXPECT_EQ(idle.value("corvane_hub_sessions", {{"state", "working"}}), 0);
    EXPECT_EQ(idle.value("corvane_hub_fleet_status", {{"status", "healthy"}}), 1);
    EXPECT_EQ(idle.value("corvane_hub_active_alerts", {{"rule", "blocked-long"}}), 0);
    EXPECT_EQ(idle.value("corvane_hub_build_info", {{"version", CORVANE_VERSION}}), 1);
    EXPECT_EQ(idle.value("corvane_hub_phrasing_calls_total", {{"outcome", "failed"}}), 0);
}

TEST_F(ScrapingHub, ValuesFollowAScriptedSession) {
    // A label with quotes, a backslash and a line feed: the folder name.
    const std::string folder = "say \"hi\" \\ now\nok";
    ASSERT_EQ(post("/webhooks/claude", hook("s1-aaaaaaaa", "SessionStart", "/work/" + folder)).status, 200);
    ASSERT_EQ(post("/webhooks/claude", hook("s1-aaaaaaaa", "UserPromptSubmit", "/work/" + folder)).status, 200);
    ASSERT_EQ(post("/webhooks/claude", hook("s2-bbbbbbbb", "SessionStart", "/work/api")).status, 200);
    ASSERT_EQ(post("/webhooks/claude", hook("s2-bbbbbbbb", "PermissionRequest", "/work/api")).status, 200);
    ASSERT_EQ(post("/statusline", R"({"session_id":"s1-aaaaaaaa","cost":{"total_cost_usd":1.25},)"
                                  R"("rate_limits":{"five_hour":{"used_percentage":42,"resets_at":1900000000},)"
                                  R"("seven_day":{"used_percentage":7.5}}})")
                  .status,
              200);
    for (auto [type, count] : {std::pair{"input", 1200}, {"output", 300}, {"cacheRead", 5000}}) {
        ASSERT_EQ(post("/v1/metrics", tokenUsage("s1-aaaaaaaa", type, count)).status, 200);
    }
    // Refusals: a body that is no object, a wrong token, a path with no route.
    EXPECT_EQ(post("/webhooks/claude", "[]").status, 400);
    EXPECT_EQ(post("/statusline", "{}", "wrong").status, 403);
    EXPECT_EQ(get("/nowhere").status, 404);
    TestWebSocket screen(port_);
    ASSERT_TRUE(screen.accepted());
    ASSERT_TRUE(screen.readFrame());

    // The writer counts a frame once it is out, a moment after the screen may have read it.
    auto response = scrape();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (parseScrape(response.body).value("corvane_hub_frames_sent_total") < 1 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        response = scrape();
    }
    ASSERT_EQ(response.status, 200);
    const std::string label = folder + " s1-aaaaa";
    EXPECT_NE(response.body.find(R"(label="say \"hi\" \\ now\nok s1-aaaaa")"), std::string::npos) << response.body;
    Scrape s = parseScrape(response.body);

    EXPECT_EQ(s.value("corvane_hub_sessions", {{"state", "working"}}), 1);
    EXPECT_EQ(s.value("corvane_hub_sessions", {{"state", "blocked"}}), 1);
    EXPECT_EQ(s.value("corvane_hub_sessions", {{"state", "idle"}}), 0);
    EXPECT_EQ(s.value("corvane_hub_sessions", {{"state", "gone"}}), 0);
    double shown = 0;
    for (const char* status : {"healthy", "watch", "alert"}) {
        shown += s.value("corvane_hub_fleet_status", {{"status", status}});
    }
    EXPECT_EQ(shown, 1) << "exactly one status is shown";

    const std::map<std::string, std::string> s1 = {{"session_id", "s1-aaaaaaaa"}, {"label", label}};
    EXPECT_EQ(s.value("corvane_hub_session_cost_usd_total", s1), 1.25);
    auto tokens = [&](const char* type) {
        auto labels = s1;
        labels["type"] = type;
        return s.value("corvane_hub_session_tokens_total", labels);
    };
    EXPECT_EQ(tokens("input"), 1200);
    EXPECT_EQ(tokens("output"), 300);
    EXPECT_EQ(tokens("cacheRead"), 5000);
    EXPECT_EQ(s.value("corvane_hub_quota_used_ratio", {{"window", "five_hour"}}), 0.42);
    EXPECT_EQ(s.value("corvane_hub_quota_used_ratio", {{"window", "seven_day"}}), 0.075);
    EXPECT_EQ(s.value("corvane_hub_quota_resets_timestamp_seconds", {{"window", "five_hour"}}), 1900000000);

    EXPECT_EQ(s.value("corvane_hub_events_received_total", {{"route", "/webhooks/claude"}}), 4);
    EXPECT_EQ(s.value("corvane_hub_events_received_total", {{"route", "/statusline"}}), 1);
    EXPECT_EQ(s.value("corvane_hub_events_received_total", {{"route", "/v1/metrics"}}), 3);
    EXPECT_EQ(s.value("corvane_hub_refusals_total", {{"status", "400"}}), 1);
    EXPECT_EQ(s.value("corvane_hub_refusals_total", {{"status", "403"}}), 1);
    EXPECT_EQ(s.value("corvane_hub_refusals_total", {{"status", "404"}}), 1);
    EXPECT_EQ(s.value("corvane_hub_screens_connected"), 1);
    EXPECT_GE(s.value("corvane_hub_frames_sent_total"), 1);
    EXPECT_EQ(s.value("corvane_hub_frames_dropped_total"), 0);
    EXPECT_EQ(s.value("corvane_hub_journal_bytes"), static_cast<double>(std::filesystem::file_size(journalFile())));
    EXPECT_EQ(s.value("corvane_hub_journal_write_failures_total"), 0);
}

// Every query string in a Grafana dashboard: panels' `expr` and the variables' `query`.
void collectQueries(const Json& node, std::vector<std::string>& queries) {
    if (node.is_object()) {
        for (const auto& [key, value] : node.items()) {
            if ((key == "expr" || key == "query") && value.is_string()) queries.push_back(value.get<std::string>());
            else collectQueries(value, queries);
        }
    } else if (node.is_array()) {
        for (const auto& each : node) collectQueries(each, queries);
    }
}

TEST_F(ScrapingHub, TheGrafanaDashboardAsksOnlyForFamiliesTheHubExports) {
    std::ifstream file(CORVANE_GRAFANA_DASHBOARD);
    ASSERT_TRUE(file) << CORVANE_GRAFANA_DASHBOARD;
    std::optional<Json> dashboard = parseJson(std::string(std::istreambuf_iterator<char>(file), {}));
    ASSERT_TRUE(dashboard && dashboard->is_object()) << "the dashboard is not JSON";
    std::vector<std::string> queries;
    collectQueries(*dashboard, queries);
    ASSERT_FALSE(queries.empty());

    const Scrape exported = scraped();
    const std::regex metricName("corvane_hub_[A-Za-z0-9_:]*");
    for (const std::string& query : queries) {
        SCOPED_TRACE(query);
        auto names = std::sregex_iterator(query.begin(), query.end(), metricName);
        EXPECT_NE(names, std::sregex_iterator()) << "a query that reads no family of the hub";
        for (; names != std::sregex_iterator(); ++names) {
            EXPECT_TRUE(exported.type.contains(names->str())) << names->str() << " is not on /metrics";
        }
    }
}

TEST_F(ScrapingHub, AScrapeRightAfterTheEventsSeesWhatTheyRaisedWithNoScreen) {
    for (const char* event : {"UserPromptSubmit", "PreToolUse", "PostToolUse"}) {
        ASSERT_EQ(post("/webhooks/claude", hook("s1-aaaaaaaa", event, "/work/api")).status, 200);
    }
    EXPECT_EQ(scraped().value("corvane_hub_active_alerts", {{"rule", "error-burst"}}), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(post("/webhooks/claude", hook("s1-aaaaaaaa", "PreToolUse", "/work/api")).status, 200);
        ASSERT_EQ(post("/webhooks/claude", hook("s1-aaaaaaaa", "PostToolUseFailure", "/work/api")).status, 200);
    }
    EXPECT_EQ(scraped().value("corvane_hub_active_alerts", {{"rule", "error-burst"}}), 1);
}

}  // namespace
}  // namespace corvane::test
