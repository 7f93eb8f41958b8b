#include "core/text/numbers.h"

#include <cmath>
#include <limits>

#include <clocale>

#include <gtest/gtest.h>

#include "tests/support/comma_locale.h"
#include "tests/support/temp_folder.h"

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

TEST(NumberFromText, ReadsTheWholeTextAsCWritesNumbers) {
    struct Case {
        const char* text;
        std::optional<double> expected;
    } cases[] = {
        {"1234", 1234.0},     {"0.25", 0.25},    {"-0.25", -0.25},     {"+7", 7.0},
        {"1e3", 1000.0},      {".5", 0.5},       {"5.", 5.0},          {"0x1p3", 8.0},
        {"-0X1.8p1", -3.0},   {"0x10", 16.0},    {"", std::nullopt},   {" 1", std::nullopt},
        {"\t1", std::nullopt}, {"1 ", std::nullopt}, {"1x", std::nullopt}, {"0,25", std::nullopt},
        {"+-5", std::nullopt}, {"--5", std::nullopt}, {"0x", std::nullopt}, {"0x-1", std::nullopt},
        {"1e", std::nullopt}, {"+", std::nullopt}, {"1e999", std::nullopt}, {"abc", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(numberFromText(c.text), c.expected);
    }
    EXPECT_EQ(numberFromText("inf"), kInf);
    EXPECT_EQ(numberFromText("-Infinity"), -kInf);
    ASSERT_TRUE(numberFromText("nan"));
    EXPECT_TRUE(std::isnan(*numberFromText("NaN")));
}

// GTK used to switch the process to the environment's locale; the C library
// then read "0.25" as 0 followed by junk under a decimal comma.
TEST(NumberFromText, IgnoresTheProcesssLocale) {
    TempFolder scratch;
    std::string why;
    auto comma = test::findCommaLocale(scratch.path(), why);
    if (!comma) GTEST_SKIP() << why;
    ASSERT_TRUE(std::setlocale(LC_ALL, comma->name.c_str()));
    EXPECT_EQ(numberFromText("0.25"), 0.25);
    EXPECT_EQ(numberFromText("-1.5e2"), -150.0);
    EXPECT_EQ(numberFromText("0,25"), std::nullopt);
    std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace corvane
