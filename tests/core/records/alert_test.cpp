#include "core/records/alert.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(AlertJson, LeavesAbsentFieldsOutAndDecodes) {
    Alert bare{.id = "x", .t = "2026-01-05T14:05:00.000Z", .sev = "info", .text = "hello"};
    EXPECT_EQ(toJson(bare), Json::parse(R"({"id":"x","t":"2026-01-05T14:05:00.000Z","sev":"info","text":"hello"})"));
    Alert full = bare;
    full.sid = "s1";
    full.label = "api s1";
    full.rule = "stuck";
    full.resolved = "2026-01-05T14:07:30.250Z";
    EXPECT_EQ(toJson(full)["resolved"], "2026-01-05T14:07:30.250Z");
    EXPECT_EQ(alertFromJson(toJson(full)), full);
    Json missingText = toJson(bare);
    missingText.erase("text");
    EXPECT_FALSE(alertFromJson(missingText));
}

TEST(AlertJson, ResolvedIsTextOrAbsent) {
    const char* base = R"({"id":"x","t":"2026-01-05T14:05:00.000Z","sev":"warn","text":"hello")";
    struct Case {
        const char* more;
        std::optional<std::optional<std::string>> resolved;  // none: does not decode
    } cases[] = {
        {"}", std::optional<std::string>()},
        {R"(,"resolved":null})", std::optional<std::string>()},
        {R"(,"resolved":"2026-01-05T14:06:00.000Z"})", std::optional<std::string>("2026-01-05T14:06:00.000Z")},
        {R"(,"resolved":true})", std::nullopt},
        {R"(,"resolved":1767621960})", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.more);
        auto alert = alertFromJson(Json::parse(std::string(base) + c.more));
        ASSERT_EQ(alert.has_value(), c.resolved.has_value());
        if (alert) {
            EXPECT_EQ(alert->resolved, *c.resolved);
        }
    }
}

}  // namespace
}  // namespace corvane
