#include "corvane_hub/net/http_request.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using Step = RequestParser::Step;

// Feeds `bytes` the way a connection does: after a head, go on with `bodyLimit`.
struct Parsed {
    std::vector<HttpRequest> requests;
    Step last = Step::needMore;
    int status = 0;
    std::string rest;  // bytes left after an upgrade or failure
};

Parsed parseAll(RequestParser& parser, std::string bytes, std::size_t bodyLimit = 64000) {
    Parsed parsed;
    for (;;) {
        auto result = parser.feed(bytes);
        bytes.erase(0, result.consumed);
        parsed.last = result.step;
        switch (result.step) {
            case Step::headers: parser.continueWithBody(bodyLimit); continue;
            case Step::message: parsed.requests.push_back(parser.takeRequest()); continue;
            case Step::upgrade: parsed.requests.push_back(parser.takeRequest()); break;
            case Step::failed: parsed.status = result.status; break;
            case Step::needMore: break;
        }
        parsed.rest = bytes;
        return parsed;
    }
}

// A POST to / with a Host, then `rest` (more headers, the blank line, a body).
std::string post(const std::string& rest) { return "POST / HTTP/1.1\r\nHost: a\r\n" + rest; }

Parsed parseAll(std::string bytes, std::size_t bodyLimit = 64000) {
    RequestParser parser;
    return parseAll(parser, std::move(bytes), bodyLimit);
}

TEST(RequestParser, CollectsMethodTargetHeadersAndBody) {
    auto parsed = parseAll(
        "POST /webhooks/claude?x=1 HTTP/1.1\r\nHost: hub\r\nX-CC-Token: abc\r\nContent-Length: 7\r\n\r\n{\"a\":1}");
    ASSERT_EQ(parsed.requests.size(), 1u);
    const HttpRequest& r = parsed.requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/webhooks/claude?x=1");
    EXPECT_EQ(r.header("x-cc-token"), "abc");
    EXPECT_EQ(r.header("X-Cc-Token"), "abc");
    EXPECT_EQ(r.headers[1].first, "x-cc-token");
    EXPECT_EQ(r.body, "{\"a\":1}");
    EXPECT_EQ(r.contentLength, 7u);
    EXPECT_TRUE(r.keepAlive);
    EXPECT_EQ(parsed.last, Step::needMore);
}

TEST(RequestParser, StopsAtTheHeadBeforeAnyBodyIsRead) {
    RequestParser parser;
    std::string bytes = "POST /statusline HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello";
    auto result = parser.feed(bytes);
    EXPECT_EQ(result.step, Step::headers);
    EXPECT_EQ(bytes.substr(result.consumed), "hello");
    EXPECT_TRUE(parser.request().body.empty());
}

TEST(RequestParser, PipelinedRequestsComeOutInOrderWhateverTheChunking) {
    std::string bytes =
        "GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n"
        "POST /statusline HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3\r\n{\"a\r\n2\r\n\":\r\n2\r\n1}\r\n0\r\n\r\n"
        "GET /classic HTTP/1.0\r\n\r\n";
    auto whole = parseAll(bytes);
    ASSERT_EQ(whole.requests.size(), 3u);
    EXPECT_EQ(whole.requests[0].target, "/healthz");
    EXPECT_EQ(whole.requests[1].body, "{\"a\":1}");
    EXPECT_TRUE(whole.requests[1].chunked);
    EXPECT_EQ(whole.requests[2].target, "/classic");
    EXPECT_FALSE(whole.requests[2].keepAlive);

    // One byte at a time, as a slow peer sends it.
    RequestParser parser;
    std::vector<HttpRequest> requests;
    std::string pending;
    for (char c : bytes) {
        pending.push_back(c);
        auto parsed = parseAll(parser, pending);
        pending = parsed.rest;
        for (auto& r : parsed.requests) requests.push_back(std::move(r));
    }
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].body, "{\"a\":1}");
}

