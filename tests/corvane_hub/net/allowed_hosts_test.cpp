#include "corvane_hub/net/allowed_hosts.h"

#include <unistd.h>

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(AllowedHosts, AcceptsIpLiteralsLocalhostAndListedNamesOnly) {
    AllowedHosts hosts({"TV.lan", "hub.local"});
    struct Case {
        const char* host;
        bool allowed;
    } cases[] = {
        {"127.0.0.1", true},
        {"127.0.0.1:8787", true},
        {"192.168.1.20:8787", true},
        {"[::1]:8787", true},
        {"[::1]", true},
        {"[fe80::1]:80", true},
        {"localhost:8787", true},
        {"LOCALHOST", true},
        {"tv.lan:8787", true},
        {"hub.local", true},
        {" hub.local:8787 ", true},
        {"evil.example:8787", false},
        {"hub.local.evil.example", false},
        {"127.0.0.1.evil.example", false},
        {"localhost.evil.example", false},
        {"127.1", false},           // not a dotted quad: a name the resolver would look up
        {"0x7f000001", false},
        {"::1", false},             // IPv6 only in brackets
        {"[::1", false},
        {"[evil.example]:8787", false},
        {"[::1]x", false},
        {"hub.local:", false},
        {"hub.local:http", false},
        {"hub.local:8787:1", false},
        {"", false},
        {":8787", false},
        {"me@hub.local", false},
        {"[v1.future]:8787", false},
        {"hub.local:123456", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(hosts.allows(c.host), c.allowed);
    }
    EXPECT_FALSE(AllowedHosts().allows("tv.lan"));
}

TEST(AllowedHosts, ThisMachineAnswersToItsOwnNames) {
    char name[256] = {};
    ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
    std::string host = name;
    std::string shortName = host.substr(0, host.find('.'));
    AllowedHosts hosts = AllowedHosts::forThisMachine({"wall.lan"});
    EXPECT_TRUE(hosts.allows(host + ":8787"));
    EXPECT_TRUE(hosts.allows(shortName));
    EXPECT_TRUE(hosts.allows(shortName + ".local:8787"));
    EXPECT_TRUE(hosts.allows("wall.lan"));
    EXPECT_FALSE(hosts.allows("evil.example"));
}

TEST(AllowedHosts, SettingsTextSplitsAtSpacesAndCommas) {
    EXPECT_EQ(splitHostNames(" TV.lan, wall.local\tkitchen,,tv.lan "),
              (std::vector<std::string>{"tv.lan", "wall.local", "kitchen"}));
    EXPECT_TRUE(splitHostNames("").empty());
    EXPECT_TRUE(splitHostNames(" , ").empty());
}

}  // namespace
}  // namespace corvane
