// The hub's HTTP routes, end to end against the real binary.
#include <cmath>
#include <ctime>

#include "tests/end_to_end/running_hub.h"
#include "tests/support/gzipped.h"

namespace corvane::test {
namespace {

using HttpEndpoints = RunningHub;

// Both arguments go into the JSON as they are, with no escaping, so pass text without quotes or
// backslashes. The session also names the folder: hookBody("s1", "Stop") has "cwd":"/work/s1".
std::string hookBody(const std::string& session, const std::string& event) {
    return R"({"session_id":")" + session + R"(","hook_event_name":")" + event + R"(","cwd":"/work/)" + session + R"("})";
}

// A JSON object of exactly `size` bytes.
std::string objectOfSize(std::size_t size) {
    std::string body = R"({"pad":"")" "}";
    return body.insert(8, std::string(size - body.size(), 'x'));
}

// Four routes times three tokens make twelve refusals, each sent with a body the hook route takes
// when the token is right. A 403 here can thus come from the token alone. "TEST-TOKEN" differs
// from the real one in case only, so the comparison has to be case-sensitive.
TEST_F(HttpEndpoints, IngestRoutesCheckTheTokenBeforeAnythingElse) {
    for (const char* target : {"/webhooks/claude", "/statusline", "/v1/metrics", "/v1/logs"}) {
        SCOPED_TRACE(target);
        for (std::optional<std::string> token : {std::optional<std::string>(), std::optional<std::string>("TEST-TOKEN"),
                                                 std::optional<std::string>("test-token ")}) {
            auto refused = post(target, "{}", token);
            EXPECT_EQ(refused.status, 403);
            EXPECT_EQ(refused.reason, "Forbidden");
            EXPECT_NE(refused.body.find("x-cc-token is missing or not the hub's token"), std::string::npos)
                << refused.body;
        }
    }
    // The same route with the right token, to show that the refusals above were not the route's
    // answer to everyone.
    auto accepted = post("/webhooks/claude", hookBody("s1", "UserPromptSubmit"));
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(accepted.headers["content-type"], "application/json");
    EXPECT_EQ(accepted.body, R"({"ok":true})");
    // One session, not two: an accepted "{}" on the hook route makes a session called "unknown",
    // so a refused request that still got through would be counted here.
    EXPECT_EQ(get("/healthz").body, R"({"ok":true,"sessions":1,"clients":0})");
}

// The head promises 50000 bytes and none are sent. That length is under the hook limit of 64000,
// so size cannot be the reason for the refusal, and a hub that waited for the body would miss the
// two seconds allowed for the answer.
TEST_F(HttpEndpoints, AWrongTokenIsRefusedWithoutWaitingForTheBody) {
    TestConnection connection(port_);
    connection.send("POST /webhooks/claude HTTP/1.1\r\nHost: a\r\nx-cc-token: nope\r\nContent-Length: 50000\r\n\r\n");
    auto response = connection.readResponse(2s);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 403);
    // The hub has to close: the promised body is still outstanding, and on a kept connection its
    // bytes would be read as the next request.
    EXPECT_EQ(response->headers["connection"], "close");
    EXPECT_TRUE(connection.closedByPeer());
}

TEST_F(HttpEndpoints, BodiesOneByteOverTheirLimitGet413) {
    struct Case {
        const char* target;
        std::size_t limit;
    } cases[] = {{"/webhooks/claude", 64000}, {"/statusline", 64000}, {"/v1/metrics", 2000000}, {"/v1/logs", 2000000}};
    // Each limit is tried over both ways a request can give its body's length, since a declared
    // length is known from the head and a chunked one only adds up on the way.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto atLimit = post(c.target, objectOfSize(c.limit));
        EXPECT_EQ(atLimit.status, 200);

        // Declared length: refused from the head, before the body is sent.
        TestConnection declared(port_);
        // For the hook route this declares 64001 bytes and sends none of them, so an answer within
        // two seconds can rest on the head alone.
        declared.send(std::string("POST ") + c.target + " HTTP/1.1\r\nHost: a\r\nx-cc-token: test-token\r\n" +
                      "Content-Length: " + std::to_string(c.limit + 1) + "\r\n\r\n");
        auto refused = declared.readResponse(2s);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 413);
        // The reason phrase is part of the check: this is the current HTTP wording for 413, which
        // older texts call "Payload Too Large".
        EXPECT_EQ(refused->reason, "Content Too Large");

