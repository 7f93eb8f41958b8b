#include "core/board/telemetry_checkpoint.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

constexpr double kNow = 1767607200.0;

TelemetryCheckpoint fullCheckpoint() {
    BurnWindow burn;
    for (int i = 0; i < 5; ++i) burn.add(kNow + 10 * i, 100 * i, BurnSource::otlp);
    Session busy("s1", "shop s1", SessionState::working);
    busy.updated = "2026-01-05T10:00:40.000Z";
    busy.tokens = Tokens{.sessionIn = 900, .sessionOut = 400, .burnPerMin = 600, .costUSD = 2.36,
                         .hist = std::vector<BurnPoint>{{kNow + 10, 600}, {kNow + 40, 600}}};
    Session quiet("s2", "docs s2", SessionState::gone);
    quiet.tokens = Tokens{.costUSD = 0.5};
    return {.at = kNow + 41.25,
            .quota = Quota{.fiveHour = QuotaWindow{.pct = 42.5, .resetsAt = kNow + 9000},
                           .at = kNow + 30,
                           .hist = {{kNow, 40, std::nullopt}, {kNow + 30, 42.5, 7}}},
            .sessions = {{.session = busy,
                          .otelTotals = {{"claude_code.cost.usage|", 0.05}, {"claude_code.token.usage|output", 400}},
                          .statuslineCost = 2.36,
                          .burn = burn},
                         {.session = quiet, .statuslineCost = 0.5}}};
}

TEST(TelemetryCheckpoint, ReadsBackWhatItWrites) {
    const TelemetryCheckpoint checkpoint = fullCheckpoint();
    EXPECT_EQ(decodeTelemetryCheckpoint(compactJson(toJson(checkpoint))), checkpoint);
    const TelemetryCheckpoint empty{.at = kNow};
    EXPECT_EQ(decodeTelemetryCheckpoint(compactJson(toJson(empty))), empty);
}

TEST(TelemetryCheckpoint, AnyPartThatDoesNotDecodeRefusesTheWhole) {
    const Json good = toJson(fullCheckpoint());
    struct Case {
        const char* name;
        void (*spoil)(Json&);
    } cases[] = {
        {"another version", [](Json& j) { j["v"] = 2; }},
        {"no time", [](Json& j) { j.erase("at"); }},
        {"sessions not a list", [](Json& j) { j["sessions"] = Json::object(); }},
        {"an entry without its session", [](Json& j) { j["sessions"][1].erase("session"); }},
        {"a session without its id", [](Json& j) { j["sessions"][0]["session"].erase("id"); }},
        {"a total that is text", [](Json& j) { j["sessions"][0]["otel"]["claude_code.cost.usage|"] = "0.05"; }},
        {"burn readings out of order", [](Json& j) { j["sessions"][0]["burn"]["samples"][0][0] = kNow + 1000; }},
        {"a burn count with a fraction", [](Json& j) { j["sessions"][0]["burn"]["samples"][0][1] = 0.5; }},
        {"an unknown burn source", [](Json& j) { j["sessions"][0]["burn"]["source"] = "statusline"; }},
        {"a quota row of two cells", [](Json& j) { j["quota"]["hist"][0] = Json::array({1, 2}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Json spoilt = good;
        c.spoil(spoilt);
        EXPECT_FALSE(telemetryCheckpointFromJson(spoilt));
    }
    for (const char* text : {"", "not json", "[]", "null", "{\"v\":1"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(decodeTelemetryCheckpoint(text));
    }
}

}  // namespace
}  // namespace corvane
