// At most one message per kind in each interval; the rest folded.
#include "core/moments/moment_throttle.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

Moment needs(const std::string& label) {
    return {.kind = Moment::Kind::needsYou, .title = label + " needs you", .message = "Bash: ls", .session = label};
}

TEST(MomentThrottle, OneMessagePerKindPerIntervalTheRestFoldedIntoTheNewest) {
    MomentThrottle throttle(30);
    EXPECT_EQ(throttle.offer(needs("a"), 100), needs("a"));
    EXPECT_EQ(throttle.offer(needs("b"), 105), std::nullopt);
    EXPECT_EQ(throttle.offer(needs("c"), 110), std::nullopt);
    EXPECT_EQ(throttle.nextDueAt(), 130);
    EXPECT_TRUE(throttle.due(129).empty());

    Moment fleet{.kind = Moment::Kind::fleet, .title = "Fleet alert", .status = OverallStatus::alert};
    EXPECT_EQ(throttle.offer(fleet, 111), fleet) << "each kind has its own interval";

    auto due = throttle.due(130);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].title, "c needs you (and 1 more)");
    EXPECT_EQ(due[0].session, "c");
    EXPECT_EQ(throttle.nextDueAt(), std::nullopt);
    EXPECT_EQ(throttle.offer(needs("d"), 140), std::nullopt) << "the folded message started a new interval";
    EXPECT_EQ(throttle.due(160), std::vector<Moment>{needs("d")}) << "a single waiting moment is not renamed";
}

TEST(MomentThrottle, WaitingMomentsCanBeDropped) {
    MomentThrottle throttle(30);
    throttle.offer(needs("a"), 100);
    throttle.offer(needs("b"), 101);
    throttle.dropWaiting();
    EXPECT_EQ(throttle.nextDueAt(), std::nullopt);
    EXPECT_TRUE(throttle.due(200).empty());
}

}  // namespace
}  // namespace corvane
