#include "core/assessment/snapshot_encoder.h"

#include <cmath>
#include <random>

#include <gtest/gtest.h>

#include "core/assessment/snapshot_builder.h"
#include "tests/core/assessment/assessment_fixtures.h"

namespace corvane {
namespace {

using testing::kNow;

// Drives a real builder through a long, seeded sequence of everything that
// changes a board, and checks every snapshot's text against a from-scratch
// encoding of the same snapshot.
class SnapshotEncoderTest : public testing::UtcZoneTest {
protected:
    // One change of the world, picked by `roll`, at `now`.
    void change(int roll, std::mt19937& random) {
        const std::string id = "s" + std::to_string(random() % 12);
        const auto count = static_cast<std::int64_t>(random() % 40);
        switch (roll) {
            case 0: case 1: case 2: case 3: {  // hooks of every kind
                static const char* kNames[] = {"SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse",
                                               "Notification", "PermissionRequest", "Stop", "SubagentStop",
                                               "SessionEnd", "Unknown"};
                HookEvent event = testing::hook(id, kNames[random() % 10], now);
                if (random() % 3 == 0) event.tools = Tools{.calls = count * 2, .errors = count};  // fail streaks
                if (random() % 3 == 0) event.message = "needs you \xff";  // invalid UTF-8 is replaced
                if (random() % 3 == 0) event.activity = "Bash: make test";
                if (random() % 4 == 0) {
                    event.tokens = HookEvent::HookTokens{.sessionIn = count * 100, .sessionOut = count * 50};
                }
                builder.board().apply(event, now);
                builder.setLastEventAt(now);
                break;
            }
            case 4: {  // OTLP counters and burn
                OTLPPoint point{.sessionID = id, .metric = std::string(kTokenMetric), .tokenType = "output",
                                .value = static_cast<double>(count * 1000), .delta = true};
                if (builder.board().applyOTLP(point, now, now)) builder.board().finishOTLPBurn(id, now);
                break;
            }
            case 5: {  // status line: cost and quota
                builder.board().applyStatuslineCost(id, 0.5 * static_cast<double>(count));
                StatuslinePayload payload;
                payload.rateLimits = StatuslinePayload::RateLimits{
                    .fiveHour = StatuslinePayload::Window{.usedPercentage = static_cast<double>(count), .resetsAt = kNow + 9000},
                    .sevenDay = random() % 2 ? std::optional<StatuslinePayload::Window>() : StatuslinePayload::Window{.usedPercentage = 12.5}};
                if (auto merged = mergeQuota(builder.quota(), payload, now)) builder.setQuota(std::move(merged));
                break;
            }
            case 6: now += 400; break;  // long enough for sweeps, alerts and a new verdict wording
            case 7: builder.load(kAllScenarios[random() % kAllScenarios.size()], now); break;
            case 8: builder.setBoardView(random() % 2 ? "glance" : "detail"); break;
            case 9: builder.setSegmentHold(static_cast<double>(10 + count)); break;
            case 10: builder.setLLMEnabled(random() % 2 == 0); break;
            case 11: {
                Verdict phrased = builder.lastVerdict().value_or(Verdict{});
                phrased.source = Verdict::Source::llm;
                phrased.headline = "Phrased";
                builder.adoptPhrased(phrased, builder.lastKey());
                break;
            }
            default: break;  // nothing changed: everything may be reused
        }
    }

    SnapshotBuilder builder{Board(), HubConfig(), "3.2.0"};
    SnapshotEncoder encoder;
    double now = kNow;
};

TEST_F(SnapshotEncoderTest, AssembledTextEqualsFromScratchEncodingOverManyChanges) {
    std::mt19937 random(20260105);
    std::size_t reused = 0;
    for (int step = 0; step < 3000; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        change(static_cast<int>(random() % 16), random);
        now += 0.25;
        Snapshot snapshot = builder.build(now);
        if (random() % 10 == 0) snapshot.paused = true;
        auto assembled = encoder.encode(snapshot);
        auto scratch = snapshot.encoded();
        ASSERT_TRUE(assembled && scratch);
        ASSERT_EQ(*assembled, *scratch);
        reused += encoder.sessionsReused();
    }
    // The pieces really were kept: most sessions stand still between two snapshots.
    EXPECT_GT(reused, 3000u);
}

TEST_F(SnapshotEncoderTest, HealthFromTheStreaksAloneIsNotTakenFromTheKeptText) {
    builder.board().apply(testing::hook("a", "PostToolUse", now), now);
    auto before = encoder.encode(builder.build(now));
    // Same session record, but another board's fail streaks: only the copy's health differs.
    Board failing;
    failing.apply(testing::hook("a", "PostToolUse", now), now);
    HookEvent failed = testing::hook("a", "PostToolUse", now);
    failed.tools = Tools{.calls = 0, .errors = 0};
    failing.apply(failed, now);
    failed.tools = Tools{.calls = 9, .errors = 9};
    failing.apply(failed, now);
    builder.board().adoptStreaks(failing);
    Snapshot snapshot = builder.build(now);
    ASSERT_TRUE(snapshot.sessions.at(0).health);
    EXPECT_NE(encoder.encode(snapshot), before);
    EXPECT_EQ(encoder.encode(snapshot), snapshot.encoded());
}

TEST_F(SnapshotEncoderTest, NonFiniteNumbersFailTheWholeSnapshotAndDoNotStick) {
    Session broken("a", "a", SessionState::working);
    broken.tokens = Tokens{.costUSD = std::nan("")};
    Snapshot snapshot;
    snapshot.sessions = {broken};
    EXPECT_FALSE(encoder.encode(snapshot));
    EXPECT_FALSE(encoder.encode(snapshot));  // the kept piece remembers it too
    snapshot.sessions[0].tokens->costUSD = 1.5;
    EXPECT_EQ(encoder.encode(snapshot), snapshot.encoded());

    snapshot.quota = Quota{.at = kNow, .hist = {{kNow, INFINITY, std::nullopt}}};
    EXPECT_FALSE(encoder.encode(snapshot));
    snapshot.quota->hist = {{kNow, 40, std::nullopt}};
    EXPECT_EQ(encoder.encode(snapshot), snapshot.encoded());
}

TEST_F(SnapshotEncoderTest, SameIdTwiceInOneSnapshotEncodesBoth) {
    Snapshot snapshot;
    snapshot.sessions = {Session("a", "first", SessionState::idle), Session("a", "second", SessionState::working)};
    EXPECT_EQ(encoder.encode(snapshot), snapshot.encoded());
    EXPECT_EQ(encoder.encode(snapshot), snapshot.encoded());
}

}  // namespace
}  // namespace corvane
