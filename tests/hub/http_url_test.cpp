// Base URLs of the hub's HTTP clients.
#include "corvane_hub/http_url.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(HttpUrl, ParsesPlainHttpBaseUrls) {
    struct Case {
        const char* url;
        std::optional<HttpUrl> expected;
    } cases[] = {
        {"http://127.0.0.1:11434/v1", HttpUrl{"127.0.0.1", "11434", "127.0.0.1:11434", "/v1"}},
        {"http://localhost:8080/v1/", HttpUrl{"localhost", "8080", "localhost:8080", "/v1"}},
        {"HTTP://models.lan", HttpUrl{"models.lan", "80", "models.lan:80", ""}},
        {"http://[::1]:8000/api/v1", HttpUrl{"::1", "8000", "[::1]:8000", "/api/v1"}},
        {"https://127.0.0.1/v1", std::nullopt},
        {"http://:8080/v1", std::nullopt},
        {"http://host:0/v1", std::nullopt},
        {"http://host:70000/v1", std::nullopt},
        {"http://host:80x/v1", std::nullopt},
        {"http://user:pw@host/v1", std::nullopt},
        {"http://host/v1?x=1", std::nullopt},
        {"http://host/v1\r\nX-Evil: 1", std::nullopt},
        {"http://[::1/v1", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto parsed = HttpUrl::parse(c.url);
        EXPECT_EQ(parsed, c.expected);
    }
}

}  // namespace
}  // namespace corvane
