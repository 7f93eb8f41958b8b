// Wrong screen keys: the first from an address at once, then a line a window.
#include "corvane_hub/pairing/key_failures.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(KeyFailureTally, TheFirstFromAnAddressIsSaidThenEachWindowInOneLine) {
    KeyFailureTally tally;
    auto first = tally.record("192.0.2.7");
    ASSERT_TRUE(first.line);
    EXPECT_EQ(*first.line,
              "pairing: a screen at 192.0.2.7 gave a wrong screen key (an old one, or a guess); wrong keys are "
              "counted, once a minute here and in /metrics");
    EXPECT_TRUE(first.windowOpened);
    for (int i = 0; i < 999; ++i) {
        auto again = tally.record("192.0.2.7");
        EXPECT_FALSE(again.line);
        EXPECT_FALSE(again.windowOpened);
    }
    EXPECT_TRUE(tally.record("192.0.2.8").line) << "another address is said once too";
    EXPECT_EQ(tally.closeWindow(),
              "pairing: 1001 wrong screen keys in the last minute (192.0.2.7: 1000, 192.0.2.8: 1)");

    // A guesser that goes on is not told afresh: one line a window.
    auto next = tally.record("192.0.2.7");
    EXPECT_FALSE(next.line);
    EXPECT_TRUE(next.windowOpened);
    EXPECT_EQ(tally.closeWindow(), "pairing: 1 wrong screen key in the last minute (192.0.2.7: 1)");
    EXPECT_EQ(tally.closeWindow(), std::nullopt) << "an empty window says nothing";
}

TEST(KeyFailureTally, AWindowOfOnlyFirstKeysAddsNothingAndQuietAddressesAreForgotten) {
    KeyFailureTally tally;
    EXPECT_TRUE(tally.record("192.0.2.7").line);
    EXPECT_EQ(tally.closeWindow(), std::nullopt) << "a TV with an old key: said once, nothing more";
    EXPECT_EQ(tally.addressesKept(), 1u);
    EXPECT_EQ(tally.closeWindow(), std::nullopt);
    EXPECT_EQ(tally.addressesKept(), 0u) << "quiet for a whole window";
    EXPECT_TRUE(tally.record("192.0.2.7").line) << "told afresh when it comes back";
}

TEST(KeyFailureTally, PastTheCapAddressesAreCountedTogether) {
    KeyFailureTally tally(2);
    for (const char* address : {"10.0.0.1", "10.0.0.2", "10.0.0.1", "10.0.0.1"}) tally.record(address);
    for (int i = 0; i < 500; ++i) {
        EXPECT_FALSE(tally.record("10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250)).line);
    }
    EXPECT_EQ(tally.addressesKept(), 2u) << "a flood from many addresses keeps the table small";
    EXPECT_EQ(tally.closeWindow(),
              "pairing: 504 wrong screen keys in the last minute (10.0.0.1: 3, 10.0.0.2: 1, 500 from other addresses)");
}

TEST(KeyFailureTally, TheBusiestAddressesAreNamedAndTheRestSummed) {
    KeyFailureTally tally;
    const std::pair<const char*, int> tries[] = {{"a", 1}, {"b", 5}, {"c", 2}, {"d", 9}, {"e", 3}};
    for (const auto& [address, count] : tries) {
        for (int i = 0; i < count; ++i) tally.record(address);
    }
    EXPECT_EQ(tally.closeWindow(), "pairing: 20 wrong screen keys in the last minute (d: 9, b: 5, e: 3, 3 from other addresses)");
}

}  // namespace
}  // namespace corvane
