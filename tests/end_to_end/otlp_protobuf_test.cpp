// OTLP/HTTP in protobuf, as the Collector's otlphttp exporter and the agent's
// http/protobuf exporter send it, end to end against the real binary.
#include <functional>

#include "core/board/otlp.h"
#include "rpc_status.pb.h"
#include "tests/end_to_end/running_hub.h"
#include "tests/support/gzipped.h"
#include "tests/support/otlp_twins.h"

namespace corvane::test {
namespace {

using OtlpProtobuf = RunningHub;

std::map<std::string, std::string> otlpHeaders(bool protobuf, bool gzip) {
    std::map<std::string, std::string> headers{{"x-cc-token", kToken}};
    headers["Content-Type"] = protobuf ? "application/x-protobuf" : "application/json";
    if (gzip) headers["Content-Encoding"] = "gzip";
    return headers;
}

Json sessionOf(const Json& snapshot, const std::string& id) {
    for (const auto& session : snapshot["sessions"]) {
        if (session["id"] == id) return session;
    }
    return Json();
}

// What telemetry puts on a session's tile, without its id and times.
Json whatTelemetryGave(const Json& session) {
    Json tokens = session.value("tokens", Json::object());
    return {{"state", session.value("state", "")},
            {"note", session.value("note", "")},
            {"retrying", session.contains("retryingSince")},
            {"model", session.value("model", "")},
            {"sessionIn", tokens.value("sessionIn", Json())},
            {"sessionOut", tokens.value("sessionOut", Json())},
            {"cacheRead", tokens.value("cacheRead", Json())},
            {"costUSD", tokens.value("costUSD", Json())}};
}

OtlpMetricsData tokensAndCost(const std::string& session) {
    return {{{{"session.id", session}, {"service.name", "claude-code"}},
             {{std::string(kTokenMetric), false,
               {{{{"type", "input"}, {"model", "claude-x"}}, std::int64_t{1200}},
                {{{"type", "output"}, {"model", "claude-x"}}, std::int64_t{300}},
                {{{"type", "cacheRead"}, {"model", "claude-x"}}, std::int64_t{50}}}},
              {std::string(kCostMetric), false, {{{{"model", "claude-x"}}, 0.25}}}}}};
}
OtlpMetricsData moreCost(const std::string& session) {
    return {{{}, {{std::string(kCostMetric), true, {{{{"session.id", session}}, 0.5}}}}}};
}
OtlpLogsData retrying(const std::string& session) {
    return {{{{"session.id", session}},
             {{{{"event.name", "api_error"}, {"status_code", std::int64_t{529}}, {"attempt", std::int64_t{3}},
                {"error", "Overloaded"}},
               "",
               "claude_code.api_error"}}}};
}
OtlpLogsData allowed(const std::string& session) {
    return {{{},
             {{{{"event.name", "tool_decision"},
                {"session.id", session},
                {"tool_name", "Bash"},
                {"tool_use_id", "t1"},
                {"decision", "accept"},
                {"source", "user_temporary"}},
               "",
               std::nullopt}}}};
}

// Two sessions alike, one fed JSON and one protobuf, plain and compressed:
// their tiles come out the same.
TEST_F(OtlpProtobuf, GivesTheBoardItsJSONTwinGives) {
    for (const std::string session : {"json", "proto"}) {
        for (const std::string event : {"UserPromptSubmit", "PreToolUse", "PermissionRequest"}) {
            ASSERT_EQ(post("/webhooks/claude", R"({"session_id":")" + session + R"(","hook_event_name":")" + event +
                                                   R"(","cwd":"/work/api","tool_name":"Bash","tool_use_id":"t1",)"
                                                   R"("tool_input":{"command":"make"}})")
                          .status,
                      200);
        }
    }
    using Encoded = std::function<std::string(const std::string& session, bool protobuf)>;
    auto metrics = [](OtlpMetricsData (*data)(const std::string&)) -> Encoded {
        return [data](const std::string& session, bool protobuf) {
            return protobuf ? otlpProtobuf(data(session)) : otlpJson(data(session));
        };
    };
    auto logs = [](OtlpLogsData (*data)(const std::string&)) -> Encoded {
        return [data](const std::string& session, bool protobuf) {
            return protobuf ? otlpProtobuf(data(session)) : otlpJson(data(session));
        };
    };
    struct Step {
        const char* name;
        const char* target;
        bool gzip;
        Encoded body;
    } steps[] = {
        {"tokens and cost, plain", "/v1/metrics", false, metrics(tokensAndCost)},
        {"more cost, compressed", "/v1/metrics", true, metrics(moreCost)},
        {"an API error, plain", "/v1/logs", false, logs(retrying)},
        {"the user's answer, compressed", "/v1/logs", true, logs(allowed)},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        std::string json = step.body("json", false);
        std::string protobuf = step.body("proto", true);
        auto fromJson = httpRequest(port_, "POST", step.target, otlpHeaders(false, step.gzip),
                                    step.gzip ? gzipped(json) : json);
        EXPECT_EQ(fromJson.status, 200);
        auto fromProtobuf = httpRequest(port_, "POST", step.target, otlpHeaders(true, step.gzip),
                                        step.gzip ? gzipped(protobuf) : protobuf);
        EXPECT_EQ(fromProtobuf.status, 200);
        // An empty Export…ServiceResponse, in the request's encoding.
        EXPECT_EQ(fromProtobuf.headers["content-type"], "application/x-protobuf");
        EXPECT_EQ(fromProtobuf.body, "");
        EXPECT_EQ(fromProtobuf.headers["content-length"], "0");
    }
    Json snapshot = firstSnapshot();
    Json proto = whatTelemetryGave(sessionOf(snapshot, "proto"));
    EXPECT_EQ(proto, whatTelemetryGave(sessionOf(snapshot, "json")));
    EXPECT_EQ(proto["state"], "working");
    EXPECT_EQ(proto["note"], "Bash: make");
    EXPECT_EQ(proto["retrying"], true);
    EXPECT_EQ(proto["costUSD"], 0.75);
}

