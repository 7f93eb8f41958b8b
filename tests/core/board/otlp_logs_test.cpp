#include "core/board/otlp_logs.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// One log record as the agent's exporter writes it: the event's name in the
// body and in "event.name", the session and the event's own attributes.
Json record(const char* name, Json attributes, const char* session = "s1") {
    Json list = Json::array({{{"key", "event.name"}, {"value", {{"stringValue", name}}}},
                             {{"key", "session.id"}, {"value", {{"stringValue", session}}}},
                             {{"key", "event.timestamp"}, {"value", {{"stringValue", "2026-01-05T10:00:00.000Z"}}}}});
    for (auto& [key, value] : attributes.items()) list.push_back({{"key", key}, {"value", value}});
    return {{"timeUnixNano", "1767607200000000000"},
            {"body", {{"stringValue", std::string("claude_code.") + name}}},
            {"attributes", list}};
}

std::string request(Json records, Json resourceAttributes = Json::array()) {
    return compactJson({{"resourceLogs",
                         {{{"resource", {{"attributes", resourceAttributes}}},
                           {"scopeLogs", {{{"scope", {{"name", "com.anthropic.claude_code.events"}}},
                                           {"logRecords", records}}}}}}}});
}

Json text(const char* value) { return {{"stringValue", value}}; }

TEST(OTLPLogs, ReadsTheEventsTheBoardUsesAndNothingElse) {
    auto events = OTLPLogsDecode::events(request(Json::array({
        record("api_error", {{"model", text("claude-sonnet-5")},
                             {"error", text("Overloaded\nat retry (client.js:1)")},
                             {"status_code", {{"intValue", "529"}}},
                             {"duration_ms", {{"intValue", 812}}},
                             {"attempt", {{"intValue", 4}}}}),
        record("tool_decision", {{"tool_name", text("Bash")},
                                 {"tool_use_id", text("toolu_01")},
                                 {"decision", text("reject")},
                                 {"source", text("user_reject")},
                                 {"tool_parameters", text(R"({"bash_command":"rm -rf /"})")}}),
        record("api_request", {{"cost_usd", {{"doubleValue", 0.002}}}}),
        record("user_prompt", {{"prompt_length", {{"intValue", 12}}}, {"prompt", text("my secret plan")}}),
        record("tool_result", {{"tool_name", text("Bash")}, {"success", text("true")}}),
        record("something_new", {}),
    })));
    ASSERT_TRUE(events);
    const std::vector<AgentEvent> expected = {
        {.kind = AgentEventKind::apiError, .sessionID = "s1", .error = "Overloaded", .statusCode = 529, .attempt = 4},
        {.kind = AgentEventKind::toolDecision,
         .sessionID = "s1",
         .toolName = "Bash",
         .toolUseID = "toolu_01",
         .decision = "reject",
         .decisionSource = "user_reject"},
        {.kind = AgentEventKind::apiRequest, .sessionID = "s1"},
    };
    EXPECT_EQ(*events, expected);
}

TEST(OTLPLogs, FindsTheNameAndTheSessionWhereverTheExporterPutsThem) {
    Json noName = record("api_request", {});
    noName["attributes"].erase(0);  // the body still names it
    Json eventName = {{"eventName", "claude_code.api_request"},
                      {"attributes", {{{"key", "session.id"}, {"value", text("s2")}}}}};
    Json resourceSession = record("api_request", {});
    resourceSession["attributes"].erase(1);
    Json noSession = record("api_request", {});
    noSession["attributes"].erase(1);
    Json emptySession = record("api_request", {}, "");

    auto events = OTLPLogsDecode::events(
        request(Json::array({noName, eventName, resourceSession}), Json::array({{{"key", "session.id"}, {"value", text("r")}}})));
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 3u);
    EXPECT_EQ((*events)[0].sessionID, "s1");
    EXPECT_EQ((*events)[1].sessionID, "s2");
    EXPECT_EQ((*events)[2].sessionID, "r");

    events = OTLPLogsDecode::events(request(Json::array({noSession, emptySession})));
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->empty());
}

