// Base URLs of the hub's HTTP clients.
#include "corvane_hub/net/http_url.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(HttpUrl, ParsesHttpAndHttpsUrls) {
    struct Case {
        const char* url;
        std::optional<HttpUrl> expected;
    } cases[] = {
        {"http://127.0.0.1:11434/v1", HttpUrl{"127.0.0.1", "11434", "127.0.0.1:11434", "/v1"}},
        {"http://localhost:8080/v1/", HttpUrl{"localhost", "8080", "localhost:8080", "/v1"}},
        {"HTTP://models.lan", HttpUrl{"models.lan", "80", "models.lan:80", ""}},
        {"http://[::1]:8000/api/v1", HttpUrl{"::1", "8000", "[::1]:8000", "/api/v1"}},
        {"https://127.0.0.1/v1", HttpUrl{"127.0.0.1", "443", "127.0.0.1:443", "/v1", true}},
        {"HTTPS://ntfy.example.com:8443/alerts", HttpUrl{"ntfy.example.com", "8443", "ntfy.example.com:8443", "/alerts", true}},
        {"ftp://host/v1", std::nullopt},
        {"https//host/v1", std::nullopt},
        {"https://user@host/v1", std::nullopt},
        {"http://:8080/v1", std::nullopt},
        {"http://host:0/v1", std::nullopt},
        {"http://host:70000/v1", std::nullopt},
        {"http://host:80x/v1", std::nullopt},
        {"http://user:pw@host/v1", std::nullopt},
        {"http://host/v1?x=1", std::nullopt},
        {"http://host/v1\r\nX-Evil: 1", std::nullopt},
        {"http://[::1/v1", std::nullopt},
        {"http://host:0080/v1", HttpUrl{"host", "80", "host:80", "/v1"}},
        {"http://host/my%20topic/", HttpUrl{"host", "80", "host:80", "/my%20topic"}},
        {"http://host/v1#part", std::nullopt},
        {"http://host/a b", std::nullopt},
        {"http://host/a\"b", std::nullopt},
        {"http://host/a%zz", std::nullopt},
        {"http://ex%41mple/v1", std::nullopt},
        {"http://[v1.future]/v1", std::nullopt},
        {"http:/host/v1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto parsed = HttpUrl::parse(c.url);
        EXPECT_EQ(parsed, c.expected);
    }
}

TEST(HttpUrl, TargetAndOriginKeepThePathOutOfLogLines) {
    auto root = HttpUrl::parse("https://hooks.example.com");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->target(), "/");
    EXPECT_EQ(root->origin(), "https://hooks.example.com:443");
    auto topic = HttpUrl::parse("http://127.0.0.1:8080/secret-topic");
    ASSERT_TRUE(topic);
    EXPECT_EQ(topic->target(), "/secret-topic");
    EXPECT_EQ(topic->origin(), "http://127.0.0.1:8080/…");
}

}  // namespace
}  // namespace corvane