// A refusal of a protobuf request is a google.rpc.Status in protobuf, which the
// exporter decodes and logs; the limits are those of JSON.
TEST_F(OtlpProtobuf, WhatCannotBeReadIsRefusedWithAStatus) {
    const std::string metrics = otlpProtobuf(tokensAndCost("s1"));
    const std::string packed = gzipped(metrics);
    struct Case {
        const char* name;
        const char* target;
        bool gzip;
        std::string body;
        int status;
        std::string reasonHas;  // in the status's message
    } cases[] = {
        {"cut short", "/v1/metrics", false, metrics.substr(0, metrics.size() - 5), 400,
         "not an OTLP/HTTP protobuf metrics request"},
        {"not protobuf", "/v1/logs", false, "\xff\xff\xff", 400, "not an OTLP/HTTP protobuf logs request"},
        {"JSON sent as protobuf", "/v1/logs", false, otlpJson(allowed("s1")), 400, "protobuf logs request"},
        {"damaged gzip", "/v1/metrics", true, packed.substr(0, packed.size() / 2), 400, "gzip"},
        {"gzip past the limit once inflated", "/v1/metrics", true, gzipped(std::string(2000001, '\0')), 413, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = httpRequest(port_, "POST", c.target, otlpHeaders(true, c.gzip), c.body);
        EXPECT_EQ(response.status, c.status);
        if (c.reasonHas.empty()) continue;
        EXPECT_EQ(response.headers["content-type"], "application/x-protobuf");
        otlp::Status status;
        ASSERT_TRUE(status.ParseFromString(response.body));
        EXPECT_EQ(status.code(), 3);
        EXPECT_NE(status.message().find(c.reasonHas), std::string::npos) << status.message();
    }
    auto withoutToken = httpRequest(port_, "POST", "/v1/metrics", {{"Content-Type", "application/x-protobuf"}}, metrics);
    EXPECT_EQ(withoutToken.status, 403);
    EXPECT_EQ(get("/healthz").body, R"({"ok":true,"sessions":0,"clients":0})");
}

}  // namespace
}  // namespace corvane::test