TEST(OTLPLogs, NumbersAsTheAgentHasWrittenThem) {
    struct Case {
        const char* name;
        Json status;
        std::optional<std::int64_t> expected;
    } cases[] = {
        {"integer", {{"intValue", 429}}, 429},
        {"integer as text", {{"intValue", "429"}}, 429},
        {"text, as older agents wrote it", text("429"), 429},
        {"double", {{"doubleValue", 500.0}}, 500},
        {"no HTTP status", text("undefined"), std::nullopt},
        {"fraction", {{"doubleValue", 1.5}}, std::nullopt},
        {"not a value", {{"boolValue", true}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto events = OTLPLogsDecode::events(request(Json::array({record("api_error", {{"status_code", c.status}})})));
        ASSERT_TRUE(events);
        ASSERT_EQ(events->size(), 1u);
        EXPECT_EQ((*events)[0].statusCode, c.expected);
    }
}

TEST(OTLPLogs, RefusesOnlyWhatIsNoLogsRequest) {
    for (const char* body : {"", "not json", "[]", R"({"resourceLogs":{}})", R"({"resourceLogs":[1]})"}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(OTLPLogsDecode::events(body));
    }
    for (const char* body : {"{}", R"({"resourceLogs":null})", R"({"resourceLogs":[]})",
                             R"({"resourceLogs":[{"scopeLogs":[{"logRecords":[7]}]}]})"}) {
        SCOPED_TRACE(body);
        auto events = OTLPLogsDecode::events(body);
        ASSERT_TRUE(events);
        EXPECT_TRUE(events->empty());
    }
}

// An API error's text may quote the key or the request that failed: hidden
// before the journal keeps it, and again when an older journal is read back.
TEST(OTLPLogs, HidesTheSecretsOfAnErrorsText) {
    const std::string error = "Invalid x-api-key 3Kq8Zm2Lx7Wv9Tb4Nc6Yd1Hf (Authorization: Bearer Pq7Lm2Zx9Wr4)";
    const std::string hidden = "Invalid x-api-key ••• (Authorization: Bearer •••)";
    auto events = OTLPLogsDecode::events(request(Json::array({record("api_error", {{"error", text(error.c_str())}})})));
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ((*events)[0].error, hidden);
    EXPECT_EQ(toJson((*events)[0])["error"], hidden);

    auto replayed = agentEventFromJson(Json{{"otel_event", "api_error"}, {"session_id", "s1"}, {"error", error}});
    ASSERT_TRUE(replayed);
    EXPECT_EQ(replayed->error, hidden);
}

TEST(AgentEventLine, RoundTripsAndCutsWhatItKeeps) {
    AgentEvent event{.kind = AgentEventKind::toolDecision,
                     .sessionID = "s1",
                     .rx = 1767607200.5,
                     .toolName = "Bash",
                     .toolUseID = "toolu_01",
                     .decision = "accept",
                     .decisionSource = "user_permanent"};
    Json line = toJson(event);
    EXPECT_TRUE(isAgentEventJson(line));
    EXPECT_EQ(line["otel_event"], "tool_decision");
    EXPECT_EQ(agentEventFromJson(line), event);

    EXPECT_FALSE(isAgentEventJson(Json{{"hook_event_name", "Stop"}}));
    EXPECT_FALSE(agentEventFromJson(Json{{"otel_event", "user_prompt"}, {"session_id", "s1"}}));
    EXPECT_FALSE(agentEventFromJson(Json{{"otel_event", "api_error"}}));
    auto cut = agentEventFromJson(Json{{"otel_event", "claude_code.api_error"},
                                       {"session_id", "s1"},
                                       {"error", std::string(300, 'e')},
                                       {"attempt", "4"}});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->error, std::string(kAgentEventTextLength, 'e'));
    EXPECT_FALSE(cut->attempt);  // mistyped: absent
}

}  // namespace
}  // namespace corvane
