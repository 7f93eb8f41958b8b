#include "core/quota/quota_history.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

constexpr double kNow = 1'700'000'000;

TEST(QuotaHistory, AppendedAndTrimmedKeepsTheNewestRowsAndLeavesTheOriginal) {
    const QuotaHistory start{{kNow, 1.0, 2.0}, {kNow + 1, 3.0, std::nullopt}};
    const QuotaHistory next = start.appendedAndTrimmed({kNow + 2, 5.0, 6.0}, 2);
    EXPECT_EQ(next, (QuotaHistory{{kNow + 1, 3.0, std::nullopt}, {kNow + 2, 5.0, 6.0}}));
    EXPECT_EQ(start.size(), 2u);
    EXPECT_EQ(start.front(), (QuotaRow{kNow, 1.0, 2.0}));
    EXPECT_EQ(QuotaHistory().appendedAndTrimmed({kNow, 1.0, 2.0}, 2400), (QuotaHistory{{kNow, 1.0, 2.0}}));
}

TEST(QuotaHistory, EqualityIsByRowsWhetherSharedOrNot) {
    const QuotaHistory a{{kNow, 1.0, 2.0}};
    const QuotaHistory shared = a;
    EXPECT_EQ(shared, a);
    EXPECT_EQ(a, (QuotaHistory{{kNow, 1.0, 2.0}}));
    EXPECT_NE(a, (QuotaHistory{{kNow, 1.0, std::nullopt}}));
    EXPECT_NE(a, QuotaHistory());
    EXPECT_EQ(QuotaHistory(), QuotaHistory(std::vector<QuotaRow>{}));
}

TEST(QuotaHistory, KnowsWhenItsTimesNeverFall) {
    struct Case {
        const char* name;
        QuotaHistory hist;
        bool expected;
    } cases[] = {
        {"empty", {}, true},
        {"rising, with a repeated time", {{kNow, 1.0, 1.0}, {kNow, 2.0, 1.0}, {kNow + 5, 3.0, 1.0}}, true},
        {"clock stepped back", {{kNow, 1.0, 1.0}, {kNow - 5, 2.0, 1.0}}, false},
        {"row without a time", {{kNow, 1.0, 1.0}, {std::nullopt, 2.0, 1.0}}, false},
        {"appended after its last", QuotaHistory{{kNow, 1.0, 1.0}}.appendedAndTrimmed({kNow + 1, 1.0, 1.0}, 9), true},
        {"appended before its last", QuotaHistory{{kNow, 1.0, 1.0}}.appendedAndTrimmed({kNow - 1, 1.0, 1.0}, 9), false},
        {"appended without a time", QuotaHistory{{kNow, 1.0, 1.0}}.appendedAndTrimmed({std::nullopt, 1.0, 1.0}, 9),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.hist.timeOrdered(), c.expected);
    }
}

}  // namespace
}  // namespace corvane
