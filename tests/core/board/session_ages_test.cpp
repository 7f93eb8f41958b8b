#include "core/board/session_ages.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using Ids = std::vector<std::string>;

TEST(SessionAges, GoneSessionsComeFirstThenTheSilentLongestUnreadableTimesOldest) {
    SessionAges ages;
    EXPECT_EQ(ages.oldest(), nullptr);
    ages.note("working", false, 100.0);
    ages.note("older", false, 50.0);
    ASSERT_NE(ages.oldest(), nullptr);
    EXPECT_EQ(*ages.oldest(), "older");
    ages.note("unreadable", false, std::nullopt);
    EXPECT_EQ(*ages.oldest(), "unreadable");
    ages.note("ended", true, 200.0);
    EXPECT_EQ(*ages.oldest(), "ended");

    // Moving an entry leaves no trace of its old place.
    ages.note("ended", false, 300.0);
    ages.erase("unreadable");
    EXPECT_EQ(*ages.oldest(), "older");
    ages.note("older", false, 400.0);
    EXPECT_EQ(*ages.oldest(), "working");
    EXPECT_EQ(ages.size(), 3u);
    ages.clear();
    EXPECT_EQ(ages.oldest(), nullptr);
}

TEST(SessionAges, DueWalksOneGroupOldestFirstAndStopsAtTheFirstNotDue) {
    SessionAges ages;
    ages.note("a", false, 10.0);
    ages.note("b", false, 20.0);
    ages.note("c", false, 30.0);
    ages.note("never", false, std::nullopt);
    ages.note("gone", true, 5.0);
    int asked = 0;
    auto upTo25 = [&](double at) {
        ++asked;
        return at <= 25.0;
    };
    EXPECT_EQ(ages.due(false, upTo25), (Ids{"a", "b"}));
    EXPECT_EQ(asked, 3) << "the walk ends at the first session not due";
    EXPECT_EQ(ages.due(true, upTo25), Ids{"gone"});
    EXPECT_EQ(ages.due(true, [](double) { return false; }), Ids{});
}

}  // namespace
}  // namespace corvane
