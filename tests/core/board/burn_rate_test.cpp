#include "core/board/burn_rate.h"

#include <cmath>

#include <gtest/gtest.h>

namespace corvane {
namespace {

constexpr double kNow = 1767607200.0;

// Ten readings, one every 10 s, each 100 tokens on: 600 a minute.
BurnWindow steadyBurn(double start = kNow) {
    BurnWindow window;
    for (int i = 0; i <= 10; ++i) window.add(start + 10 * i, 1000 + 100 * i, BurnSource::otlp);
    return window;
}

TEST(BurnWindow, TheRateFallsToZeroOnceTheTokensStop) {
    const BurnWindow window = steadyBurn();
    const double last = kNow + 100;
    struct Case {
        double after;  // seconds after the last reading
        std::int64_t perMinute;
    } cases[] = {
        {0, 600},    // 1,000 tokens over the 100 s since the first reading
        {80, 333},   // the same tokens over the whole window
        {100, 267},  // two readings' intervals have left it: 800 tokens
        {150, 100},  // three intervals left in it
        {179, 3},    // a tenth of the last interval: 10 tokens
        {180, 0},
        {3600, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        EXPECT_EQ(window.perMinuteAt(last + c.after), c.perMinute);
        // Settled once the boundary where it fell to 0 has passed, history and all.
        EXPECT_EQ(window.settledAt(last + c.after), c.after > 180);
    }
    EXPECT_EQ(window.quietFrom(), last + 180);
    EXPECT_EQ(window.perMinuteAt(last - 30), 600) << "a time before the newest reading counts as its time";
}

TEST(BurnWindow, TheRateRisesWithTheTokens) {
    BurnWindow window = steadyBurn();
    std::int64_t before = *window.perMinuteAt(kNow + 100);
    // A reading every 10 s, each with twice the tokens of the last.
    for (int i = 1; i <= 5; ++i) {
        window.add(kNow + 100 + 10 * i, 2000 + 200 * ((1 << i) - 1), BurnSource::otlp);
        const std::int64_t now = *window.perMinuteAt(kNow + 100 + 10 * i);
        EXPECT_GT(now, before) << i;
        before = now;
    }
}

TEST(BurnWindow, NeedsTwoReadingsAndCountsNoTokensAcrossACounterThatWentBack) {
    BurnWindow window;
    EXPECT_FALSE(window.perMinuteAt(kNow));
    EXPECT_TRUE(window.settledAt(kNow));
    window.add(kNow, 5000, BurnSource::hooks);
    EXPECT_FALSE(window.perMinuteAt(kNow + 60));
    window.add(kNow + 60, 200, BurnSource::hooks);     // went back
    EXPECT_EQ(window.perMinuteAt(kNow + 60), 0);
    window.add(kNow + 120, 800, BurnSource::hooks);    // 600 from the new count
    EXPECT_EQ(window.perMinuteAt(kNow + 120), 300);
    window.add(kNow + 180, 50000, BurnSource::otlp);   // another counter: its first reading
    EXPECT_EQ(window.perMinuteAt(kNow + 180), 200);
    window.add(kNow + 240, 50600, BurnSource::otlp);
    EXPECT_EQ(window.perMinuteAt(kNow + 240), 400);
}

TEST(BurnWindow, ABurstOfReadingsStaysBoundedAndKeepsItsTokens) {
    BurnWindow window;
    // Ten readings a second for ten minutes, 5 tokens each: 3,000 a minute.
    for (int i = 0; i <= 6000; ++i) {
        window.add(kNow + 0.1 * i, 5 * i, BurnSource::hooks);
        ASSERT_LE(window.samples().size(), BurnWindow::kMaxSamples) << i;
    }
    EXPECT_EQ(window.perMinuteAt(kNow + 600), 3000);
    // Readings no later than the newest fold into it.
    window.add(kNow + 600, 30010, BurnSource::hooks);
    window.add(kNow + 599, 30020, BurnSource::hooks);
    EXPECT_EQ(window.samples().back(), (BurnSample{kNow + 600, 30020}));
}

TEST(BurnWindow, ARestoredWindowMustBeOneThatAddCouldMake) {
    const BurnWindow made = steadyBurn();
    EXPECT_EQ(BurnWindow::restored(made.samples(), made.lastReading(), made.source()), made);
    struct Case {
        const char* name;
        std::vector<BurnSample> samples;
    } refused[] = {
        {"times out of order", {{kNow, 1}, {kNow - 1, 2}}},
        {"the same time twice", {{kNow, 1}, {kNow, 2}}},
        {"a count that falls", {{kNow, 5}, {kNow + 10, 2}}},
        {"a time that is no number", {{kNow, 1}, {INFINITY, 2}}},
        {"more than a window holds", std::vector<BurnSample>(BurnWindow::kMaxSamples + 1)},
    };
    for (auto& c : refused) {
        SCOPED_TRACE(c.name);
        if (c.samples.size() > BurnWindow::kMaxSamples) {
            for (std::size_t i = 0; i < c.samples.size(); ++i) c.samples[i] = {kNow + i, 0};
        }
        EXPECT_FALSE(BurnWindow::restored(c.samples, 0, BurnSource::otlp));
    }
}

TEST(BurnHistory, ThePointsAreTheRateAtEachBoundaryUntilItIsQuiet) {
    const BurnWindow window = steadyBurn();  // the last reading at kNow + 100
    Tokens t;
    EXPECT_TRUE(fillBurnHistory(t, window, kNow + 135));
    EXPECT_EQ(t.hist, (std::vector<BurnPoint>{{kNow + 100, 600}, {kNow + 110, 545}, {kNow + 120, 500},
                                              {kNow + 130, 462}}));
    EXPECT_FALSE(fillBurnHistory(t, window, kNow + 140)) << "a boundary counts once it has passed";
    EXPECT_TRUE(fillBurnHistory(t, window, kNow + 5000));
    ASSERT_EQ(t.hist->size(), 19u);
    EXPECT_EQ(t.hist->back(), (BurnPoint{kNow + 280, 0})) << "the boundary where it fell to 0 ends it";
    EXPECT_FALSE(fillBurnHistory(t, window, kNow + 9000));
    EXPECT_FALSE(t.burnPerMin) << "the rate itself is the board's to show";
}

TEST(BurnHistory, AReadingsPointTakesTheNewestsPlaceWithinTwoSeconds) {
    Tokens t;
    addBurnPoint(t, kNow, 100);
    addBurnPoint(t, kNow + 1, 110);
    addBurnPoint(t, kNow + 3, 120);
    addBurnPoint(t, kNow + 3, 130);  // the same time: only its value
    addBurnPoint(t, kNow + 2, 140);  // an earlier one too
    EXPECT_EQ(t.hist, (std::vector<BurnPoint>{{kNow + 1, 110}, {kNow + 3, 140}}));
    for (int i = 0; i < 100; ++i) addBurnPoint(t, kNow + 10 + 2 * i, i);
    EXPECT_EQ(t.hist->size(), kMaxBurnHistory);
    EXPECT_EQ(t.hist->back(), (BurnPoint{kNow + 208, 99}));
}

TEST(BurnHistory, DoesNotDependOnWhenOrHowOftenItIsWorkedOut) {
    // One history brought up every second, one only before each reading.
    BurnWindow window;
    Tokens often;
    Tokens seldom;
    for (int i = 0; i < 120; ++i) {
        const double at = kNow + 13.7 * i;
        const std::int64_t out = 1000 + 37 * i * (i % 5);
        for (double second = at - 13; second < at; ++second) fillBurnHistory(often, window, second);
        fillBurnHistory(often, window, at);
        fillBurnHistory(seldom, window, at);
        window.add(at, out, BurnSource::hooks);
    }
    fillBurnHistory(often, window, kNow + 2000);
    fillBurnHistory(seldom, window, kNow + 2000);
    EXPECT_EQ(often.hist, seldom.hist);
    EXPECT_EQ(seldom.hist->size(), kMaxBurnHistory);
}

}  // namespace
}  // namespace corvane