        // Chunked: counted as it arrives.
        std::string over = objectOfSize(c.limit + 1);
        std::string chunked = std::string("POST ") + c.target +
                              " HTTP/1.1\r\nHost: a\r\nx-cc-token: test-token\r\nTransfer-Encoding: chunked\r\n\r\n";
        // Cut every 8192 bytes, 64001 bytes make seven full chunks, 57344 bytes in all, and a last
        // one of 6657 where the limit leaves 6656. The hub has to keep a running total, as no
        // single chunk is over the limit.
        chunked += chunkedBody(over, 8192);
        TestConnection streaming(port_);
        streaming.send(chunked);
        auto streamed = streaming.readResponse();
        ASSERT_TRUE(streamed);
        EXPECT_EQ(streamed->status, 413);
    }
}

// An array, plain text, nothing at all and an object cut off after its first key: valid JSON that
// is not an object is refused just like text that is not JSON.
TEST_F(HttpEndpoints, HookBodiesThatAreNotObjectsGet400AndChangeNothing) {
    for (const char* body : {"[]", "plain text", "", "{\"session_id\":"}) {
        SCOPED_TRACE(body);
        auto response = post("/webhooks/claude", body);
        EXPECT_EQ(response.status, 400);
        EXPECT_EQ(response.reason, "Bad Request");
        // Only the start of the error is compared, so the hub may add detail after it.
        EXPECT_NE(response.body.find(R"({"error":"the body is not a JSON object)"), std::string::npos) << response.body;
    }
    // Either no journal file or an empty one will do. The existence check comes first so that a
    // file that was never made is not read.
    EXPECT_FALSE(std::filesystem::exists(journalFile()) && !readFile(journalFile()).empty());

    // An empty object is still an object, so it is accepted and its session gets the id "unknown".
    // The count of one also shows that none of the four refused bodies left a session behind.
    EXPECT_EQ(post("/webhooks/claude", "{}").status, 200);
    Json snapshot = firstSnapshot();
    ASSERT_EQ(snapshot["sessions"].size(), 1u);
    EXPECT_EQ(snapshot["sessions"][0]["id"], "unknown");
}

// About 17 KB: thousands of arrays inside an object once overflowed the stack
// of the code that stamps a hook body.
TEST_F(HttpEndpoints, DeepBodiesAndOverlongIdsAreRefusedAndTheHubLivesOn) {
    // 8700 arrays inside one another take 17400 bytes, well under the 64000 a hook or statusline
    // body may have. The 400 expected below is therefore about the nesting; a body too large would
    // get 413.
    const std::string deep = std::string(8700, '[') + std::string(8700, ']');
    struct Case {
        const char* name;
        const char* target;
        std::string body;
    } cases[] = {
        {"hook nested deep", "/webhooks/claude", R"({"session_id":"deep","hook_event_name":"Stop","x":)" + deep + "}"},
        {"statusline nested deep", "/statusline", R"({"session_id":"deep","x":)" + deep + "}"},
        {"hook with a long id", "/webhooks/claude",
         R"({"session_id":")" + std::string(257, 'i') + R"(","hook_event_name":"Stop"})"},
    };
    // Each case must get a real 400. A hub that crashed on the first would have no answer for the
    // next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(post(c.target, c.body).status, 400);
    }
    // Metrics take the same parser; what they answer for a body they cannot
    // read is their route's business, but the hub must live on.
    EXPECT_NE(post("/v1/metrics", R"({"resourceMetrics":)" + deep + "}").status, 0);
    // Unlike metrics, the logs route has its status pinned: nesting it cannot read is a bad
    // request.
    EXPECT_EQ(post("/v1/logs", R"({"resourceLogs":)" + deep + "}").status, 400);

    // Asked after all the deep bodies, so an answer at all shows the process is still running, and
    // the zero shows that neither "deep" nor the 257-byte id became a session. This and the
    // journal check must come before the accepted post below, which adds both a session and a
    // line.
    EXPECT_EQ(get("/healthz").body, R"({"ok":true,"sessions":0,"clients":0})");
    EXPECT_FALSE(std::filesystem::exists(journalFile()) && !readFile(journalFile()).empty());
    // The other side of the limit: 256 bytes are accepted and kept whole, 257 were refused above.
    // The body has no hook_event_name, and is accepted without one.
    std::string longest(256, 'i');
    EXPECT_EQ(post("/webhooks/claude", R"({"session_id":")" + longest + R"("})").status, 200);
    EXPECT_EQ(firstSnapshot()["sessions"][0]["id"], longest);
}

