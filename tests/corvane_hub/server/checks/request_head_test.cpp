// The decision at a request's head: route, token, Host and Origin, limits, and what OTLP routes refuse.
#include "corvane_hub/server/checks/request_head.h"

#include <gtest/gtest.h>

#include "core/text/json_values.h"
#include "corvane_hub/net/http_reply.h"
#include "tests/support/request_heads.h"

namespace corvane {
namespace {

using namespace test;

// The decision as for a client on this machine (loopback); request_rights_test.cpp
// has the rights from another machine, over real sockets.
HeadDecision decideOnLoopback(const HttpRequest& request) {
    return decideHead(request, {.ingest = "s3cret", .control = "c0ntrol"}, true, kHosts);
}

const std::vector<std::pair<std::string, std::string>> kControl = {{"x-cc-token", "s3cret"}, {"host", "127.0.0.1:8787"}};

std::vector<std::pair<std::string, std::string>> metricsHeaders(std::string name, std::string value) {
    return {{"x-cc-token", "s3cret"}, {std::move(name), std::move(value)}};
}

TEST(RequestHead, DecidesEachRequestAtItsHead) {
    struct Case {
        const char* name;
        HttpRequest request;
        Route route;
        int refusal;
    } cases[] = {
        {"hook with token", head("POST", "/webhooks/claude", {{"x-cc-token", "s3cret"}}, 64000), Route::hook, 0},
        {"hook one byte over", head("POST", "/webhooks/claude", {{"x-cc-token", "s3cret"}}, 64001), Route::hook, 413},
        {"hook without token", head("POST", "/webhooks/claude", {}, 10), Route::hook, 403},
        {"token checked before size", head("POST", "/webhooks/claude", {}, 999999), Route::hook, 403},
        {"token in another case", head("POST", "/statusline", {{"x-cc-token", "S3CRET"}}), Route::statusline, 403},
        {"statusline one byte over", head("POST", "/statusline", {{"x-cc-token", "s3cret"}}, 64001), Route::statusline, 413},
        {"metrics at limit", head("POST", "/v1/metrics", {{"x-cc-token", "s3cret"}}, 2000000), Route::otlpMetrics, 0},
        {"metrics one byte over", head("POST", "/v1/metrics", {{"x-cc-token", "s3cret"}}, 2000001), Route::otlpMetrics, 413},
        {"glance page", head("GET", "/"), Route::glancePage, 0},
        {"detail page", head("GET", "/classic"), Route::detailPage, 0},
        {"health", head("GET", "/healthz"), Route::health, 0},
        {"status with token", head("GET", "/status", {{"x-cc-token", "s3cret"}}), Route::status, 0},
        {"status without token", head("GET", "/status"), Route::status, 403},
        {"glance page with a query", head("GET", "/?view=detail&pin"), Route::glancePage, 0},
        {"detail page with a query", head("GET", "/classic?view=detail&pin"), Route::detailPage, 0},
        {"query elsewhere is part of the path", head("GET", "/healthz?x=1"), Route::notFound, 404},
        {"a page path with more after it", head("GET", "/classic/x?view=detail"), Route::notFound, 404},
        {"wrong method", head("GET", "/webhooks/claude"), Route::notFound, 405},
        {"unknown path", head("POST", "/nope", {{"x-cc-token", "s3cret"}}), Route::notFound, 404},
        {"web socket", head("GET", "/ws", kUpgrade), Route::webSocket, 0},
        {"web socket with the key in its query", head("GET", "/ws?key=K", kUpgrade), Route::webSocket, 0},
        {"ws without upgrade", head("GET", "/ws"), Route::notFound, 404},
        {"sessions", head("GET", "/api/sessions", {{"host", "127.0.0.1:8787"}}), Route::apiSessions, 0},
        {"a timeline with since",
         head("GET", "/api/sessions/a%2Fb/timeline?since=2026-01-05T10:00:00Z", {{"host", "hub.local"}}),
         Route::apiTimeline, 0},
        {"a timeline without id", head("GET", "/api/sessions//timeline", {{"host", "hub.local"}}), Route::notFound, 404},
        {"sessions by a rebound name", head("GET", "/api/sessions", {{"host", "evil.example"}}), Route::apiSessions,
         403},
        {"a timeline from another site",
         head("GET", "/api/sessions/x/timeline", {{"host", "hub.local"}, {"origin", "http://evil.example"}}),
         Route::apiTimeline, 403},
        {"sessions by POST", head("POST", "/api/sessions", {{"host", "hub.local"}}), Route::notFound, 405},
        {"web socket by IP", head("GET", "/ws", upgradeWithHost("192.168.1.20:8787")), Route::webSocket, 0},
        {"web socket by localhost", head("GET", "/ws", upgradeWithHost("localhost:8787")), Route::webSocket, 0},
        {"web socket by a rebound name", head("GET", "/ws", upgradeWithHost("evil.example:8787")), Route::webSocket,
         403},
        {"web socket without Host", head("GET", "/ws", {{"connection", "Upgrade"}, {"upgrade", "websocket"}}),
         Route::webSocket, 403},
        {"metrics as JSON", head("POST", "/v1/metrics", metricsHeaders("content-type", "application/json"), 10),
         Route::otlpMetrics, 0},
        {"metrics as protobuf", head("POST", "/v1/metrics", metricsHeaders("content-type", "application/x-protobuf"), 10),
         Route::otlpMetrics, 0},
        {"metrics as protobuf with parameters",
         head("POST", "/v1/metrics", metricsHeaders("content-type", "Application/X-Protobuf; charset=binary")),
         Route::otlpMetrics, 0},
        {"protobuf without token", head("POST", "/v1/metrics", {{"content-type", "application/x-protobuf"}}, 10),
         Route::otlpMetrics, 403},
        {"metrics gzip", head("POST", "/v1/metrics", metricsHeaders("content-encoding", "gzip"), 10), Route::otlpMetrics, 0},
        {"metrics identity", head("POST", "/v1/metrics", metricsHeaders("content-encoding", "identity"), 10),
         Route::otlpMetrics, 0},
        {"metrics deflate", head("POST", "/v1/metrics", metricsHeaders("content-encoding", "deflate"), 10),
         Route::otlpMetrics, 415},
        {"metrics two codings", head("POST", "/v1/metrics", metricsHeaders("content-encoding", "gzip, br"), 10),
         Route::otlpMetrics, 415},
        {"logs as JSON", head("POST", "/v1/logs", metricsHeaders("content-type", "application/json"), 2000000),
         Route::otlpLogs, 0},
        {"logs one byte over", head("POST", "/v1/logs", {{"x-cc-token", "s3cret"}}, 2000001), Route::otlpLogs, 413},
        {"logs without token", head("POST", "/v1/logs", {}, 10), Route::otlpLogs, 403},
        {"logs as protobuf", head("POST", "/v1/logs", metricsHeaders("content-type", "application/x-protobuf"), 10),
         Route::otlpLogs, 0},
        {"protobuf deflate", head("POST", "/v1/logs", {{"x-cc-token", "s3cret"}, {"content-type", "application/x-protobuf"},
                                                      {"content-encoding", "deflate"}}, 10),
         Route::otlpLogs, 415},
        {"logs gzip", head("POST", "/v1/logs", metricsHeaders("content-encoding", "gzip"), 10), Route::otlpLogs, 0},
        {"logs deflate", head("POST", "/v1/logs", metricsHeaders("content-encoding", "deflate"), 10), Route::otlpLogs, 415},
        {"logs by GET", head("GET", "/v1/logs", {{"x-cc-token", "s3cret"}}), Route::notFound, 405},
        {"pairing read", head("GET", "/control/pair", kControl), Route::pairing, 0},
        {"a new screen key", head("POST", "/control/pair", kControl, 2), Route::pairing, 0},
        {"pairing without token", head("GET", "/control/pair", {{"host", "127.0.0.1:8787"}}), Route::pairing, 403},
        {"pairing page", head("GET", "/pair", {{"host", "localhost:8787"}}), Route::pairingPage, 0},
        {"pairing page by a rebound name", head("GET", "/pair", {{"host", "evil.example:8787"}}), Route::pairingPage,
         403},
        {"control read", head("GET", "/control", kControl), Route::control, 0},
        {"control set", head("POST", "/control", kControl, 4096), Route::control, 0},
        {"control read without token", head("GET", "/control"), Route::control, 403},
        {"control set without token", head("POST", "/control", {}, 10), Route::control, 403},
        {"control body one byte over", head("POST", "/control", kControl, 4097), Route::control, 413},
        {"control from the hub's own page",
         head("POST", "/control", {{"x-cc-token", "s3cret"}, {"host", "hub.local:8787"}, {"origin", "http://hub.local:8787"}}),
         Route::control, 0},
        {"control from another site",
         head("POST", "/control", {{"x-cc-token", "s3cret"}, {"host", "hub.local:8787"}, {"origin", "http://evil.example"}}),
         Route::control, 403},
        {"control by a rebound name",
         head("POST", "/control", {{"x-cc-token", "s3cret"}, {"host", "evil.example:8787"}, {"origin", "http://evil.example:8787"}}),
         Route::control, 403},
        {"control without Host", head("GET", "/control", {{"x-cc-token", "s3cret"}}), Route::control, 403},
        {"control with a query", head("GET", "/control?x=1", {{"x-cc-token", "s3cret"}}), Route::notFound, 404},
        {"control by another method", head("PUT", "/control", {{"x-cc-token", "s3cret"}}), Route::notFound, 405},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeadDecision decision = decideOnLoopback(c.request);
        EXPECT_EQ(decision.route, c.route);
        EXPECT_EQ(decision.refusal, c.refusal);
    }
    // No token set: no check.
    EXPECT_EQ(decideHead(head("POST", "/webhooks/claude"), HubTokens{}, true, kHosts).refusal, 0);
}

// HEAD reaches the parser's checks as a GET that wants no body back.
HttpRequest headOnly(std::string target, std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpRequest request = head("GET", std::move(target), std::move(headers));
    request.headOnly = true;
    return request;
}

HttpRequest chunked(HttpRequest request) {
    request.chunked = true;
    return request;
}

TEST(RequestHead, MethodsAKnownTargetDoesNotTakeGet405WithAllowAndGetTakesNoBody) {
    struct Case {
        const char* name;
        HttpRequest request;
        int refusal;
        std::string allow;  // the header line sent with the refusal
    } cases[] = {
        {"a probe by POST", head("POST", "/healthz", {}, 2), 405, "Allow: GET, HEAD\r\n"},
        {"a hook by GET", head("GET", "/webhooks/claude", {{"x-cc-token", "s3cret"}}), 405, "Allow: POST\r\n"},
        {"a hook by HEAD", headOnly("/webhooks/claude"), 405, "Allow: POST\r\n"},
        {"control by DELETE", head("DELETE", "/control", kControl), 405, "Allow: GET, HEAD, POST\r\n"},
        {"a page by PUT", head("PUT", "/classic?view=detail"), 405, "Allow: GET, HEAD\r\n"},
        {"/ws by POST", head("POST", "/ws", kUpgrade), 405, "Allow: GET\r\n"},
        {"/ws by HEAD", headOnly("/ws", kUpgrade), 405, "Allow: GET\r\n"},
        {"a timeline by POST", head("POST", "/api/sessions/x/timeline", {{"host", "hub.local"}}), 405,
         "Allow: GET, HEAD\r\n"},
        {"an unknown target by PUT", head("PUT", "/nope"), 404, ""},
        {"a probe by HEAD", headOnly("/healthz"), 0, ""},
        {"status by HEAD", headOnly("/status", {{"x-cc-token", "s3cret"}}), 0, ""},
        {"a GET with a body", head("GET", "/healthz", {}, 1), 400, ""},
        {"a GET with an empty body", head("GET", "/healthz", {}, 0), 0, ""},
        {"a GET with a chunked body", chunked(head("GET", "/")), 400, ""},
        {"a HEAD with a body", [] {
             HttpRequest request = headOnly("/healthz");
             request.contentLength = 64000;
             return request;
         }(), 400, ""},
        {"an upgrade with a body", head("GET", "/ws", kUpgrade, 10), 400, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HeadDecision decision = decideOnLoopback(c.request);
        EXPECT_EQ(decision.refusal, c.refusal);
        EXPECT_EQ(decision.refusalHeaders, c.allow);
    }
}

TEST(RequestHead, OtlpRefusalsSayWhatToChange) {
    auto brotli = decideOnLoopback(head("POST", "/v1/metrics", metricsHeaders("content-encoding", "br")));
    auto json = parseJson(brotli.refusalBody);
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["code"], 3);
    EXPECT_NE(brotli.refusalBody.find("Content-Encoding"), std::string::npos);

    EXPECT_TRUE(decideOnLoopback(head("POST", "/v1/metrics", metricsHeaders("content-encoding", " GZIP "))).gzipBody);
    EXPECT_FALSE(decideOnLoopback(head("POST", "/v1/metrics", {{"x-cc-token", "s3cret"}})).gzipBody);
    EXPECT_EQ(reasonText(415), "Unsupported Media Type");

    EXPECT_TRUE(decideOnLoopback(head("POST", "/v1/logs", metricsHeaders("content-encoding", "gzip"))).gzipBody);
}

// Either media type OTLP names for protobuf is read as protobuf; anything else as JSON.
TEST(RequestHead, OtlpBodiesInProtobufAreToldApart) {
    struct Case {
        const char* target;
        const char* contentType;
        bool protobuf;
    } cases[] = {
        {"/v1/metrics", "application/x-protobuf", true},
        {"/v1/logs", "application/protobuf", true},
        {"/v1/metrics", " Application/X-Protobuf ; charset=binary", true},
        {"/v1/logs", "application/json", false},
        {"/v1/metrics", "text/plain", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.contentType);
        auto decision = decideOnLoopback(head("POST", c.target, metricsHeaders("content-type", c.contentType)));
        EXPECT_EQ(decision.refusal, 0);
        EXPECT_EQ(decision.protobufBody, c.protobuf);
    }
    EXPECT_FALSE(decideOnLoopback(head("POST", "/v1/metrics", {{"x-cc-token", "s3cret"}})).protobufBody);
}

}  // namespace
}  // namespace corvane