TEST(RequestParser, BodiesPastTheLimitFailWith413) {
    struct Case {
        const char* name;
        std::string bytes;
        Step expected;
        int status;
    } cases[] = {
        {"length at the limit", post("Content-Length: 10\r\n\r\n0123456789"), Step::needMore, 0},
        {"chunked at the limit", post("Transfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n5\r\n56789\r\n0\r\n\r\n"),
         Step::needMore, 0},
        {"chunked one over", post("Transfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n6\r\n56789a\r\n0\r\n\r\n"),
         Step::failed, 413},
        // Refused at the size line, without waiting for data that would be refused anyway.
        {"chunk size over the limit", post("Transfer-Encoding: chunked\r\n\r\nb\r\n"), Step::failed, 413},
        {"chunk size over what is left", post("Transfer-Encoding: chunked\r\n\r\n5\r\n01234\r\n6\r\n"),
         Step::failed, 413},
        {"huge chunk size", post("Transfer-Encoding: chunked\r\n\r\nffffffffffff\r\n"), Step::failed, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parseAll(c.bytes, 10);
        EXPECT_EQ(parsed.last, c.expected);
        EXPECT_EQ(parsed.status, c.status);
    }
}

TEST(RequestParser, AnOverlongHeadFailsWith431) {
    std::string big(RequestParser::kMaxHeaderBytes, 'a');
    auto parsed = parseAll("GET / HTTP/1.1\r\nHost: a\r\nX-Big: " + big + "\r\n\r\n");
    EXPECT_EQ(parsed.last, Step::failed);
    EXPECT_EQ(parsed.status, 431);
    auto longTarget = parseAll("GET /" + big + " HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(longTarget.status, 431);
}

// Shapes used to smuggle a second request past a proxy; llhttp must refuse each.
TEST(RequestParser, RejectsRequestSmugglingShapes) {
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"length with chunked", post("Content-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n")},
        {"duplicate length", post("Content-Length: 4\r\nContent-Length: 5\r\n\r\nabcde")},
        {"duplicate equal length", post("Content-Length: 4\r\nContent-Length: 4\r\n\r\nabcd")},
        {"bare carriage return", post("X-A: a\rb\r\nContent-Length: 0\r\n\r\n")},
        {"space before colon", post("Content-Length : 4\r\n\r\nabcd")},
        {"chunked not last", post("Transfer-Encoding: chunked, gzip\r\n\r\n0\r\n\r\n")},
        {"unknown coding", post("Transfer-Encoding: gzip\r\n\r\nabcd")},
        {"bad chunk size", post("Transfer-Encoding: chunked\r\n\r\nzz\r\n\r\n")},
        {"two bytes instead of CRLF after chunk data",
         post("Transfer-Encoding: chunked\r\n\r\n2\r\n{}XY0\r\n\r\n")},
        {"bare LF after chunk data", post("Transfer-Encoding: chunked\r\n\r\n2\r\n{}\n0\r\n\r\n")},
        {"CR without LF after chunk size", post("Transfer-Encoding: chunked\r\n\r\n2\rX{}\r\n0\r\n\r\n")},
        {"negative length", post("Content-Length: -1\r\n\r\n")},
        {"not http", "HELLO\r\n\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parseAll(c.bytes);
        EXPECT_EQ(parsed.last, Step::failed);
        EXPECT_EQ(parsed.status, 400);
    }
}

// Heads that parse but whose framing the hub must not guess at.
TEST(RequestParser, RefusesUnsoundFramingAtTheHead) {
    struct Case {
        const char* name;
        std::string bytes;
        int status;  // 0: accepted
    } cases[] = {
        {"a coding before chunked", post("Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n"),
         501},
        {"codings over two headers",
         post("Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"), 501},
        {"chunked in capitals", post("Transfer-Encoding: CHUNKED\r\n\r\n0\r\n\r\n"), 0},
        {"HTTP/1.1 without Host", "GET /healthz HTTP/1.1\r\n\r\n", 400},
        {"two Hosts", "GET /healthz HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
        {"two Hosts in HTTP/1.0", "GET /healthz HTTP/1.0\r\nHost: a\r\nHost: a\r\n\r\n", 400},
        {"HTTP/1.0 without Host", "GET /healthz HTTP/1.0\r\n\r\n", 0},
        {"no version", "GET /healthz\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parseAll(c.bytes);
        if (c.status == 0) {
            EXPECT_EQ(parsed.requests.size(), 1u);
            EXPECT_EQ(parsed.last, Step::needMore);
        } else {
            EXPECT_EQ(parsed.last, Step::failed);
            EXPECT_EQ(parsed.status, c.status);
        }
    }
}

// A request line llhttp refuses is read whole, then answered for its reason;
// a Host header is a host and port.
TEST(RequestParser, SaysWhyItRefusesARequestLineOrAHost) {
    struct Case {
        const char* name;
        std::string bytes;
        int status;  // 0: accepted
    } cases[] = {
        {"a method HTTP does not know", "FOO /healthz HTTP/1.1\r\nHost: a\r\n\r\n", 501},
        {"an RTSP method", "DESCRIBE /healthz HTTP/1.1\r\nHost: a\r\n\r\n", 501},
        {"after blank lines", "\r\n\r\nBREW /pot HTTP/1.1\r\nHost: a\r\n\r\n", 501},
        {"HTTP/2.0", "GET /healthz HTTP/2.0\r\nHost: a\r\n\r\n", 505},
        {"HTTP/1.2", "GET /healthz HTTP/1.2\r\nHost: a\r\n\r\n", 505},
        {"HTTP/3.0", "GET /healthz HTTP/3.0\r\nHost: a\r\n\r\n", 505},
        {"a version of two digits", "GET /healthz HTTP/11.1\r\nHost: a\r\n\r\n", 400},
        {"an unknown method and no version", "HELLO THERE\r\n\r\n", 400},
        {"an unknown method with a bad byte", "FO\x01 /healthz HTTP/1.1\r\n\r\n", 400},
        {"an unknown method with an endless line", "FOO /" + std::string(20000, 'a'), 431},
        {"Host with a blank inside", "GET /healthz HTTP/1.1\r\nHost: a b\r\n\r\n", 400},
        {"Host with user info", "GET /healthz HTTP/1.1\r\nHost: me@a\r\n\r\n", 400},
        {"Host with a port that is no number", "GET /healthz HTTP/1.1\r\nHost: a:http\r\n\r\n", 400},
        {"Host with a port", "GET /healthz HTTP/1.1\r\nHost: hub.local:8787\r\n\r\n", 0},
        {"Host as an IPv6 literal", "GET /healthz HTTP/1.1\r\nHost: [::1]:8787\r\n\r\n", 0},
        {"an empty Host", "GET /healthz HTTP/1.1\r\nHost:\r\n\r\n", 0},
        {"an absolute target of another scheme", "GET ftp://a/healthz HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"an absolute target with user info", "GET http://me@a/healthz HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"an absolute target without a host", "GET http:///healthz HTTP/1.1\r\nHost: a\r\n\r\n", 400},
        {"an absolute target without Host in HTTP/1.1", "GET http://a/healthz HTTP/1.1\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parseAll(c.bytes);
        if (c.status == 0) {
            EXPECT_EQ(parsed.requests.size(), 1u);
        } else {
            EXPECT_EQ(parsed.last, Step::failed);
            EXPECT_EQ(parsed.status, c.status);
        }
    }

    // One byte at a time: llhttp refuses the method at its first byte, the
    // line is waited for.
    RequestParser parser;
    Parsed last;
    for (char c : std::string("FOO /healthz HTTP/1.1\r\n")) {
        last = parseAll(parser, std::string(1, c));
        if (last.last == Step::failed) break;
    }
    EXPECT_EQ(last.last, Step::failed);
    EXPECT_EQ(last.status, 501);
}

TEST(RequestParser, AnAbsoluteTargetIsReadAsItsPathWithItsAuthorityForHost) {
    auto parsed = parseAll("GET http://Hub.Local:8787/classic?view=detail HTTP/1.1\r\nHost: elsewhere\r\n\r\n"
                           "GET https://10.0.0.5 HTTP/1.0\r\n\r\n");
    ASSERT_EQ(parsed.requests.size(), 2u);
    EXPECT_EQ(parsed.requests[0].target, "/classic?view=detail");
    EXPECT_EQ(parsed.requests[0].header("host"), "Hub.Local:8787");
    EXPECT_EQ(parsed.requests[0].headers.size(), 1u);
    EXPECT_EQ(parsed.requests[1].target, "/");
    EXPECT_EQ(parsed.requests[1].header("host"), "10.0.0.5");
}

TEST(RequestParser, HeadIsReadAsAGetThatWantsNoBody) {
    auto parsed = parseAll("HEAD /healthz HTTP/1.1\r\nHost: a\r\n\r\nGET /healthz HTTP/1.1\r\nHost: a\r\n\r\n");
    ASSERT_EQ(parsed.requests.size(), 2u);
    EXPECT_EQ(parsed.requests[0].method, "GET");
    EXPECT_TRUE(parsed.requests[0].headOnly);
    EXPECT_FALSE(parsed.requests[1].headOnly);
}

TEST(RequestParser, AnUpgradeKeepsTheBytesThatFollowIt) {
    auto parsed = parseAll(
        "GET /ws HTTP/1.1\r\nHost: a\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n\x81\x85" "frame");
    ASSERT_EQ(parsed.last, Step::upgrade);
    ASSERT_EQ(parsed.requests.size(), 1u);
    EXPECT_TRUE(parsed.requests[0].upgrade);
    EXPECT_EQ(parsed.requests[0].target, "/ws");
    EXPECT_EQ(parsed.rest, "\x81\x85" "frame");
}

TEST(RequestParser, ExpectContinueOnlyForHttp11WithABody) {
    auto parsed = parseAll(post("Expect: 100-continue\r\nContent-Length: 2\r\n\r\nab"));
    ASSERT_EQ(parsed.requests.size(), 1u);
    EXPECT_TRUE(parsed.requests[0].expectsContinue());
    auto noBody = parseAll(post("Expect: 100-continue\r\nContent-Length: 0\r\n\r\n"));
    EXPECT_FALSE(noBody.requests.at(0).expectsContinue());
}

TEST(HttpRequest, BearerCredentialsAreWhatFollowsTheScheme) {
    EXPECT_EQ(bearerCredentials("Bearer k3y"), "k3y");
    EXPECT_EQ(bearerCredentials("bEARER k3y"), "k3y");
    EXPECT_EQ(bearerCredentials("Bearer  k3y "), " k3y ");  // the caller trims as it sees fit
    EXPECT_EQ(bearerCredentials("Bearer "), "");
    EXPECT_EQ(bearerCredentials("Bearer"), std::nullopt);
    EXPECT_EQ(bearerCredentials("Basic k3y"), std::nullopt);
    EXPECT_EQ(targetPath("/api/sessions?since=x"), "/api/sessions");
    EXPECT_EQ(targetPath("/ws"), "/ws");
}

}  // namespace
}  // namespace corvane