// The body brings its own "_rx" of 5, which the hub must replace with its own clock's time, so a
// sender cannot choose when its event counts as received.
TEST_F(HttpEndpoints, HookBodiesAreJournaledWithTheHubsReceiveTime) {
    // time() gives whole seconds, rounded down, so the hub's later and finer stamp cannot fall
    // below it on the same clock. The 60 seconds allowed above it leave room for a slow machine.
    double before = static_cast<double>(std::time(nullptr));
    ASSERT_EQ(post("/webhooks/claude", R"({"_rx":5,"session_id":"rx","cwd":"/w","extra":{"dropped":true}})").status, 200);
    // The whole file is parsed as one JSON value, which works because a single hook has been
    // posted. A second post before this line would add a second entry and break the parse.
    auto line = parseJson(readFile(journalFile()));
    ASSERT_TRUE(line);
    EXPECT_GE((*line)["_rx"].get<double>(), before);
    EXPECT_LE((*line)["_rx"].get<double>(), before + 60);
    // A number equals its floor exactly when it has no fraction, so a stamp cut to whole seconds,
    // such as 1000.0, fails here while 1000.25 passes.
    EXPECT_NE(std::floor((*line)["_rx"].get<double>()), (*line)["_rx"].get<double>()) << "a number with fraction";
    EXPECT_FALSE(line->contains("extra")) << "what the board does not use is not kept";
    EXPECT_EQ((*line)["cwd"], "/w");
    EXPECT_EQ((*line)["session_id"], "rx");
}

TEST_F(HttpEndpoints, StatuslineAndMetricsAnswerAsOTLPAndAgentsExpect) {
    // The metrics at the end are looked up under this session, so it has to be on the board first.
    ASSERT_EQ(post("/webhooks/claude", hookBody("s1", "UserPromptSubmit")).status, 200);

    // A window that does not read is dropped alone; the body is taken.
    EXPECT_EQ(post("/statusline", R"({"rate_limits":{"five_hour":{"used_percentage":"40"}}})").status, 200);
    // Set against the post above: a field of the wrong type inside an object is tolerated, a body
    // that is not JSON is not.
    EXPECT_EQ(post("/statusline", "not json").status, 400);
    auto statusline = post("/statusline", R"({"session_id":"s1","cost":{"total_cost_usd":1.5}})");
    EXPECT_EQ(statusline.status, 200);
    EXPECT_EQ(statusline.body, R"({"ok":true})");

    // A well-formed request without a single data point is a success, not an error. In OTLP an
    // empty partialSuccess says that nothing was rejected.
    auto nothingUsable = post("/v1/metrics", R"({"resourceMetrics":[{"scopeMetrics":[]}]})");
    EXPECT_EQ(nothingUsable.status, 200);
    EXPECT_EQ(nothingUsable.headers["content-type"], "application/json");
    EXPECT_EQ(nothingUsable.body, R"({"partialSuccess":{}})");

    // An OTLP exporter's chunked request, without Content-Length.
    std::string metrics =
        R"({"resourceMetrics":[{"resource":{"attributes":[{"key":"session.id","value":{"stringValue":"s1"}}]},)"
        R"("scopeMetrics":[{"metrics":[{"name":"claude_code.cost.usage","sum":{"aggregationTemporality":2,)"
        R"("dataPoints":[{"asDouble":2.25}]}}]}]}]})";
    std::string request =
        "POST /v1/metrics HTTP/1.1\r\nHost: a\r\nx-cc-token: test-token\r\nContent-Type: application/json\r\n"
        "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    // Half the size plus one gives two chunks whatever the length: 301 bytes would go as 151 and
    // 150. The cut falls inside the JSON, so the hub must join the chunks before it parses them.
    request += chunkedBody(metrics, metrics.size() / 2 + 1);
    TestConnection exporter(port_);
    exporter.send(request);
    auto response = exporter.readResponse();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, R"({"partialSuccess":{}})");
    // The cost is the metric's 2.25, not the 1.5 the statusline reported earlier. Here the session
    // id stands on the resource rather than on the data point. 2.25 has an exact binary form, so
    // comparing with equality is sound.
    EXPECT_EQ(firstSnapshot()["sessions"][0]["tokens"]["costUSD"], 2.25);
}

// Puts the session id on the data point itself, where the request in the test above has it on the
// resource. std::to_string writes six decimals, so 1.25 becomes 1.250000; a cost with finer digits
// would be rounded and fail an exact comparison.
std::string costRequest(const std::string& session, double cost) {
    return R"({"resourceMetrics":[{"scopeMetrics":[{"metrics":[{"name":"claude_code.cost.usage","sum":{)"
           R"("aggregationTemporality":2,"dataPoints":[{"attributes":[{"key":"session.id","value":{"stringValue":")" +
           session + R"("}}],"asDouble":)" + std::to_string(cost) + "}]}}]}]}]}";
}

