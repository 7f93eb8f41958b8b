#include "core/agent/status_line_text.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(StatusLineText, ShowsModelContextAndFiveHourQuota) {
    struct Case {
        const char* name;
        const char* input;
        std::string expected;
    } cases[] = {
        {"all three", R"({"model":{"id":"claude-opus-4-1","display_name":"Opus 4.1"},"context_window":{"used_percentage":42.5},
          "rate_limits":{"five_hour":{"used_percentage":31.2,"resets_at":1767700000},"seven_day":{"used_percentage":5}}})",
         "Opus 4.1 \xC2\xB7 ctx 43% \xC2\xB7 5h 31%"},
        {"model id without a display name", R"({"model":{"id":"claude-sonnet-4-5"}})", "claude-sonnet-4-5"},
        {"no quota for API keys", R"({"model":{"display_name":"Sonnet"},"context_window":{"used_percentage":7}})",
         "Sonnet \xC2\xB7 ctx 7%"},
        {"mistyped parts are left out", R"({"model":5,"context_window":{"used_percentage":"7"}})", ""},
        {"nothing", "{}", ""},
        {"not an object", "[]", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(statusLineText(Json::parse(c.input)), c.expected);
    }
}

}  // namespace
}  // namespace corvane
