// The moments worth a notification, over sequences of hub states.
#include "core/moments/moment_detector.h"

#include <gtest/gtest.h>

#include "core/text/iso_time.h"
#include "tests/core/assessment/assessment_fixtures.h"

namespace corvane {
namespace {

using testing::kNow;

// A hub state to look at: sessions, the shown status and the quota, changed
// step by step by each test.
class Moments : public ::testing::Test {
protected:
    std::vector<Moment> observeAt(double now, bool quiet = false) {
        std::vector<const Session*> blocked;
        for (const auto& [id, session] : sessions_) {
            if (session.state == SessionState::blocked) blocked.push_back(&session);
        }
        FleetView view{blocked, shown_, headline_, quota_};
        return detector_.observe(view, now, quiet);
    }
    void block(const std::string& id, double at, std::optional<std::string> detail = "Bash: npm test") {
        Session s(id, "api " + id, SessionState::blocked);
        s.since = isoTimeText(at);
        s.note = "Claude needs your permission to use Bash";
        s.blockDetail = std::move(detail);
        sessions_[id] = s;
    }
    void answer(const std::string& id) { sessions_[id].state = SessionState::working; }
    void quotaAt(double fiveHourPct, std::optional<double> resetsAt = kNow + 3900) {
        Quota quota;
        quota.fiveHour = QuotaWindow{.pct = fiveHourPct, .resetsAt = resetsAt};
        quota_ = quota;
    }

    MomentDetector detector_{HubConfig()};
    std::map<std::string, Session> sessions_;
    OverallStatus shown_ = OverallStatus::healthy;
    std::string headline_ = "All quiet";
    std::optional<Quota> quota_;
};

TEST_F(Moments, ABlockThatOutlastsTheGraceIsToldOnce) {
    block("s1", kNow);
    EXPECT_TRUE(observeAt(kNow + 1).empty());
    EXPECT_EQ(detector_.nextCheckAt(), kNow + 10);
    auto told = observeAt(kNow + 10);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], (Moment{.kind = Moment::Kind::needsYou,
                               .title = "api s1 needs you",
                               .message = "Bash: npm test",
                               .status = OverallStatus::watch,
                               .session = "s1"}));
    EXPECT_TRUE(observeAt(kNow + 60).empty()) << "one per episode";
    EXPECT_EQ(detector_.nextCheckAt(), std::nullopt);
}

TEST_F(Moments, ABlockAnsweredWithinTheGraceMakesNoNoise) {
    block("s1", kNow);
    observeAt(kNow + 1);
    answer("s1");
    EXPECT_TRUE(observeAt(kNow + 5).empty());
    EXPECT_EQ(detector_.nextCheckAt(), std::nullopt);
    EXPECT_TRUE(observeAt(kNow + 30).empty());
}

TEST_F(Moments, EachNewEpisodeOfASessionIsToldAgain) {
    block("s1", kNow);
    EXPECT_EQ(observeAt(kNow + 10).size(), 1u);
    answer("s1");
    observeAt(kNow + 20);
    block("s1", kNow + 30, std::nullopt);
    EXPECT_TRUE(observeAt(kNow + 31).empty());
    auto told = observeAt(kNow + 40);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].message, "Claude needs your permission to use Bash") << "the notification text without a tool";
}

TEST_F(Moments, WhatIsSeenWhileQuietIsNeverToldLater) {
    block("s1", kNow);
    EXPECT_TRUE(observeAt(kNow + 1, /*quiet=*/true).empty());
    EXPECT_TRUE(observeAt(kNow + 30).empty()) << "blocked during a demo, pause or replay";
    shown_ = OverallStatus::alert;
    EXPECT_TRUE(observeAt(kNow + 31, true).empty());
    shown_ = OverallStatus::healthy;
    EXPECT_TRUE(observeAt(kNow + 32).empty()) << "no all clear for an alert nobody was told of";
}