// Exporters only learn why their tokens never show when the refusal says so.
TEST_F(HttpEndpoints, MetricsTheHubCannotReadAreRefusedWithAReason) {
    // The refusals below are judged by this session's missing cost, so it has to exist before any
    // metrics are sent.
    ASSERT_EQ(post("/webhooks/claude", hookBody("s1", "UserPromptSubmit")).status, 200);
    // Inflates to one byte past the limit, from a body of a few kilobytes.
    std::string pastLimit = R"({"pad":")" + std::string(2000000 - 10 + 1, ' ') + R"("})";
    // One compressed request serves twice: its first half is the damaged gzip case, and the whole
    // of it is accepted at the end. The damage is thus the cut alone, not the content.
    std::string packed = gzipped(costRequest("s1", 1.25));
    // The oversized body adds up as 8 bytes before the padding, 1999991 spaces and 2 bytes after
    // it: 2000001 against a limit of 2000000. Repeated spaces pack so well that only a count taken
    // while inflating can notice.
    struct Case {
        const char* name;
        std::map<std::string, std::string> headers;
        std::string body;
        int status;
        std::string reasonHas;  // in the OTLP status's message
    } cases[] = {
        {"not JSON", {}, "definitely not json", 400, "not an OTLP"},
        {"not an object", {}, "[1,2]", 400, "not an OTLP"},
        {"resourceMetrics not a list", {}, R"({"resourceMetrics":{"a":1}})", 400, "not an OTLP"},
        {"brotli", {{"Content-Encoding", "br"}}, "{}", 415, "Content-Encoding"},
        {"damaged gzip", {{"Content-Encoding", "gzip"}}, packed.substr(0, packed.size() / 2), 400, "gzip"},
        {"gzip past the limit once inflated", {{"Content-Encoding", "gzip"}}, gzipped(pastLimit), 413, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied because the case is const and the token still has to be added to its headers.
        // These requests do not go through post(), since they need headers of their own.
        auto headers = c.headers;
        headers["x-cc-token"] = kToken;
        auto response = httpRequest(port_, "POST", "/v1/metrics", headers, c.body);
        EXPECT_EQ(response.status, c.status);
        // An empty reasonHas means the status alone is checked, as for the 413. The other five
        // must explain themselves in a JSON status.
        if (c.reasonHas.empty()) continue;
        EXPECT_EQ(response.headers["content-type"], "application/json");
        auto status = parseJson(response.body);
        ASSERT_TRUE(status) << response.body;
        // The same code is expected for all five, the 415 included, so the message is what tells
        // the reasons apart.
        EXPECT_EQ((*status)["code"], 3);
        EXPECT_NE((*status)["message"].get<std::string>().find(c.reasonHas), std::string::npos) << response.body;
    }
    // Must run before the accepted request below, which sets the very field that has to be missing
    // here. "damaged gzip" carried a cost for this session, so a partly read body would show.
    EXPECT_FALSE(firstSnapshot()["sessions"][0]["tokens"].contains("costUSD"));

    // The same points, compressed, are read as they would be plain.
    auto accepted = httpRequest(port_, "POST", "/v1/metrics", {{"x-cc-token", kToken}, {"Content-Encoding", "gzip"}},
                                packed);
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(accepted.body, R"({"partialSuccess":{}})");
    EXPECT_EQ(firstSnapshot()["sessions"][0]["tokens"]["costUSD"], 1.25);
    // Points for sessions the board does not hold are still a valid request.
    EXPECT_EQ(post("/v1/metrics", costRequest("nobody", 2)).status, 200);
}

// One of the agent's events as its exporter sends it (OTLP logs, JSON encoding).
std::string eventsRequest(const std::string& session, const std::string& name, const std::string& attributes = "") {
    // `attributes` lands right after the session.id entry in the same list, so it must be empty or
    // begin with a comma, as in `,{"key":...}`. The name goes in twice, with the "claude_code."
    // prefix as the record's body and bare as event.name. Numbers of 64 bits, like the time, are
    // strings in OTLP's JSON encoding.
    return R"({"resourceLogs":[{"resource":{"attributes":[{"key":"service.name","value":{"stringValue":"claude-code"}}]},)"
           R"("scopeLogs":[{"scope":{"name":"com.anthropic.claude_code.events"},"logRecords":[{"timeUnixNano":"1767607200000000000",)"
           R"("body":{"stringValue":"claude_code.)" + name + R"("},"attributes":[)"
           R"({"key":"event.name","value":{"stringValue":")" + name + R"("}},)"
           R"({"key":"session.id","value":{"stringValue":")" + session + R"("}})" + attributes + "]}]}]}]}";
}

// Follows one session through hooks and log events together: the hooks block it on a permission
// prompt, an event reports the answer, and the journal then has to bring back the same state after
// a restart.
TEST_F(HttpEndpoints, TheAgentsEventsArriveAsOTLPLogs) {
    for (const char* body : {R"({"session_id":"s1","hook_event_name":"UserPromptSubmit","cwd":"/work/api"})",
                             R"({"session_id":"s1","hook_event_name":"PreToolUse","cwd":"/work/api","tool_name":"Bash","tool_use_id":"t1","tool_input":{"command":"make"}})",
                             R"({"session_id":"s1","hook_event_name":"PermissionRequest","cwd":"/work/api","tool_name":"Bash","tool_input":{"command":"make"}})"}) {
        ASSERT_EQ(post("/webhooks/claude", body).status, 200);
    }
    // The starting point for what follows: without this check, "working" further down would not
    // prove that the tool_decision event changed anything.
    EXPECT_EQ(firstSnapshot()["sessions"][0]["state"], "blocked");

    // Plain: an API error while the turn retries.
    auto retrying = post("/v1/logs", eventsRequest("s1", "api_error",
                                                   R"(,{"key":"status_code","value":{"intValue":"529"}},)"
                                                   R"({"key":"error","value":{"stringValue":"Overloaded"}},)"
                                                   R"({"key":"attempt","value":{"intValue":"3"}})"));
    EXPECT_EQ(retrying.status, 200);
    EXPECT_EQ(retrying.headers["content-type"], "application/json");
    EXPECT_EQ(retrying.body, R"({"partialSuccess":{}})");
    // An error that quotes a key: the journal keeps it hidden.
    ASSERT_EQ(post("/v1/logs", eventsRequest("s1", "api_error",
                                             R"(,{"key":"status_code","value":{"intValue":"401"}},)"
                                             R"({"key":"error","value":{"stringValue":"Invalid x-api-key Kq8Zm2Lx7Wv9Tb4Nc6Yd1Hf"}})"))
                  .status,
              200);

    // Compressed: the user's answer to the prompt, which no hook tells.
    auto accepted = httpRequest(port_, "POST", "/v1/logs", {{"x-cc-token", kToken}, {"Content-Encoding", "gzip"}},
                                gzipped(eventsRequest("s1", "tool_decision",
                                                      R"(,{"key":"tool_name","value":{"stringValue":"Bash"}},)"
                                                      R"({"key":"tool_use_id","value":{"stringValue":"t1"}},)"
                                                      R"({"key":"decision","value":{"stringValue":"accept"}},)"
                                                      R"({"key":"source","value":{"stringValue":"user_temporary"}})")));
    EXPECT_EQ(accepted.status, 200);
    // Read again after the decision. The state has gone from blocked to working, though no hook
    // was posted in between.
    Json session = firstSnapshot()["sessions"][0];
    EXPECT_EQ(session["state"], "working");
    // The command comes from the earlier hooks, as the decision event names only the tool and its
    // id. Taking the event in must not wipe what the hooks had told.
    EXPECT_EQ(session["note"], "Bash: make");
    // Set by the api_error events, and still there after the decision: the answer to a prompt does
    // not end the retry.
    EXPECT_TRUE(session.contains("retryingSince"));

    // What the hub does not read, or cannot: an unknown event is fine, and so is protobuf; non-OTLP bodies are told why.
    auto unknown = post("/v1/logs", eventsRequest("s1", "brand_new_event", R"(,{"key":"prompt","value":{"stringValue":"secret"}})"));
    // Exporters may send events the hub has no use for, and an error would make them look broken.
    // The "secret" in this one is looked for in the journal below.
    EXPECT_EQ(unknown.status, 200);
    EXPECT_EQ(unknown.body, R"({"partialSuccess":{}})");
    // The length of 2 is given because the second byte is a zero, where a string built from the
    // pointer alone would stop.
    auto protobuf = httpRequest(port_, "POST", "/v1/logs", {{"x-cc-token", kToken}, {"Content-Type", "application/x-protobuf"}},
                                std::string("\x0a\x00", 2));
    // The answer has to be in the request's own encoding. An empty protobuf message takes no bytes
    // at all, so an empty body with this content type is a complete success response.
    EXPECT_EQ(protobuf.status, 200);
    EXPECT_EQ(protobuf.headers["content-type"], "application/x-protobuf");
    EXPECT_EQ(protobuf.body, "");
    auto notOtlp = post("/v1/logs", R"({"resourceLogs":"no"})");
    EXPECT_EQ(notOtlp.status, 400);
    EXPECT_NE(notOtlp.body.find("not an OTLP/HTTP JSON logs request"), std::string::npos) << notOtlp.body;

    // Journaled, without what the board does not keep, and replayed at start.
    const std::string journal = readFile(journalFile());
    EXPECT_NE(journal.find(R"("otel_event":"tool_decision")"), std::string::npos) << journal;
    // Searches the whole journal, so the unknown event's prompt must not have been written in any
    // form.
    EXPECT_EQ(journal.find("secret"), std::string::npos);
    // The key went in inside an error text. The text itself is kept and only the key is replaced,
    // which the next check confirms.
    EXPECT_EQ(journal.find("Kq8Zm2Lx7Wv9Tb4Nc6Yd1Hf"), std::string::npos) << journal;
    EXPECT_NE(journal.find("Invalid x-api-key •••"), std::string::npos) << journal;
    // From here the board can only come from the journal. The three hooks alone end in "blocked",
    // as seen above, so "working" after the restart needs the decision event to be replayed too,
    // and in its place after them.
    restart();
    session = firstSnapshot()["sessions"][0];
    EXPECT_EQ(session["state"], "working");
    EXPECT_EQ(session["note"], "Bash: make");
}

TEST_F(HttpEndpoints, ChunkFramingIsReadStrictly) {
    // Every case continues this head, which has a valid token and no length, so what differs is
    // the chunk framing alone.
    const std::string head =
        "POST /webhooks/claude HTTP/1.1\r\nHost: a\r\nx-cc-token: test-token\r\nTransfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    } cases[] = {
        {"two bytes in place of CRLF after chunk data", head + "2\r\n{}XY0\r\n\r\n", 400},
        {"bare LF after chunk data", head + "2\r\n{}\n0\r\n\r\n", 400},
        // Refused at the size line: the body is never waited for.
        {"a chunk larger than the limit", head + "ffffffff\r\n", 413},
        {"a chunk past what the limit leaves", head + "2\r\n{}\r\nf9ff\r\n", 413},
    };
    // In the first two cases the body "{}" is already complete. A reader that skipped two bytes
    // unseen, or took a bare LF for a line end, would go on to the closing 0 chunk and accept the
    // hook. In the last, f9ff is 63999, while 64000 less the 2 bytes already read leaves 63998:
    // one too many.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestConnection connection(port_);
        connection.send(c.bytes);
        auto response = connection.readResponse(3s);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        EXPECT_TRUE(connection.closedByPeer());
    }
    // An accepted "{}" would have made a session, so the zero shows that no body was acted on
    // before its framing was found wrong.
    EXPECT_EQ(get("/healthz").body, R"({"ok":true,"sessions":0,"clients":0})");
}

