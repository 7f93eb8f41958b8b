#include "corvane_hub/server/checks/api_target.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(ApiTarget, ReadsTheSessionAndTheTimeAskedFor) {
    struct Case {
        const char* name;
        const char* target;
        std::optional<std::string> session;  // none: refused
        std::optional<double> since = std::nullopt;
    };
    const Case cases[] = {
        {"plain", "/api/sessions/7f3c2a9e/timeline", "7f3c2a9e"},
        {"escaped", "/api/sessions/a%20b%2Fc/timeline", "a b/c"},
        {"since", "/api/sessions/x/timeline?since=2026-01-05T10:00:00.250Z", "x", 1767607200.25},
        {"since escaped", "/api/sessions/x/timeline?a=1&since=2026-01-05T11%3A00%3A00%2B01%3A00", "x", 1767607200.0},
        {"other keys ignored", "/api/sessions/x/timeline?sincere=no", "x"},
        {"a raw slash", "/api/sessions/a/b/timeline", std::nullopt},
        {"a broken escape", "/api/sessions/a%2/timeline", std::nullopt},
        {"a short escape at the end", "/api/sessions/a%/timeline", std::nullopt},
        {"since that is no time", "/api/sessions/x/timeline?since=yesterday", std::nullopt},
        {"since empty", "/api/sessions/x/timeline?since=", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(isTimelineTarget(c.target));
        auto read = readTimelineTarget(c.target);
        if (!c.session) {
            EXPECT_TRUE(std::holds_alternative<std::string>(read));
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<TimelineTarget>(read)) << std::get<std::string>(read);
        EXPECT_EQ(std::get<TimelineTarget>(read).sessionID, *c.session);
        EXPECT_EQ(std::get<TimelineTarget>(read).since, c.since);
    }
    EXPECT_TRUE(isSessionsTarget("/api/sessions?x=1"));
    EXPECT_FALSE(isSessionsTarget("/api/sessions/"));
    EXPECT_FALSE(isTimelineTarget("/api/sessions//timeline"));
    EXPECT_FALSE(isTimelineTarget("/api/sessions/x/timelines"));
}

}  // namespace
}  // namespace corvane
