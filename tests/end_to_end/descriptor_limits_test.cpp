// The hub against its limit on open descriptors, end to end.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/end_to_end/hub_process.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_client.h"

namespace corvane::test {
namespace {

// "Max open files" soft and hard, from /proc/<pid>/limits.
std::pair<std::string, std::string> openFileLimits(pid_t pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line;
    while (std::getline(limits, line)) {
        if (!line.starts_with("Max open files")) continue;
        std::istringstream fields(line.substr(std::string("Max open files").size()));
        std::string soft, hard;
        fields >> soft >> hard;
        return {soft, hard};
    }
    return {};
}

class HubDescriptors : public ::testing::Test {
protected:
    std::unique_ptr<HubProcess> start(DescriptorLimits limits) {
        auto hub = std::make_unique<HubProcess>(
            data_.path(), std::map<std::string, std::string>{{"CC_PORT", std::to_string(port_)}, {"CC_TOKEN", "t"}},
            std::vector<std::string>{}, limits);
        EXPECT_TRUE(hub->waitUntilListening(port_)) << hub->standardError();
        return hub;
    }

    TempFolder data_;
    std::uint16_t port_ = freeLoopbackPort();
};

TEST_F(HubDescriptors, TheSoftLimitIsRaisedToTheHardOneAtStart) {
    rlimit mine{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &mine), 0);
    if (mine.rlim_max != RLIM_INFINITY && mine.rlim_max <= 256) GTEST_SKIP() << "hard limit too low";
    auto hub = start({.soft = 256});
    auto [soft, hard] = openFileLimits(hub->pid());
    EXPECT_NE(soft, "256");
    if (hard != "unlimited") {
        EXPECT_EQ(soft, hard);
    }
}

TEST_F(HubDescriptors, IdleConnectionsPastTheLimitDoNotLockOutAHook) {
    // 128 descriptors and no way up: room for 64 connections.
    auto hub = start({.soft = 128, .hard = 128});
    std::vector<std::unique_ptr<TestConnection>> idle;
    for (int i = 0; i < 150; ++i) {
        idle.push_back(std::make_unique<TestConnection>(port_));
        ASSERT_TRUE(idle.back()->connected());
    }
    std::string body = R"({"session_id":"s1","hook_event_name":"UserPromptSubmit"})";
    auto answer = httpRequest(port_, "POST", "/webhooks/claude", {{"x-cc-token", "t"}}, body);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, R"({"ok":true})");
}

// What a new client must always be able to do, however full the hub is:
// post a hook and read /healthz. Empty when both worked, else what failed.
std::string probe(std::uint16_t port, int number) {
    std::string body = R"({"session_id":"probe-)" + std::to_string(number) + R"(","hook_event_name":"Stop"})";
    auto hook = httpRequest(port, "POST", "/webhooks/claude", {{"x-cc-token", "t"}}, body);
    if (hook.status != 200) return "probe " + std::to_string(number) + ": hook answered " + std::to_string(hook.status);
    auto health = httpRequest(port, "GET", "/healthz");
    if (health.status != 200) {
        return "probe " + std::to_string(number) + ": /healthz answered " + std::to_string(health.status);
    }
    return "";
}

// 128 descriptors: 64 slots, 16 of them for screens.
constexpr DescriptorLimits kFewDescriptors{.soft = 128, .hard = 128};

TEST_F(HubDescriptors, AFloodOfScreensLeavesRoomForIngest) {
    auto hub = start(kFewDescriptors);
    std::vector<std::unique_ptr<TestWebSocket>> screens;
    int accepted = 0;
    for (int i = 0; i < 100; ++i) {
        screens.push_back(std::make_unique<TestWebSocket>(port_));
        if (screens.back()->accepted()) {
            ++accepted;
        } else {
            EXPECT_EQ(screens.back()->handshake().status, 503) << "screen " << i;
        }
        if (i % 10 == 9) {
            EXPECT_EQ(probe(port_, i), "");
        }
    }
    EXPECT_EQ(accepted, 16);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(probe(port_, 100 + i), "");
    // The screens that got in are served as before.
    auto health = httpRequest(port_, "GET", "/healthz");
    EXPECT_NE(health.body.find(R"("clients":16)"), std::string::npos) << health.body;
}

// Connections that each send a request head one byte at a time and never
// finish it; one that is closed comes back at once.
class HeadDribblers {
public:
    HeadDribblers(std::uint16_t port, int count) : port_(port), connections_(count) {
        for (auto& connection : connections_) connect(connection);
        thread_ = std::thread([this] { dribble(); });
    }
    ~HeadDribblers() {
        stop_ = true;
        thread_.join();
    }
    int reconnected() const { return reconnected_; }

private:
    void connect(std::unique_ptr<TestConnection>& connection) {
        connection = std::make_unique<TestConnection>(port_);
        connection->send("POST /webhooks/claude HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
    }
    void dribble() {
        while (!stop_) {
            for (auto& connection : connections_) {
                if (connection->closedByPeer(0ms) || !connection->send("a")) {
                    connect(connection);
                    ++reconnected_;
                }
            }
            std::this_thread::sleep_for(500ms);
        }
    }

    std::uint16_t port_;
    std::vector<std::unique_ptr<TestConnection>> connections_;
    std::atomic<bool> stop_ = false;
    std::atomic<int> reconnected_ = 0;
    std::thread thread_;
};

TEST_F(HubDescriptors, AFloodOfHalfSentRequestsLeavesRoomForIngest) {
    auto hub = start(kFewDescriptors);
    HeadDribblers flood(port_, 100);
    // Past the head's deadline, so dribblers are cut and come back meanwhile.
    const auto until = std::chrono::steady_clock::now() + 12s;
    int probes = 0;
    while (std::chrono::steady_clock::now() < until) {
        EXPECT_EQ(probe(port_, probes++), "");
        std::this_thread::sleep_for(250ms);
    }
    EXPECT_GT(flood.reconnected(), 0) << "the dribblers were never cut";
}

}  // namespace
}  // namespace corvane::test