TEST_F(HttpEndpoints, PagesHealthAndUnknownRoutes) {
    auto glance = get("/");
    EXPECT_EQ(glance.status, 200);
    EXPECT_EQ(glance.headers["content-type"], "text/html; charset=utf-8");
    // "CLIENT_BUILD" must not appear in the page as served, so a page sent out with that marker
    // still in it fails.
    EXPECT_EQ(glance.body.find("CLIENT_BUILD"), std::string::npos);
    EXPECT_NE(glance.body.find("web5"), std::string::npos);

    auto detail = get("/classic");
    EXPECT_EQ(detail.status, 200);
    // Compared byte for byte with the file on disk: this page is served unaltered.
    EXPECT_EQ(detail.body, readFile(CORVANE_DETAIL_PAGE));

    auto health = get("/healthz");
    EXPECT_EQ(health.headers["content-type"], "application/json");
    EXPECT_EQ(health.body, R"({"ok":true,"sessions":0,"clients":0})");

    // Targets other than the pages have to match exactly: a trailing slash or a query makes
    // /healthz unknown. /ws is in the list because a plain GET, without a WebSocket upgrade, finds
    // nothing there.
    for (const char* target : {"/nope", "/ws", "/healthz/", "/healthz?x=1"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target).status, 404);
    }
    // A screen's kiosk address carries the pages' own query parameters.
    auto kiosk = get("/classic?view=detail&pin");
    EXPECT_EQ(kiosk.status, 200);
    EXPECT_EQ(kiosk.body, detail.body);
    // The query is for the page's own script to read, so the hub must answer with the same bytes
    // as without it.
    EXPECT_EQ(get("/?view=glance").body, glance.body);
    // A known route with the wrong method gets 405, as opposed to the 404 of an unknown route.
    EXPECT_EQ(post("/healthz", "{}").status, 405);
}

