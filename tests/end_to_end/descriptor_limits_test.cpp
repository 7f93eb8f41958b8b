// The hub against its limit on open descriptors, end to end.
#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <sstream>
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

}  // namespace
}  // namespace corvane::test
