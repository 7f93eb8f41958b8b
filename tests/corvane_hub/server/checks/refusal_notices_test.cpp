// The accept loop's notices: said once a streak, and a flood that keeps
// coming back is said once in the quiet time.
#include "corvane_hub/server/checks/refusal_notices.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace std::chrono_literals;

const auto kStart = RefusalNotices::Clock::time_point() + 1h;

TEST(RefusalNotices, AStreakOfFullIsSaidOnceAndNotAgainWithinTheQuietTime) {
    RefusalNotices notices;
    EXPECT_EQ(notices.full(1024, kStart), "connections: all 1024 slots are busy; refusing new ones until one is free");
    EXPECT_EQ(notices.full(1024, kStart + 1s), std::nullopt) << "the same streak";
    EXPECT_EQ(notices.admitted(), "connections: accepting again");
    EXPECT_EQ(notices.admitted(), std::nullopt);

    // Evicted, admitted, refused again, many times over: silent until the quiet time is up.
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(notices.full(1024, kStart + 2s + i * 100ms), std::nullopt);
        EXPECT_EQ(notices.admitted(), std::nullopt) << "a streak that was not said does not end aloud";
    }
    EXPECT_NE(notices.full(1024, kStart + RefusalNotices::kQuiet), std::nullopt);
    EXPECT_EQ(notices.admitted(), "connections: accepting again");
}

TEST(RefusalNotices, EachAddressIsSaidOnceInTheQuietTimeAndOnlyAFewAtOnce) {
    RefusalNotices notices;
    EXPECT_EQ(notices.overShare("10.0.0.1", kStart),
              "connections: 10.0.0.1 holds its share of slots, all busy; refusing more from it");
    EXPECT_EQ(notices.overShare("10.0.0.1", kStart + 30s), std::nullopt);
    EXPECT_NE(notices.admitted(), "connections: accepting again") << "a share is not the whole";
    EXPECT_NE(notices.overShare("10.0.0.1", kStart + RefusalNotices::kQuiet), std::nullopt);

    for (std::size_t i = 2; i <= RefusalNotices::kMostAddresses; ++i) {
        EXPECT_NE(notices.overShare("10.0.0." + std::to_string(i), kStart + 61s), std::nullopt) << i;
    }
    EXPECT_EQ(notices.overShare("10.0.1.1", kStart + 62s), std::nullopt) << "past the few kept track of";
    // Once the first are quiet again, a new address has room.
    EXPECT_NE(notices.overShare("10.0.1.1", kStart + 61s + RefusalNotices::kQuiet), std::nullopt);
}

}  // namespace
}  // namespace corvane