TEST_F(HttpEndpoints, MethodsTargetFormsVersionsAndHostsGetTheirAnswers) {
    // The address with the port, as a client on this machine would write it. The absolute targets
    // need it, since their host is checked the way a Host header is.
    const std::string here = "127.0.0.1:" + std::to_string(port_);
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        std::string allow;  // the Allow header, for a 405
    } cases[] = {
        {"a probe by POST", "POST /healthz HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\n{}", 405, "GET, HEAD"},
        {"a hook by GET", "GET /webhooks/claude HTTP/1.1\r\nHost: a\r\nx-cc-token: test-token\r\n\r\n", 405, "POST"},
        {"the controls by DELETE", "DELETE /control HTTP/1.1\r\nHost: a\r\n\r\n", 405, "GET, HEAD, POST"},
        {"/ws by PUT", "PUT /ws HTTP/1.1\r\nHost: a\r\n\r\n", 405, "GET"},
        {"an unknown target by PUT", "PUT /nope HTTP/1.1\r\nHost: a\r\n\r\n", 404, ""},
        {"a method HTTP does not know", "FOO /healthz HTTP/1.1\r\nHost: a\r\n\r\n", 501, ""},
        {"HTTP/2.0", "GET /healthz HTTP/2.0\r\nHost: a\r\n\r\n", 505, ""},
        {"HTTP/1.2", "GET /healthz HTTP/1.2\r\nHost: a\r\n\r\n", 505, ""},
        {"a Host that is no host", "GET /healthz HTTP/1.1\r\nHost: a b\r\n\r\n", 400, ""},
        {"an absolute target", "GET http://" + here + "/healthz HTTP/1.1\r\nHost: " + here + "\r\n\r\n", 200, ""},
        // Its host stands for Host, and is checked as Host is.
        {"an absolute target by a rebound name",
         "GET http://evil.example:" + std::to_string(port_) + "/api/sessions HTTP/1.1\r\nHost: " + here + "\r\n\r\n",
         403, ""},
        {"an absolute target of this machine", "GET http://" + here + "/api/sessions HTTP/1.1\r\nHost: evil.example\r\n\r\n",
         200, ""},
        // GET and HEAD take no body: refused before it is read.
        {"a GET announcing a body", "GET /healthz HTTP/1.1\r\nHost: a\r\nContent-Length: 64000\r\n\r\n", 400, ""},
        {"a chunked GET", "GET /healthz HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", 400, ""},
        {"a HEAD announcing a body", "HEAD /healthz HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\n\r\n", 400, ""},
    };
    // The order of the checks shows in the statuses: an unknown method gets 501 even on a known
    // route, and an unknown target gets 404 whatever the known method. The last two absolute
    // targets mirror each other, with the foreign name once in the target (403) and once in Host
    // (200), so the target's host decides.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestConnection connection(port_);
        connection.send(c.bytes);
        // readResponse would wait for the body that Content-Length announces and a HEAD's answer
        // does not bring. So the raw bytes are compared instead, once the hub has closed the
        // connection after its refusal.
        if (c.bytes.starts_with("HEAD ")) {
            // The answer to a HEAD has the head alone, its Content-Length the GET's body's.
            ASSERT_TRUE(connection.closedByPeer());
            EXPECT_TRUE(connection.buffered().starts_with("HTTP/1.1 " + std::to_string(c.status) + " "))
                << connection.buffered();
            continue;
        }
        auto response = connection.readResponse(3s);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        if (c.status == 405) {
            EXPECT_EQ(response->headers["allow"], c.allow);
        }
    }

    // HEAD: the headers of the GET, no body; the connection carries on.
    TestConnection connection(port_);
    // Both requests go out in one write. "Connection: close" on the second makes the hub end the
    // connection after it, which marks the point where all the bytes are in.
    connection.send("HEAD /healthz HTTP/1.1\r\nHost: a\r\n\r\nGET /healthz HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
    ASSERT_TRUE(connection.closedByPeer());
    const std::string health = R"({"ok":true,"sessions":0,"clients":0})";
    std::string_view bytes = connection.buffered();
    // The 4 steps over the blank line's CRLFCRLF, so `split` is where a body would begin.
    auto split = bytes.find("\r\n\r\n") + 4;
    std::string_view headOnly = bytes.substr(0, split);
    // rfind from position 0 can match only at the very start, so this means "begins with".
    EXPECT_EQ(headOnly.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << headOnly;
    // The length is the GET's, 36 bytes for this health body, though none of them follow the
    // HEAD's answer.
    EXPECT_NE(headOnly.find("Content-Length: " + std::to_string(health.size()) + "\r\n"), std::string::npos) << headOnly;
    // Nine characters, the length of "HTTP/1.1 ". Had the hub sent a body for the HEAD, its
    // opening brace would stand here instead.
    EXPECT_EQ(bytes.substr(split, 9), "HTTP/1.1 ") << "the GET's answer follows at once";
    EXPECT_TRUE(bytes.ends_with(health));
}

TEST_F(HttpEndpoints, KeepAliveCarriesSeveralRequestsAndContinueIsAnswered) {
    TestConnection connection(port_);
    // The second request is sent before the first is answered, so the hub has to keep the bytes it
    // has read past the first one and answer in order.
    connection.send("GET /healthz HTTP/1.1\r\nHost: a\r\n\r\nGET /healthz HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(connection.readResponse()->status, 200);
    EXPECT_EQ(connection.readResponse()->status, 200);

    std::string body = hookBody("s1", "Stop");
    connection.send("POST /webhooks/claude HTTP/1.1\r\nHost: a\r\nx-cc-token: test-token\r\nExpect: 100-continue\r\n"
                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n");
    // The interim answer is exactly 25 bytes, 21 for the status line and 4 for the two line ends.
    // The body is held back until it has come, as a client that sends Expect does.
    auto interim = connection.readBytes(25);
    EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
    connection.send(body);
    auto final = connection.readResponse();
    ASSERT_TRUE(final);
    EXPECT_EQ(final->status, 200);
    // HTTP/1.1 connections stay open by default, so the absence of the header is the promise that
    // this one goes on.
    EXPECT_EQ(final->headers.count("connection"), 0u);

    // A refusal of a request without a body keeps the connection.
    connection.send("POST /webhooks/claude HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n"
                    "GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n");
    // Refused for want of a token, yet the connection stays open: with a length of 0 nothing is
    // left unread, unlike the refusal with 50000 bytes outstanding. The GET sent along with it
    // must still be answered.
    EXPECT_EQ(connection.readResponse()->status, 403);
    EXPECT_EQ(connection.readResponse()->status, 200);
}

TEST_F(HttpEndpoints, MalformedAndOversizedRequestsAreRefusedAndClosed) {
    struct Case {
        const char* name;
        std::string bytes;
        int status;
    } cases[] = {
        {"length with chunked",
         "POST /webhooks/claude HTTP/1.1\r\nHost: a\r\nx-cc-token: test-token\r\nContent-Length: 6\r\n"
         "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\nGET /healthz HTTP/1.1\r\nHost: a\r\n\r\n",
         400},
        {"duplicate length",
         "POST /webhooks/claude HTTP/1.1\r\nHost: a\r\nx-cc-token: test-token\r\nContent-Length: 2\r\n"
         "Content-Length: 30\r\n\r\n{}",
         400},
        {"bare carriage return", "GET /healthz HTTP/1.1\r\nHost: a\r\nX-A: 1\r2\r\n\r\n", 400},
        {"not http", "HELLO THERE\r\n\r\n", 400},
        {"oversized head", "GET /healthz HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n",
         431},
        {"a transfer coding besides chunked",
         "POST /webhooks/claude HTTP/1.1\r\nHost: a\r\nx-cc-token: test-token\r\n"
         "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
         501},
        {"HTTP/1.1 without Host", "GET /healthz HTTP/1.1\r\n\r\n", 400},
        {"two Hosts", "GET /healthz HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", 400},
        {"no version", "GET /healthz\r\n\r\n", 400},
    };
    // The first case shows why two lengths cannot stand. Chunked framing ends the body after 5
    // bytes and Content-Length after 6, which would take the G of the GET that follows, so the
    // next request would start at a different byte for each reading.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestConnection connection(port_);
        connection.send(c.bytes);
        auto response = connection.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, c.status);
        // Once a request's framing is in doubt, the hub cannot tell where the next one begins, so
        // every case here ends with the connection closed.
        EXPECT_TRUE(connection.closedByPeer());
    }
    // The duplicate-length case carries a valid token and "{}", which would have counted as a
    // session if either length had been believed and the body taken.
    EXPECT_EQ(get("/healthz").body, R"({"ok":true,"sessions":0,"clients":0})");
}

}  // namespace
}  // namespace corvane::test