TEST_F(Moments, TheFleetTurningToAlertAndBackIsToldOnceEach) {
    struct Step {
        OverallStatus shown;
        std::optional<std::string> title;
    } steps[] = {
        {OverallStatus::healthy, std::nullopt}, {OverallStatus::watch, std::nullopt},
        {OverallStatus::alert, "Fleet alert"},  {OverallStatus::alert, std::nullopt},
        {OverallStatus::watch, std::nullopt},   {OverallStatus::alert, "Fleet alert"},
        {OverallStatus::healthy, "All clear"},  {OverallStatus::healthy, std::nullopt},
        {OverallStatus::watch, std::nullopt},   {OverallStatus::healthy, std::nullopt},
    };
    double now = kNow;
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(toText(step.shown)) + " at +" + std::to_string(now - kNow));
        shown_ = step.shown;
        headline_ = "headline " + std::string(toText(step.shown));
        auto told = observeAt(now++);
        ASSERT_EQ(told.size(), step.title ? 1u : 0u);
        if (!step.title) continue;
        EXPECT_EQ(told[0].kind, Moment::Kind::fleet);
        EXPECT_EQ(told[0].title, *step.title);
        EXPECT_EQ(told[0].message, headline_);
        EXPECT_EQ(told[0].status, step.shown);
    }
}

TEST_F(Moments, AQuotaWindowCrossingUpwardsIsToldWithItsReset) {
    struct Step {
        double pct;
        std::optional<std::string> title;
        std::string message;
    } steps[] = {
        {60, std::nullopt, ""},  // where the hub starts is not a crossing
        {79, std::nullopt, ""},
        {81, "5-hour quota at 81%", "Past the 80% alert line; resets in 1h05m."},
        {90, std::nullopt, ""},
        {5, std::nullopt, ""},  // the window reset
        {55, "5-hour quota at 55%", "Past the 50% watch line; resets in 1h05m."},
        {20, std::nullopt, ""},
        {95, "5-hour quota at 95%", "Past the 80% alert line; resets in 1h05m."},  // one message for both lines
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.pct);
        quotaAt(step.pct);
        auto told = observeAt(kNow);
        ASSERT_EQ(told.size(), step.title ? 1u : 0u);
        if (!step.title) continue;
        EXPECT_EQ(told[0].kind, Moment::Kind::quota);
        EXPECT_EQ(told[0].title, *step.title);
        EXPECT_EQ(told[0].message, step.message);
    }
}

TEST_F(Moments, AQuotaCrossingWhileQuietMovesTheStartingPointSilently) {
    quotaAt(40);
    observeAt(kNow);
    quotaAt(85, std::nullopt);
    EXPECT_TRUE(observeAt(kNow, true).empty());
    EXPECT_TRUE(observeAt(kNow).empty());
    quotaAt(10, std::nullopt);
    observeAt(kNow);
    quotaAt(60, std::nullopt);
    auto told = observeAt(kNow);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].message, "Past the 50% watch line.") << "no reset time known";
}

TEST_F(Moments, AWindowProjectedFullBeforeItsResetIsToldOncePerWindow) {
    // The 5-hour window's last 20 minutes, rising from `from` to `to`; it resets at `resetsAt`.
    auto rising = [&](double from, double to, double resetsAt) {
        Quota quota;
        quota.fiveHour = QuotaWindow{.pct = to, .resetsAt = resetsAt};
        quota.hist = QuotaHistory{{kNow - 1200, from, std::nullopt}, {kNow - 600, (from + to) / 2, std::nullopt},
                                  {kNow, to, std::nullopt}};
        quota_ = quota;
    };
    struct Step {
        const char* what;
        double from, to, resetsAt;
        bool quiet;
        std::optional<std::string> message;
    } steps[] = {
        {"full in 40 min, an hour before the reset", 40, 60, kNow + 6000, false,
         "At this pace the 5-hour window is full in 40m, 1h00m before it resets."},
        {"the same window, its reset reported a second later", 45, 65, kNow + 6001, false, std::nullopt},
        {"a slow window: full after its reset", 55, 56, kNow + 9000, false, std::nullopt},
        {"the next window, full before its reset", 10, 40, kNow + 9000, false,
         "At this pace the 5-hour window is full in 40m, 1h50m before it resets."},
        {"a window seen while quiet", 10, 40, kNow + 12000, true, std::nullopt},
        {"and after it", 10, 45, kNow + 12000, false, std::nullopt},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        rising(step.from, step.to, step.resetsAt);
        auto told = observeAt(kNow, step.quiet);
        std::erase_if(told, [](const Moment& m) { return m.title.find("full before") == std::string::npos; });
        ASSERT_EQ(told.size(), step.message ? 1u : 0u);
        if (!step.message) continue;
        EXPECT_EQ(told[0].kind, Moment::Kind::quota);
        EXPECT_EQ(told[0].title, "5-hour quota full before its reset");
        EXPECT_EQ(told[0].message, *step.message);
    }
}

}  // namespace
}  // namespace corvane
