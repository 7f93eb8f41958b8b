// Screens over the WebSocket, end to end against the real binary.
#include "tests/end_to_end/running_hub.h"
#include "tests/support/message_inflater.h"

namespace corvane::test {
namespace {

using WebSocketScreens = RunningHub;

std::string hookBody(const std::string& session) {
    return R"({"session_id":")" + session + R"(","hook_event_name":"UserPromptSubmit","cwd":"/work/x"})";
}

Json parsed(const std::optional<TestWebSocket::Frame>& frame) {
    if (!frame) return Json();
    return parseJson(frame->payload).value_or(Json());
}

TEST_F(WebSocketScreens, AScreenGetsASnapshotAtOnceAndThenTheNewestAtItsPace) {
    TestWebSocket screen(port_);
    ASSERT_TRUE(screen.accepted());
    auto first = screen.readFrame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->opcode, 1);
    EXPECT_TRUE(first->fin);
    Json snapshot = parsed(first);
    EXPECT_EQ(snapshot["type"], "snapshot");
    EXPECT_EQ(snapshot["sessions"].size(), 0u);
    EXPECT_FALSE(snapshot.contains("paused"));
    EXPECT_EQ(get("/healthz").body, R"({"ok":true,"sessions":0,"clients":1})");

    // A burst: at most one frame per 50 ms after the first, and the last one has them all.
    constexpr int kEvents = 40;
    const auto burstStart = std::chrono::steady_clock::now();
    for (int i = 0; i < kEvents; ++i) ASSERT_EQ(post("/webhooks/claude", hookBody("s" + std::to_string(i))).status, 200);
    int frames = 0;
    std::size_t sessions = 0;
    while (sessions < kEvents) {
        auto frame = screen.readFrame();
        ASSERT_TRUE(frame) << "the burst's last state never came";
        ++frames;
        sessions = parsed(frame)["sessions"].size();
    }
    const auto burst = std::chrono::steady_clock::now() - burstStart;
    EXPECT_LE(frames, 2 + burst / 50ms);
    EXPECT_FALSE(screen.readFrame(300ms)) << "nothing after the newest";

    // A metrics body without a usable point changes nothing and sends nothing.
    ASSERT_EQ(post("/v1/metrics", "{}").status, 200);
    EXPECT_FALSE(screen.readFrame(300ms));
}

TEST_F(WebSocketScreens, AFramePaceOfZeroSendsOneFramePerChange) {
    stop();
    writeFile(folder() / "config.json", R"({"framePace":"0"})");
    start();
    TestWebSocket screen(port_);
    ASSERT_TRUE(screen.accepted());
    ASSERT_TRUE(screen.readFrame());
    ASSERT_EQ(post("/webhooks/claude", hookBody("s1")).status, 200);
    ASSERT_EQ(post("/webhooks/claude", hookBody("s2")).status, 200);
    EXPECT_EQ(parsed(screen.readFrame())["sessions"].size(), 1u);
    EXPECT_EQ(parsed(screen.readFrame())["sessions"].size(), 2u);
    EXPECT_FALSE(screen.readFrame(300ms)) << "one frame per change, nothing else";
}

TEST_F(WebSocketScreens, AScreenThatOffersDeflateGetsCompressedSnapshots) {
    TestWebSocket screen(port_, "/ws", "Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits\r\n");
    ASSERT_TRUE(screen.accepted());
    EXPECT_NE(screen.handshake().headers.at("sec-websocket-extensions").find("permessage-deflate"), std::string::npos);
    MessageInflater inflater;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        if (i > 0) {
            ASSERT_EQ(post("/webhooks/claude", hookBody("s" + std::to_string(i))).status, 200);
        }
        auto frame = screen.readFrame();
        ASSERT_TRUE(frame);
        EXPECT_TRUE(frame->compressed);
        auto text = inflater.inflate(frame->payload);
        ASSERT_TRUE(text);
        EXPECT_LT(frame->payload.size(), text->size());
        Json snapshot = parseJson(*text).value_or(Json());
        EXPECT_EQ(snapshot["type"], "snapshot");
        EXPECT_EQ(snapshot["sessions"].size(), static_cast<std::size_t>(i));
    }

    // A screen that offers nothing gets the same snapshots as they are.
    TestWebSocket plain(port_);
    ASSERT_TRUE(plain.accepted());
    EXPECT_FALSE(plain.handshake().headers.contains("sec-websocket-extensions"));
    auto frame = plain.readFrame();
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->compressed);
    EXPECT_EQ(parsed(frame)["sessions"].size(), 2u);
}

TEST_F(WebSocketScreens, InboundTextIsIgnoredAndPingsAreAnswered) {
    TestWebSocket screen(port_);
    ASSERT_TRUE(screen.accepted());
    ASSERT_TRUE(screen.readFrame());
    screen.sendText("ping");
    screen.sendText("{\"type\":\"anything\"}");
    EXPECT_FALSE(screen.readFrame(300ms));

    screen.sendFrame(9, "are you there");
    auto pong = screen.readFrame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->opcode, 10);
    EXPECT_EQ(pong->payload, "are you there");

    ASSERT_EQ(post("/webhooks/claude", hookBody("s1")).status, 200);
    EXPECT_EQ(parsed(screen.readFrame())["sessions"].size(), 1u);

    screen.sendClose(1000);
    auto closing = screen.readFrame();
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->opcode, 8);
    EXPECT_TRUE(screen.closedByPeer());
}

