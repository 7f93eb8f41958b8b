#include "core/records/snapshot.h"

#include <limits>

#include <gtest/gtest.h>

namespace corvane {
namespace {

Snapshot minimal() {
    Snapshot s;
    s.v = "3.2.0";
    s.display = Snapshot::DisplayPrefs{.segmentHold = 28.0, .boardView = "glance"};
    return s;
}

TEST(SnapshotEncoding, CompactWithSortedKeysAndAbsentFieldsLeftOut) {
    EXPECT_EQ(minimal().encoded(),
              R"({"alerts":[],"display":{"boardView":"glance","segmentHold":28.0},"sessions":[],)"
              R"("totals":{"blocked":0,"burnPerMin":0,"costUSD":0.0,"idle":0,"sessionOut":0,"working":0},)"
              R"("type":"snapshot","v":"3.2.0"})");

    Snapshot paused = minimal();
    paused.paused = true;
    paused.display->boardView.reset();
    auto text = paused.encoded();
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(R"("display":{"segmentHold":28.0})"), std::string::npos);
    EXPECT_NE(text->find(R"("paused":true)"), std::string::npos);
}

TEST(SnapshotEncoding, NonFiniteNumberFailsTheEncoding) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        void (*spoil)(Snapshot&, double);
        double value;
    } cases[] = {
        {"totals cost NaN", [](Snapshot& s, double v) { s.totals.costUSD = v; }, nan},
        {"nested session cost infinite",
         [](Snapshot& s, double v) {
             Session session("s1", "api s1", SessionState::working);
             session.tokens = Tokens{};
             session.tokens->costUSD = v;
             s.sessions.push_back(session);
         },
         inf},
        {"quota history row", [](Snapshot& s, double v) { s.quota = Quota{.at = 1, .hist = {{v, 1, 2}}}; }, -inf},
        {"display hold", [](Snapshot& s, double v) { s.display->segmentHold = v; }, inf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Snapshot s = minimal();
        c.spoil(s, c.value);
        EXPECT_FALSE(s.encoded());
    }
}

TEST(SnapshotDecoding, ReadsItsOwnEncodingStrictly) {
    Snapshot s = minimal();
    s.sessions.push_back(Session("s1", "api s1", SessionState::idle));
    s.alerts.push_back(Alert{.id = "x", .t = "2026-01-05T14:05:00.000Z", .sev = "info", .text = "t"});
    s.quota = Quota{.fiveHour = QuotaWindow{.pct = 40, .rising = true}, .at = 5, .hist = {{5, 40, std::nullopt}}};
    s.verdict = Verdict{.headline = "All quiet. Nothing needs you.", .generatedAt = 5};
    s.paused = true;
    auto text = s.encoded();
    ASSERT_TRUE(text);
    EXPECT_EQ(decodeSnapshot(*text), s);

    for (const char* key : {"type", "v", "sessions", "alerts", "totals"}) {
        SCOPED_TRACE(key);
        Json json = Json::parse(*text);
        json.erase(key);
        EXPECT_FALSE(snapshotFromJson(json));
    }
    EXPECT_FALSE(decodeSnapshot("{}"));
    EXPECT_FALSE(decodeSnapshot("not json"));
}

}  // namespace
}  // namespace corvane
