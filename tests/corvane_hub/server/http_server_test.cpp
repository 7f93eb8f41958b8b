// The server in this process, with short times and a small connection cap,
// over real loopback sockets: what happens when time runs out or room does.
#include "corvane_hub/server/http_server.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/server_in_process.h"
#include "tests/support/test_client.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::HttpResponse;
using test::TestConnection;

constexpr const char* kHook =
    "POST /webhooks/claude HTTP/1.1\r\nHost: a\r\nx-cc-token: test-token\r\nContent-Length: 2\r\n\r\n{}";

class ServerLimitsTest : public test::ServerInProcess {
protected:
    void start(ServerLimits limits) { startServer({.limits = limits}); }

    // A connection that has been answered once and now waits, idle.
    std::unique_ptr<TestConnection> idleConnection() {
        auto connection = std::make_unique<TestConnection>(port());
        connection->send("GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n");
        auto response = connection->readResponse();
        EXPECT_TRUE(response && response->status == 200);
        return connection;
    }
};

TEST_F(ServerLimitsTest, ARequestThatMissesItsDeadlineGets408ThenTheClose) {
    start({.requestTimeout = 300ms});
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"part of a head", "GET /healthz HTTP/1.1\r\nHost: a\r\n"},
        {"part of a body", "POST /webhooks/claude HTTP/1.1\r\nHost: a\r\nx-cc-token: test-token\r\n"
                           "Content-Length: 10\r\n\r\n{\"a\""},
        {"part of a chunked body", "POST /webhooks/claude HTTP/1.1\r\nHost: a\r\nx-cc-token: test-token\r\n"
                                   "Transfer-Encoding: chunked\r\n\r\n4\r\n{\"a\"\r\n"},
        {"a second request on a kept connection", "GET /healthz HTTP/1.1\r\nHost: a\r\n\r\nGET /healthz HTTP/1.1\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestConnection slow(port());
        slow.send(c.bytes);
        auto response = slow.readResponse();
        if (response && response->status == 200) response = slow.readResponse();
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 408);
        EXPECT_EQ(response->reason, "Request Timeout");
        EXPECT_EQ(response->headers["connection"], "close");
        EXPECT_TRUE(slow.closedByPeer());
    }
}

TEST_F(ServerLimitsTest, AHeadHasAShortDeadlineOfItsOwnTheBodyTheRequestsTime) {
    // A long grace: the body's rate is the next test's.
    start({.requestTimeout = 20s, .headTimeout = 300ms, .bodyGrace = 20s});
    TestConnection slowHead(port());
    slowHead.send("GET /healthz HTTP/1.1\r\nHost: a\r\nX-Slow: a");
    auto response = slowHead.readResponse(10s);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 408);
    EXPECT_TRUE(slowHead.closedByPeer());

    TestConnection slowBody(port());
    slowBody.send("POST /webhooks/claude HTTP/1.1\r\nHost: a\r\nx-cc-token: test-token\r\nContent-Length: 2\r\n\r\n{");
    EXPECT_FALSE(slowBody.readResponse(1s)) << "a body has the whole request time";
    slowBody.send("}");
    auto answer = slowBody.readResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);

    // A head that came in pieces ran under the head's time; once whole, the
    // body that follows has the request's.
    TestConnection piecemeal(port());
    piecemeal.send("POST /webhooks/claude HTTP/1.1\r\nHost: a\r\n");
    EXPECT_FALSE(piecemeal.readResponse(100ms));
    piecemeal.send("x-cc-token: test-token\r\nContent-Length: 2\r\n\r\n{");
    EXPECT_FALSE(piecemeal.readResponse(1s)) << "past the head's time, within the request's";
    piecemeal.send("}");
    answer = piecemeal.readResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

TEST_F(ServerLimitsTest, ABodyMustKeepEarningItsTime) {
    start({.requestTimeout = 20s, .minBodyRate = 500, .bodyGrace = 300ms});
    const std::string head = "POST /webhooks/claude HTTP/1.1\r\nHost: a\r\nx-cc-token: test-token\r\n";

    // A byte and then nothing: cut once the grace is up, long before the request's time.
    TestConnection trickle(port());
    trickle.send(head + "Content-Length: 64000\r\n\r\n{");
    auto cut = trickle.readResponse(10s);
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->status, 408);
    EXPECT_EQ(cut->headers["connection"], "close");
    EXPECT_TRUE(trickle.closedByPeer());

    // 1,000 bytes earn two seconds more: past the grace the body is still awaited.
    std::string body = R"({"pad":")" + std::string(1990, 'x') + R"("})";
    TestConnection steady(port());
    steady.send(head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 1000));
    EXPECT_FALSE(steady.readResponse(1s)) << "what came in earned the body more time";
    steady.send(body.substr(1000));
    auto answer = steady.readResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);

    // A body that never follows its 100 Continue is cut as well.
    TestConnection waiting(port());
    waiting.send(head + "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n");
    ASSERT_EQ(waiting.readBytes(25), "HTTP/1.1 100 Continue\r\n\r\n");
    auto late = waiting.readResponse(10s);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 408);
}