TEST_F(WebSocketScreens, AFrameOverTheLimitClosesTheScreenWith1009) {
    TestWebSocket screen(port_);
    ASSERT_TRUE(screen.accepted());
    ASSERT_TRUE(screen.readFrame());
    screen.sendText(std::string(16384, 'a'));  // at the limit: fine
    EXPECT_FALSE(screen.readFrame(300ms));
    screen.sendText(std::string(16385, 'a'));
    auto closing = screen.readFrame();
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->opcode, 8);
    EXPECT_EQ(closing->closeCode(), 1009);
}

TEST_F(WebSocketScreens, OnlyThePathSlashWsIsUpgraded) {
    for (const char* target : {"/ws/", "/wss", "/ws/x?key=1"}) {
        SCOPED_TRACE(target);
        TestWebSocket elsewhere(port_, target);
        EXPECT_FALSE(elsewhere.accepted());
        EXPECT_EQ(elsewhere.handshake().status, 404);
    }
    // A query is the screen's own (a script may give ?key= there).
    TestWebSocket withQuery(port_, "/ws?x=1");
    EXPECT_TRUE(withQuery.accepted());

    TestWebSocket page(port_, "/");
    EXPECT_FALSE(page.accepted());
    EXPECT_EQ(page.handshake().status, 200);
    EXPECT_TRUE(page.closedByPeer());
}

TEST_F(WebSocketScreens, AScreenFromAnotherOriginIsRefused) {
    TestWebSocket foreign(port_, "/ws", "Origin: http://evil.example\r\n");
    EXPECT_FALSE(foreign.accepted());
    EXPECT_EQ(foreign.handshake().status, 403);

    std::string sameOrigin = "Origin: http://127.0.0.1\r\n";  // the client's Host is 127.0.0.1
    TestWebSocket local(port_, "/ws", sameOrigin);
    EXPECT_TRUE(local.accepted());
}

TEST_F(WebSocketScreens, TheHandshakeAnswerNamesNoSoftware) {
    TestWebSocket screen(port_);
    ASSERT_TRUE(screen.accepted());
    EXPECT_EQ(screen.handshake().headers.count("server"), 0u);
}

// A page from a name that resolves to this machine (DNS rebinding) sends an
// Origin that matches its Host; only the name tells it apart.
TEST_F(WebSocketScreens, OnlyThisHubsOwnNamesMayOpenTheBoard) {
    writeFile(folder() / "config.json",
              R"({"port":"1","token":"x","allowedHosts":"wall.lan, kitchen.example"})");
    restart();
    std::string port = ":" + std::to_string(port_);
    struct Case {
        std::string host;
        bool accepted;
    } cases[] = {
        {"127.0.0.1" + port, true},     {"localhost" + port, true},        {"[::1]" + port, true},
        {"wall.lan" + port, true},      {"KITCHEN.example" + port, true},  {"evil.example" + port, false},
        {"wall.lan.evil.example", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        std::string origin = "Origin: http://" + c.host + "\r\n";
        TestWebSocket screen(port_, "/ws", origin, "", c.host);
        EXPECT_EQ(screen.accepted(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(screen.handshake().status, 403);
        }
        // The controls, which steer every screen, answer to the same names.
        TestConnection control(port_);
        control.send("GET /control HTTP/1.1\r\nHost: " + c.host + "\r\n" + origin + "x-cc-token: " + kToken +
                     "\r\nConnection: close\r\n\r\n");
        auto controls = control.readResponse();
        ASSERT_TRUE(controls);
        EXPECT_EQ(controls->status, c.accepted ? 200 : 403);
    }
}

TEST_F(WebSocketScreens, FramesSentWithTheUpgradeRequestAreNotLost) {
    std::string pingRightAway = TestWebSocket::encodeFrame(9, "early");
    TestWebSocket screen(port_, "/ws", "", pingRightAway);
    ASSERT_TRUE(screen.accepted());
    bool sawSnapshot = false;
    bool sawPong = false;
    for (int i = 0; i < 2; ++i) {
        auto frame = screen.readFrame();
        ASSERT_TRUE(frame);
        sawSnapshot |= frame->opcode == 1;
        sawPong |= frame->opcode == 10 && frame->payload == "early";
    }
    EXPECT_TRUE(sawSnapshot);
    EXPECT_TRUE(sawPong);
}

TEST_F(WebSocketScreens, AStoppingHubSaysGoodbyeToItsScreens) {
    TestWebSocket screen(port_);
    ASSERT_TRUE(screen.accepted());
    ASSERT_TRUE(screen.readFrame());
    hub_->stop(SIGINT, 0ms);
    auto closing = screen.readFrame();
    ASSERT_TRUE(closing);
    EXPECT_EQ(closing->opcode, 8);
    EXPECT_EQ(closing->closeCode(), 1001);
    // Answer the close and end the connection, as a browser does.
    screen.sendClose(1001);
    screen.finishSending();
    EXPECT_EQ(hub_->waitForExit(), 0);
}

}  // namespace
}  // namespace corvane::test
