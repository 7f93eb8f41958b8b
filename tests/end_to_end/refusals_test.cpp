// What the hub says when it refuses: every refusal of every route carries its
// reason, the first of each kind in a minute is a line of the log without
// --verbose, and `doctor` reports them by route. A status line it can only
// partly read is taken in part.
#include <regex>

#include "tests/end_to_end/running_hub.h"

namespace corvane::test {
namespace {

using Refusals = RunningHub;

// A request on its own connection, as bytes; Content-Length from `body`.
std::string request(std::string_view method, std::string_view target, std::string headers = {},
                    std::optional<std::string> body = std::nullopt) {
    std::string bytes = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
    if (body) bytes += "Content-Length: " + std::to_string(body->size()) + "\r\n";
    return bytes + "Connection: close\r\n\r\n" + body.value_or("");
}

constexpr const char* kTokenHeader = "x-cc-token: test-token\r\n";

// The reason a refusal gives: {"error": …}, or an OTLP status {"code":3,"message": …}.
std::string reasonOf(const HttpResponse& response) {
    if (response.headers.count("content-type") == 0 || response.headers.at("content-type") != "application/json") {
        return "";
    }
    auto json = parseJson(response.body);
    if (!json || !json->is_object()) return "";
    if (auto error = readLenientMember(*json, "error", readText)) return *error;
    if (readLenientMember(*json, "code", readInt64) == 3) return readLenientMember(*json, "message", readText).value_or("");
    return "";
}

TEST_F(Refusals, EveryRefusalOfTheRouteTableSaysWhy) {
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        bool otlp = false;  // answered as an OTLP status
    } cases[] = {
        {"a GET with a body", request("GET", "/healthz", "", "{}"), 400},
        {"a hook by GET", request("GET", "/webhooks/claude", kTokenHeader), 405},
        {"a page by POST", request("POST", "/", "", "{}"), 405},
        {"no such path", request("GET", "/nope"), 404},
        {"a hook without the token", request("POST", "/webhooks/claude", "", "{}"), 403},
        {"OTLP metrics with a wrong token", request("POST", "/v1/metrics", "x-cc-token: nope\r\n", "{}"), 403, true},
        {"the controls without a token", request("GET", "/control"), 403},
        {"the scrape without a token", request("GET", "/metrics"), 403},
        {"the board from another site's page", request("GET", "/api/sessions", "Origin: http://evil.example\r\n"), 403},
        {"a hook over its limit", request("POST", "/webhooks/claude", std::string(kTokenHeader) +
                                                                          "Content-Length: 64001\r\n"),
         413},
        {"OTLP logs in a coding it cannot read",
         request("POST", "/v1/logs", std::string(kTokenHeader) + "Content-Encoding: br\r\n", "{}"), 415, true},
        {"a hook body that is no object", request("POST", "/webhooks/claude", kTokenHeader, "[]"), 400},
        {"a status line body that is no object", request("POST", "/statusline", kTokenHeader, "[]"), 400},
        {"OTLP metrics that are no request", request("POST", "/v1/metrics", kTokenHeader, "[]"), 400, true},
        {"OTLP logs whose gzip does not inflate",
         request("POST", "/v1/logs", std::string(kTokenHeader) + "Content-Encoding: gzip\r\n", "not gzip"), 400, true},
        {"controls it cannot read", request("POST", "/control", kTokenHeader, R"({"view":"sideways"})"), 400},
        {"a timeline since no time", request("GET", "/api/sessions/s1/timeline?since=soon"), 400},
        {"the timeline of no session", request("GET", "/api/sessions/nobody/timeline"), 404},
        {"usage of no day", request("GET", "/api/usage?from=yesterday"), 400},
        {"no HTTP at all", "HELLO\r\n\r\n", 400},
        {"a head over 16 KiB", request("GET", "/healthz", "X-Pad: " + std::string(17000, 'p') + "\r\n"), 431},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestConnection connection(port_);
        connection.send(c.bytes);
        auto response = connection.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        EXPECT_NE(reasonOf(*response), "") << response->body;
        if (c.otlp) {
            EXPECT_NE(response->body.find(R"("code":3)"), std::string::npos) << response->body;
        }
    }
}

// HEAD as GET, without the body, on every route that takes GET.
TEST_F(Refusals, HeadAnswersAsGetOnEveryGetRoute) {
    const std::map<std::string, std::string> token = {{"x-cc-token", kToken}};
    for (const char* target : {"/", "/classic", "/healthz", "/metrics", "/status", "/control", "/control/pair", "/pair",
                               "/api/sessions", "/api/usage", "/api/sessions/nobody/timeline"}) {
        SCOPED_TRACE(target);
        HttpResponse got = httpRequest(port_, "GET", target, token);
        TestConnection connection(port_);
        connection.send(std::string("HEAD ") + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nx-cc-token: test-token\r\n"
                                                       "Connection: close\r\n\r\n");
        ASSERT_TRUE(connection.closedByPeer());
        std::string_view bytes = connection.buffered();
        std::string statusLine = "HTTP/1.1 " + std::to_string(got.status) + " ";
        EXPECT_TRUE(bytes.starts_with(statusLine)) << bytes;
        EXPECT_TRUE(bytes.ends_with("\r\n\r\n")) << "no body after the head: " << bytes;
        EXPECT_NE(bytes.find("Content-Length: "), std::string_view::npos) << bytes;
    }
}

TEST_F(Refusals, TheFirstOfEachKindInAMinuteIsALogLineAndDoctorReportsThem) {
    for (int i = 0; i < 3; ++i) EXPECT_EQ(post("/statusline", "[]").status, 400);
    EXPECT_EQ(post("/webhooks/claude", "{}", std::nullopt).status, 403);
    const std::string log = hub_->standardError();
    auto count = [&log](const std::string& text) {
        std::size_t found = 0;
        for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++found;
        return found;
    };
    EXPECT_EQ(count(" warn  refused POST /statusline (400): the body is not a JSON object\n"), 1u) << log;
    EXPECT_EQ(count(" warn  refused POST /webhooks/claude (403): x-cc-token is missing"), 1u) << log;

    CommandRun doctor = runHubCommand(data_.path(), {"doctor"});
    EXPECT_NE(doctor.out.find("note: the hub refused 3 POST /statusline requests since it started (400, the last "),
              std::string::npos)
        << doctor.out;
    EXPECT_NE(doctor.out.find("): the body is not a JSON object\n"), std::string::npos) << doctor.out;
    EXPECT_NE(doctor.out.find("note: the hub refused 1 POST /webhooks/claude requests"), std::string::npos)
        << doctor.out;
}

// One window it cannot read costs only that window: the session's cost and
// the other window stand, and the log says what was dropped.
TEST_F(Refusals, AStatusLineWindowThatDoesNotReadIsDroppedAlone) {
    ASSERT_EQ(post("/webhooks/claude", R"({"session_id":"s1","hook_event_name":"UserPromptSubmit"})").status, 200);
    auto taken = post("/statusline", R"({"session_id":"s1","cost":{"total_cost_usd":2.5},"rate_limits":{
        "five_hour":{"used_percentage":40,"resets_at":"soon"},"seven_day":{"used_percentage":12,"resets_at":1767610000}}})");
    EXPECT_EQ(taken.status, 200);
    EXPECT_EQ(taken.body, R"({"ok":true})");
    Json snapshot = firstSnapshot();
    ASSERT_EQ(snapshot["sessions"].size(), 1u);
    EXPECT_EQ(snapshot["sessions"][0]["tokens"]["costUSD"], 2.5);
    EXPECT_FALSE(snapshot["quota"].contains("five_hour")) << snapshot["quota"];
    EXPECT_EQ(snapshot["quota"]["seven_day"]["pct"], 12);
    EXPECT_NE(hub_->standardError().find(
                  " warn  took POST /statusline in part: rate_limits.five_hour.resets_at is not a number\n"),
              std::string::npos)
        << hub_->standardError();
}

}  // namespace
}  // namespace corvane::test
