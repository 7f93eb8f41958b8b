// Host and Origin checks for the routes that read or steer the board.
#include "corvane_hub/server/checks/board_access.h"

#include <gtest/gtest.h>

#include "corvane_hub/server/checks/request_head.h"
#include "tests/support/request_heads.h"

namespace corvane {
namespace {

using namespace test;

TEST(BoardAccess, WebSocketOriginMustNameTheRequestsHost) {
    struct Case {
        const char* name;
        std::optional<std::string> origin;
        std::optional<std::string> host;
        bool allowed;
    } cases[] = {
        {"no origin", std::nullopt, "hub:8787", true},
        {"same host and port", "http://hub:8787", "hub:8787", true},
        {"case of host", "http://HUB:8787", "hub:8787", true},
        {"default port", "http://hub", "hub:80", true},
        {"default https port", "https://hub", "hub:443", true},
        {"trailing slash", "http://hub:8787/", "hub:8787", true},
        {"ipv6", "http://[::1]:8787", "[::1]:8787", true},
        {"other host", "http://evil.example", "hub:8787", false},
        {"other port", "http://hub:9999", "hub:8787", false},
        {"null origin", "null", "hub:8787", false},
        {"no host header", "http://hub:8787", std::nullopt, false},
        {"userinfo trick", "http://hub:8787@evil", "hub:8787", false},
        {"userinfo in host", "http://hub:8787", "me@hub:8787", false},
        {"path in origin", "http://hub:8787/page", "hub:8787", false},
        {"other scheme", "ftp://hub:8787", "hub:8787", false},
        {"empty port", "http://hub:", "hub:80", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest r = head("GET", "/ws");
        if (c.origin) r.headers.emplace_back("origin", *c.origin);
        if (c.host) r.headers.emplace_back("host", *c.host);
        EXPECT_EQ(originAllowed(r), c.allowed);
    }
    HttpRequest foreign = head("GET", "/ws", kUpgrade);
    foreign.headers.emplace_back("origin", "http://evil.example");
    EXPECT_EQ(decideHead(foreign, HubTokens{}, true, kHosts).refusal, 403);

    // A rebound name: Origin and Host agree, but the name is not this hub's.
    HttpRequest rebound = head("GET", "/ws", upgradeWithHost("evil.example:8787"));
    rebound.headers.emplace_back("origin", "http://evil.example:8787");
    EXPECT_TRUE(originAllowed(rebound));
    EXPECT_FALSE(boardAccessAllowed(rebound, kHosts));
}

}  // namespace
}  // namespace corvane
