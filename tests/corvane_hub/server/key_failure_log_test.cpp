// Wrong screen keys given to the server in this process, over real sockets
// through this machine's network address: counted, told, never repeated.
#include "corvane_hub/server/http_server.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "corvane_hub/base/wall_clock.h"
#include "tests/support/network_address.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_client.h"

namespace corvane {
namespace {

using namespace std::chrono_literals;
using test::HttpResponse;
using test::TestConnection;

constexpr const char* kKey = "5d0c7e19a2b44f68";
constexpr const char* kWrongKey = "ffffffffffff0000";

class WrongScreenKeys : public ::testing::Test {
protected:
    void SetUp() override {
        auto address = test::networkAddress();
        if (!address) GTEST_SKIP() << "this machine has no network address besides loopback to reach the server through";
        lan_ = *address;
    }
    void start(std::chrono::milliseconds window) {
        Logger log([this](std::string_view line) {
            std::lock_guard lock(logMutex_);
            logLines_.emplace_back(line);
        }, secondsSince1970);
        server_ = std::make_unique<HubServer>(
            io_, hub_, "test-token", secondsSince1970,
            ServerOptions{.limits = {.keyFailureWindow = window}, .log = log, .screens = {.key = kKey}});
        ASSERT_FALSE(server_->listen(0));
        for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    }
    void stop() {
        if (server_) server_->stop();
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }
    void TearDown() override { stop(); }

    std::string host() const { return lan_ + ":" + std::to_string(server_->boundPort()); }
    int fromNetwork(const std::string& target, const std::string& extraHeaders = "") {
        TestConnection connection(server_->boundPort(), lan_);
        connection.send("GET " + target + " HTTP/1.1\r\nHost: " + host() + "\r\n" + extraHeaders +
                        "Connection: close\r\n\r\n");
        return connection.readResponse().value_or(HttpResponse{}).status;
    }
    std::vector<std::string> linesWith(std::string_view part) {
        std::lock_guard lock(logMutex_);
        std::vector<std::string> found;
        std::copy_if(logLines_.begin(), logLines_.end(), std::back_inserter(found),
                     [part](const std::string& line) { return line.find(part) != std::string::npos; });
        return found;
    }

    std::string lan_;
    TempFolder temp_;
    HubState state_{HubConfig(), "test-token", secondsSince1970, SettingsFile(temp_.path())};
    boost::asio::io_context io_;
    HubAccess hub_{state_, boost::asio::make_strand(io_)};
    std::unique_ptr<HubServer> server_;
    std::vector<std::thread> threads_;
    std::mutex logMutex_;  // guards logLines_
    std::vector<std::string> logLines_;
};

TEST_F(WrongScreenKeys, EachIsCountedTheFirstIsToldAndTheRestInOneLine) {
    start(1h);
    const std::string wrongCookie = std::string("Cookie: corvane_screen=") + kWrongKey + "\r\n";
    const std::string wrongBearer = std::string("Authorization: Bearer ") + kWrongKey + "\r\n";
    for (int i = 0; i < 20; ++i) EXPECT_EQ(fromNetwork(std::string("/?key=") + kWrongKey), 401);
    EXPECT_EQ(fromNetwork("/classic", wrongCookie), 401);
    EXPECT_EQ(fromNetwork("/api/sessions", wrongBearer), 401);
    test::TestWebSocket screen(server_->boundPort(), "/ws", wrongBearer, "", host(), lan_);
    EXPECT_EQ(screen.handshake().status, 401);
    // No key is no wrong key, and the right one is no failure.
    EXPECT_EQ(fromNetwork("/"), 401);
    EXPECT_EQ(fromNetwork(std::string("/?key=") + kKey), 200);

    HttpResponse scrape =
        test::httpRequest(server_->boundPort(), "GET", "/metrics", {{"authorization", "Bearer test-token"}});
    EXPECT_NE(scrape.body.find("\ncorvane_hub_screen_key_failures_total 23\n"), std::string::npos) << scrape.body;
    EXPECT_EQ(linesWith("wrong screen key").size(), 1u);
    EXPECT_EQ(linesWith("pairing: a screen at " + lan_ + " gave a wrong screen key").size(), 1u);

    // The window still open is told when the server stops.
    stop();
    EXPECT_EQ(linesWith("pairing: 23 wrong screen keys in the last minute (" + lan_ + ": 23)").size(), 1u);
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