TEST_F(ServerLimitsTest, WhenFullTheSlowestHalfSentHeadMakesRoomForAHook) {
    start({.requestTimeout = 20s, .headTimeout = 20s, .maxConnections = 3});
    std::vector<std::unique_ptr<TestConnection>> dribblers;
    auto dribble = [&] {
        dribblers.push_back(std::make_unique<TestConnection>(port()));
        dribblers.back()->send("GET /healthz HTTP/1.1\r\nHo");
        // One after the other: the first to start is the slowest.
        EXPECT_FALSE(dribblers.back()->closedByPeer(200ms));
    };
    for (int i = 0; i < 3; ++i) dribble();
    for (int i = 0; i < 2; ++i) {
        TestConnection hook(port());
        hook.send("POST /webhooks/claude HTTP/1.1\r\nHost: a\r\nx-cc-token: test-token\r\nConnection: close\r\n"
                  "Content-Length: 2\r\n\r\n{}");
        auto answer = hook.readResponse();
        ASSERT_TRUE(answer) << "hook " << i;
        EXPECT_EQ(answer->status, 200);
        EXPECT_TRUE(dribblers[i]->closedByPeer()) << "the slowest half-sent head goes first: " << i;
        // Full again once the hook has gone.
        EXPECT_TRUE(hook.closedByPeer());
        dribble();
    }
    dribblers[2]->send("st: a\r\n\r\n");
    auto late = dribblers[2]->readResponse();
    ASSERT_TRUE(late) << "a head that is still in time is served";
    EXPECT_EQ(late->status, 200);
}

TEST_F(ServerLimitsTest, ScreensPastTheirShareAre503AndLeaveRoomForHooks) {
    // Eight slots: two for screens.
    start({.maxConnections = 8});
    std::vector<std::unique_ptr<test::TestWebSocket>> screens;
    for (int i = 0; i < 4; ++i) screens.push_back(std::make_unique<test::TestWebSocket>(port()));
    EXPECT_TRUE(screens[0]->accepted());
    EXPECT_TRUE(screens[1]->accepted());
    EXPECT_EQ(screens[2]->handshake().status, 503);
    EXPECT_EQ(screens[3]->handshake().status, 503);
    TestConnection hook(port());
    hook.send(kHook);
    auto answer = hook.readResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
}

TEST_F(ServerLimitsTest, AConnectionThatSendsNothingIsClosedSoonAnAnsweredOneIsKept) {
    start({.firstRequestIdle = 200ms, .keepAliveIdle = 60s});
    TestConnection silent(port());
    EXPECT_TRUE(silent.closedByPeer(5s));

    auto kept = idleConnection();
    EXPECT_FALSE(kept->closedByPeer(1s)) << "a kept connection waits for the keep-alive time";
    kept->send("GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(kept->readResponse()->status, 200);
}

TEST_F(ServerLimitsTest, WhenFullTheConnectionIdleLongestMakesRoomForAHook) {
    start({.maxConnections = 3});
    auto oldest = idleConnection();
    auto middle = idleConnection();
    auto newest = idleConnection();

    TestConnection hook(port());
    hook.send(kHook);
    auto answer = hook.readResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(oldest->closedByPeer());
    middle->send("GET /healthz HTTP/1.1\r\nHost: a\r\n\r\n");
    auto stillThere = middle->readResponse();
    ASSERT_TRUE(stillThere);
    EXPECT_EQ(stillThere->status, 200);
}

TEST_F(ServerLimitsTest, WhenEverySlotIsBusyNewcomersAreRefusedAndThatIsLoggedOnce) {
    // A long grace: the bodies wait for the test, not for a rate.
    start({.requestTimeout = 20s, .bodyGrace = 20s, .maxConnections = 2});
    // Two hooks in progress: the 100 Continue shows that the server is reading their bodies.
    const std::string head = "POST /webhooks/claude HTTP/1.1\r\nHost: a\r\nx-cc-token: test-token\r\n"
                             "Expect: 100-continue\r\nContent-Length: 2\r\n\r\n";
    TestConnection first(port());
    TestConnection second(port());
    for (auto* connection : {&first, &second}) {
        connection->send(head);
        ASSERT_EQ(connection->readBytes(25), "HTTP/1.1 100 Continue\r\n\r\n");
    }
    for (int i = 0; i < 2; ++i) {
        TestConnection refused(port());
        EXPECT_TRUE(refused.closedByPeer());
    }
    auto lines = logLines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.find("slots are busy") != std::string::npos; }),
              1);

    // The first hook completes; its connection goes idle and makes room.
    first.send("{}");
    ASSERT_EQ(first.readResponse()->status, 200);
    TestConnection hook(port());
    hook.send(kHook);
    auto answer = hook.readResponse();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_TRUE(first.closedByPeer());
    second.send("{}");
    EXPECT_EQ(second.readResponse()->status, 200);
}

}  // namespace
}  // namespace corvane
