#include "core/numbers.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace corvane {
namespace {

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Numbers, RoundsHalvesAwayFromZero) {
    EXPECT_EQ(roundHalfAway(2.5), 3);
    EXPECT_EQ(roundHalfAway(-2.5), -3);
    EXPECT_EQ(roundHalfAway(2.4999), 2);
    EXPECT_DOUBLE_EQ(roundToDecimals(0.1234567, 6), 0.123457);
    EXPECT_DOUBLE_EQ(roundToDecimals(2.0000004, 6), 2.0);
    EXPECT_DOUBLE_EQ(roundToDecimals(3.579, 2), 3.58);
    EXPECT_DOUBLE_EQ(roundToDecimals(160.04, 1), 160.0);
}

TEST(Numbers, HostileDoublesNeverReachACast) {
    EXPECT_FALSE(truncToInt64(kNaN));
    EXPECT_FALSE(truncToInt64(kInf));
    EXPECT_FALSE(truncToInt64(9223372036854775808.0));
    EXPECT_EQ(truncToInt64(-9223372036854775808.0), kMin);
    EXPECT_EQ(truncToInt64(-7.9), -7);
    EXPECT_EQ(truncClampToInt64(1e300), kMax);
    EXPECT_EQ(truncClampToInt64(-kInf), kMin);
    EXPECT_EQ(truncClampToInt64(kNaN), 0);
    EXPECT_EQ(roundClampToInt64(509.5), 510);
    EXPECT_EQ(clampFinite(kInf), std::numeric_limits<double>::max());
    EXPECT_EQ(roundToDecimals(kInf, 6), std::numeric_limits<double>::max());
    EXPECT_EQ(roundToDecimals(1e300, 6), 1e300);
    EXPECT_EQ(finiteSum(1.7e308, 1.7e308), std::numeric_limits<double>::max());
}

TEST(Numbers, IntegerSumsSaturate) {
    EXPECT_EQ(saturatingAdd(kMax, 1), kMax);
    EXPECT_EQ(saturatingAdd(kMin, -1), kMin);
    EXPECT_EQ(saturatingSub(kMin, 1), kMin);
    EXPECT_EQ(saturatingSub(kMax, -1), kMax);
    EXPECT_EQ(saturatingSub(0, kMin), kMax);
    EXPECT_EQ(saturatingSub(13, 10), 3);
}

}  // namespace
}  // namespace corvane
