// Wrong screen keys given to the server in this process, over real sockets
// from another machine (a network namespace of the test's own): counted, told
// with the address they came from, never repeated.
#include "corvane_hub/server/http_server.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/other_machine.h"
#include "tests/support/server_in_process.h"
#include "tests/support/test_client.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::HttpResponse;
using test::TestConnection;

constexpr const char* kKey = "5d0c7e19a2b44f68";
constexpr const char* kWrongKey = "ffffffffffff0000";

class WrongScreenKeys : public test::ServerInProcess {
protected:
    void SetUp() override {
        if (!other_.made()) {
            GTEST_SKIP() << "no network namespace to play another machine in (it takes root and `ip`): "
                         << other_.problem();
        }
    }
    void start(std::chrono::milliseconds window) {
        startServer({.limits = {.keyFailureWindow = window}, .screens = {.key = kKey}});
    }

    std::string host() const { return other_.hubAddress() + ":" + std::to_string(port()); }
    // A GET from the other machine, which reaches the server on the link.
    int fromNetwork(const std::string& target, const std::string& extraHeaders = "") {
        int status = 0;
        other_.run([&] {
            TestConnection connection(port(), other_.hubAddress());
            connection.send("GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extraHeaders +
                            "Connection: close\r\n\r\n");
            status = connection.readResponse().value_or(HttpResponse{}).status;
        });
        return status;
    }

    test::OtherMachine other_;
};

TEST_F(WrongScreenKeys, EachIsCountedTheFirstIsToldAndTheRestInOneLine) {
    start(1h);
    const std::string wrongCookie = std::string("Cookie: corvane_screen=") + kWrongKey + "\r\n";
    const std::string wrongBearer = std::string("Authorization: Bearer ") + kWrongKey + "\r\n";
    for (int i = 0; i < 20; ++i) EXPECT_EQ(fromNetwork(std::string("/?key=") + kWrongKey), 401);
    EXPECT_EQ(fromNetwork("/classic", wrongCookie), 401);
    EXPECT_EQ(fromNetwork("/api/sessions", wrongBearer), 401);
    other_.run([&] {
        test::TestWebSocket screen(port(), "/ws", wrongBearer, "", host(), other_.hubAddress());
        EXPECT_EQ(screen.handshake().status, 401);
    });
    // No key is no wrong key, and the right one is no failure.
    EXPECT_EQ(fromNetwork("/"), 401);
    EXPECT_EQ(fromNetwork(std::string("/?key=") + kKey), 200);

    HttpResponse scrape =
        test::httpRequest(port(), "GET", "/metrics", {{"authorization", "Bearer test-token"}});
    EXPECT_NE(scrape.body.find("\ncorvane_hub_screen_key_failures_total 23\n"), std::string::npos) << scrape.body;
    EXPECT_EQ(linesWith("wrong screen key").size(), 1u);
    EXPECT_EQ(linesWith("pairing: a screen at " + other_.address() + " gave a wrong screen key").size(), 1u);

    // The window still open is told when the server stops.
    stopServer();
    EXPECT_EQ(linesWith("pairing: 23 wrong screen keys in the last minute (" + other_.address() + ": 23)").size(), 1u);
    EXPECT_TRUE(linesWith(kWrongKey).empty()) << "never the key tried";
    EXPECT_TRUE(linesWith(kKey).empty());
}

TEST_F(WrongScreenKeys, AWindowClosesOnItsOwn) {
    start(10ms);
    EXPECT_EQ(fromNetwork(std::string("/?key=") + kWrongKey), 401);
    EXPECT_EQ(fromNetwork(std::string("/?key=") + kWrongKey), 401);
    // However the two fell into windows, the one not told alone is told in a window's line.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (linesWith("in the last minute").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(linesWith("in the last minute").size(), 1u);
}

}  // namespace
}  // namespace corvane
